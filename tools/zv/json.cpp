// zv to-json and zv from-json: a file in the XML text form out as JSON (the
// plain mapping, or --exact), and JSON in as the text form, written as it
// is read (JSON events into the library's event writer), never a tree.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands.h"
#include "common.h"
#include "operations/paths.h"
#include "tree/growing_text.h"

namespace zv::tool {
namespace {

// [--exact] [--indent N] [--checked] [LIMITS] [FILE]: 0 with args and file
// filled, or the usage error's status (reported).
int parseBridge(const std::vector<std::string> &given, Arguments &args, std::string &file) {
    // Both directions take the same options, so one mask serves them. The operands in args are
    // only looked at by oneFile once this parse has succeeded.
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
    // For this direction --exact plays no part in reading; it only chooses the mapping when the
    // value is written.
    Read read = readFile(file, args.readOptions(args.checked));
    if (read.value == nullptr) {
        return read.status;
    }
    // The indent counts only when --indent was given, so plain to-json passes 0 and comes out
    // compact, while --indent 4 passes 4. Passing args.indent alone would bring in the default
    // meant for the text form.
    const int status = writeJsonOut(file, read.value, args.exact ? ZV_JSON_EXACT : ZV_JSON_PLAIN,
                                    args.writeOptions(args.indentGiven ? args.indent : 0U));
    ZVDestroy(read.value);
    return status;
}

// The event writer's bytes to standard output, through print (which
// remembers a failure for finishOutput): a failure stops the writing.
int toStdout(void *, const char *bytes, std::size_t length) {
    print(std::string_view(bytes, length));
    return std::ferror(stdout) != 0 ? EIO : 0;
}

// Hands each event to the writer, keeping the path of the open items for a
// refusal's message: the message a tree's check gives (firstUncheckable).
class Conversion {
public:
    // counting: keys are numbered by their occurrences here (the exact
    // mapping's instances are any); else by their instances (plain JSON's
    // are their occurrences), elements by their places.
    Conversion(ZV_xmlEventWriter *writer, bool counting) : writer_(writer), counting_(counting) {}

    static int onEvent(void *context, const ZV_event *event) {
        return static_cast<Conversion *>(context)->see(*event);
    }

    // The writer's status, when it stopped the read (else 0).
    [[nodiscard]] int stopped() const { return stopped_; }
    [[nodiscard]] const std::string &refusal() const { return refusal_; }

private:
    // An item as a path names it: its key and which of the items with that key.
    struct Named {
        std::string key;
        std::size_t occurrence = 0;
    };
    struct Open {
        Named holder;  // the item that holds the array (the root's: none)
        // cppcheck-suppress unusedStructMember ; counted in see()
        std::size_t elements;  // its items so far with the empty key (a JSON array's)
        // cppcheck-suppress unusedStructMember ; counted in see()
        std::unordered_map<std::string, std::size_t> keys;  // counting: its keys so far
    };

    int see(const ZV_event &event) {
        if (event.kind == ZV_EVENT_ITEM) {
            item_.key.assign(event.key, event.keyLength);
            item_.occurrence = static_cast<std::size_t>(event.instance);
            if (counting_ && !open_.empty()) {
                item_.occurrence = open_.back().keys[item_.key]++;
            } else if (event.instance < 0) {  // a JSON array's element: by its place
                item_.occurrence = open_.empty() ? 0 : open_.back().elements++;
            }
            inItem_ = true;
        }
        const int status = ZV_writeXmlEvent(writer_, &event);
        if (status != 0) {
            stopped_ = status;
            if (status == EILSEQ) {
                refusal_ = refusalOf(event);
            }
            return status;
        }
        if (event.kind == ZV_EVENT_ARRAY_START) {
            open_.push_back({inItem_ ? item_ : Named{}, 0, {}});
            inItem_ = false;
        } else if (event.kind == ZV_EVENT_ARRAY_END) {
            open_.pop_back();
        } else if (event.kind == ZV_EVENT_ITEM_END || event.kind == ZV_EVENT_NUMBER ||
                   event.kind == ZV_EVENT_STRING) {
            inItem_ = false;
        }
        return 0;
    }

