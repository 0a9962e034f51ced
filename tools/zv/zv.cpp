// zv: check, reformat and query files in the XML text form from the shell.
// Built on the public interface only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "json_commands.h"
#include "zelqavalue.h"

namespace {

// Exit statuses: 0 done, 1 the document is not valid (or a key is missing,
// or the output failed), 2 a usage error or an unreadable file.
constexpr int kInvalid = 1;
constexpr int kUsage = 2;

constexpr const char *kHelp =
    "usage: zv COMMAND [OPTIONS] [FILE...]\n"
    "\n"
    "Reads values in the XML text form (FILE '-' or none: standard input).\n"
    "\n"
    "commands:\n"
    "  check [--verbose] [--lenient] [FILE...]\n"
    "                                    report each fault as FILE:LINE:COLUMN: error: MESSAGE\n"
    "  format [--indent N] [--checked] [FILE]\n"
    "                                    write the indented form (N spaces a level, 1-16,\n"
    "                                    default 2)\n"
    "  compact [--checked] [FILE]        write the compact form and a line end\n"
    "  merge [--indent N] BASE OVERLAY...\n"
    "                                    lay each OVERLAY over BASE in turn and print it\n"
    "  diff A B                          one line per difference; exit 1 when they differ\n"
    "  set [--number | --text] FILE PATH VALUE\n"
    "                                    put VALUE at PATH, replacing FILE atomically\n"
    "  del FILE PATH                     remove the item at PATH, replacing FILE atomically\n"
    "  to-json [--exact] [--indent N] [FILE]\n"
    "                                    write the value as JSON (for jq)\n"
    "  from-json [--exact] [--indent N] [FILE]\n"
    "                                    read JSON, write the indented form\n"
    "  get [--where] FILE PATH | FILE KEY KEY...\n"
    "                                    print the value at PATH (db/host, servers/#0/port)\n"
    "                                    or under the keys, from the root array\n"
    "\n"
    "  --checked     read strictly (only XML characters in UTF-8) and refuse to write\n"
    "                keys, labels and texts that are not; check always reads so\n"
    "  --lenient     check: read bytes as they are, as the other commands do\n"
    "  --max-depth N refuse files nesting arrays deeper than N\n"
    "  --max-bytes N refuse files longer than N bytes\n"
    "  --verbose     print FILE: ok for each valid file\n"
    "  options take their value as --indent N or --indent=N; '--' ends the options\n"
    "  zv --help, zv --version, zv COMMAND --help\n"
    "\n"
    "exit status: 0 done; 1 not valid, a key missing, files that differ, or the\n"
    "output failed;\n"
    "2 a usage error or an unreadable file\n";

constexpr const char *kCommandHelp[][2] = {
    {"merge",
     "usage: zv merge [--indent N] [--checked] BASE OVERLAY...\n"
     "Reads BASE and lays each OVERLAY over it, left to right: an item whose key BASE\n"
     "has replaces it (arrays merge level by level), new keys are appended in order,\n"
     "and an item with instance -2147483648 deletes its key. Prints the result\n"
     "(compact, or indented with --indent). A file that does not read prints nothing.\n"},
    {"diff",
     "usage: zv diff [--checked] A B\n"
     "Prints one line per difference, with its path and the values in their compact\n"
     "form: '+ PATH: NEW', '- PATH: OLD', '~ PATH: OLD -> NEW'. Items match by key\n"
     "and occurrence (PATH's KEY#N). Exit 0 when equal, 1 when they differ, 2 on a\n"
     "usage or read error.\n"},
    {"set",
     "usage: zv set [--number | --text] [--checked] FILE PATH VALUE\n"
     "Puts VALUE (the text form, e.g. '<numeric>81</numeric>'; --number: a number's\n"
     "text; --text: a string's text) at PATH: it replaces the value there, or is\n"
     "added under the last key when its array exists. FILE is replaced atomically\n"
     "(a temporary file beside it, synced, renamed over it) and keeps its layout;\n"
     "on any error it is left as it was.\n"},
    {"del",
     "usage: zv del [--checked] FILE PATH\n"
     "Removes the item at PATH, replacing FILE atomically as set does. Exit 1 when\n"
     "there is no item at PATH.\n"},
    {"check",
     "usage: zv check [--verbose] [--lenient] [--max-depth N] [--max-bytes N] [FILE...]\n"
     "Reads each file (none: standard input) strictly, without building it: a byte\n"
     "that is not part of an XML character in UTF-8 is a fault (--lenient: bytes are\n"
     "read as they are; --checked: the default). Reports each fault on standard error\n"
     "as FILE:LINE:COLUMN: error: MESSAGE (columns count bytes). --verbose prints\n"
     "FILE: ok on standard output for each valid file. Exit 0 when all are valid,\n"
     "1 when one is not, 2 when one cannot be read.\n"},
    {"format",
     "usage: zv format [--indent N] [--checked] [--max-depth N] [--max-bytes N] [FILE]\n"
     "Writes the indented form of the value in FILE (or standard input) to standard\n"
     "output: N spaces per level (1-16, default 2), every line ended by LF.\n"},
    {"compact",
     "usage: zv compact [--checked] [--max-depth N] [--max-bytes N] [FILE]\n"
     "Writes the compact form of the value in FILE (or standard input), then a LF.\n"},
    {"get",
     "usage: zv get [--where] [--checked] [--max-depth N] [--max-bytes N] FILE PATH\n"
     "       zv get [options] FILE KEY KEY...\n"
     "Finds the value at PATH from the root: segments joined by '/', each KEY (the\n"
     "first item with that key), KEY#N (the N-th, from 0) or #N (the N-th item);\n"
     "in a KEY, ~0 is '~', ~1 is '/', ~2 is '#', and ~e alone the empty key. With\n"
     "two or more arguments after FILE, each is one key as it stands. Prints the\n"
     "value: a number's or a string's text, or an array's compact form, then a LF;\n"
     "--where prints LINE:COLUMN where the value begins instead. Reading stops at\n"
     "what it found (what follows is not read). FILE '-' is standard input.\n"},
};

int usage(const std::string &problem) {
    (void)std::fprintf(stderr, "zv: %s; try 'zv --help'\n", problem.c_str());
    return kUsage;
}

// The name a file goes by in messages.
std::string shownName(const std::string &file) {
    return file == "-" ? "<stdin>" : file;
}

// A file read into a tree, or why not.
struct Read {
    ZV_value *value = nullptr;
    int status = 0;  // 0, kInvalid (reported), kUsage (unreadable, reported)
};

FILE *openFile(const std::string &file) {
    FILE *stream = file == "-" ? stdin : std::fopen(file.c_str(), "rb");
    if (stream == nullptr) {
        (void)std::fprintf(stderr, "zv: %s: %s\n", file.c_str(), std::strerror(errno));
    }
    return stream;
}

// How a read that stopped is reported: kInvalid for a fault in the file (or
// memory), kUsage when the file could not be read.
int reportRead(const std::string &file, int status, bool streamFailed, const ZV_parseError &error) {
    if (streamFailed || (status != EINVAL && status != ENOMEM && status != E2BIG)) {
        (void)std::fprintf(stderr, "zv: %s: %s\n", shownName(file).c_str(), std::strerror(status));
        return kUsage;
    }
    if (status == ENOMEM) {
        (void)std::fprintf(stderr, "zv: %s: out of memory\n", shownName(file).c_str());
    } else {
        (void)std::fprintf(stderr, "%s:%u:%u: error: %s\n", shownName(file).c_str(), error.line,
                           error.column, error.message);
    }
    return kInvalid;
}

Read readFile(const std::string &file, const ZV_readOptions &options) {
    Read read;
    FILE *stream = openFile(file);
    if (stream == nullptr) {
        read.status = kUsage;
        return read;
    }
    ZV_parseError error{};
    errno = 0;
    read.value = ZV_readXmlFileWith(stream, &options, &error);
    const int status = errno;
    const bool streamFailed = read.value == nullptr && std::ferror(stream) != 0;
    if (stream != stdin) {
        (void)std::fclose(stream);
    }
    if (read.value == nullptr) {
        read.status = reportRead(file, status, streamFailed, error);
    }
    return read;
}

// Where ZV_WRITE_CHECKED refuses value, described.
std::string firstUncheckable(const ZV_value *value) {
    ZV_checkFault fault{};
    if (ZV_checkTree(value, &fault) != EILSEQ) {
        return "a key, label or text is not XML characters in UTF-8";
    }
    const std::string path = fault.path;
    const std::string where = path.empty() ? "the root" : "'" + path + "'";
    const std::string what = fault.part == ZV_PART_KEY     ? "the key '" + path + "'"
                             : fault.part == ZV_PART_LABEL ? "the label of " + where
                                                           : "the text of " + where;
    char byte[8];
    (void)std::snprintf(byte, sizeof byte, "0x%02X", fault.byte);
    return what + " holds byte " + byte + " at offset " + std::to_string(fault.offset) +
           ", which is not an XML character in UTF-8";
}

// Writes value to stdout as options say (and a LF after the compact form).
int writeOut(const std::string &file, const ZV_value *value, const ZV_writeOptions &options) {
    int status = ZV_writeXmlFileWith(value, &options, stdout);
    if (status == 0 && options.indent == 0) {
        status = std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0 ? EIO : 0;
    }
    if (status == EILSEQ) {
        (void)std::fprintf(stderr, "zv: %s: %s\n", shownName(file).c_str(),
                           firstUncheckable(value).c_str());
        return kInvalid;
    }
    if (status == EINVAL) {
        (void)std::fprintf(stderr, "zv: %s: the value has no text form\n", shownName(file).c_str());
        return kInvalid;
    }
    // A closed pipe (when SIGPIPE does not end us first) ends the output quietly.
    if (status == EPIPE) {
        return kInvalid;
    }
    if (status != 0) {
        (void)std::fprintf(stderr, "zv: writing: %s\n", std::strerror(status));
        return kInvalid;
    }
    return 0;
}

// A command's options and operands. Options come as --name VALUE or
// --name=VALUE anywhere before '--'; everything else is an operand.
struct Arguments {
    bool checked = false;
    bool verbose = false;
    bool lenient = false;
    bool where = false;
    bool number = false;
    bool text = false;
    bool indentGiven = false;
    std::uint32_t indent = 2;
    ZV_readOptions read{};  // the limits given
    std::vector<std::string> operands;

