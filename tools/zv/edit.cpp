// zv set and zv del: a file changed at a path, under its lock, as a splice:
// the bytes around it copied as they are, and renamed over it.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "common.h"
#include "file_layout.h"
#include "json_splice.h"
#include "locked_file.h"
#include "path_steps.h"
#include "xml_splice.h"

namespace zv::tool {
namespace {

// What set puts at PATH: VALUE in the text form, or (--number, --text) a
// number's or a string's text; NULL when it is none (reported).
ZV_value *valueOf(const Arguments &args) {
    // operands[2] exists only without --number and --text; edit has checked the operand count
    // before calling here.
    const std::string &text = args.number || args.text ? args.valueText : args.operands[2];
    const auto length = static_cast<std::int32_t>(text.size());
    if (args.text) {
        ZV_value *value = ZV_createString(nullptr, nullptr, text.data(), length);
        if (value == nullptr) {
            (void)std::fprintf(stderr, "zv: %s: out of memory\n", quote(text).c_str());
        }
        return value;
    }
    // Tried even when neither option was given, because the outcome picks the hint below: for a
    // bare 81 the message suggests --number, for a bare word --text, and for something starting
    // with '<' it says what a value is.
    ZV_value *number = ZV_createNumber_text(text.c_str(), length);
    if (args.number) {
        if (number == nullptr) {
            (void)std::fprintf(stderr,
                               "zv: %s is not a number: -?[0-9]+(.[0-9]+)?([eE][+-]?[0-9]+)?, "
                               "nan, -nan, inf or -inf\n",
                               quote(text).c_str());
        }
        return number;
    }
    ZVDestroy(number);
    ZV_parseError error{};
    ZV_value *value = ZV_parseXmlStr(text.data(), text.size(), &error);
    if (value == nullptr) {
        (void)std::fprintf(stderr, "zv: %s is not a value in the text form: %u:%u: %s (%s)\n",
                           quote(text).c_str(), error.line, error.column, error.message,
                           number != nullptr ? "for a number, give --number VALUE"
                           : text[0] != '<'
                               ? "for a string, give --text VALUE"
                               : "a value is one element: <numeric>, <string> or <array>");
    }
    return value;
}

// The file's bytes at offsets, through pread(2).
class FileBytes final : public Bytes {
public:
    explicit FileBytes(int descriptor) : descriptor_(descriptor) {}
    // pread leaves the descriptor's own offset alone, so these reads can be mixed with the stream
    // findSplice reads from a duplicate of the same descriptor. A call interrupted by a signal is
    // repeated; 0 means that no bytes were got, at the end or on an error.
    std::size_t read(std::size_t offset, char *buffer, std::size_t capacity) const override {
        for (;;) {
            const ssize_t got = ::pread(descriptor_, buffer, capacity, static_cast<off_t>(offset));
            if (got >= 0 || errno != EINTR) {
                return got > 0 ? static_cast<std::size_t>(got) : 0;
            }
        }
    }

private:
    // Borrowed: edit closes it, after the copying is done.
    int descriptor_;
};

// Finds the splice in the file open at descriptor (read once, as events):
// kDone, kNo (nothing there) or kTrouble (reported).
int findSplice(const std::string &file, int descriptor, const Arguments &args,
               const std::vector<Step> &steps, const ZV_value *value, Splice &splice) {
    char head[65536];
    const FileBytes bytes(descriptor);
    // A view into head, enough to tell form and encoding from. Since it is read by offset, the
    // stream opened below still starts at the file's first byte.
    const std::string_view begins(head, bytes.read(0, head, sizeof head));
    // --json or --xml settles the form without a look at the bytes. When formOf sees only blanks
    // it stays kSensed, which isJson below counts as the text form.
    const Form form = args.form() == Form::kSensed ? formOf(begins) : args.form();
    const Encoding encoding = encodingOf(begins);
    // fclose closes the descriptor under its stream, so the stream gets a duplicate: the caller's
    // descriptor has to stay open for FileBytes here and for the copying in edit.
    const int again = ::dup(descriptor);
    FILE *stream = again >= 0 ? ::fdopen(again, "rb") : nullptr;
    if (stream == nullptr) {
        // Without a stream there is no fclose to close the duplicate, so it is closed by hand.
        if (again >= 0) {
            (void)::close(again);
        }
        (void)std::fprintf(stderr, "zv: %s: not changed: %s\n", file.c_str(), std::strerror(errno));
        return kTrouble;
    }
    ZV_readOptions options = args.readOptions(args.checked);
    // Or-ed in, so that the strict flag --checked brings is kept.
    options.flags |= ZV_READ_OFFSETS_ONLY;
    // Fed by the events of the read below, then asked for the splice; it can be asked only once
    // that read has ended without a fault.
    SpliceFinder finder(steps);
    const bool isJson = form == Form::kJson || form == Form::kExactJson;
    ZV_parseError error{};
    // One read of events, JSON's as the text form's: the same path followed.
    const int read =
        isJson ? ZV_readJsonFileEvents(stream, ZV_JSON_PLAIN, &options, SpliceFinder::onEvent,
                                       &finder, &error)
               : ZV_readXmlFileEvents(stream, &options, SpliceFinder::onEvent, &finder, &error);
    // The stream's error flag is gone after fclose, so it is taken first; reportRead needs it to
    // tell a failed read from a fault in the text.
    const bool streamFailed = std::ferror(stream) != 0;
    (void)std::fclose(stream);
    // reportRead may answer kNo for a malformed file, but here kNo means that nothing is at PATH,
    // so its answer is dropped for kTrouble.
    if (read != 0) {
        (void)reportRead(file, read, streamFailed, error);
        return kTrouble;
    }
    std::string problem;
    const std::uint32_t flags = args.checked ? std::uint32_t{ZV_WRITE_CHECKED} : 0U;
    // A NULL value asks for a removal, anything else for a value to be put at the path. Both
    // splicers read the bytes they need around the place through bytes, not through the stream,
    // which is closed.
    const int status =
        isJson ? JsonSplicer::splice(finder, args.operands[1], bytes, value, splice, problem)
               : finder.splice(bytes, encoding, value, flags, splice, problem);
    // ENOENT is the one status that is an answer rather than trouble: for set no array to hold the
    // key, for del no such key.
    if (status == ENOENT) {
        (void)std::fprintf(stderr, "zv: %s: %s %s\n", file.c_str(),
                           value != nullptr ? "no array to hold" : "no key",
                           quote(args.operands[1]).c_str());
        return kNo;
    }
    // The message comes from the most exact source there is: the splicer's own words, then for
    // EILSEQ the place in the value that the checked form refuses, then the system's text for the
    // status.
    if (status != 0) {
        (void)std::fprintf(stderr, "zv: %s: not changed: %s\n", file.c_str(),
                           !problem.empty()   ? problem.c_str()
                           : status == EILSEQ ? firstUncheckable(value, args.operands[1]).c_str()
                                              : std::strerror(status));
        return kTrouble;
    }
    return kDone;
}

// set FILE PATH VALUE and del FILE PATH.
int edit(bool setting, const std::vector<std::string> &given) {
    // set and del share this path; they differ in the options and operands they take, and in
    // value, which stays NULL for del.
    Arguments args;
    if (const int status = parseArguments(
            given, kTakesChecked | kTakesEdits | kTakesForm | (setting ? kTakesValues : 0U),
            args)) {
        return status;
    }
    // "set F P V" has three operands; "set F P --number 5" has two, as 5 is the option's value,
    // and so has "del F P".
    const std::size_t operands = setting && !args.number && !args.text ? 3 : 2;
    if (args.operands.size() != operands) {
        return usage(!setting ? "del needs FILE and PATH"
                     : args.number || args.text
                         ? "set needs FILE and PATH before --number or --text"
                         : "set needs FILE, PATH and VALUE");
    }
    const std::string &file = args.operands[0];
    const std::string &path = args.operands[1];
    if (file == "-") {
        return usage("FILE must be a file to change, not standard input");
    }
    // Refused before the path is parsed, because an empty path is well formed and names the whole
    // tree.
    if (path.empty()) {
        return usage(setting ? "the root cannot be replaced (PATH '' names it)"
                             : "the root cannot be removed (PATH '' names it)");
    }
    std::vector<Step> steps;
    if (!stepsOf(path, steps)) {
        return usage("malformed path " + quote(path));
    }
    // Made before the lock is taken, so a VALUE that does not parse ends the command without
    // waiting for another edit or touching the file's directory.
    ZV_value *value = nullptr;
    if (setting && (value = valueOf(args)) == nullptr) {
        return kTrouble;
    }
    LockedFile locked(file);
    // -1 until lockAndOpen sets it, so the close at the end is skipped when nothing was opened.
    int descriptor = -1;
    Splice splice;
    int status = locked.lockAndOpen(file, args.wait, args.force, descriptor);
    if (status == 0) {
        status = findSplice(file, descriptor, args, steps, value, splice);
    }
    // Destroyed on each outcome, and before the splice is written: splice.text must therefore hold
    // its own bytes and not point into the value.
    ZVDestroy(value);
    // With kNo or kTrouble nothing is written and replace is not called, so FILE stays as it is.
    if (status == kDone) {
        // Into the lock: the bytes around the splice as they are.
        locked.copy(descriptor, 0, splice.from);
        // The new bytes stand in for those from splice.from up to splice.to. With from 40, to 50
        // and 4 bytes of text, a file of 100 bytes becomes 40 + 4 + 50 = 94. The three steps must
        // run in this order, since they write the new file front to back.
        locked.write(splice.text);
        locked.copy(descriptor, splice.to, SIZE_MAX);
        status = locked.replace();
    }
    // Only now, as the copying above still reads the old file through it.
    if (descriptor >= 0) {
        (void)::close(descriptor);
    }
    return status;
}

}  // namespace

// A lambda without captures converts to the plain function pointer Command holds, which is how set
// and del each fix edit's first argument.
const Command kSet{
    "set", [](const std::vector<std::string> &args) { return edit(true, args); },
    "usage: zv set [--checked] [--force] [--wait S] [LIMITS] FILE PATH VALUE\n"
    "       zv set [options] FILE PATH --number N | --text T\n"
    "Puts VALUE (the text form, e.g. '<numeric>81</numeric>'; --number: a number's\n"
    "text; --text: a string's text, each taken as it stands, '-5' too) at PATH: it\n"
    "replaces the value there, or is added under the last key when its array\n"
    "exists. FILE (a symbolic link: its target) is locked (FILE.lock, waiting up to\n"
    "--wait seconds, default 10, for another edit), read once, written to the lock\n"
    "as a splice (the old value's bytes replaced, every other byte copied as it\n"
    "is: quotes, comments, blanks, references, declaration, encoding), synced and\n"
    "renamed over FILE, the directory synced. The new value takes the file's\n"
    "quotes and layout, and character references for what its encoding cannot\n"
    "hold. It keeps FILE's mode, owner and group (a warning when the process may\n"
    "not). A file the caller may not write is refused unless --force. On any\n"
    "error FILE is left as it was and nothing beside it. Exit 1 when there is no\n"
    "array to hold PATH. A JSON FILE (its first byte that is not blank is not '<';\n"
    "or --json) is spliced likewise, VALUE written as JSON. (--drop-comments is\n"
    "taken and ignored.)\n"};

const Command kDel{"del", [](const std::vector<std::string> &args) { return edit(false, args); },
                   "usage: zv del [--checked] [--force] [--wait S] [LIMITS] FILE PATH\n"
                   "Removes the item at PATH (with its line when it stands on lines of its\n"
                   "own), replacing FILE as set does. Exit 1 when there is no item at PATH.\n"};

}  // namespace zv::tool