    // Why the writer refused event, checked.
    std::string refusalOf(const ZV_event &event) const {
        GrowingText named;
        const auto add = [&named](const Named &item) {
            (void)((named.size() == 0 || named.add("/", 1)) &&
                   addKeySegment(named, item.key.c_str(), item.occurrence));
        };
        for (std::size_t i = 1; i < open_.size(); ++i) {
            add(open_[i].holder);
        }
        if (inItem_) {
            add(item_);
        }
        const std::string path = named.text();
        const std::string where = inItem_ ? quote(path) : "the root";
        std::string what;
        std::string_view bytes;
        std::size_t offset = 0;
        if (event.kind == ZV_EVENT_ITEM) {
            what = "the key " + quote(path);
            bytes = {event.key, event.keyLength};
        } else if (ZV_checkXmlText(event.label, event.labelLength, &offset) != 0) {
            what = "the label of " + where;
            bytes = {event.label, event.labelLength};
        } else {
            what = "the text of " + where;
            bytes = {event.text, event.textLength};
        }
        (void)ZV_checkXmlText(bytes.data(), bytes.size(), &offset);
        char byte[8];
        (void)std::snprintf(byte, sizeof byte, "0x%02X",
                            offset < bytes.size() ? static_cast<unsigned char>(bytes[offset]) : 0U);
        return what + " holds byte " + byte + " at offset " + std::to_string(offset) +
               ", which is not an XML character in UTF-8";
    }

    ZV_xmlEventWriter *writer_;
    bool counting_;
    std::vector<Open> open_;
    Named item_;  // the item being read
    bool inItem_ = false;
    int stopped_ = 0;
    std::string refusal_;
};

int fromJson(const std::vector<std::string> &given) {
    Arguments args;
    std::string file;
    if (const int status = parseBridge(given, args, file)) {
        return status;
    }
    Source source;
    if (openSource(file, args.exact ? Form::kExactJson : Form::kJson, source) != 0) {
        return kTrouble;
    }
    // Checked whatever the options: what is written must read back, and the
    // text form holds no zero byte or other byte outside XML's characters.
    ZV_writeOptions options = args.writeOptions(args.indent);
    options.flags |= ZV_WRITE_CHECKED;
    ZV_xmlEventWriter *writer = ZV_newXmlEventWriter(&options, toStdout, nullptr);
    if (writer == nullptr) {
        const int failed = errno;
        closeSource(source);
        (void)std::fprintf(stderr, "zv: %s\n", std::strerror(failed));
        return kTrouble;
    }
    Conversion conversion(writer, args.exact);
    const ZV_readOptions readOptions = args.readOptions(args.checked);
    const std::uint32_t mapping = args.exact ? ZV_JSON_EXACT : ZV_JSON_PLAIN;
    ZV_parseError error{};
    const int read = source.head.empty()
                         ? ZV_readJsonFileEvents(source.stream, mapping, &readOptions,
                                                 Conversion::onEvent, &conversion, &error)
                         : ZV_readJsonEvents(Source::read, &source, mapping, &readOptions,
                                             Conversion::onEvent, &conversion, &error);
    const bool streamFailed = read != 0 && (source.failed || std::ferror(source.stream) != 0);
    closeSource(source);
    const int ended = ZV_endXmlEventWriter(writer);
    // What was written before a fault stays written, cut short: the exit
    // status and the message say it is not the file's text form.
    if (read != 0 && conversion.stopped() == 0) {
        (void)reportRead(file, read, streamFailed, error);
        (void)finishOutput(kDone);
        return kTrouble;
    }
    if (!conversion.refusal().empty()) {
        (void)finishOutput(kDone);
        (void)std::fprintf(stderr, "zv: %s: %s\n", shownName(file).c_str(),
                           conversion.refusal().c_str());
        return kTrouble;
    }
    if (read != 0 || ended != 0) {
        // Standard output failed (finishOutput says so), or no memory.
        if (finishOutput(kDone) == kDone) {
            (void)std::fprintf(stderr, "zv: %s: %s\n", shownName(file).c_str(),
                               std::strerror(read != 0 ? read : ended));
        }
        return kTrouble;
    }
    if (options.indent == 0) {
        print("\n");
    }
    return finishOutput(kDone);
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
