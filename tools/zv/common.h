// What every zv command shares: its options, reading files into trees,
// writing to standard output, and the messages and exit statuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "zelqavalue.h"

namespace zv::tool {

// Exit statuses, the same for every command: 0 done; 1 the command's "no"
// (not valid, not found, different, nothing to change); 2 a usage error or
// trouble reading, writing or locking (an input that is not valid included,
// but for check, whose answer that is; a value the output form cannot show,
// as --checked or plain JSON refuses it, too).
constexpr int kDone = 0;
constexpr int kNo = 1;
constexpr int kTrouble = 2;

// One command: its name, what it runs on the arguments after the name, and
// its --help text. Each command's file defines one; zv.cpp lists them.
struct Command {
    const char *name;
    int (*run)(const std::vector<std::string> &args);
    const char *help;
};

// ---- messages ----

// Reports a usage error ("zv: PROBLEM; try 'zv --help'"): kTrouble.
int usage(const std::string &problem);

// The longest file name a message shows whole, in characters.
inline constexpr std::size_t kShownName = 250;

// The name a file goes by in messages: on one line (as quote() shows
// bytes), cut with "..." past kShownName characters; "<stdin>" for "-".
std::string shownName(const std::string &file);

// Bytes in a message: on one line, in quotes, cut with "..." when long.
std::string quote(std::string_view bytes);

// Bytes on one line of output, whole: as quote() shows them, never cut.
std::string oneLine(std::string_view bytes);

// Keys (each as it stands) as a path in the path syntax ("a~1b/~e/x"), the
// form a message shows them in so that they can be given back.
std::string pathOfKeys(const std::vector<std::string> &keys);

// ---- standard output ----

// Writes text to standard output; a failure is remembered for finish().
void print(std::string_view text);

// Flushes standard output: status when everything reached it, else
// kTrouble with a message (none for a closed pipe).
int finishOutput(int status);

// ---- reading ----

// What a file's bytes are read as.
enum class Form {
    kXml,        // the XML text form
    kJson,       // JSON, the plain mapping
    kExactJson,  // JSON, the exact mapping's tags read back
    kSensed,  // told by the first byte that is not blank: '<' (or UTF-16) the text form, else JSON
};

// A file read into a tree, or why not.
struct Read {
    ZV_value *value = nullptr;
    int status = 0;          // 0, or kTrouble (reported)
    Form form = Form::kXml;  // what it was read as
};

// The file opened for reading ('-': standard input), or NULL (reported).
FILE *openFile(const std::string &file);

// The form bytes that begin an input are in (kXml or kJson), or kSensed
// when only blanks have come so far.
Form formOf(std::string_view head);

// A file opened for reading with its form told. A stream that can be
// rewound is, and is read as it stands (a regular file, from its descriptor); from one
// that cannot, the bytes read to tell the form are handed over first, by
// read, a hook for the readers.
struct Source {
    FILE *stream = nullptr;
    Form form = Form::kXml;
    std::string head;  // read to tell the form, not rewound
    std::size_t served = 0;
    bool failed = false;  // the stream's read failed

    static int read(void *context, char *buffer, std::size_t capacity, std::size_t *length);
};

// Opens file ('-': standard input) as form says (kSensed: tells it): 0, or
// kTrouble (reported).
int openSource(const std::string &file, Form form, Source &source);
void closeSource(Source &source);

// Reports a read that stopped: kNo for a fault in the file (or a limit
// crossed), kTrouble when it could not be read.
int reportRead(const std::string &file, int status, bool streamFailed, const ZV_parseError &error);

// FILE read as form says; a fault is reported as FILE:LINE:COLUMN: error:
// MESSAGE, whatever the form.
Read readFile(const std::string &file, const ZV_readOptions &options, Form form = Form::kSensed);

// Reads each file as form says (reported when one does not read); false if
// any failed. *allJson (when not NULL): whether every file was JSON.
bool readAll(const std::vector<std::string> &files, const ZV_readOptions &options,
             std::vector<ZV_value *> &trees, Form form = Form::kSensed, bool *allJson = nullptr);
void destroyAll(std::vector<ZV_value *> &trees);

// ---- writing ----

// Where ZV_WRITE_CHECKED refuses value, described; at: the path value is
// to be put at (its paths shown below it).
std::string firstUncheckable(const ZV_value *value, const std::string &at = "");

// Writes value to standard output as options say (a LF after the compact
// form): 0, or kTrouble (reported).
int writeOut(const std::string &file, const ZV_value *value, const ZV_writeOptions &options);

// writeOut in JSON of mapping (ZV_JSON_PLAIN or ZV_JSON_EXACT): a value the
// mapping refuses is reported with its path (kTrouble); the bytes before it
// have gone out, as with --checked.
int writeJsonOut(const std::string &file, const ZV_value *value, std::uint32_t mapping,
                 const ZV_writeOptions &options);

// ---- options ----

// A command's options and operands. Options come as --name VALUE or
// --name=VALUE anywhere before '--'; everything else is an operand.
struct Arguments {
    bool checked = false;
    bool verbose = false;
    bool lenient = false;
    bool where = false;
    bool dropComments = false;
    bool force = false;   // edit a file the caller may not write
    bool json = false;    // --json: files are JSON
    bool xml = false;     // --xml: files are in the text form
    bool exact = false;   // JSON in the exact mapping
    bool number = false;  // valueText is a number's text
    bool text = false;    // valueText is a string's text
    std::string valueText;
    bool indentGiven = false;
    std::uint32_t indent = 2;
    unsigned wait = 10;     // seconds an edit waits for another's lock
    ZV_readOptions read{};  // the limits given
    std::vector<std::string> operands;

    // How files are read: strictly when checked (or, for check, unless lenient).
    [[nodiscard]] ZV_readOptions readOptions(bool strict) const {
        ZV_readOptions options = read;
        options.flags = strict ? std::uint32_t{ZV_READ_STRICT} : 0U;
        return options;
    }
    // What files are read as: as --json or --xml says, else sensed.
    [[nodiscard]] Form form() const {
        return json ? (exact ? Form::kExactJson : Form::kJson) : xml ? Form::kXml : Form::kSensed;
    }
    [[nodiscard]] ZV_writeOptions writeOptions(std::uint32_t spaces) const {
        return ZV_writeOptions{spaces, checked ? std::uint32_t{ZV_WRITE_CHECKED} : 0U};
    }
};

// Which options a command takes, or-ed (every command takes the limits).
enum Accepts : unsigned {
    kTakesChecked = 1U << 0,
    kTakesVerbose = 1U << 1,
    kTakesIndent = 1U << 2,
    kTakesLenient = 1U << 3,
    kTakesWhere = 1U << 4,
    kTakesEdits = 1U << 5,   // --wait, --drop-comments, --force
    kTakesValues = 1U << 6,  // --number, --text
    kTakesExact = 1U << 7,
    kTakesForm = 1U << 8,  // --json, --xml
};

// 0 with args filled, or the usage error's status (reported). Every option
// is one row of a table (common.cpp): its name, whether it takes a value,
// what it sets, the commands that take it and its lines of --help.
int parseArguments(const std::vector<std::string> &given, unsigned accepts, Arguments &args);

// The options' lines of zv --help, from that table.
std::string optionsHelp();

// The one FILE of a command that takes at most one ('-' when none): 0, or
// the usage error's status (reported).
int oneFile(const Arguments &args, std::string &file);

}  // namespace zv::tool
