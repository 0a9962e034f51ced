// What every zv command shares: its options, reading files into trees,
// writing to standard output, and the messages and exit statuses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zelqavalue.h"

namespace zv::tool {

// Exit statuses: 0 done, 1 the document is not valid (or a key is missing,
// or the output failed), 2 a usage error or an unreadable file.
constexpr int kInvalid = 1;
constexpr int kUsage = 2;

// One command: its name, what it runs on the arguments after the name, and
// its --help text. Each command's file defines one; zv.cpp lists them.
struct Command {
    const char *name;
    int (*run)(const std::vector<std::string> &args);
    const char *help;
};

// Reports a usage error ("zv: PROBLEM; try 'zv --help'"): kUsage.
int usage(const std::string &problem);

// The name a file goes by in messages.
std::string shownName(const std::string &file);

// A file read into a tree, or why not.
struct Read {
    ZV_value *value = nullptr;
    int status = 0;  // 0, kInvalid (reported), kUsage (unreadable, reported)
};

// The file opened for reading ('-': standard input), or NULL (reported).
FILE *openFile(const std::string &file);

// How a read that stopped is reported: kInvalid for a fault in the file (or
// memory), kUsage when the file could not be read.
int reportRead(const std::string &file, int status, bool streamFailed, const ZV_parseError &error);

Read readFile(const std::string &file, const ZV_readOptions &options);

// Reads each file (reported when one does not read); false if any failed.
bool readAll(const std::vector<std::string> &files, const ZV_readOptions &options,
             std::vector<ZV_value *> &trees, int *status);
void destroyAll(std::vector<ZV_value *> &trees);

// Where ZV_WRITE_CHECKED refuses value, described.
std::string firstUncheckable(const ZV_value *value);

// Writes value to stdout as options say (and a LF after the compact form).
int writeOut(const std::string &file, const ZV_value *value, const ZV_writeOptions &options);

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

// 0 with args filled, or the usage error's status (reported).
int parseArguments(const std::vector<std::string> &given, Accepts accepts, Arguments &args);

}  // namespace zv::tool
