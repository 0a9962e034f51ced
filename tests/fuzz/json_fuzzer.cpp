// JSON in against nlohmann-json, and the exact round trip on generated
// trees. The first byte picks the mode:
//   0: the rest is JSON text without zero bytes, read strictly: accepted
//      exactly when nlohmann-json accepts it (but for names holding U+0000,
//      which cannot be keys, and numbers beyond double's range, which
//      nlohmann refuses), to the values nlohmann reads (for duplicate names its last
//      one, each numbered by occurrence), and written back plainly as JSON
//      nlohmann reads to the same values;
//   1: the same text read with one allocation refused (the second byte):
//      nothing at all, or the same tree;
//   2: the rest describes a tree: written exactly it is JSON nlohmann reads
//      and reads back to an equal tree, indented too and streamed the same;
//      written plainly it is refused or reads back to an equal tree;
//      indented, it is the compact text laid out as jq does (a scan).
// Mode 0 also reads the text in pieces (the same tree or error as whole)
// and exactly (the same tree, or a tag refused for its shape), and as
// events in both mappings, whole and in pieces: the events of the tree the
// read builds (the test's own walk of it), or its status and error; and
// those events through the event writer are the tree writer's bytes.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../counting_hooks.h"
#include "../event_trace.h"
#include "fuzz_check.h"
#include "fuzz_hooks.h"
#include "zelqavalue.h"

