// What every zv command shares (common.h).
#include "common.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "operations/paths.h"
#include "tree/message_text.h"

namespace zv::tool {

namespace {

// The first failure writing to standard output (0: none so far).
int outputFailure = 0;

// A whole number from 0 to most, or false.
bool wholeNumber(const std::string &text, unsigned long long most, unsigned long long *n) {
    // strtoull by itself skips leading blanks and takes a sign, turning "-1" into a huge number,
    // so the first character must be a digit. This also refuses an empty text.
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return false;
    }
    char *end = nullptr;
    // strtoull reports overflow only through errno and leaves it alone on success, so an old value
    // would make a good number look too large.
    errno = 0;
    *n = std::strtoull(text.c_str(), &end, 10);
    // All of the text must be used up: "12x" stops at 'x' and is refused. *n has been written even
    // when the result is false, so callers use it only after true.
    return *end == '\0' && errno == 0 && *n <= most;
}

}  // namespace

// Returns kTrouble so that a caller can report and leave in one statement, as parseArguments does.
int usage(const std::string &problem) {
    (void)std::fprintf(stderr, "zv: %s; try 'zv --help'\n", problem.c_str());
    return kTrouble;
}

std::string shownName(const std::string &file) {
    if (file == "-") {
        return "<stdin>";
    }
    // A character at a time (a byte where it is not UTF-8), so that the cut
    // falls between the characters shown.
    std::string name;
    for (std::size_t i = 0; i < file.size();) {
        const auto lead = static_cast<unsigned char>(file[i]);
        const std::size_t n = std::min<std::size_t>(lead < 0xC0   ? 1
                                                    : lead < 0xE0 ? 2
                                                    : lead < 0xF0 ? 3
                                                                  : 4,
                                                    file.size() - i);
        const std::string piece = quoted(file.data() + i, n).text;
        if (name.size() + piece.size() > kShownName) {
            return name + "...";
        }
        name += piece;
        i += n;
    }
    return name;
}

std::string quote(std::string_view bytes) {
    // Appended in place: GCC 12 warns (-Wrestrict, a false positive) about
    // "'" + std::string(...) at -O2.
    std::string text(1, '\'');
    text += quoted(bytes.data(), bytes.size()).text;
    text += '\'';
    return text;
}

std::string oneLine(std::string_view bytes) {
    // Pieces of kQuotedText / 4 bytes are never cut (a byte shows as at most
    // four characters), each ending where a UTF-8 character begins.
    constexpr std::size_t kPiece = kQuotedText / 4;
    std::string line;
    for (std::size_t i = 0; i < bytes.size();) {
        // The piece ends kPiece bytes on, or at the end of the input when less than that is left.
        std::size_t end = bytes.size() - i > kPiece ? i + kPiece : bytes.size();
        // Steps back while the byte at end is a continuation byte (10xxxxxx). If a three-byte
        // character starts one byte before end, one step moves all of it to the next piece. Three
        // steps are enough for valid UTF-8, and the limit keeps a long run of stray continuation
        // bytes from pulling end back to i, which would stop the loop from advancing.
        for (std::size_t back = 0; end < bytes.size() && back < 3 &&
                                   (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80;
             ++back) {
            --end;
        }
        line += quoted(bytes.data() + i, end - i).text;
        i = end;
    }
    return line;
}

// Puts a '/' before each key but the first. Keys are handed on as C strings, so one that holds a
// zero byte counts only up to it.
std::string pathOfKeys(const std::vector<std::string> &keys) {
    GrowingText path;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if ((i > 0 && !path.add("/", 1)) || !addKeySegment(path, keys[i].c_str(), 0)) {
            break;  // no memory: as far as it got
        }
    }
    return path.text();
}

// Does not report failure to the caller: the first one is kept in outputFailure, later calls then
// write nothing, and finishOutput reports it at the end.
void print(std::string_view text) {
    // Cleared so that a short write that sets no errno is recorded as EIO and not as some older
    // error.
    errno = 0;
    if (outputFailure == 0 && !text.empty() &&
        std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        outputFailure = errno != 0 ? errno : EIO;
    }
}

// To be called last, with the result the command would otherwise give; that result stands only if
// all the output got out.
int finishOutput(int status) {
    errno = 0;
    // Buffered bytes may fail only when flushed, so a print that seemed to work proves nothing
    // yet. ferror also catches an earlier failure on stdout that did not go through print.
    if (outputFailure == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)) {
        outputFailure = errno != 0 ? errno : EIO;
    }
    if (outputFailure == 0) {
        return status;
    }
    // A closed pipe ends the output quietly (main ignores SIGPIPE).
    if (outputFailure != EPIPE) {
        (void)std::fprintf(stderr, "zv: standard output: %s\n", std::strerror(outputFailure));
    }
    return kTrouble;
}