    // How files are read: strictly when checked (or, for check, unless lenient).
    [[nodiscard]] ZV_readOptions readOptions(bool strict) const {
        ZV_readOptions options = read;
        options.flags = strict ? std::uint32_t{ZV_READ_STRICT} : 0U;
        return options;
    }
};

// Which options a command takes (every command takes the limits).
struct Accepts {
    bool checked = false;
    bool verbose = false;
    bool indent = false;
    bool lenient = false;
    bool where = false;
    bool valueKinds = false;  // set: --number, --text
};

// A whole number from 1 to most, or 0.
unsigned long long countOf(const std::string &text, unsigned long long most) {
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return 0;
    }
    char *end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    return *end != '\0' || errno != 0 || n > most ? 0 : n;
}

// 0 with args filled, or the usage error's status (reported).
int parseArguments(const std::vector<std::string> &given, Accepts accepts, Arguments &args) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < given.size(); ++i) {
        const std::string &arg = given[i];
        if (optionsEnded || arg == "-" || arg.size() < 2 || arg[0] != '-') {
            args.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const bool inlineValue = equals != std::string::npos;
        if ((name == "--checked" && accepts.checked) || (name == "--verbose" && accepts.verbose) ||
            (name == "--lenient" && accepts.lenient) || (name == "--where" && accepts.where) ||
            ((name == "--number" || name == "--text") && accepts.valueKinds)) {
            if (inlineValue) {
                return usage(name + " takes no value");
            }
            (name == "--checked"   ? args.checked
             : name == "--verbose" ? args.verbose
             : name == "--lenient" ? args.lenient
             : name == "--number"  ? args.number
             : name == "--text"    ? args.text
                                   : args.where) = true;
        } else if (name == "--max-depth" || name == "--max-bytes") {
            if (!inlineValue && i + 1 == given.size()) {
                return usage(name + " needs a number");
            }
            const std::string n = inlineValue ? arg.substr(equals + 1) : given[++i];
            const bool depth = name == "--max-depth";
            const unsigned long long count = countOf(n, depth ? UINT32_MAX : SIZE_MAX);
            if (count == 0) {
                std::string problem = name;
                problem += " takes a whole number from 1, not '";
                problem += n;
                return usage(problem + "'");
            }
            if (depth) {
                args.read.maxDepth = static_cast<std::uint32_t>(count);
            } else {
                args.read.maxDocumentBytes = static_cast<std::size_t>(count);
            }
        } else if (name == "--indent" && accepts.indent) {
            if (!inlineValue && i + 1 == given.size()) {
                return usage("--indent needs a number");
            }
            const std::string n = inlineValue ? arg.substr(equals + 1) : given[++i];
            char *end = nullptr;
            const long spaces = std::strtol(n.c_str(), &end, 10);
            if (n.empty() || *end != '\0' || spaces < 1 || spaces > ZV_INDENT_MAX) {
                return usage("--indent takes 1 to " + std::to_string(ZV_INDENT_MAX) + ", not '" +
                             n + "'");
            }
            args.indent = static_cast<std::uint32_t>(spaces);
            args.indentGiven = true;
        } else {
            return usage("unknown option '" + name + "'");
        }
    }
    return 0;
}

