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
    // compact leaves kTakesIndent out, so --indent is not among the options it asks the parser to
    // take. A nonzero status ends the command before FILE is read.
    if (const int status = parseArguments(
            given, kTakesChecked | kTakesForm | (indented ? kTakesIndent : 0U), args)) {
        return status;
    }
    std::string file;
    if (const int status = oneFile(args, file)) {
        return status;
    }
    // The value and its form come back together: read.form tells which form FILE was read in, and
    // when the value is null, read.status is the exit status to hand on.
    Read read = readFile(file, args.readOptions(args.checked), args.form());
    if (read.value == nullptr) {
        return read.status;
    }
    // JSON in, JSON out.
    const ZV_writeOptions options = args.writeOptions(indented ? args.indent : 0U);
    // The writer follows the form that was read, not the command: exact JSON goes out under the
    // exact mapping again, other JSON under the plain one.
    const int status =
        read.form == Form::kXml
            ? writeOut(file, read.value, options)
            : writeJsonOut(file, read.value,
                           read.form == Form::kExactJson ? ZV_JSON_EXACT : ZV_JSON_PLAIN, options);
    // The tree is this function's to free, whatever status the writer gave; the returns above come
    // before there is one.
    ZVDestroy(read.value);
    return status;
}

}  // namespace

const Command kFormat{
    "format", [](const std::vector<std::string> &args) { return rewrite(true, args); },
    "usage: zv format [--indent N] [--checked] [--json | --xml] [LIMITS] [FILE]\n"
    "Writes the indented form of the value in FILE (or standard input) to standard\n"
    "output: N spaces per level (1-16, default 2), every line ended by LF. A JSON\n"
    "FILE (its first byte that is not blank is not '<'; or --json) is written as\n"
    "JSON.\n"};

const Command kCompact{
    "compact", [](const std::vector<std::string> &args) { return rewrite(false, args); },
    "usage: zv compact [--checked] [--json | --xml] [LIMITS] [FILE]\n"
    "Writes the compact form of the value in FILE (or standard input), then a LF;\n"
    "JSON as JSON, as format.\n"};

}  // namespace zv::tool