FILE *openFile(const std::string &file) {
    FILE *stream = file == "-" ? stdin : std::fopen(file.c_str(), "rb");
    if (stream == nullptr) {
        (void)std::fprintf(stderr, "zv: %s: %s\n", shownName(file).c_str(), std::strerror(errno));
    }
    return stream;
}

int reportRead(const std::string &file, int status, bool streamFailed, const ZV_parseError &error) {
    // EINVAL and E2BIG are about the document and come with a position, but a failing stream can
    // leave the same numbers in errno. streamFailed therefore sends those to the plain message
    // below, where no position is claimed.
    if (!streamFailed && (status == EINVAL || status == E2BIG)) {
        (void)std::fprintf(stderr, "%s:%u:%u: error: %s\n", shownName(file).c_str(), error.line,
                           error.column, error.message);
        return kNo;
    }
    (void)std::fprintf(stderr, "zv: %s: %s\n", shownName(file).c_str(),
                       status == ENOMEM ? "out of memory" : std::strerror(status));
    return kTrouble;
}

Form formOf(std::string_view head) {
    std::size_t i = head.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    while (i < head.size() &&
           (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n')) {
        ++i;
    }
    if (i == head.size()) {
        return Form::kSensed;
    }
    // The text form begins with '<', or in UTF-16 with a byte order mark or a zero byte.
    const char c = head[i];
    return c == '<' || c == '\xFF' || c == '\xFE' || c == '\0' ? Form::kXml : Form::kJson;
}

int Source::read(void *context, char *buffer, std::size_t capacity, std::size_t *length) {
    auto &source = *static_cast<Source *>(context);
    if (source.served < source.head.size()) {
        *length = source.head.copy(buffer, capacity, source.served);
        source.served += *length;
        return 0;
    }
    errno = 0;
    *length = std::fread(buffer, 1, capacity, source.stream);
    if (*length == 0 && std::ferror(source.stream) != 0) {
        source.failed = true;
        return errno != 0 ? errno : EIO;
    }
    return 0;
}

int openSource(const std::string &file, Form form, Source &source) {
    source = Source{};
    source.stream = openFile(file);
    if (source.stream == nullptr) {
        return kTrouble;
    }
    source.form = form;
    if (form != Form::kSensed) {
        return 0;
    }
    // Up to the first byte that is not blank (the text form when there is none).
    const long start = std::ftell(source.stream);
    char buffer[4096];
    while (source.form == Form::kSensed && source.head.size() < (std::size_t{1} << 20)) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, source.stream);
        if (got == 0) {
            break;
        }
        source.head.append(buffer, got);
        source.form = formOf(source.head);
    }
    source.form = source.form == Form::kSensed ? Form::kXml : source.form;
    if (std::ferror(source.stream) == 0 && start >= 0 &&
        std::fseek(source.stream, start, SEEK_SET) == 0) {
        source.head.clear();  // read again from where it began
    }
    return 0;
}

void closeSource(Source &source) {
    if (source.stream != nullptr && source.stream != stdin) {
        (void)std::fclose(source.stream);
    }
    source.stream = nullptr;
}

Read readFile(const std::string &file, const ZV_readOptions &options, Form form) {
    Read read;
    Source source;
    if (openSource(file, form, source) != 0) {
        read.status = kTrouble;
        return read;
    }
    ZV_parseError error{};
    errno = 0;
    const bool whole = source.head.empty();
    const std::uint32_t mapping = source.form == Form::kExactJson ? ZV_JSON_EXACT : ZV_JSON_PLAIN;
    if (source.form == Form::kXml) {
        read.value = whole ? ZV_readXmlFileWith(source.stream, &options, &error)
                           : ZV_readXmlWith(Source::read, &source, &options, &error);
    } else {
        read.value = whole ? ZV_readJsonFile(source.stream, mapping, &options, &error)
                           : ZV_readJson(Source::read, &source, mapping, &options, &error);
    }
    const int status = errno;
    const bool streamFailed =
        read.value == nullptr && (source.failed || std::ferror(source.stream) != 0);
    read.form = source.form;
    closeSource(source);
    if (read.value == nullptr) {
        (void)reportRead(file, status, streamFailed, error);
        read.status = kTrouble;
    }
    return read;
}

