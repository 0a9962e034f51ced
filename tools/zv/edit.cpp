// zv set and zv del: a file changed at a path and replaced atomically.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "common.h"

namespace zv::tool {
namespace {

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

int set(const std::vector<std::string> &given) {
    return edit(true, given);
}

int del(const std::vector<std::string> &given) {
    return edit(false, given);
}

}  // namespace

const Command kSet{"set", set,
                   "usage: zv set [--number | --text] [--checked] FILE PATH VALUE\n"
                   "Puts VALUE (the text form, e.g. '<numeric>81</numeric>'; --number: a number's\n"
                   "text; --text: a string's text) at PATH: it replaces the value there, or is\n"
                   "added under the last key when its array exists. FILE is replaced atomically\n"
                   "(a temporary file beside it, synced, renamed over it) and keeps its layout;\n"
                   "on any error it is left as it was.\n"};

const Command kDel{"del", del,
                   "usage: zv del [--checked] FILE PATH\n"
                   "Removes the item at PATH, replacing FILE atomically as set does. Exit 1 when\n"
                   "there is no item at PATH.\n"};

}  // namespace zv::tool
