// zv: check, reformat and query files in the XML text form from the shell.
// Built on the public interface only.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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
    "  check [--verbose] [FILE...]       report each fault as FILE:LINE:COLUMN: error: MESSAGE\n"
    "  format [--indent N] [--checked] [FILE]\n"
    "                                    write the indented form (N spaces a level, 1-16,\n"
    "                                    default 2)\n"
    "  compact [--checked] [FILE]        write the compact form and a line end\n"
    "  get FILE KEY...                   print the value under the keys, from the root array\n"
    "\n"
    "  --checked   refuse keys, labels and texts that are not XML characters in UTF-8\n"
    "  --verbose   print FILE: ok for each valid file\n"
    "  options take their value as --indent N or --indent=N; '--' ends the options\n"
    "  zv --help, zv --version, zv COMMAND --help\n"
    "\n"
    "exit status: 0 done; 1 not valid, a key missing, or the output failed;\n"
    "2 a usage error or an unreadable file\n";

constexpr const char *kCommandHelp[][2] = {
    {"check",
     "usage: zv check [--verbose] [FILE...]\n"
     "Reads each file (none: standard input); reports each fault on standard error as\n"
     "FILE:LINE:COLUMN: error: MESSAGE (columns count bytes). --verbose prints\n"
     "FILE: ok on standard output for each valid file. Exit 0 when all are valid,\n"
     "1 when one is not, 2 when one cannot be read.\n"},
    {"format",
     "usage: zv format [--indent N] [--checked] [FILE]\n"
     "Writes the indented form of the value in FILE (or standard input) to standard\n"
     "output: N spaces per level (1-16, default 2), every line ended by LF.\n"},
    {"compact",
     "usage: zv compact [--checked] [FILE]\n"
     "Writes the compact form of the value in FILE (or standard input), then a LF.\n"},
    {"get",
     "usage: zv get FILE KEY...\n"
     "Follows the keys from the root array (the first item with each key) and prints\n"
     "the value: a number's or a string's text, or an array's compact form, then a LF.\n"
     "FILE '-' is standard input.\n"},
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

Read readFile(const std::string &file) {
    Read read;
    FILE *stream = file == "-" ? stdin : std::fopen(file.c_str(), "rb");
    if (stream == nullptr) {
        (void)std::fprintf(stderr, "zv: %s: %s\n", file.c_str(), std::strerror(errno));
        read.status = kUsage;
        return read;
    }
    ZV_parseError error{};
    errno = 0;
    read.value = ZV_readXmlFile(stream, &error);
    const int status = errno;
    const bool streamFailed = read.value == nullptr && std::ferror(stream) != 0;
    if (stream != stdin) {
        (void)std::fclose(stream);
    }
    if (read.value != nullptr) {
        return read;
    }
    if (streamFailed || (status != EINVAL && status != ENOMEM)) {
        (void)std::fprintf(stderr, "zv: %s: %s\n", shownName(file).c_str(), std::strerror(status));
        read.status = kUsage;
    } else if (status == ENOMEM) {
        (void)std::fprintf(stderr, "zv: %s: out of memory\n", shownName(file).c_str());
        read.status = kInvalid;
    } else {
        (void)std::fprintf(stderr, "%s:%u:%u: error: %s\n", shownName(file).c_str(), error.line,
                           error.column, error.message);
        read.status = kInvalid;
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
    std::uint32_t indent = 2;
    std::vector<std::string> operands;
};

// Which options a command takes.
struct Accepts {
    bool checked = false;
    bool verbose = false;
    bool indent = false;
};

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
        if ((name == "--checked" && accepts.checked) || (name == "--verbose" && accepts.verbose)) {
            if (inlineValue) {
                return usage(name + " takes no value");
            }
            (name == "--checked" ? args.checked : args.verbose) = true;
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
        } else {
            return usage("unknown option '" + name + "'");
        }
    }
    return 0;
}

int check(const std::vector<std::string> &given) {
    Arguments args;
    if (const int status = parseArguments(given, Accepts{false, true, false}, args)) {
        return status;
    }
    if (args.operands.empty()) {
        args.operands.emplace_back("-");
    }
    int worst = 0;
    for (const std::string &file : args.operands) {
        Read read = readFile(file);
        if (read.value != nullptr) {
            ZVDestroy(read.value);
            if (args.verbose && std::printf("%s: ok\n", shownName(file).c_str()) < 0) {
                read.status = kInvalid;
            }
        }
        worst = read.status > worst ? read.status : worst;
    }
    if (args.verbose && std::fflush(stdout) != 0) {
        worst = worst > kInvalid ? worst : kInvalid;
    }
    return worst;
}

// format and compact: [--indent N] [--checked] [FILE]
int rewrite(bool indented, const std::vector<std::string> &given) {
    Arguments args;
    if (const int status = parseArguments(given, Accepts{true, false, indented}, args)) {
        return status;
    }
    if (args.operands.size() > 1) {
        return usage("one FILE at most");
    }
    const std::string file = args.operands.empty() ? "-" : args.operands[0];
    const ZV_writeOptions options{indented ? args.indent : 0U,
                                  args.checked ? std::uint32_t{ZV_WRITE_CHECKED} : 0U};
    Read read = readFile(file);
    if (read.value == nullptr) {
        return read.status;
    }
    const int status = writeOut(file, read.value, options);
    ZVDestroy(read.value);
    return status;
}

int get(const std::vector<std::string> &given) {
    Arguments parsed;
    if (const int status = parseArguments(given, Accepts{}, parsed)) {
        return status;
    }
    const std::vector<std::string> &args = parsed.operands;
    if (args.size() < 2) {
        return usage("get needs FILE and at least one KEY");
    }
    Read read = readFile(args[0]);
    if (read.value == nullptr) {
        return read.status;
    }
    const ZV_value *value = read.value;
    std::string path;
    for (std::size_t i = 1; i < args.size(); ++i) {
        path += (i > 1 ? "/" : "") + args[i];
        const ZV_value *found =
            value->type == ZV_ARRAY ? ZV_getItem(value, args[i].c_str()) : nullptr;
        if (found == nullptr) {
            (void)std::fprintf(stderr, "zv: %s: no key '%s'%s\n", shownName(args[0]).c_str(),
                               path.c_str(),
                               value->type == ZV_ARRAY ? "" : " (what holds it is not an array)");
            ZVDestroy(read.value);
            return kInvalid;
        }
        value = found;
    }
    int status = 0;
    if (value->type == ZV_NUMERIC || value->type == ZV_STRING) {
        const char *text = static_cast<const char *>(value->data);
        std::size_t length = 0;
        if (value->type == ZV_STRING) {
            const auto *string = static_cast<const ZV_stringData *>(value->data);
            text = string->text;
            length = static_cast<std::size_t>(string->len);
        } else {
            length = std::strlen(text);
        }
        const bool written = std::fwrite(text, 1, length, stdout) == length &&
                             std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
        status = written ? 0 : kInvalid;
    } else {
        status = writeOut(args[0], value, ZV_writeOptions{0, 0});
    }
    ZVDestroy(read.value);
    return status;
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
    if (command == "check") {
        return check(args);
    }
    if (command == "format" || command == "compact") {
        return rewrite(command == "format", args);
    }
    if (command == "get") {
        return get(args);
    }
    return usage("unknown command '" + command + "'");
}