bool readAll(const std::vector<std::string> &files, const ZV_readOptions &options,
             std::vector<ZV_value *> &trees, Form form, bool *allJson) {
    if (allJson != nullptr) {
        *allJson = true;
    }
    for (const std::string &file : files) {
        Read read = readFile(file, options, form);
        if (read.value == nullptr) {
            return false;
        }
        if (allJson != nullptr && read.form == Form::kXml) {
            *allJson = false;
        }
        trees.push_back(read.value);
    }
    return true;
}

void destroyAll(std::vector<ZV_value *> &trees) {
    for (ZV_value *tree : trees) {
        ZVDestroy(tree);
    }
    // Emptied so that no destroyed pointer stays behind; a second call then does nothing.
    trees.clear();
}

std::string firstUncheckable(const ZV_value *value, const std::string &at) {
    ZV_checkFault fault{};
    if (ZV_checkTree(value, &fault) != EILSEQ) {
        return "a key, label or text is not XML characters in UTF-8";
    }
    // The item's path in the path syntax (get and set take it back), below
    // at when the value checked is one at that path; the fault's own joins
    // the bare keys.
    std::string inner = fault.path;
    if (char *named = fault.item != nullptr ? ZV_pathOf(value, fault.item) : nullptr) {
        inner = named;
        ZV_releaseText(named);
    }
    const std::string path = quote(at.empty() ? inner : at + "/" + inner);
    const std::string where = fault.item != nullptr ? path : at.empty() ? "the root" : quote(at);
    const std::string what = fault.part == ZV_PART_KEY     ? "the key " + path
                             : fault.part == ZV_PART_LABEL ? "the label of " + where
                                                           : "the text of " + where;
    char byte[8];
    (void)std::snprintf(byte, sizeof byte, "0x%02X", fault.byte);
    return what + " holds byte " + byte + " at offset " + std::to_string(fault.offset) +
           ", which is not an XML character in UTF-8";
}

namespace {

// Ends what a writer sent to standard output: a refusal reported (kTrouble),
// or a LF after the compact form and the output finished.
int endWrite(const std::string &file, int status, const std::string &refusal,
             const ZV_writeOptions &options) {
    // A refusal returns before the output is finished, so neither the LF nor the flush is done
    // here.
    if (!refusal.empty()) {
        (void)std::fprintf(stderr, "zv: %s: %s\n", shownName(file).c_str(), refusal.c_str());
        return kTrouble;
    }
    // An earlier failure is kept, since the first one is the one to report. Otherwise the writer's
    // status is recorded here, and finishOutput turns it into a message and kTrouble.
    if (status != 0 && outputFailure == 0) {
        outputFailure = status;
    }
    // Needs no test for failure, because print writes nothing once outputFailure is set.
    if (options.indent == 0) {
        print("\n");
    }
    return finishOutput(kDone);
}

}  // namespace

int writeOut(const std::string &file, const ZV_value *value, const ZV_writeOptions &options) {
    // After an earlier output failure the writer is not called at all; status 0 then leads through
    // endWrite to finishOutput, which reports that failure.
    const int status = outputFailure != 0 ? 0 : ZV_writeXmlFileWith(value, &options, stdout);
    return endWrite(file, status,
                    status == EILSEQ   ? firstUncheckable(value)
                    : status == EINVAL ? "the value has no text form"
                                       : "",
                    options);
}

int writeJsonOut(const std::string &file, const ZV_value *value, std::uint32_t mapping,
                 const ZV_writeOptions &options) {
    // Starts zeroed, so that an empty message afterwards means the writer gave no reason.
    ZV_jsonFault fault{};
    const int status =
        outputFailure != 0 ? 0 : ZV_writeJsonFile(value, mapping, &options, stdout, &fault);
    // A refusal says why; a stream's EINVAL or EILSEQ does not.
    const bool refused = (status == EINVAL || status == EILSEQ) && fault.message[0] != '\0';
    // When not refused, the text is empty and endWrite records the status as an output failure.
    return endWrite(file, status, refused ? "at " + quote(fault.path) + ": " + fault.message : "",
                    options);
}