// Reads file as events, builds nothing: 0 when it is valid, else reported.
int checkFile(const std::string &file, const ZV_readOptions &options) {
    FILE *stream = openFile(file);
    if (stream == nullptr) {
        return kUsage;
    }
    const auto ignore = [](void *, const ZV_event *) { return 0; };
    ZV_parseError error{};
    const int status = ZV_readXmlFileEvents(stream, &options, ignore, nullptr, &error);
    const bool streamFailed = status != 0 && std::ferror(stream) != 0;
    if (stream != stdin) {
        (void)std::fclose(stream);
    }
    return status == 0 ? 0 : reportRead(file, status, streamFailed, error);
}

int check(const std::vector<std::string> &given) {
    Arguments args;
    // --checked is accepted and is what check does anyway.
    if (const int status = parseArguments(given, Accepts{true, true, false, true}, args)) {
        return status;
    }
    if (args.lenient && args.checked) {
        return usage("--lenient and --checked exclude each other");
    }
    if (args.operands.empty()) {
        args.operands.emplace_back("-");
    }
    const ZV_readOptions options = args.readOptions(!args.lenient);
    int worst = 0;
    for (const std::string &file : args.operands) {
        int status = checkFile(file, options);
        if (status == 0 && args.verbose && std::printf("%s: ok\n", shownName(file).c_str()) < 0) {
            status = kInvalid;
        }
        worst = status > worst ? status : worst;
    }
    if (args.verbose && std::fflush(stdout) != 0) {
        worst = worst > kInvalid ? worst : kInvalid;
    }
    return worst;
}

