// zv format and zv compact: a file written out again, indented or compact.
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

// format and compact: [--indent N] [--checked] [FILE]
int rewrite(bool indented, const std::vector<std::string> &given) {
    Arguments args;
    // Only the indented command adds kTakesIndent to the mask, so compact does not take --indent.
    // A nonzero status ends the command before a file is opened.
    if (const int status =
            parseArguments(given, kTakesChecked | (indented ? kTakesIndent : 0U), args)) {
        return status;
    }
    std::string file;
    if (const int status = oneFile(args, file)) {
        return status;
    }
    Read read = readFile(file, args.readOptions(args.checked));
    // A null value means the read failed, and there is then nothing to destroy; the status that
    // came with it becomes the command's.
    if (read.value == nullptr) {
        return read.status;
    }
    // An indent of 0 selects the compact form. The status is kept in a variable because the tree
    // has to be destroyed before returning, whether or not the write succeeded.
    const int status = writeOut(file, read.value, args.writeOptions(indented ? args.indent : 0U));
    ZVDestroy(read.value);
    return status;
}

}  // namespace

const Command kFormat{
    "format", [](const std::vector<std::string> &args) { return rewrite(true, args); },
    "usage: zv format [--indent N] [--checked] [LIMITS] [FILE]\n"
    "Writes the indented form of the value in FILE (or standard input) to standard\n"
    "output: N spaces per level (1-16, default 2), every line ended by LF.\n"};

const Command kCompact{
    "compact", [](const std::vector<std::string> &args) { return rewrite(false, args); },
    "usage: zv compact [--checked] [LIMITS] [FILE]\n"
    "Writes the compact form of the value in FILE (or standard input), then a LF.\n"};

}  // namespace zv::tool