namespace {

// ---- the options ----

// Sets what an option with a value sets, from value as it stands: 0, or the
// usage error's status (reported).
using SetOption = int (*)(const std::string &name, const std::string &value, Arguments &args);

int setValueText(const std::string &name, const std::string &value, Arguments &args) {
    if (args.number || args.text) {
        return usage("one of --number and --text, once");
    }
    (name == "--number" ? args.number : args.text) = true;
    args.valueText = value;
    return 0;
}

int setIndent(const std::string & /*name*/, const std::string &value, Arguments &args) {
    unsigned long long n = 0;
    if (!wholeNumber(value, ZV_INDENT_MAX, &n)) {
        return usage("--indent takes 0 (compact) to " + std::to_string(ZV_INDENT_MAX) + ", not " +
                     quote(value));
    }
    args.indent = static_cast<std::uint32_t>(n);
    args.indentGiven = true;
    return 0;
}

int setWait(const std::string & /*name*/, const std::string &value, Arguments &args) {
    unsigned long long n = 0;
    if (!wholeNumber(value, 3600, &n)) {
        return usage("--wait takes seconds from 0 to 3600, not " + quote(value));
    }
    args.wait = static_cast<unsigned>(n);
    return 0;
}

// A limit in *n: a whole number from 1 to most; 0, or the usage error's
// status (reported).
int limitOf(const std::string &name, const std::string &value, unsigned long long most,
            unsigned long long *n) {
    if (!wholeNumber(value, most, n) || *n == 0) {
        return usage(name + " takes a whole number from 1, not " + quote(value));
    }
    return 0;
}

// The three limits: a whole number from 1 to the field's largest.
int setMaxDepth(const std::string &name, const std::string &value, Arguments &args) {
    unsigned long long n = 0;
    const int status = limitOf(name, value, UINT32_MAX, &n);
    if (status == 0) {
        args.read.maxDepth = static_cast<std::uint32_t>(n);
    }
    return status;
}

int setMaxBytes(const std::string &name, const std::string &value, Arguments &args) {
    unsigned long long n = 0;
    const int status = limitOf(name, value, SIZE_MAX, &n);
    if (status == 0) {
        args.read.maxDocumentBytes = static_cast<std::size_t>(n);
    }
    return status;
}

int setMaxText(const std::string &name, const std::string &value, Arguments &args) {
    unsigned long long n = 0;
    const int status = limitOf(name, value, SIZE_MAX, &n);
    if (status == 0) {
        args.read.maxTextBytes = static_cast<std::size_t>(n);
    }
    return status;
}

// One option: its name; the name of its value in --help (nullptr: a flag,
// which takes none); the commands that take it (kTakes... bits; 0: every
// command); what it sets (a flag's member, or a value's setter); what a
// missing value is called; and its lines of zv --help, commands first
// (nullptr: shown on the line of the option before it).
struct Option {
    const char *name;
    const char *value;
    unsigned takenBy;
    bool Arguments::*flag;
    SetOption set;
    const char *needs;
    const char *help;
};

// Every option of every command, in the order zv --help lists them; the
// limits last.
constexpr Option kOptions[] = {
    {"--checked", nullptr, kTakesChecked, &Arguments::checked, nullptr, nullptr,
     "read strictly (only XML characters in UTF-8) and refuse to write\n"
     "keys, labels and texts that are not; check always reads so"},
    {"--lenient", nullptr, kTakesLenient, &Arguments::lenient, nullptr, nullptr,
     "check: read bytes as they are, as the other commands do"},
    {"--verbose", nullptr, kTakesVerbose, &Arguments::verbose, nullptr, nullptr,
     "check: print FILE: ok for each valid file"},
    {"--where", nullptr, kTakesWhere, &Arguments::where, nullptr, nullptr,
     "get: print LINE:COLUMN where the value begins"},
    {"--indent", "N", kTakesIndent, nullptr, setIndent, "a number",
     "format, merge, to-json, from-json: N spaces a level"},
    {"--exact", nullptr, kTakesExact, &Arguments::exact, nullptr, nullptr,
     "to-json, from-json: the exact mapping, which every value\n"
     "round-trips through"},
    {"--number", "N", kTakesValues, nullptr, setValueText, "a number",
     "set: the value is the number N, as it stands ('-5' too)"},
    {"--text", "T", kTakesValues, nullptr, setValueText, "a text",
     "set: the value is a string of the text T, as it stands"},
    {"--json", nullptr, kTakesForm, &Arguments::json, nullptr, nullptr,
     "check, format, compact, get, merge, diff, set, del: read every\n"
     "FILE as JSON, or as the text form (else a FILE whose first\n"
     "byte that is not blank is not '<' is JSON; JSON is written\n"
     "back as JSON)"},
    {"--xml", nullptr, kTakesForm, &Arguments::xml, nullptr, nullptr, nullptr},
    {"--force", nullptr, kTakesEdits, &Arguments::force, nullptr, nullptr,
     "set, del: edit a file the caller may not write"},
    {"--drop-comments", nullptr, kTakesEdits, &Arguments::dropComments, nullptr, nullptr,
     "set, del: taken and ignored (comments are kept)"},
    {"--wait", "S", kTakesEdits, nullptr, setWait, "a number",
     "set, del: wait up to S seconds for another edit's lock (10)"},
    {"--max-depth", "N", 0, nullptr, setMaxDepth, "a number",
     "refuse files nesting arrays deeper than N"},
    {"--max-bytes", "N", 0, nullptr, setMaxBytes, "a number", "refuse files longer than N bytes"},
    {"--max-text", "N", 0, nullptr, setMaxText, "a number",
     "refuse keys, labels and texts longer than N bytes"},
};

// Each row a flag that sets a member, or an option with a value, a setter
// and a name for it; only the second of two options on one --help line
// without lines of its own.
constexpr bool wellFormed() {
    for (std::size_t i = 0; i < std::size(kOptions); ++i) {
        const Option &option = kOptions[i];
        const bool flag =
            option.flag != nullptr && option.set == nullptr && option.needs == nullptr;
        const bool valued =
            option.flag == nullptr && option.set != nullptr && option.needs != nullptr;
        if ((option.value == nullptr ? !flag : !valued) ||
            (option.help == nullptr && (i == 0 || kOptions[i - 1].help == nullptr))) {
            return false;
        }
    }
    return true;
}
static_assert(wellFormed(), "an option row that the parser or --help cannot use");

// The option called name that a command taking accepts takes, or nullptr.
const Option *optionNamed(const std::string &name, unsigned accepts) {
    for (const Option &option : kOptions) {
        if (name == option.name && (option.takenBy == 0 || (accepts & option.takenBy) != 0)) {
            return &option;
        }
    }
    return nullptr;
}

}  // namespace