// format and compact: [--indent N] [--checked] [FILE]
int rewrite(bool indented, const std::vector<std::string> &given) {
    Arguments args;
    if (const int status = parseArguments(given, Accepts{true, false, indented, false}, args)) {
        return status;
    }
    if (args.operands.size() > 1) {
        return usage("one FILE at most");
    }
    const std::string file = args.operands.empty() ? "-" : args.operands[0];
    const ZV_writeOptions options{indented ? args.indent : 0U,
                                  args.checked ? std::uint32_t{ZV_WRITE_CHECKED} : 0U};
    Read read = readFile(file, args.readOptions(args.checked));
    if (read.value == nullptr) {
        return read.status;
    }
    const int status = writeOut(file, read.value, options);
    ZVDestroy(read.value);
    return status;
}

// One step of the way to the value: a key (the index-th item with it), or
// the index-th item whatever its key; and how it was spelt, for messages.
struct Step {
    std::string key;
    std::size_t index = 0;
    bool byPosition = false;
    // cppcheck-suppress unusedStructMember ; read by Finder::failedAt
    std::string spelt;
};

// The steps of a path; false (reported) when it is malformed.
bool stepsOf(const std::string &path, std::vector<Step> &steps) {
    for (const char *p = path.c_str(); *p != '\0';) {
        ZV_pathSegment segment{};
        std::string key(path.size() + 1, '\0');
        if (ZV_readPathSegment(p, &segment, key.data(), key.size()) != 0) {
            (void)usage("malformed path '" + path + "'");
            return false;
        }
        key.resize(segment.keyLength);
        const std::size_t slash = p[segment.length - 1] == '/' ? 1 : 0;
        steps.push_back(Step{key, segment.index, segment.byPosition != 0,
                             std::string(p, segment.length - slash)});
        p += segment.length;
    }
    return true;
}

