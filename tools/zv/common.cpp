// What every zv command shares (common.h).
#include "common.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace zv::tool {

namespace {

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

}  // namespace

int usage(const std::string &problem) {
    (void)std::fprintf(stderr, "zv: %s; try 'zv --help'\n", problem.c_str());
    return kUsage;
}

std::string shownName(const std::string &file) {
    return file == "-" ? "<stdin>" : file;
}

FILE *openFile(const std::string &file) {
    FILE *stream = file == "-" ? stdin : std::fopen(file.c_str(), "rb");
    if (stream == nullptr) {
        (void)std::fprintf(stderr, "zv: %s: %s\n", file.c_str(), std::strerror(errno));
    }
    return stream;
}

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

}  // namespace zv::tool
