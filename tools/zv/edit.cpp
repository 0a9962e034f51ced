// zv set and zv del: a file changed at a path, under its lock, written back
// as it was laid out and renamed over it.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "common.h"
#include "file_layout.h"
#include "locked_file.h"

namespace zv::tool {
namespace {

// What set puts at PATH: VALUE in the text form, or (--number, --text) a
// number's or a string's text; NULL when it is none (reported).
ZV_value *valueOf(const Arguments &args) {
    // edit has checked the operand count before it calls this, so operands[2] exists whenever
    // neither flag is given.
    const std::string &text = args.number || args.text ? args.valueText : args.operands[2];
    const auto length = static_cast<std::int32_t>(text.size());
    if (args.text) {
        ZV_value *value = ZV_createString(nullptr, nullptr, text.data(), length);
        if (value == nullptr) {
            (void)std::fprintf(stderr, "zv: %s: out of memory\n", quote(text).c_str());
        }
        return value;
    }
    // Tried before the flag is looked at. For --number this is the result; for a plain VALUE it
    // only picks the hint in the error, so that a bare 81 is answered with --number.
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
    // The hint goes by what VALUE looks like: a number's text, then anything not starting with '<'
    // (an empty VALUE too, as text[0] is then the terminating NUL), else a malformed element.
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

// Writes tree's text into the lock as the file was laid out: as the writer
// hands it over when only the prefix and suffix go around it, else whole,
// then laid out. "" or why it cannot be written.
std::string writeBack(const ZV_value *tree, const ZV_writeOptions &options, const Layout &layout,
                      LockedFile &locked) {
    // No line ends or characters need converting on this path, so the text never has to be held
    // whole.
    if (writtenAsItIs(layout)) {
        // The writer's last LF held back: the file's own end follows instead.
        struct Sink {
            LockedFile *locked;
            // True while the last piece ended in a LF that has not been written yet.
            bool lineEnd = false;
        } sink{&locked};
        // It captures nothing, so that it can be passed as a plain function; its state travels
        // through context.
        const auto hand = [](void *context, const char *bytes, std::size_t length) {
            auto &to = *static_cast<Sink *>(context);
            // More bytes have come, so the LF held back was not the last one and is due now.
            if (to.lineEnd) {
                to.locked->write("\n");
            }
            // The pieces "a\n" and "b\n" go out as "a", "\n", "b", with the second LF still held
            // at the end. Reading the last byte takes each piece to have at least one.
            to.lineEnd = bytes[length - 1] == '\n';
            to.locked->write(std::string_view(bytes, length - (to.lineEnd ? 1 : 0)));
            return 0;
        };
        locked.write(layout.prefix);
        const int status = ZV_writeXmlWith(tree, &options, hand, &sink);
        // Only indented text has its last LF dropped. In the compact form it is put back, which
        // matches layOut, where the LF is removed only for an indent above 0.
        if (sink.lineEnd && options.indent == 0) {
            locked.write("\n");
        }
        locked.write(layout.suffix);
        // The suffix has gone out even after a failure, which does no harm: a message returned
        // here keeps edit from calling replace().
        return status == 0 ? "" : status == EILSEQ ? firstUncheckable(tree) : std::strerror(status);
    }
    char *written = ZV_toXmlStrWith(tree, &options);
    if (written == nullptr) {
        return errno == EILSEQ ? firstUncheckable(tree) : std::strerror(errno);
    }
    std::string text;
    std::string problem;
    // layOut fills problem only when it refuses, so an empty problem below means the text was
    // handed to the lock.
    if (layOut(layout, written, text, problem)) {
        locked.write(text);
    }
    // Not earlier, because layOut reads the writer's text through a view.
    ZV_releaseText(written);
    return problem;
}

// set FILE PATH VALUE and del FILE PATH.
int edit(bool setting, const std::vector<std::string> &given) {
    Arguments args;
    if (const int status = parseArguments(
            given, kTakesChecked | kTakesEdits | (setting ? kTakesValues : 0U), args)) {
        return status;
    }
    // --number and --text bring the value with them, so set then has two operands, as del does.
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
    if (path.empty()) {
        return usage(setting ? "the root cannot be replaced (PATH '' names it)"
                             : "the root cannot be removed (PATH '' names it)");
    }
    // Built before the lock is taken, so a bad VALUE is reported without waiting for another edit.
    // Until the tree takes it over, each way out has to destroy it.
    ZV_value *value = nullptr;
    if (setting && (value = valueOf(args)) == nullptr) {
        return kTrouble;
    }
    // The lock spans reading, changing and replacing, so the change is applied to the bytes that
    // were read under it.
    LockedFile locked(file);
    std::string bytes;
    if (locked.lockAndRead(file, args.wait, bytes) != 0) {
        ZVDestroy(value);
        return kTrouble;
    }
    const ZV_readOptions options = args.readOptions(args.checked);
    ZV_parseError error{};
    ZV_value *tree = ZV_parseXmlStrWith(bytes.data(), bytes.size(), &options, &error);
    // reportRead's own result is dropped: it may be kNo for a fault in the file, but for an edit 1
    // means that PATH was not found.
    if (tree == nullptr) {
        ZVDestroy(value);
        (void)reportRead(file, errno, false, error);
        return kTrouble;
    }
    Layout layout;
    // From here one status carries the outcome: the first refusal sets it, the change is then
    // skipped, and the clean-up below is shared.
    int status = senseLayout(bytes, layout) ? 0 : EILSEQ;
    if (status != 0) {
        (void)std::fprintf(stderr, "zv: %s: not changed: it does not decode as %s\n", file.c_str(),
                           encodingName(layout.encoding));
    } else if (layout.commented && !args.dropComments) {
        (void)std::fprintf(stderr,
                           "zv: %s: not changed: it holds comments or processing instructions, "
                           "which an edit cannot keep (--drop-comments drops them)\n",
                           file.c_str());
        // Any code but 0 and ENOENT would do: it has to skip the change and end as kTrouble.
        status = EPERM;
    }
    if (status == 0) {
        status = setting ? ZV_setPath(tree, path.c_str(), value) : ZV_delPath(tree, path.c_str());
        if (status == 0) {
            // Ownership has passed to the tree, so the ZVDestroy below must not free the value a
            // second time. After a failed set, value is still this function's and is freed there.
            value = nullptr;  // the tree's
        } else if (status == EINVAL) {
            (void)usage("malformed path " + quote(path));
        } else {
            (void)std::fprintf(stderr, "zv: %s: %s %s\n", file.c_str(),
                               status == ENOENT ? (setting ? "no array to hold" : "no key")
                                                : std::strerror(status),
                               quote(path).c_str());
        }
    }
    ZVDestroy(value);
    if (status != 0) {
        ZVDestroy(tree);
        // Only a missing array (set) or key (del) is the command's "no"; a malformed path, a
        // refused file or lack of memory gives 2.
        return status == ENOENT ? kNo : kTrouble;
    }
    // Into the lock: a refusal while writing leaves nothing, as any error.
    const std::string problem = writeBack(tree, args.writeOptions(layout.indent), layout, locked);
    // writeBack may look through the tree again to describe a refused value, so the tree goes only
    // after it.
    ZVDestroy(tree);
    if (!problem.empty()) {
        (void)std::fprintf(stderr, "zv: %s: not changed: %s\n", file.c_str(), problem.c_str());
        return kTrouble;
    }
    // The one place where FILE itself is touched; every earlier return leaves without the rename.
    return locked.replace();
}

}  // namespace

// run is a plain function pointer, so a lambda without captures fixes edit's first argument.
const Command kSet{
    "set", [](const std::vector<std::string> &args) { return edit(true, args); },
    "usage: zv set [--checked] [--drop-comments] [--wait S] [LIMITS] FILE PATH VALUE\n"
    "       zv set [options] FILE PATH --number N | --text T\n"
    "Puts VALUE (the text form, e.g. '<numeric>81</numeric>'; --number: a number's\n"
    "text; --text: a string's text, each taken as it stands, '-5' too) at PATH: it\n"
    "replaces the value there, or is added under the last key when its array\n"
    "exists. FILE (a symbolic link: its target) is locked (FILE.lock, waiting up to\n"
    "--wait seconds, default 10, for another edit), written to the lock, synced and\n"
    "renamed over FILE, the directory synced. It keeps FILE's mode, owner and group\n"
    "(a warning when the process may not), encoding, declaration, line ends and\n"
    "indentation; a FILE holding comments or processing instructions is refused\n"
    "unless --drop-comments, and a value its encoding cannot hold is refused. On\n"
    "any error FILE is left as it was and nothing beside it. Exit 1 when there is\n"
    "no array to hold PATH.\n"};

const Command kDel{"del", [](const std::vector<std::string> &args) { return edit(false, args); },
                   "usage: zv del [--checked] [--drop-comments] [--wait S] [LIMITS] FILE PATH\n"
                   "Removes the item at PATH, replacing FILE as set does. Exit 1 when there is\n"
                   "no item at PATH.\n"};

}  // namespace zv::tool