// Follows steps through the events of a read, and stops it once the value
// is found, missing, or below a leaf.
struct Finder {
    static constexpr int kStop = -1;  // what the hook returns to stop reading
    enum class Outcome : std::uint8_t { searching, leaf, array, missing, belowLeaf };

    const std::vector<Step> *steps = nullptr;
    std::size_t matched = 0;   // steps taken so far
    bool expecting = true;     // the next value is the one the steps taken lead to
    std::size_t open = 0;      // arrays open
    std::size_t searched = 0;  // the level of the array the next step is taken in
    std::size_t counted = 0;   // items there that the step counts, so far
    std::size_t position = 0;  // items there, so far
    std::string positions;     // the path by position of what was found ("#2/#0")
    Outcome outcome = Outcome::searching;
    std::string text;  // a leaf's
    std::uint32_t line = 0;
    std::uint32_t column = 0;

    static int onEvent(void *context, const ZV_event *event) {
        return static_cast<Finder *>(context)->see(*event);
    }

    int see(const ZV_event &event) {
        const bool value = event.kind == ZV_EVENT_ARRAY_START || event.kind == ZV_EVENT_NUMBER ||
                           event.kind == ZV_EVENT_STRING;
        if (event.kind == ZV_EVENT_ARRAY_START) {
            ++open;
        }
        if (value && expecting) {
            expecting = false;
            const bool array = event.kind == ZV_EVENT_ARRAY_START;
            if (matched == steps->size()) {
                outcome = array ? Outcome::array : Outcome::leaf;
                text.assign(event.text != nullptr ? event.text : "", event.textLength);
                line = event.line;
                column = event.column;
                return kStop;
            }
            if (!array) {
                outcome = Outcome::belowLeaf;
                return kStop;
            }
            searched = open;
            counted = position = 0;
        } else if (event.kind == ZV_EVENT_ARRAY_END) {
            if (open == searched) {
                outcome = Outcome::missing;
                return kStop;
            }
            --open;
        } else if (event.kind == ZV_EVENT_ITEM && !expecting && open == searched) {
            const Step &step = (*steps)[matched];
            if ((step.byPosition || std::string_view(event.key, event.keyLength) == step.key) &&
                counted++ == step.index) {
                positions += (matched > 0 ? "/#" : "#") + std::to_string(position);
                ++matched;
                expecting = true;
            }
            ++position;
        }
        return 0;
    }

    // The steps up to the one that failed, as they were spelt.
    [[nodiscard]] std::string failedAt() const {
        std::string path;
        for (std::size_t i = 0; i <= matched && i < steps->size(); ++i) {
            path += (i > 0 ? "/" : "") + (*steps)[i].spelt;
        }
        return path;
    }
};