namespace {

using zvfuzz::check;
using Json = nlohmann::json;

// Looks through names at every depth, since one such name anywhere makes the whole document
// unreadable as a tree. readAgainstPeer accepts this as the only reason for refusing what
// nlohmann-json reads.
bool holdsZeroInAName(const Json &json) {
    if (json.is_object()) {
        for (const auto &[name, member] : json.items()) {
            if (name.find('\0') != std::string::npos || holdsZeroInAName(member)) {
                return true;
            }
        }
    } else if (json.is_array()) {
        for (const Json &element : json) {
            if (holdsZeroInAName(element)) {
                return true;
            }
        }
    }
    return false;
}

// Whether a number in the tree is beyond double's range.
bool overflows(const ZV_value *root) {
    // An explicit stack takes the place of recursion. The order of visits does not matter, as one
    // number beyond the range settles the answer. The root must not be null.
    std::vector<const ZV_value *> values{root};
    while (!values.empty()) {
        const ZV_value *value = values.back();
        values.pop_back();
        if (value->type == ZV_NUMERIC) {
            // strtod gives plus or minus HUGE_VAL for "1E400" and also for the text "inf", so an
            // infinity counts as overflowing too. A nan equals neither and does not count.
            const double d = std::strtod(static_cast<const char *>(value->data), nullptr);
            if (d == HUGE_VAL || d == -HUGE_VAL) {
                return true;
            }
        } else if (value->type == ZV_ARRAY) {
            for (const auto *item = static_cast<const ZV_item *>(value->data); item != nullptr;
                 item = item->next) {
                values.push_back(item->value);
            }
        }
    }
    return false;
}

// Takes the stored length rather than stopping at a zero byte, so a text such as "a\0b" is
// compared whole.
std::string textOf(const ZV_value *value) {
    const auto *string = static_cast<const ZV_stringData *>(value->data);
    return {string->text, static_cast<std::size_t>(string->len)};
}

// null, true, false and the empty array are kept as strings told apart by their label alone. The
// JSON string "null" has the same text under another label and must not pass for the literal.
bool isLiteral(const ZV_value *value, const char *text) {
    if (value->type != ZV_STRING) {
        return false;
    }
    const auto *string = static_cast<const ZV_stringData *>(value->data);
    return std::strcmp(string->label, ZV_JSON_LITERAL_LABEL) == 0 && textOf(value) == text;
}

// Whether our value is what nlohmann read.
bool same(const ZV_value *value, const Json &json) {
    // The peer's type decides what shape our value must have; a value of another shape is a
    // mismatch, not an error.
    switch (json.type()) {
        case Json::value_t::null:
            return isLiteral(value, "null");
        case Json::value_t::boolean:
            return isLiteral(value, json.get<bool>() ? "true" : "false");
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            // Both sides are compared as doubles, so spelling does not count: 1.0 equals 1, and -0
            // equals 0. Integers too long for a double are rounded on both sides before the
            // comparison.
            return value->type == ZV_NUMERIC && std::strtod(static_cast<const char *>(value->data),
                                                            nullptr) == json.get<double>();
        case Json::value_t::string: {
            if (value->type != ZV_STRING) {
                return false;
            }
            const auto *string = static_cast<const ZV_stringData *>(value->data);
            return std::strcmp(string->label, "en_EN:utf-8") == 0 &&
                   textOf(value) == json.get<std::string>();
        }
        case Json::value_t::array: {
            // An empty JSON array is a literal, because a ZV_ARRAY without items is what an empty
            // object reads as. Without this case the two could not be told apart.
            if (json.empty()) {
                return isLiteral(value, "[]");
            }
            if (value->type != ZV_ARRAY) {
                return false;
            }
            const auto *item = static_cast<const ZV_item *>(value->data);
            for (const Json &element : json) {
                // Both lists are walked in step. Elements carry an empty key and the instance
                // ZV_JSON_ELEMENT, which sets them apart from an object's members; running out of
                // items early is a mismatch.
                if (item == nullptr || item->key[0] != '\0' || item->instance != ZV_JSON_ELEMENT ||
                    !same(item->value, element)) {
                    return false;
                }
                item = item->next;
            }
            // An item left over means our tree has more elements than nlohmann read.
            return item == nullptr;
        }
        case Json::value_t::object: {
            if (value->type != ZV_ARRAY) {
                return false;
            }
            // Instances count occurrences; the last occurrence is nlohmann's.
            std::map<std::string, int> seen;
            std::map<std::string, const ZV_value *> last;
            for (const auto *item = static_cast<const ZV_item *>(value->data); item != nullptr;
                 item = item->next) {
                // A name not yet seen starts at 0 in the map. For {"a":1,"b":2,"a":3} the
                // instances must be 0, 0 and 1, and the entry for "a" in last ends up at the value
                // 3.
                if (item->instance != seen[item->key]++) {
                    return false;
                }
                last[item->key] = item->value;
            }
            // With equal sizes, finding each of nlohmann's names below proves that the two sets of
            // names are the same; without this test a surplus name of ours would go unnoticed.
            if (last.size() != json.size()) {
                return false;
            }
            for (const auto &[name, member] : json.items()) {
                const auto found = last.find(name);
                if (found == last.end() || !same(found->second, member)) {
                    return false;
                }
            }
            return true;
        }
        default:
            return false;
    }
}

// Copies a text the library allocated and gives its block back through the hook that startInput
// installed, so that finishInput finds nothing outstanding. The text must not be null, hence the
// checks before the calls.
std::string take(char *text) {
    std::string copy = text;
    zvtest::countingFree(text);
    return copy;
}

// The sink for ZV_writeJson: context is the caller's std::string, and the pieces are joined in the
// order they arrive.
int collect(void *context, const char *bytes, size_t length) {
    static_cast<std::string *>(context)->append(bytes, length);
    return 0;
}

struct Pieces {
    const std::string *text;
    std::size_t size;
    std::size_t at = 0;
};

int readPieces(void *context, char *buffer, size_t capacity, size_t *length) {
    auto *pieces = static_cast<Pieces *>(context);
    const std::size_t left = pieces->text->size() - pieces->at;
    std::size_t size = pieces->size < capacity ? pieces->size : capacity;
    size = size < left ? size : left;
    std::memcpy(buffer, pieces->text->data() + pieces->at, size);
    pieces->at += size;
    *length = size;
    return 0;
}

// The text read in pieces of 1 to 7 bytes: the tree, or the error, that
// the read of it whole gives.
void readInPieces(const std::string &text, const ZV_value *whole, const ZV_parseError &error,
                  const ZV_readOptions &options) {
    Pieces pieces{&text, 1 + text.size() % 7};
    ZV_parseError inPieces{};
    ZV_value *value = ZV_readJson(readPieces, &pieces, ZV_JSON_PLAIN, &options, &inPieces);
    if (whole == nullptr) {
        check(value == nullptr && inPieces.offset == error.offset && inPieces.line == error.line &&
                  inPieces.column == error.column &&
                  std::strcmp(inPieces.message, error.message) == 0,
              "in pieces, the same error");
    } else {
        check(ZV_equals(value, whole) == 1, "in pieces, the same tree");
    }
    ZVDestroy(value);
}

// The events of the text through the event writer: the tree writer's
// bytes for the tree they describe (checked, laid out as the text's size
// picks), or its status.
void writeEvents(const std::string &text, std::uint32_t mapping, const ZV_readOptions &options,
                 const ZV_value *built) {
    const ZV_writeOptions layout{static_cast<std::uint32_t>(text.size() % 4), ZV_WRITE_CHECKED};
    std::string expected;
    const int wanted = ZV_writeXmlWith(built, &layout, collect, &expected);
    std::string written;
    ZV_xmlEventWriter *writer = ZV_newXmlEventWriter(&layout, collect, &written);
    check(writer != nullptr, "an event writer is made");
    const int read = ZV_parseJsonEvents(text.empty() ? "" : text.data(), text.size(), mapping,
                                        &options, ZV_writeXmlEvent, writer, nullptr);
    const int ended = ZV_endXmlEventWriter(writer);
    check((read != 0 ? read : ended) == wanted, "written from events: the tree writer's status");
    check(wanted != 0 || written == expected, "written from events: the tree writer's bytes");
}

// The text read as events in mapping, whole and in pieces of 1 to 7
// bytes: the events of the tree the same read builds, or its refusal.
void readEvents(const std::string &text, std::uint32_t mapping, const ZV_readOptions &options) {
    ZV_parseError treeError{};
    errno = 0;
    ZV_value *read = ZV_parseJsonStr(text.empty() ? "" : text.data(), text.size(), mapping,
                                     &options, &treeError);
    const int treeStatus = read == nullptr ? errno : 0;
    const std::string expected = read != nullptr ? zvtest::traceOfTree(read) : "";
    if (read != nullptr) {
        writeEvents(text, mapping, options, read);
    }
    ZVDestroy(read);
    for (bool whole : {true, false}) {
        std::string trace;
        ZV_parseError error{};
        Pieces pieces{&text, 1 + text.size() % 7};
        const int status = whole && !text.empty()
                               ? ZV_parseJsonEvents(text.data(), text.size(), mapping, &options,
                                                    zvtest::traceEvent, &trace, &error)
                               : ZV_readJsonEvents(readPieces, &pieces, mapping, &options,
                                                   zvtest::traceEvent, &trace, &error);
        check(status == treeStatus, "events: the tree read's status");
        if (treeStatus == 0) {
            check(trace == expected, "events: the tree read's values");
        } else {
            check(error.offset == treeError.offset && error.line == treeError.line &&
                      error.column == treeError.column &&
                      std::strcmp(error.message, treeError.message) == 0,
                  "events: the tree read's error");
        }
    }
}

// Whether an array in the tree has a first key beginning with '$' (read
// exactly, it may be a tag).
bool mayHoldATag(const ZV_value *root) {
    std::vector<const ZV_value *> values{root};
    while (!values.empty()) {
        const ZV_value *value = values.back();
        values.pop_back();
        if (value->type != ZV_ARRAY || value->data == nullptr) {
            continue;
        }
        const auto *first = static_cast<const ZV_item *>(value->data);
        if (first->key[0] == '$') {
            return true;
        }
        for (const auto *item = first; item != nullptr; item = item->next) {
            values.push_back(item->value);
        }
    }
    return false;
}

void readAgainstPeer(const std::string &text) {
    const ZV_readOptions strict{ZV_READ_STRICT, 0, 0, 0, nullptr, nullptr};
    readEvents(text, ZV_JSON_PLAIN, strict);
    readEvents(text, ZV_JSON_EXACT, strict);
    ZV_parseError error{};
    ZV_value *value = ZV_parseJsonStr(text.empty() ? "" : text.data(), text.size(), ZV_JSON_PLAIN,
                                      &strict, &error);
    const int status = errno;
    const Json peer = Json::parse(text.begin(), text.end(), nullptr, false);
    if (peer.is_discarded()) {
        if (value == nullptr) {
            readInPieces(text, value, error, strict);
        }
        if (value != nullptr) {
            // nlohmann-json refuses numbers beyond double's range; their
            // text is kept here.
            check(overflows(value), "accepted what nlohmann-json refuses");
            ZVDestroy(value);
            return;
        }
        check(status == EINVAL, "a refusal is EINVAL");
        check(error.line >= 1 && error.column >= 1 && error.offset <= text.size(),
              "a refusal says where");
        return;
    }
    if (value == nullptr) {
        check(holdsZeroInAName(peer), "refused what nlohmann-json accepts");
        return;
    }
    check(same(value, peer), "the values nlohmann-json reads");
    readInPieces(text, value, error, strict);
    // Read exactly, plain JSON is the same tree unless it holds a tag,
    // which is refused only for its shape.
    ZV_parseError exactError{};
    ZV_value *exact = ZV_parseJsonStr(text.empty() ? "" : text.data(), text.size(), ZV_JSON_EXACT,
                                      &strict, &exactError);
    if (exact == nullptr) {
        check(mayHoldATag(value) && std::strstr(exactError.message, "tag is") != nullptr,
              "exact refuses plain JSON only for a tag's shape");
    } else if (!mayHoldATag(value)) {
        check(ZV_equals(exact, value) == 1, "without tags, exact reads as plain");
    }
    ZVDestroy(exact);
    char *plain = ZV_toJsonStr(value, ZV_JSON_PLAIN, nullptr, nullptr);
    check(plain != nullptr, "JSON read writes back plainly");
    const std::string json = take(plain);
    const Json again = Json::parse(json, nullptr, false);
    check(!again.is_discarded() && again == peer, "written back, the same JSON");
    ZV_value *back = ZV_parseJsonStr(json.data(), json.size(), ZV_JSON_PLAIN, &strict, nullptr);
    check(ZV_equals(back, value) == 1, "written back, the same tree");
    ZVDestroy(back);
    ZVDestroy(value);
}

// Reads the text twice: first undisturbed, for a tree to compare with, then with the refusal
// armed.
void readRefused(const std::string &text, long failAt) {
    ZV_value *whole = ZV_parseJsonStr(text.empty() ? "" : text.data(), text.size(), ZV_JSON_EXACT,
                                      nullptr, nullptr);
    zvtest::hookLog().failAt = failAt;
    // The count restarts so that failAt refers to the second read alone, whatever the first one
    // allocated.
    zvtest::hookLog().allocations = 0;
    errno = 0;
    ZV_value *value = ZV_parseJsonStr(text.empty() ? "" : text.data(), text.size(), ZV_JSON_EXACT,
                                      nullptr, nullptr);
    // A small document may need fewer allocations than failAt, in which case nothing is refused
    // and the second read must match the first.
    const bool refused = zvtest::hookLog().failed != 0;
    // Disarmed before anything else runs, so that a refusal cannot strike outside the read under
    // test.
    zvtest::hookLog().failAt = 0;
    if (refused) {
        check(value == nullptr && errno == ENOMEM, "a refused block is ENOMEM, nothing made");
    } else {
        // The text may be no JSON at all. Both pointers are then null, and ZV_equals has to give 1
        // for that pair too.
        check((value == nullptr) == (whole == nullptr) && ZV_equals(value, whole) == 1,
              "without a refusal, the same tree");
    }
    ZVDestroy(value);
    ZVDestroy(whole);
}

// ---- trees from bytes ----

struct Bytes {
    const std::uint8_t *p;
    const std::uint8_t *end;
    // Gives 0 once the bytes run out, so leaf and tree can ask for more at any point; the loop in
    // tree ends through more().
    std::uint8_t next() { return p < end ? *p++ : 0; }
    [[nodiscard]] bool more() const { return p < end; }
};

ZV_value *leaf(Bytes &in) {
    // The indexes below are taken modulo 10 for the numbers and texts and modulo 5 for the labels.
    // Adding or removing an entry needs the matching modulus changed.
    static const char *const kNumbers[] = {
        "0", "-0", "1.5e3", "123456789012345678901234", "nan", "inf", "-nan", "007", "1E400", "-2"};
    static const char *const kTexts[] = {"",   "a",    "\"\\/\n",  "\xff\xfe", "true",
                                         "[]", "null", "\xc3\xa9", "x\x01y",   "$number"};
    static const char *const kLabels[] = {"en_EN:utf-8", "json:literal", "fr:latin1", ":",
                                          "l\xe9:e"};
    const std::uint8_t kind = in.next();
    switch (kind % 4) {
        case 0:
            return ZV_createNumber_text(kNumbers[in.next() % 10], 0);
        case 1: {
            const char *text = kTexts[in.next() % 10];
            return ZV_createString(nullptr, nullptr, text, 0);
        }
        case 2: {
            const char *text = kTexts[in.next() % 10];
            const char *label = kLabels[in.next() % 5];
            const char *colon = std::strchr(label, ':');
            // The label is cut at its first colon, which each entry must have: "fr:latin1" gives
            // "fr" and "latin1", while ":" gives two empty strings.
            const std::string lang(label, colon);
            return ZV_createString(lang.c_str(), colon + 1, text, 0);
        }
        default: {
            const char zeros[] = {'a', '\0', 'b', '\xff'};
            // The length runs from 1 to 4. From 2 on the text holds a zero byte, and at 4 it also
            // ends in a byte that is not UTF-8.
            return ZV_createString(nullptr, nullptr, zeros, 1 + in.next() % 4);
        }
    }
}

// A tree of the bytes' making; an array at the root.
ZV_value *tree(Bytes &in) {
    static const char *const kKeys[] = {"a",      "b",       "",      "$number", "$items",
                                        "$bytes", "$string", "k\xff", "x/y",     "$label"};
    // The arrays still being filled, innermost last, with counts holding for each of them how many
    // items each key has had. Both must grow and shrink together.
    std::vector<ZV_value *> open{ZV_createArray()};
    std::vector<std::map<std::string, int>> counts(1);
    while (in.more()) {
        const std::uint8_t op = in.next();
        if (op % 5 == 4) {
            // The root is never closed, so back() stays valid and front() is the whole tree.
            if (open.size() > 1) {
                open.pop_back();
                counts.pop_back();
            }
            continue;
        }
        const bool array = op % 5 == 3;
        ZV_value *value = array ? ZV_createArray() : leaf(in);
        // One byte makes two choices: its lowest two bits whether the key is empty, the next two
        // how the instance is set. For 9, 9 % 4 is 1, so the key comes from the table, and (9 >>
        // 2) % 4 is 2, so the instance is the running count.
        const std::uint8_t how = in.next();
        const char *key = how % 4 == 0 ? "" : kKeys[in.next() % 10];
        ZV_item *item = ZV_arrayItem(key, 0, value);
        switch ((how >> 2) % 4) {
            case 0:
                item->instance = how % 4 == 0 ? ZV_JSON_ELEMENT : counts.back()[key];
                break;
            case 1:
                // A repeated key gets the same instance again here, which a plain document's
                // numbering by occurrence would not produce.
                item->instance = 0;
                break;
            case 2:
                item->instance = counts.back()[key];
                break;
            default:
                // Any instance from -128 to 127, whatever the key has had before.
                item->instance = static_cast<std::int32_t>(in.next()) - 128;
                break;
        }
        // Counted whichever instance was chosen, so the count is the number of earlier items with
        // this key: a third "a" finds 2.
        ++counts.back()[key];
        (void)ZV_addItem(open.back(), item);
        // At 64 open arrays a new one is still added but not opened; it stays empty and later
        // items go to the current array.
        if (array && open.size() < 64) {
            open.push_back(value);
            counts.emplace_back();
        }
    }
    return open.front();
}

// JSON nlohmann-json reads (unless a number is beyond double's range).
bool isJson(const std::string &text, bool overflowing) {
    // One number beyond the range makes nlohmann refuse the whole text, so such trees are left to
    // the checks that read back with our own parser.
    return overflowing || !Json::parse(text, nullptr, false).is_discarded();
}

// The compact JSON laid out as jq lays it out, by a scan of its bytes:
// each member and element on a line of its own, indent spaces a level, ": "
// after names, empty objects and arrays as they are.
std::string jqLayout(const std::string &compact, std::size_t indent) {
    std::string out;
    std::size_t depth = 0;
    const auto line = [&] {
        out += '\n';
        out.append(depth * indent, ' ');
    };
    for (std::size_t i = 0; i < compact.size(); ++i) {
        const char c = compact[i];
        switch (c) {
            case '"':
                for (out += compact[i++]; compact[i] != '"'; ++i) {
                    out += compact[i];
                    if (compact[i] == '\\') {
                        out += compact[++i];
                    }
                }
                out += '"';
                break;
            case '{':
            case '[':
                out += c;
                if (compact[i + 1] == (c == '{' ? '}' : ']')) {
                    out += compact[++i];
                } else {
                    ++depth;
                    line();
                }
                break;
            case '}':
            case ']':
                --depth;
                line();
                out += c;
                break;
            case ',':
                out += c;
                line();
                break;
            case ':':
                out += ": ";
                break;
            default:
                out += c;
        }
    }
    return out + '\n';
}

void roundTrip(Bytes &in) {
    ZV_value *value = tree(in);
    const bool overflowing = overflows(value);
    std::string compact;
    for (std::uint32_t indent : {0U, 2U}) {
        const ZV_writeOptions options{indent, 0};
        char *text = ZV_toJsonStr(value, ZV_JSON_EXACT, &options, nullptr);
        check(text != nullptr, "exact shows every tree without objects");
        const std::string exact = take(text);
        if (indent == 0) {
            compact = exact;
        } else {
            check(exact == jqLayout(compact, indent), "indented as jq lays it out");
        }
        check(isJson(exact, overflowing), "exact JSON is JSON");
        std::string streamed;
        check(ZV_writeJson(value, ZV_JSON_EXACT, &options, collect, &streamed, nullptr) == 0 &&
                  streamed == exact,
              "streamed, the same bytes");
        ZV_parseError error{};
        ZV_value *back =
            ZV_parseJsonStr(exact.data(), exact.size(), ZV_JSON_EXACT, nullptr, &error);
        check(back != nullptr && ZV_equals(back, value) == 1, "exact reads back equal");
        ZVDestroy(back);
        ZV_jsonFault fault{};
        char *plainText = ZV_toJsonStr(value, ZV_JSON_PLAIN, &options, &fault);
        if (plainText == nullptr) {
            check(errno == EINVAL || errno == EILSEQ, "plain refuses with EINVAL or EILSEQ");
            check(std::strstr(fault.message, "exact") != nullptr, "a refusal names exact");
            continue;
        }
        const std::string plain = take(plainText);
        check(isJson(plain, overflowing), "plain JSON is JSON");
        back = ZV_parseJsonStr(plain.data(), plain.size(), ZV_JSON_PLAIN, nullptr, nullptr);
        check(back != nullptr && ZV_equals(back, value) == 1, "what plain shows reads back equal");
        ZVDestroy(back);
    }
    ZVDestroy(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Mode 1 reads data[1], and substr(1) below throws on an empty text, so at least two bytes are
    // needed.
    if (size < 2) {
        return 0;
    }
    zvfuzz::startInput();
    ZV_setNoticeHook(nullptr, nullptr);
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    // The ASCII digits 0, 1 and 2 have the codes 48, 49 and 50 and so pick modes 0, 1 and 2.
    switch (data[0] % 3) {
        case 0:
            // nlohmann-json takes a zero byte for the end of its input.
            if (text.find('\0') == std::string::npos) {
                readAgainstPeer(text);
            }
            break;
        case 1:
            // The text starts at data[1], which is the number of the allocation to refuse here, so
            // it is dropped from the document. Zero bytes may stay, since nlohmann-json is not
            // asked.
            readRefused(text.substr(1), data[1]);
            break;
        default: {
            Bytes in{data + 1, data + size};
            roundTrip(in);
            break;
        }
    }
    // Runs after the mode has released its trees and texts; a block still held at this point is
    // reported as a failure.
    zvfuzz::finishInput();
    return 0;
}
