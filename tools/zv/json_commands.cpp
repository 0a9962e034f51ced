// zv to-json and zv from-json: a file in the XML text form out as JSON (the
// plain mapping, or --exact), and JSON in as the text form. Built on the
// public interface only.
#include "json_commands.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zelqavalue.h"

namespace zv::tool {

// Converts between the XML text form and JSON in both directions, with its own option parsing and
// error reports. Either command parses its arguments, has readFrom open the input and build a
// value tree, writes that tree to stdout, destroys it and turns the library's errno-style status
// into an exit status. The command passes readFrom a lambda that picks the XML or JSON reader, so
// opening, closing and read errors are handled in one place. Messages go to stderr, which keeps
// them out of the converted output.
const char *const kToJsonHelp =
    "usage: zv to-json [--exact] [--indent N] [--checked] [--max-depth N] [--max-bytes N] "
    "[FILE]\n"
    "Writes the value in FILE (the XML text form; '-' or none: standard input) as JSON:\n"
    "plain (numbers, strings, arrays of distinct keys as objects), refusing with the\n"
    "path what plain JSON cannot show; --exact shows every value (tagged objects such\n"
    "as {\"$number\": \"nan\"} where plain cannot), for from-json --exact. Compact with\n"
    "a line end, or indented N spaces a level (1-16).\n";

const char *const kFromJsonHelp =
    "usage: zv from-json [--exact] [--indent N] [--checked] [--max-depth N] [--max-bytes N] "
    "[FILE]\n"
    "Reads JSON (FILE '-' or none: standard input) and writes its value in the\n"
    "indented text form (N spaces a level, 1-16, default 2), as format does;\n"
    "--exact reads to-json --exact's tags back; --checked reads only UTF-8 and\n"
    "writes only XML characters.\n";

namespace {

// Exit statuses: kInvalid covers input that is not valid, values that are refused, lack of memory
// and failed output; kUsage covers wrong arguments and input that cannot be opened or read.
constexpr int kInvalid = 1;
constexpr int kUsage = 2;

// Returns the status as well as printing, so that a caller can report and leave in one return
// statement.
int usage(const std::string &problem) {
    (void)std::fprintf(stderr, "zv: %s; try 'zv --help'\n", problem.c_str());
    return kUsage;
}

std::string shownName(const std::string &file) {
    return file == "-" ? "<stdin>" : file;
}

// The defaults matter: file stays "-" (standard input) when no operand is given, and indent 0
// means compact, which fromJson replaces before parsing. The limits in read stay zero unless their
// options are given.
struct Arguments {
    bool exact = false;
    bool checked = false;
    std::uint32_t indent = 0;
    ZV_readOptions read{};
    std::string file = "-";
};

// A whole number from 1 to most, or 0.
unsigned long long countOf(const std::string &text, unsigned long long most) {
    // The first character must be a digit because strtoull itself would skip leading blanks and
    // accept a sign: "-1" would come back as the largest value instead of an error.
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return 0;
    }
    char *end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old value would make
    // a good number look bad.
    errno = 0;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    // Everything unusable becomes 0, which callers treat as an error: "12x" stops at the x, a
    // number above most is out of range, and "0" is 0 already.
    return *end != '\0' || errno != 0 || n > most ? 0 : n;
}

// 0 with args filled, or the usage error's status (reported).
int parseArguments(const std::vector<std::string> &given, Arguments &args) {
    bool optionsEnded = false;
    std::vector<std::string> operands;
    for (std::size_t i = 0; i < given.size(); ++i) {
        const std::string &arg = given[i];
        // A lone "-" is an operand, as is an empty argument; after "--" even words that begin with
        // a dash are.
        if (optionsEnded || arg == "-" || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // "--indent=4" splits into the name "--indent" and the value "4". Without an equals sign,
        // find gives npos and substr takes the whole argument as the name.
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const bool inlineValue = equals != std::string::npos;
        if (name == "--exact" || name == "--checked") {
            if (inlineValue) {
                return usage(name + " takes no value");
            }
            (name == "--exact" ? args.exact : args.checked) = true;
            continue;
        }
        if (name != "--indent" && name != "--max-depth" && name != "--max-bytes") {
            return usage("unknown option '" + name + "'");
        }
        if (!inlineValue && i + 1 == given.size()) {
            return usage(name + " needs a number");
        }
        // The separate form consumes the next argument whatever it looks like, so "--indent
        // --exact" takes "--exact" as the number and is refused. The check above guarantees that
        // given[i + 1] exists.
        const std::string n = inlineValue ? arg.substr(equals + 1) : given[++i];
        if (name == "--indent") {
            const unsigned long long spaces = countOf(n, ZV_INDENT_MAX);
            if (spaces == 0) {
                return usage("--indent takes 1 to " + std::to_string(ZV_INDENT_MAX) + ", not '" +
                             n + "'");
            }
            args.indent = static_cast<std::uint32_t>(spaces);
            continue;
        }
        const bool depth = name == "--max-depth";
        // The upper bound is that of the field the number goes into, so the casts below cannot cut
        // it short.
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
    }
    if (operands.size() > 1) {
        return usage("one FILE at most");
    }
    if (!operands.empty()) {
        args.file = operands[0];
    }
    // Set after the loop, so that --checked counts wherever it stands among the arguments.
    args.read.flags = args.checked ? std::uint32_t{ZV_READ_STRICT} : 0U;
    return 0;
}

// The file read by readFile (XML or JSON), or the status reported.
template <typename ReadFile>
ZV_value *readFrom(const std::string &file, ReadFile &&readFile, int *status) {
    // Opened in binary mode, so the reader gets the bytes as they are. Standard input is borrowed:
    // it is not closed below.
    FILE *stream = file == "-" ? stdin : std::fopen(file.c_str(), "rb");
    if (stream == nullptr) {
        (void)std::fprintf(stderr, "zv: %s: %s\n", file.c_str(), std::strerror(errno));
        *status = kUsage;
        return nullptr;
    }
    ZV_parseError error{};
    // Cleared so that a failure seen after the call does not come from an earlier one. It is saved
    // right afterwards, since fclose and other calls may change it.
    errno = 0;
    ZV_value *value = readFile(stream, &error);
    const int failure = errno;
    // Has to be asked before fclose, after which the stream may not be used. It separates a
    // failing device from input that is not valid.
    const bool streamFailed = value == nullptr && std::ferror(stream) != 0;
    if (stream != stdin) {
        (void)std::fclose(stream);
    }
    // On success *status is left as it was; callers look at it only when the result is null.
    if (value != nullptr) {
        return value;
    }
    // A stream error, or an errno outside the three listed, is a failure to read and gives kUsage.
    // Of the rest, ENOMEM has no position to show, while EINVAL and E2BIG are reported with the
    // line and column in error.
    if (streamFailed || (failure != EINVAL && failure != ENOMEM && failure != E2BIG)) {
        (void)std::fprintf(stderr, "zv: %s: %s\n", shownName(file).c_str(), std::strerror(failure));
        *status = kUsage;
    } else if (failure == ENOMEM) {
        (void)std::fprintf(stderr, "zv: %s: out of memory\n", shownName(file).c_str());
        *status = kInvalid;
    } else {
        (void)std::fprintf(stderr, "%s:%u:%u: error: %s\n", shownName(file).c_str(), error.line,
                           error.column, error.message);
        *status = kInvalid;
    }
    return nullptr;
}

// Output that could not be written (or flushed).
int outputFailed(int status) {
    (void)std::fprintf(stderr, "zv: writing the output failed: %s\n", std::strerror(status));
    return kInvalid;
}

}  // namespace

int toJson(const std::vector<std::string> &given) {
    Arguments args;
    if (const int status = parseArguments(given, args)) {
        return status;
    }
    int status = 0;
    ZV_value *value = readFrom(
        args.file,
        [&](FILE *stream, ZV_parseError *error) {
            return ZV_readXmlFileWith(stream, &args.read, error);
        },
        &status);
    if (value == nullptr) {
        return status;
    }
    const ZV_writeOptions options{args.indent, 0};
    ZV_jsonFault fault{};
    // The write reports through its return value, and fills fault for a value that the chosen
    // mapping refuses.
    status = ZV_writeJsonFile(value, args.exact ? ZV_JSON_EXACT : ZV_JSON_PLAIN, &options, stdout,
                              &fault);
    // The compact form gets its line end here. The flush brings out errors that buffering would
    // otherwise hide until exit; a failure of either call is reported as EIO.
    if (status == 0 && args.indent == 0) {
        status = std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0 ? EIO : 0;
    }
    ZVDestroy(value);
    // These two statuses concern the value and not the output, so the message gives the path to
    // the offending item instead of a write error.
    if (status == EINVAL || status == EILSEQ) {
        (void)std::fprintf(stderr, "zv: %s: at '%s': %s\n", shownName(args.file).c_str(),
                           fault.path, fault.message);
        return kInvalid;
    }
    if (status == ENOMEM) {
        (void)std::fprintf(stderr, "zv: %s: out of memory\n", shownName(args.file).c_str());
        return kInvalid;
    }
    return status == 0 ? 0 : outputFailed(status);
}

int fromJson(const std::vector<std::string> &given) {
    Arguments args;
    // Set before parsing, so that --indent overrides it. As the parser refuses 0, this command
    // does not produce the compact form.
    args.indent = 2;
    if (const int status = parseArguments(given, args)) {
        return status;
    }
    int status = 0;
    ZV_value *value = readFrom(
        args.file,
        [&](FILE *stream, ZV_parseError *error) {
            return ZV_readJsonFile(stream, args.exact ? ZV_JSON_EXACT : ZV_JSON_PLAIN, &args.read,
                                   error);
        },
        &status);
    if (value == nullptr) {
        return status;
    }
    // --checked acts twice: parseArguments turned it into the strict reading flag, and here it
    // makes the writer check characters as well.
    const ZV_writeOptions options{args.indent, args.checked ? std::uint32_t{ZV_WRITE_CHECKED} : 0U};
    ZV_checkFault fault{};
    status = ZV_writeXmlFileWith(value, &options, stdout);
    // The writer returns only a status, so the tree is checked again to find the path and byte for
    // the message. This must come before ZVDestroy, as it walks the tree.
    if (status == EILSEQ) {
        (void)ZV_checkTree(value, &fault);
    }
    ZVDestroy(value);
    if (status == EILSEQ) {
        (void)std::fprintf(stderr,
                           "zv: %s: at '%s': byte 0x%02X is not an XML character in UTF-8\n",
                           shownName(args.file).c_str(), fault.path, fault.byte);
        return kInvalid;
    }
    if (status == ENOMEM) {
        (void)std::fprintf(stderr, "zv: %s: out of memory\n", shownName(args.file).c_str());
        return kInvalid;
    }
    return status == 0 ? 0 : outputFailed(status);
}

}  // namespace zv::tool