int get(const std::vector<std::string> &given) {
    Arguments parsed;
    if (const int status =
            parseArguments(given, Accepts{true, false, false, false, true}, parsed)) {
        return status;
    }
    const std::vector<std::string> &args = parsed.operands;
    if (args.size() < 2) {
        return usage("get needs FILE and a PATH (or KEYs)");
    }
    const std::string &file = args[0];
    // One PATH; or two or more KEYs, each as it stands.
    std::vector<Step> steps;
    if (args.size() == 2) {
        if (!stepsOf(args[1], steps)) {
            return kUsage;
        }
    } else {
        for (std::size_t i = 1; i < args.size(); ++i) {
            steps.push_back(Step{args[i], 0, false, args[i]});
        }
    }
    const ZV_readOptions options = parsed.readOptions(parsed.checked);
    FILE *stream = openFile(file);
    if (stream == nullptr) {
        return kUsage;
    }
    // A stream that cannot be read twice (standard input, a pipe) is read
    // into memory first: an array found is read again, as a tree.
    std::string text;
    const bool inMemory = std::fseek(stream, 0, SEEK_SET) != 0;
    if (inMemory) {
        char buffer[1 << 16];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) {
            text.append(buffer, got);
        }
    }
    Finder finder;
    finder.steps = &steps;
    ZV_parseError error{};
    int status = inMemory
                     ? ZV_parseXmlEvents(text.data(), text.size(), &options, Finder::onEvent,
                                         &finder, &error)
                     : ZV_readXmlFileEvents(stream, &options, Finder::onEvent, &finder, &error);
    const bool streamFailed = status != 0 && status != Finder::kStop && std::ferror(stream) != 0;
    if (status != 0 && status != Finder::kStop) {
        if (stream != stdin) {
            (void)std::fclose(stream);
        }
        return reportRead(file, status, streamFailed, error);
    }
    using Outcome = Finder::Outcome;
    if (finder.outcome == Outcome::missing || finder.outcome == Outcome::belowLeaf ||
        finder.outcome == Outcome::searching) {
        if (stream != stdin) {
            (void)std::fclose(stream);
        }
        (void)std::fprintf(
            stderr, "zv: %s: no key '%s'%s\n", shownName(file).c_str(), finder.failedAt().c_str(),
            finder.outcome == Outcome::belowLeaf ? " (what holds it is not an array)" : "");
        return kInvalid;
    }
    if (parsed.where) {
        if (stream != stdin) {
            (void)std::fclose(stream);
        }
        const bool written =
            std::printf("%u:%u\n", finder.line, finder.column) > 0 && std::fflush(stdout) == 0;
        return written ? 0 : kInvalid;
    }
    if (finder.outcome == Outcome::leaf) {
        if (stream != stdin) {
            (void)std::fclose(stream);
        }
        const bool written =
            std::fwrite(finder.text.data(), 1, finder.text.size(), stdout) == finder.text.size() &&
            std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
        return written ? 0 : kInvalid;
    }
    // An array: the tree, read again, and its compact form.
    ZV_value *tree = nullptr;
    if (inMemory) {
        tree = ZV_parseXmlStrWith(text.data(), text.size(), &options, &error);
    } else if (std::fseek(stream, 0, SEEK_SET) == 0) {
        tree = ZV_readXmlFileWith(stream, &options, &error);
    }
    status = errno;
    if (stream != stdin) {
        (void)std::fclose(stream);
    }
    if (tree == nullptr) {
        return reportRead(file, status, false, error);
    }
    status = writeOut(file, ZV_getPath(tree, finder.positions.c_str()), ZV_writeOptions{0, 0});
    ZVDestroy(tree);
    return status;
}

// ---- merge, diff, set, del ----

// Reads each file (reported when one does not read); false if any failed.
bool readAll(const std::vector<std::string> &files, const ZV_readOptions &options,
             std::vector<ZV_value *> &trees, int *status) {
    for (const std::string &file : files) {
        Read read = readFile(file, options);
        if (read.value == nullptr) {
            *status = read.status;
            return false;
        }
        trees.push_back(read.value);
    }
    return true;
}

void destroyAll(std::vector<ZV_value *> &trees) {
    for (ZV_value *tree : trees) {
        ZVDestroy(tree);
    }
    trees.clear();
}

int merge(const std::vector<std::string> &given) {
    Arguments args;
    if (const int status = parseArguments(given, Accepts{true, false, true, false, false}, args)) {
        return status;
    }
    if (args.operands.size() < 2) {
        return usage("merge needs BASE and at least one OVERLAY");
    }
    std::vector<ZV_value *> trees;
    int status = 0;
    if (!readAll(args.operands, args.readOptions(args.checked), trees, &status)) {
        destroyAll(trees);
        return status;
    }
    for (std::size_t i = 1; i < trees.size() && status == 0; ++i) {
        const int merged = ZV_merge(trees[0], trees[i]);
        if (merged != 0) {
            (void)std::fprintf(
                stderr, "zv: %s: %s\n", shownName(args.operands[i]).c_str(),
                merged == ENOMEM ? "out of memory" : "the root of base and overlay must be arrays");
            status = kInvalid;
        }
    }
    if (status == 0) {
        const ZV_writeOptions options{args.indentGiven ? args.indent : 0U,
                                      args.checked ? std::uint32_t{ZV_WRITE_CHECKED} : 0U};
        status = writeOut(args.operands[0], trees[0], options);
    }
    destroyAll(trees);
    return status;
}

