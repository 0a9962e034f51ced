// zv to-json and zv from-json: a file in the XML text form out as JSON (the
// plain mapping, or --exact), and JSON in as the text form.
#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "common.h"

namespace zv::tool {
namespace {

// [--exact] [--indent N] [--checked] [LIMITS] [FILE]: 0 with args and file
// filled, or the usage error's status (reported).
int parseBridge(const std::vector<std::string> &given, Arguments &args, std::string &file) {
    if (const int status =
            parseArguments(given, kTakesExact | kTakesIndent | kTakesChecked, args)) {
        return status;
    }
    return oneFile(args, file);
}

int toJson(const std::vector<std::string> &given) {
    Arguments args;
    std::string file;
    if (const int status = parseBridge(given, args, file)) {
        return status;
    }
    Read read = readFile(file, args.readOptions(args.checked));
    if (read.value == nullptr) {
        return read.status;
    }
    const int status = writeJsonOut(file, read.value, args.exact ? ZV_JSON_EXACT : ZV_JSON_PLAIN,
                                    args.writeOptions(args.indentGiven ? args.indent : 0U));
    ZVDestroy(read.value);
    return status;
}

int fromJson(const std::vector<std::string> &given) {
    Arguments args;
    std::string file;
    if (const int status = parseBridge(given, args, file)) {
        return status;
    }
    Read read =
        readFile(file, args.readOptions(args.checked), args.exact ? Form::kExactJson : Form::kJson);
    if (read.value == nullptr) {
        return read.status;
    }
    // Checked whatever the options: what is written must read back, and the
    // text form holds no zero byte or other byte outside XML's characters.
    ZV_writeOptions options = args.writeOptions(args.indent);
    options.flags |= ZV_WRITE_CHECKED;
    const int status = writeOut(file, read.value, options);
    ZVDestroy(read.value);
    return status;
}

}  // namespace

const Command kToJson{
    "to-json", toJson,
    "usage: zv to-json [--exact] [--indent N] [--checked] [LIMITS] [FILE]\n"
    "Writes the value in FILE (the XML text form; '-' or none: standard input) as\n"
    "JSON: plain (numbers, strings, arrays of distinct keys as objects), or with\n"
    "--exact every value (tagged objects such as {\"$number\": \"nan\"} where plain\n"
    "cannot show it), for from-json --exact. A value plain cannot show is refused\n"
    "with its path (exit 2). Compact with a line end, or indented N spaces a level\n"
    "(1-16) as jq lays it out. --checked reads FILE strictly.\n"};

const Command kFromJson{
    "from-json", fromJson,
    "usage: zv from-json [--exact] [--indent N] [--checked] [LIMITS] [FILE]\n"
    "Reads JSON (FILE '-' or none: standard input) and writes its value in the\n"
    "indented text form (N spaces a level, 1-16, default 2; 0 compact), as format\n"
    "does; --exact reads the tags of to-json --exact back; --checked reads only\n"
    "UTF-8. A value the text form cannot hold (a zero byte or another byte that is\n"
    "no XML character) is refused with its path (exit 2); JSON that is not valid\n"
    "is reported as FILE:LINE:COLUMN: error: MESSAGE (exit 2).\n"};

}  // namespace zv::tool