std::string optionsHelp() {
    constexpr std::size_t kColumn = 17;  // where the help begins, after "  "
    std::string help;
    bool limits = false;
    for (std::size_t i = 0; i < std::size(kOptions); ++i) {
        const Option &option = kOptions[i];
        if (option.help == nullptr) {
            continue;  // on the line of the one before
        }
        if (option.takenBy == 0 && !limits) {
            help += "  LIMITS, for every command:\n";
            limits = true;
        }
        std::string label = option.name;
        if (option.value != nullptr) {
            label.append(" ").append(option.value);
        }
        if (i + 1 < std::size(kOptions) && kOptions[i + 1].help == nullptr) {
            label.append(", ").append(kOptions[i + 1].name);
        }
        label.resize(std::max(label.size() + 1, kColumn), ' ');
        help += "  " + label;
        for (const char *line = option.help; *line != '\0';) {
            const char *end = std::strchr(line, '\n');
            const std::size_t length =
                end != nullptr ? static_cast<std::size_t>(end - line) : std::strlen(line);
            help.append(line, length);
            help += '\n';
            line += length;
            if (*line == '\n') {
                ++line;
                help += std::string(2 + kColumn, ' ');
            }
        }
    }
    return help;
}

int parseArguments(const std::vector<std::string> &given, unsigned accepts, Arguments &args) {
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
        const Option *option = optionNamed(name, accepts);
        if (option == nullptr) {
            return usage("unknown option " + quote(name));
        }
        if (option->value == nullptr) {
            if (inlineValue) {
                return usage(name + " takes no value");
            }
            args.*option->flag = true;
            continue;
        }
        if (!inlineValue && i + 1 == given.size()) {
            return usage(name + " needs " + option->needs);
        }
        // The value as it stands, even when it begins with '-'.
        const std::string value = inlineValue ? arg.substr(equals + 1) : given[++i];
        if (const int status = option->set(name, value, args); status != 0) {
            return status;
        }
    }
    if (args.json && args.xml) {
        return usage("--json and --xml exclude each other");
    }
    return 0;
}

// For commands that take a single input. file is set only when 0 is returned; with no operand it
// becomes "-", standard input.
int oneFile(const Arguments &args, std::string &file) {
    if (args.operands.size() > 1) {
        return usage("one FILE at most");
    }
    file = args.operands.empty() ? "-" : args.operands[0];
    return 0;
}

}  // namespace zv::tool