// The compact text of a value, for one line of diff's output.
std::string compactText(const ZV_value *value) {
    char *text = ZV_toXmlStr(value);
    std::string copy = text != nullptr ? text : "(no text form)";
    ZV_releaseText(text);
    return copy;
}

int printDifference(void *context, std::uint32_t kind, const char *path, const ZV_value *before,
                    const ZV_value *after) {
    auto *count = static_cast<std::size_t *>(context);
    ++*count;
    const std::string where = *path == '\0' ? "(root)" : path;
    int written = 0;
    if (kind == ZV_DIFF_ADDED) {
        written = std::printf("+ %s: %s\n", where.c_str(), compactText(after).c_str());
    } else if (kind == ZV_DIFF_REMOVED) {
        written = std::printf("- %s: %s\n", where.c_str(), compactText(before).c_str());
    } else {
        written = std::printf("~ %s: %s -> %s\n", where.c_str(), compactText(before).c_str(),
                              compactText(after).c_str());
    }
    return written < 0 ? EIO : 0;
}

// Exit 0 when equal, 1 when they differ, 2 on a usage or read error.
int diff(const std::vector<std::string> &given) {
    Arguments args;
    if (const int status = parseArguments(given, Accepts{true, false, false, false, false}, args)) {
        return status;
    }
    if (args.operands.size() != 2) {
        return usage("diff needs two FILEs");
    }
    std::vector<ZV_value *> trees;
    int status = 0;
    if (!readAll(args.operands, args.readOptions(args.checked), trees, &status)) {
        destroyAll(trees);
        return kUsage;
    }
    std::size_t differences = 0;
    status = ZV_diff(trees[0], trees[1], printDifference, &differences);
    destroyAll(trees);
    if (status != 0 || std::fflush(stdout) != 0) {
        (void)std::fprintf(stderr, "zv: diff: %s\n", std::strerror(status != 0 ? status : EIO));
        return kUsage;
    }
    return differences == 0 ? 0 : kInvalid;
}

// How a file was laid out: the indent of its first indented line (0: compact).
std::uint32_t indentOf(const std::string &file) {
    FILE *stream = std::fopen(file.c_str(), "rb");
    if (stream == nullptr) {
        return 0;
    }
    char head[4096];
    const std::size_t got = std::fread(head, 1, sizeof head, stream);
    (void)std::fclose(stream);
    const std::string text(head, got);
    const std::size_t lf = text.find('\n');
    if (lf == std::string::npos || lf + 1 == text.size()) {
        return 0;
    }
    const std::size_t spaces = text.find_first_not_of(' ', lf + 1) - (lf + 1);
    return spaces >= 1 && spaces <= ZV_INDENT_MAX ? static_cast<std::uint32_t>(spaces) : 0;
}

// Replaces file by tree's text: a temporary file beside it, written,
// flushed and synced, then renamed over it; on any failure file is as it was.
int replaceFile(const std::string &file, const ZV_value *tree, bool checked) {
    struct stat before {};
    if (::stat(file.c_str(), &before) != 0) {
        (void)std::fprintf(stderr, "zv: %s: %s\n", file.c_str(), std::strerror(errno));
        return kUsage;
    }
    std::string temporary = file + ".zv-XXXXXX";
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0) {
        (void)std::fprintf(stderr, "zv: %s: %s\n", temporary.c_str(), std::strerror(errno));
        return kUsage;
    }
    FILE *stream = ::fdopen(descriptor, "wb");
    const ZV_writeOptions options{indentOf(file), checked ? std::uint32_t{ZV_WRITE_CHECKED} : 0U};
    int status = stream == nullptr ? errno : ZV_writeXmlFileWith(tree, &options, stream);
    if (status == 0 && options.indent == 0 && std::fputc('\n', stream) == EOF) {
        status = EIO;
    }
    if (status == 0 && (std::fflush(stream) != 0 || ::fsync(descriptor) != 0 ||
                        ::fchmod(descriptor, before.st_mode & 07777) != 0)) {
        status = errno != 0 ? errno : EIO;
    }
    if (stream != nullptr ? std::fclose(stream) != 0 && status == 0 : ::close(descriptor) != 0) {
        status = errno != 0 ? errno : EIO;
    }
    if (status == 0 && std::rename(temporary.c_str(), file.c_str()) != 0) {
        status = errno;
    }
    if (status != 0) {
        (void)std::remove(temporary.c_str());
        (void)std::fprintf(stderr, "zv: %s: not changed: %s\n", file.c_str(),
                           status == EILSEQ ? "a key, label or text is not XML characters in UTF-8"
                                            : std::strerror(status));
        return kInvalid;
    }
    return 0;
}

// What set puts at PATH: VALUE in the text form, or (--number, --text) a
// number's or a string's text.
ZV_value *valueOf(const Arguments &args, const std::string &text) {
    if (args.number) {
        return ZV_createNumber_text(text.c_str(), static_cast<std::int32_t>(text.size()));
    }
    if (args.text) {
        return ZV_createString(nullptr, nullptr, text.data(),
                               static_cast<std::int32_t>(text.size()));
    }
    return ZV_parseXmlStr(text.data(), text.size(), nullptr);
}

// set FILE PATH VALUE and del FILE PATH.
int edit(bool setting, const std::vector<std::string> &given) {
    Arguments args;
    Accepts accepts{true, false, false, false, false};
    accepts.valueKinds = setting;
    if (const int status = parseArguments(given, accepts, args)) {
        return status;
    }
    if (args.operands.size() != (setting ? 3U : 2U)) {
        return usage(setting ? "set needs FILE, PATH and VALUE" : "del needs FILE and PATH");
    }
    if (args.number && args.text) {
        return usage("--number and --text exclude each other");
    }
    const std::string &file = args.operands[0];
    const std::string &path = args.operands[1];
    if (file == "-") {
        return usage("FILE must be a file to change, not standard input");
    }
    ZV_value *value = nullptr;
    if (setting) {
        value = valueOf(args, args.operands[2]);
        if (value == nullptr) {
            (void)std::fprintf(stderr, "zv: '%s' is not a %s\n", args.operands[2].c_str(),
                               args.number ? "number"
                               : args.text ? "string"
                                           : "value in the text form");
            return kUsage;
        }
    }
    Read read = readFile(file, args.readOptions(args.checked));
    if (read.value == nullptr) {
        ZVDestroy(value);
        return read.status;
    }
    const int status = setting ? ZV_setPath(read.value, path.c_str(), value)
                               : ZV_delPath(read.value, path.c_str());
    if (status != 0) {
        ZVDestroy(value);
        ZVDestroy(read.value);
        if (status == EINVAL) {
            return usage("malformed path '" + path + "'");
        }
        (void)std::fprintf(
            stderr, "zv: %s: %s '%s'\n", file.c_str(),
            status == ENOENT ? (setting ? "no array to hold" : "no key") : std::strerror(status),
            path.c_str());
        return kInvalid;
    }
    const int replaced = replaceFile(file, read.value, args.checked);
    ZVDestroy(read.value);
    return replaced;
}

}  // namespace

int main(int argc, char **argv) {
    ZV_setNoticeHook(nullptr, nullptr);  // never a creation notice among the output
    if (argc < 2) {
        return usage("no command");
    }
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "--help" || command == "-h") {
        (void)std::fputs(kHelp, stdout);
        return 0;
    }
    if (command == "--version") {
        (void)std::printf("zv %s\n", ZV_getVersion(nullptr, nullptr, nullptr));
        return 0;
    }
    for (const auto &help : kCommandHelp) {
        if (command == help[0] && args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
            (void)std::fputs(help[1], stdout);
            return 0;
        }
    }
    if (command == "to-json" || command == "from-json") {
        const bool to = command == "to-json";
        if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
            (void)std::fputs(to ? zv::tool::kToJsonHelp : zv::tool::kFromJsonHelp, stdout);
            return 0;
        }
        return to ? zv::tool::toJson(args) : zv::tool::fromJson(args);
    }
    if (command == "check") {
        return check(args);
    }
    if (command == "format" || command == "compact") {
        return rewrite(command == "format", args);
    }
    if (command == "get") {
        return get(args);
    }
    if (command == "merge") {
        return merge(args);
    }
    if (command == "diff") {
        return diff(args);
    }
    if (command == "set" || command == "del") {
        return edit(command == "set", args);
    }
    return usage("unknown command '" + command + "'");
}
