// Reads its input as a program of library calls, runs it against the library
// and against a plain model of the trees, and stops at the first difference:
// lookups and removals (value identity, status, errno), the links of every
// tree, creation notices, the XML text against an independent renderer, the
// streamed text against it, libxml2 parsing that text back, refused
// allocations anywhere in a step, and, at the end, every block released once
// and no hook handed NULL.
#include <fuzzer/FuzzedDataProvider.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "../counting_hooks.h"
#include "../reference_escape.h"
#include "../tree_builders.h"
#include "fuzz_check.h"
#include "fuzz_hooks.h"
#include "zelqavalue.h"

namespace {

using zvtest::hookLog;

using zvfuzz::check;
using zvfuzz::fail;

// The model of one value, with the library's value it stands for.
struct Node {
    // The library's value is released through ZVDestroy or along with its item, not by the Node's
    // destructor, so dropping a Node forgets the model only. It is null when a constructor was
    // refused; addRoot lets no such node into the roots.
    ZV_value *real = nullptr;
    std::unique_ptr<ZV_value> stray;  // a record with an unknown type tag, owned here
    ZV_type type = ZV_NUMERIC;
    std::string text;                     // numeric text; string bytes as stored (len of them)
    // The language and encoding names joined by a colon, as createString builds it: "en_EN:utf-8".
    std::string label;                    // strings only
    std::vector<struct ModelItem> items;  // arrays only
};

// Node and ModelItem hold each other, so Node names this type before it is complete. The value
// sits behind a unique_ptr so that its address stays the same while the items vector grows or
// loses entries; raw Node pointers in work lists and in State::touched rely on that.
struct ModelItem {
    std::string first;             // the key
    std::unique_ptr<Node> second;  // the value
    // Zero for items made by library calls; readArray is the one source of other numbers, and
    // modelCopy carries them over.
    std::int32_t instance = 0;
};

// Names installed by initZV are kept by address, so they live here.
const char *const kNames[] = {"utf-8", "en_EN", "", "latin-1", "x'\"<&>", "\t\n\r"};

// What the model knows between steps. A tree belongs to exactly one place: to roots, or to the
// item it was appended under, so the closing loop over roots releases each library value once. The
// two default names must match those given to startInput, or the first string created with a null
// name gets a label the model does not expect.
struct State {
    std::vector<std::unique_ptr<Node>> roots;
    std::string lang = "en_EN";
    std::string encoding = "utf-8";
    bool collectingNotices = true;      // else notices are silenced or go to stdout
    std::vector<const Node *> touched;  // nodes a step changed below, checked after it
};

// Creation notices the collecting hook received.
std::vector<std::string> &notices() {
    // Static because the hook is installed with a null context and has no other way to reach the
    // list. It outlives an input, so it is emptied at the end of each.
    static std::vector<std::string> lines;
    return lines;
}

// Takes the line by its length and not up to a terminator, so a wrong length shows up in
// createString's comparison.
void collectNotice(void * /*context*/, const char *line, size_t length) {
    notices().emplace_back(line, length);
}

// The notice hook the program has installed.
ZV_noticeHook &currentNoticeHook() {
    // Remembered here because checkReadBack switches notices off for a moment and must put back
    // whichever hook the program chose last.
    static ZV_noticeHook hook = collectNotice;
    return hook;
}

// A string of up to `shortest` random bytes, or now and then a pattern
// repeated past the library's internal bounds (notice line, first output
// capacity, escape runs).
std::string someBytes(FuzzedDataProvider &in, std::size_t shortest) {
    // Seven times in eight the short string. The other branch reaches lengths that would cost the
    // input many bytes: a pattern of 4 bytes repeated 300 times gives 1200 bytes.
    if (in.ConsumeIntegralInRange(0, 7) != 0) {
        return in.ConsumeRandomLengthString(shortest);
    }
    const std::string pattern = in.ConsumeRandomLengthString(4);
    const auto times = in.ConsumeIntegralInRange<std::size_t>(1, 300);
    std::string bytes;
    for (std::size_t i = 0; i < times; ++i) {
        bytes += pattern;
    }
    // An empty pattern repeated is still empty, so a run of 'x' stands in and keeps the length
    // that was drawn.
    return bytes.empty() ? std::string(times, 'x') : bytes;
}

// Every node of the trees below `roots`.
std::vector<Node *> below(const std::vector<Node *> &roots) {
    // Walks with its own stack instead of recursion. Each node comes before its descendants. The
    // pointers hold until a tree loses nodes, so callers collect them afresh in each step.
    std::vector<Node *> found;
    std::vector<Node *> pending = roots;
    while (!pending.empty()) {
        Node *node = pending.back();
        pending.pop_back();
        found.push_back(node);
        for (auto &item : node->items) {
            pending.push_back(item.second.get());
        }
    }
    return found;
}

// Every node of every tree.
std::vector<Node *> nodes(State &state) {
    std::vector<Node *> roots;
    for (auto &root : state.roots) {
        roots.push_back(root.get());
    }
    return below(roots);
}

// The library's tree must have exactly the model's links, keys and values.
void checkLinks(const Node &root) {
    std::vector<const Node *> pending{&root};
    while (!pending.empty()) {
        const Node *node = pending.back();
        pending.pop_back();
        // The tag comes first because data is read as an item list only once both sides agree that
        // it is an array. A stray record, with null data, ends here.
        check(node->real->type == node->type, "type tag");
        if (node->type != ZV_ARRAY) {
            continue;
        }
        const auto *item = static_cast<const ZV_item *>(node->real->data);
        for (const auto &expected : node->items) {
            check(item != nullptr, "array ends early");
            check(expected.first == item->key, "item key");
            check(item->instance == expected.instance, "instance");
            // Compares addresses, not contents: a value that was copied, swapped or hung under the
            // wrong item is caught even when it would print the same text.
            check(item->value == expected.second->real, "item value identity");
            pending.push_back(expected.second.get());
            item = item->next;
        }
        check(item == nullptr, "array has extra items");
    }
}

// The buffer holds the longest finite double: the largest has 309 digits before the point, which
// with sign, point and six decimals makes 317 characters.
std::string printedFixed(double d) {
    char text[512];
    (void)std::snprintf(text, sizeof text, "%f", d);
    return text;
}

// The renderer the library is checked against: plain recursion, escaping by
// the tests' own switch.
using zvtest::escape;

// False for objects and stray records. The writer refuses them as the root of a text, and inside
// an array their item is written closed, with no content.
bool hasText(const Node &node) {
    return node.type == ZV_NUMERIC || node.type == ZV_STRING || node.type == ZV_ARRAY;
}

// Appends the node's text form to out: plain recursion over the model.
void renderInto(std::string &out, const Node &node) {
    switch (node.type) {
        case ZV_NUMERIC:
            out += "<numeric>";
            out += node.text;
            out += "</numeric>";
            break;
        case ZV_STRING:
            out += "<string encoding=\"";
            // The second argument to escape is the quote that encloses the value in the output:
            // double here, single for item keys, and 0 for character data, which has no enclosing
            // quote.
            out += escape(node.label, '"');
            out += "\">";
            out += escape(node.text, 0);
            out += "</string>";
            break;
        case ZV_ARRAY:
            // An array without items has a single self-closing form; a start and an end tag with
            // nothing between them would count as a difference.
            if (node.items.empty()) {
                out += "<array/>";
                break;
            }
            out += "<array>";
            for (const auto &item : node.items) {
                out += "<item key='";
                out += escape(item.first, '\'');
                out += "' instance='";
                out += std::to_string(item.instance);
                out += "'";
                if (!hasText(*item.second)) {
                    out += "/>";
                    // The item has just been closed in its own tag, so the end tag below must be
                    // skipped.
                    continue;
                }
                out += ">";
                renderInto(out, *item.second);
                out += "</item>";
            }
            out += "</array>";
            break;
        default:
            break;
    }
}

std::string render(const Node &node) {
    std::string out;
    renderInto(out, node);
    return out;
}

// Whether libxml2 must accept the text as character data: valid UTF-8 of
// characters XML 1.0 allows.
bool xmlCharacters(const std::string &text) {
    // Works on the C string, so bytes behind an embedded zero are not judged. That fits
    // checkParsed, which compares string text only up to the first zero.
    const auto *p = reinterpret_cast<const unsigned char *>(text.c_str());
    while (*p != 0) {
        unsigned int c = *p;
        // The lead byte's top bits give the number of bytes that follow. 0xC3 shifted right by 5
        // is 6, so one follows; a continuation byte such as 0x80 matches no pattern and gives -1.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0) {
            return false;
        }
        // Keeps the lead byte's payload bits: the mask is 0x1f with one byte following, 0x0f with
        // two and 0x07 with three.
        c &= extra == 0 ? 0x7f : 0x3f >> extra;
        for (int i = 1; i <= extra; ++i) {
            // A sequence cut short by the end of the text stops here too: the terminating zero is
            // no continuation byte, so nothing past it is read.
            if ((p[i] & 0xc0) != 0x80) {
                return false;
            }
            c = (c << 6) | (p[i] & 0x3f);
        }
        // The smallest code point each length may carry. The bytes 0xC0 0x80 decode to 0, which is
        // below 0x80, so this overlong form is refused.
        const unsigned int least[] = {0, 0x80, 0x800, 0x10000};
        // Besides overlong forms this turns down control characters other than tab, line feed and
        // carriage return, the surrogates, 0xFFFE, 0xFFFF, and whatever lies above 0x10FFFF.
        if (c < least[extra] || (c < 0x20 && c != 9 && c != 10 && c != 13) ||
            (c >= 0xd800 && c <= 0xdfff) || c == 0xfffe || c == 0xffff || c > 0x10ffff) {
            return false;
        }
        p += extra + 1;
    }
    return true;
}

// Whether libxml2 can be asked about this tree at all. Labels, texts and keys can carry arbitrary
// bytes; numeric text cannot, so it is not looked at. Nodes without items, objects included, fall
// through to true, because an object inside an array is written as an empty item that still
// parses.
bool parseable(const Node &node) {
    if (node.type == ZV_STRING) {
        return xmlCharacters(node.label) && xmlCharacters(node.text);
    }
    for (const auto &item : node.items) {
        if (!xmlCharacters(item.first) || !parseable(*item.second)) {
            return false;
        }
    }
    return true;
}

// Takes ownership of a string libxml2 allocated and frees it after copying. Null becomes the empty
// string, so a missing attribute and an empty one look the same to the caller.
std::string owned(xmlChar *text) {
    std::string copy = text != nullptr ? reinterpret_cast<char *>(text) : "";
    xmlFree(text);
    return copy;
}

// Without a zero byte find gives npos and the whole text is returned. This is the part of a byte
// string that a function taking a C string gets to see.
std::string upToZero(const std::string &text) {
    return text.substr(0, text.find('\0'));
}

// Walks the model and libxml2's tree side by side. The writer puts no white space between
// elements, so siblings can be followed directly; a stray text node between items would fail the
// name check.
void checkParsed(const Node &node, xmlNode *element) {
    check(element != nullptr && element->type == XML_ELEMENT_NODE, "parsed element");
    const std::string name = reinterpret_cast<const char *>(element->name);
    auto attribute = [&](const char *attr) {
        return owned(xmlGetProp(element, reinterpret_cast<const xmlChar *>(attr)));
    };
    switch (node.type) {
        case ZV_NUMERIC:
            check(name == "numeric" && owned(xmlNodeGetContent(element)) == node.text,
                  "parsed numeric");
            break;
        case ZV_STRING:
            check(name == "string", "parsed string element");
            check(attribute("encoding") == node.label, "parsed label");
            // Stored strings may contain zero bytes, and the XML carries only what stands before
            // the first one.
            check(owned(xmlNodeGetContent(element)) == upToZero(node.text), "parsed text");
            break;
        case ZV_ARRAY: {
            check(name == "array", "parsed array");
            xmlNode *item = element->children;
            for (const auto &expected : node.items) {
                check(item != nullptr, "parsed item missing");
                const std::string itemName = reinterpret_cast<const char *>(item->name);
                check(itemName == "item", "parsed item name");
                auto itemAttribute = [&](const char *attr) {
                    return owned(xmlGetProp(item, reinterpret_cast<const xmlChar *>(attr)));
                };
                check(itemAttribute("key") == expected.first, "parsed key");
                check(itemAttribute("instance") == std::to_string(expected.instance),
                      "parsed instance");
                // Such an item has no element to descend into. Going on to checkParsed would end
                // in its default case.
                if (!hasText(*expected.second)) {
                    check(item->children == nullptr, "item without text is empty");
                } else {
                    checkParsed(*expected.second, item->children);
                }
                item = item->next;
            }
            check(item == nullptr, "parsed extra items");
            break;
        }
        default:
            // Not reached while callers keep to the rule: checkXml returns early for a root
            // without text, and items are tested with hasText before the recursion.
            fail("parsed unknown node");
    }
}

// A write hook that keeps the pieces and fails at a chosen call.
struct Pieces {
    std::string text;
    // Counts the failing call as well, which lets checkStream compare it with failAt to prove that
    // no call came after the failure.
    long calls = 0;
    long failAt = 0;  // 0: never
};

// The refused piece is not kept, so after a failure at call 3 the text holds pieces 1 and 2. The
// status -77 is one the library has no cause to return itself, so seeing it again means the hook's
// own value was passed through.
int keepPiece(void *context, const char *bytes, size_t length) {
    auto *pieces = static_cast<Pieces *>(context);
    // The writer must never hand over an empty piece, nor one above 65536 bytes.
    check(length >= 1 && length <= 64 * 1024UL, "piece size");
    if (++pieces->calls == pieces->failAt) {
        return -77;
    }
    pieces->text.append(bytes, length);
    return 0;
}

// Sorts the outcome by status, in this order: no text form, out of memory, the hook's own failure,
// success. Each early return has its own proof, so only a complete stream is compared with the
// whole text.
void checkStream(const Node &node, const std::string &xml, FuzzedDataProvider &in) {
    Pieces pieces;
    // A failure point beyond the last piece never fires: with failAt 4 and a text written in one
    // piece the status is 0 and the full comparison applies.
    pieces.failAt = in.ConsumeBool() ? in.ConsumeIntegralInRange<long>(1, 4) : 0;
    // The difference between two counts is tested, not the count itself, because a refusal earlier
    // in the same step must not excuse an ENOMEM from this call.
    const long failedBefore = hookLog().failed;
    const int status = ZV_writeXml(node.real, keepPiece, &pieces);
    if (!hasText(node)) {
        check(status == EINVAL && pieces.calls == 0, "stream of a value without text");
        return;
    }
    if (status == ENOMEM) {
        check(hookLog().failed != failedBefore, "ENOMEM without a refused allocation");
        return;
    }
    if (status == -77) {
        check(pieces.calls == pieces.failAt, "writing went on after the hook failed");
        // What arrived before the failure must be the beginning of the full text, piece boundaries
        // wherever they fall.
        check(xml.compare(0, pieces.text.size(), pieces.text) == 0, "streamed prefix");
        return;
    }
    check(status == 0 && pieces.text == xml, "streamed text differs from ZV_toXmlStr's");
}

// Whether every value in the tree has a text form (objects and unknown tags
// are written as empty items, which cannot be read back).
bool readable(const Node &node) {
    if (!hasText(node)) {
        return false;
    }
    for (const auto &item : node.items) {
        if (!readable(*item.second)) {
            return false;
        }
    }
    return true;
}

// The text reads back to a tree that writes the same text.
void checkReadBack(const Node &node, const std::string &xml) {
    const long failedBefore = hookLog().failed;
    ZV_setNoticeHook(nullptr, nullptr);  // the model does not expect these
    errno = 0;
    ZV_parseError error{};
    ZV_value *read = ZV_parseXmlStr(xml.data(), xml.size(), &error);
    // Restored before the first return below; otherwise a refused read would leave notices off and
    // the next string's notice would be missed.
    ZV_setNoticeHook(currentNoticeHook(), nullptr);
    if (read == nullptr) {
        if (errno == ENOMEM) {
            check(hookLog().failed != failedBefore, "ENOMEM without a refused allocation");
            return;
        }
        // The two checks on readable, here and after a successful read, pin the reader down from
        // both sides: it refuses a text exactly when some item has no value in it, memory aside.
        check(errno == EINVAL && !readable(node), "the reader refuses the writer's text");
        check(error.offset < xml.size(), "error offset inside the text");
        return;
    }
    check(readable(node), "the reader accepts an item without a value");
    char *again = ZV_toXmlStr(read);
    if (again != nullptr) {
        // Compares texts rather than trees, so the reader and the writer must agree byte for byte
        // without the model having to describe the tree that was read.
        check(xml == again, "text read back writes differently");
        zvtest::countingFree(again);
    } else {
        check(hookLog().failed != failedBefore, "null text without a refused allocation");
    }
    ZVDestroy(read);
}

// libxml2's parser context, made once: a context per text would cost more
// than parsing most of the texts here.
xmlParserCtxt *&libxml2() {
    // Handed out by reference so that LLVMFuzzerInitialize can fill it. It stays for the life of
    // the process and is used again for each text.
    static xmlParserCtxt *context = nullptr;
    return context;
}

// XML_PARSE_HUGE raises the parser's limits on depth and size. Without it deep trees could be
// turned down: a chain of 100 arrays is already about 200 elements deep, and chains can be
// appended into one another.
constexpr int kLibxml2Options =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE;

// Texts for libxml2 to parse at once, each an element of one document.
struct Batch {
    // Starts with the root element open; checkParsedBatch closes it, so a batch serves once. The
    // nodes are borrowed and must outlive the batch.
    std::string text = "<texts>";
    std::vector<const Node *> nodes;
};

// libxml2 must read the batch to its nodes' elements, in order, and nothing else.
void checkParsedBatch(Batch &batch) {
    batch.text += "</texts>";
    xmlDoc *doc =
        xmlCtxtReadMemory(libxml2(), batch.text.data(), static_cast<int>(batch.text.size()),
                          "fuzz.xml", nullptr, kLibxml2Options);
    check(doc != nullptr, "libxml2 rejects the text");
    // With no texts collected the root has no children: the loop does not run and the null element
    // passes the last check.
    xmlNode *element = xmlDocGetRootElement(doc)->children;
    for (const Node *node : batch.nodes) {
        // checkParsed begins by testing the element for null, so a text that is missing stops
        // there, before next is read from it.
        checkParsed(*node, element);
        element = element->next;
    }
    check(element == nullptr, "libxml2 reads more than the texts");
    xmlFreeDoc(doc);
}

// The node's text against the model's, streamed, read back, and parsed by
// libxml2 (now, or with the batch when there is one).
void checkXml(const Node &node, FuzzedDataProvider &in, Batch *batch = nullptr) {
    // Runs from the closest comparison to the widest: the model's rendering first, then the stream
    // and the library's own reader against that same text, and libxml2 last. The later checks lean
    // on the text having matched the model already.
    char *text = ZV_toXmlStr(node.real);
    if (!hasText(node)) {
        check(text == nullptr, "no text for objects and unknown tags");
        checkStream(node, "", in);
        return;
    }
    if (text == nullptr) {
        // step clears the failed count when it ends, so a count above zero here means a refusal in
        // the current step.
        check(hookLog().failed != 0, "null text without a refused allocation");
        return;
    }
    const std::string xml = text;
    zvtest::countingFree(text);
    check(xml == render(node), "XML text differs from the model's");
    checkStream(node, xml, in);
    checkReadBack(node, xml);
    // libxml2 is asked only about valid characters. The library's reader was tried before this
    // point because it has to take back whatever bytes the writer let through.
    if (!parseable(node)) {
        return;
    }
    if (batch != nullptr) {
        batch->text += xml;
        batch->nodes.push_back(&node);
        return;
    }
    xmlDoc *doc = xmlCtxtReadMemory(libxml2(), xml.data(), static_cast<int>(xml.size()), "fuzz.xml",
                                    nullptr, kLibxml2Options);
    check(doc != nullptr, "libxml2 rejects the text");
    checkParsed(node, xmlDocGetRootElement(doc));
    xmlFreeDoc(doc);
}

// Gives back what the model should use, while pointer is what the library gets. The caller owns
// storage because pointer refers into it and must stay valid through the call. For null the
// returned name is empty and the caller falls back on the current default.
std::string nameOrNull(FuzzedDataProvider &in, const char *&pointer, std::string &storage) {
    if (in.ConsumeBool()) {
        pointer = nullptr;
        return {};
    }
    storage = someBytes(in, 12);
    pointer = storage.c_str();
    return upToZero(storage);
}

// The order here carries no meaning, since step reaches the operations through its schedule.
// Changing the schedule's length or order does change which call the bytes of a saved input
// select.
enum Op : int {
    kInt,
    kFloat,
    kDouble,
    kString,
    kObject,
    kArray,
    kAppend,
    kAppendPair,
    kGet,
    kDelete,
    kSerialise,
    kDestroy,
    kDestroyLoneItem,
    kInit,
    kRefuseNext,
    kChain,
    kStray,
    kNoticeHook,
    kReadArray,
    kInt64,
    kDoubleExact,
    kNumberText,
    kCopy,
    kEquals,
    kSetItem
};

// Accepts a constructor's result. A null value is dropped together with its node, and is tolerated
// only when an allocation was refused in this step.
void addRoot(State &state, std::unique_ptr<Node> node) {
    if (node->real != nullptr) {
        state.roots.push_back(std::move(node));
    } else {
        check(hookLog().failed != 0, "constructor failed without a refused allocation");
    }
}

// Pairs a freshly made number with the text the model expects and compares them at once. A null
// value passes through untouched, for the caller to judge.
std::unique_ptr<Node> number(ZV_value *real, std::string text) {
    auto node = std::make_unique<Node>();
    node->real = real;
    node->type = ZV_NUMERIC;
    node->text = std::move(text);
    if (real != nullptr) {
        check(node->text == static_cast<const char *>(real->data), "numeric text");
    }
    return node;
}

// Builds the expected text, label and notice from the same arguments the library gets, then
// compares each with what was stored.
void createString(State &state, FuzzedDataProvider &in) {
    const char *lang = nullptr;
    const char *encoding = nullptr;
    std::string langStorage, encodingStorage;
    std::string langName = nameOrNull(in, lang, langStorage);
    std::string encodingName = nameOrNull(in, encoding, encodingStorage);
    const std::string bytes = someBytes(in, 40);
    int32_t len = 0;
    // Covers the ways a length can be given: 0 for text up to its terminator, the full size, some
    // prefix, and a negative one that must be refused. A positive length never exceeds the bytes
    // at hand.
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
            len = 0;
            break;
        case 1:
            len = static_cast<int32_t>(bytes.size());
            break;
        case 2:
            len = in.ConsumeIntegralInRange<int32_t>(0, static_cast<int32_t>(bytes.size()));
            break;
        default:
            len = in.ConsumeIntegralInRange<int32_t>(INT32_MIN, -1);
            break;
    }
    // Emptied right before the call so that any line found afterwards belongs to this string.
    notices().clear();
    ZV_value *real = ZV_createString(lang, encoding, bytes.c_str(), len);
    if (len < 0) {
        check(real == nullptr && notices().empty(), "negative length accepted");
        return;
    }
    auto node = std::make_unique<Node>();
    node->real = real;
    node->type = ZV_STRING;
    // For the bytes a, b, zero, c: length 0 stores "ab", length 4 stores all four with the zero
    // inside, and length 1 stores "a".
    node->text = len == 0 ? upToZero(bytes) : bytes.substr(0, static_cast<std::size_t>(len));
    node->label = (lang != nullptr ? langName : state.lang) + ":" +
                  (encoding != nullptr ? encodingName : state.encoding);
    if (real != nullptr) {
        const auto *data = static_cast<const ZV_stringData *>(real->data);
        check(node->label == data->label, "string label");
        check(data->len == static_cast<int32_t>(node->text.size()), "string length");
        // Uses memcmp because the text may contain zeros. A terminator must follow the counted
        // bytes even so.
        check(std::memcmp(data->text, node->text.data(), node->text.size()) == 0 &&
                  data->text[data->len] == '\0',
              "string bytes");
    }
    // One line for a string that was made, none for one that was refused. The line shows the text
    // only up to its first zero, although more bytes may be stored. With another hook installed
    // there is nothing to compare.
    if (state.collectingNotices) {
        const std::string line =
            "String created: " + upToZero(node->text) + " (" + node->label + ")\n";
        check(real != nullptr ? notices().size() == 1 && notices()[0] == line : notices().empty(),
              "creation notice");
    }
    addRoot(state, std::move(node));
}

// An object's data begins with a pointer to an allocated block. Once the object is made, the block
// goes with it and is not freed here; when creation is refused, the block is still this function's
// to free.
void createObject(State &state, FuzzedDataProvider &in) {
    // Covers lengths on both sides of a pointer's size: with 8-byte pointers, -2 to 7 must be
    // refused and 8 to 24 can succeed. The upper end is the size of the buffer, so the library
    // never reads past it.
    const auto len = in.ConsumeIntegralInRange<int32_t>(-2, 24);
    unsigned char bytes[24] = {};
    void *block = zvtest::countingMalloc(in.ConsumeIntegralInRange<std::size_t>(1, 32));
    if (block == nullptr) {
        return;  // the refusal was meant for the object
    }
    std::memcpy(bytes, &block, sizeof block);
    ZV_value *real = ZV_createObject(bytes, len);
    if (len < static_cast<int32_t>(sizeof block)) {
        check(real == nullptr, "short object accepted");
    }
    if (real == nullptr) {
        zvtest::countingFree(block);
        if (len >= static_cast<int32_t>(sizeof block)) {
            check(hookLog().failed != 0, "object failed without a refused allocation");
        }
        return;
    }
    // The bytes live on this function's stack, so the object needs a copy of its own.
    check(std::memcmp(real->data, bytes, static_cast<std::size_t>(len)) == 0, "object copy");
    auto node = std::make_unique<Node>();
    node->real = real;
    node->type = ZV_OBJECT;
    state.roots.push_back(std::move(node));
}

// Puts each source under a new item and appends the items, linked as one
// chain, to `target`; when the target is not an array they are disposed of.
// The caller has already taken the sources out of the roots.
void append(Node *target, std::vector<std::unique_ptr<Node>> sources, FuzzedDataProvider &in,
            std::vector<const Node *> &touched) {
    // Filled in step with sources, so that an index means the same source, item and key in each.
    std::vector<ZV_item *> items;
    std::vector<std::string> keys;
    for (auto &source : sources) {
        const std::string key = someBytes(in, 12);
        // The instance argument is an arbitrary integer, yet the new item must show instance 0:
        // the library is expected to ignore what is passed.
        ZV_item *item = ZV_arrayItem(key.c_str(), in.ConsumeIntegral<intptr_t>(), source->real);
        if (item == nullptr) {
            check(hookLog().failed != 0, "item failed without a refused allocation");
            // Items made so far own their values; the other values were
            // never handed over. The model drops them all.
            for (ZV_item *made : items) {
                ZV_destroyItem(made);
            }
            // Starts at the source whose item was refused. With two sources and the second
            // refused, items holds one entry: destroying it releases the first value, and this
            // loop releases the second.
            for (std::size_t i = items.size(); i < sources.size(); ++i) {
                ZVDestroy(sources[i]->real);
            }
            return;
        }
        check(upToZero(key) == item->key && item->instance == 0 && item->value == source->real &&
                  item->next == nullptr,
              "new item");
        items.push_back(item);
        keys.push_back(upToZero(key));
    }
    // Linked before the call because ZV_addItem is given the front item alone and has to take the
    // rest of the chain from it. The comparison adds to i, since subtracting from an unsigned size
    // could wrap.
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
        items[i]->next = items[i + 1];
    }
    const int status = ZV_addItem(target->real, items.front());
    if (target->type != ZV_ARRAY) {
        // A refused append leaves the items with the caller. They are still linked, and each is
        // destroyed on its own, so ZV_destroyItem must not follow next.
        check(status == EINVAL, "append to a non-array");
        for (ZV_item *item : items) {
            ZV_destroyItem(item);
        }
        return;
    }
    check(status == 0, "append to an array");
    touched.push_back(target);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // Only the model's nodes move; the library's values keep their addresses, and checkLinks
        // will look for them under the target.
        target->items.push_back(ModelItem{keys[i], std::move(sources[i]), 0});
    }
}

// Three times in four an existing key, when there is one. A random key could match by chance, so
// callers still search the model instead of assuming a miss. Non-arrays have no items and get a
// random key.
std::string chooseKey(Node *target, FuzzedDataProvider &in) {
    if (!target->items.empty() && in.ConsumeIntegralInRange(0, 3) != 0) {
        return target->items[in.ConsumeIntegralInRange<std::size_t>(0, target->items.size() - 1)]
            .first;
    }
    return upToZero(in.ConsumeRandomLengthString(12));
}

void lookUp(State &state, FuzzedDataProvider &in, bool remove) {
    std::vector<Node *> all = nodes(state);
    if (all.empty()) {
        return;
    }
    // Mostly arrays with items, where the interesting answers are.
    std::vector<Node *> filled;
    std::copy_if(all.begin(), all.end(), std::back_inserter(filled),
                 [](const Node *node) { return !node->items.empty(); });
    // The choice is drawn only when some array has items; then three picks in four come from those
    // arrays. The rest may land on empty arrays or on values that are no arrays, to reach the
    // error cases.
    const std::vector<Node *> &pool =
        !filled.empty() && in.ConsumeIntegralInRange(0, 3) != 0 ? filled : all;
    Node *target = pool[in.ConsumeIntegralInRange<std::size_t>(0, pool.size() - 1)];
    const std::string key = chooseKey(target, in);
    std::size_t match = 0;
    // Stops at the first equal key. Keys may repeat, and the library promises the first match for
    // both lookup and removal.
    while (match < target->items.size() && target->items[match].first != key) {
        ++match;
    }
    const bool found = match < target->items.size();
    if (remove) {
        const int status = ZV_delItem(target->real, key.c_str());
        check(status == (target->type != ZV_ARRAY ? EINVAL : found ? 0 : ENOENT), "removal status");
        if (found) {
            // Drops the model's whole subtree, whose library values ZV_delItem has just released.
            // A found key implies an array, since other nodes have no items.
            target->items.erase(target->items.begin() + static_cast<long>(match));
            state.touched.push_back(target);
        }
        return;
    }
    // An arbitrary value, there to show that a successful lookup leaves errno alone.
    errno = 4242;
    ZV_value *value = ZV_getItem(target->real, key.c_str());
    if (found) {
        check(value == target->items[match].second->real && errno == 4242, "lookup result");
        return;
    }
    // Each way to fail has its own code: EINVAL for a value that is no array, EBADF for an array
    // without items, ENOENT for a key that is not there.
    const int expected = target->type != ZV_ARRAY ? EINVAL : target->items.empty() ? EBADF : ENOENT;
    check(value == nullptr && errno == expected, "lookup error");
}

// Appends one or two roots into a node of another tree (never into their own,
// which would make a cycle).
void appendStep(State &state, FuzzedDataProvider &in, bool pair) {
    // At least one root must stay behind, or there would be no node outside the moved trees and
    // the candidate list would be empty.
    if (state.roots.size() < (pair ? 3U : 2U)) {
        return;
    }
    const std::size_t count = state.roots.size();
    const std::size_t first = in.ConsumeIntegralInRange<std::size_t>(0, count - 1);
    // An offset from 1 to count - 1, taken modulo count, never lands on first again: with 3 roots,
    // first 2 and offset 1 give second 0.
    const std::size_t second =
        pair ? (first + in.ConsumeIntegralInRange<std::size_t>(1, count - 1)) % count : first;
    std::vector<Node *> moved = {state.roots[first].get()};
    if (pair) {
        moved.push_back(state.roots[second].get());
    }
    std::vector<Node *> inside = below(moved);
    std::sort(inside.begin(), inside.end());  // searched for every node below
    std::vector<Node *> candidates;
    for (Node *node : nodes(state)) {
        if (!std::binary_search(inside.begin(), inside.end(), node)) {
            candidates.push_back(node);
        }
    }
    Node *target = candidates[in.ConsumeIntegralInRange<std::size_t>(0, candidates.size() - 1)];
    std::vector<std::unique_ptr<Node>> taken;
    // Moving leaves a null in its place, so second still names the right root. The nulls are
    // erased together afterwards; erasing the first at once could shift the other.
    taken.push_back(std::move(state.roots[first]));
    if (pair) {
        taken.push_back(std::move(state.roots[second]));
    }
    std::erase(state.roots, nullptr);
    append(target, std::move(taken), in, state.touched);
}

// A chain of arrays deeper than the writer's levels on its own stack, each
// the only item of the one above, a number at the bottom.
void createChain(State &state, FuzzedDataProvider &in) {
    const int depth = in.ConsumeIntegralInRange(1, 100);
    ZV_value *root = zvtest::makeChain(depth);
    if (root == nullptr) {
        check(hookLog().failed != 0, "chain failed without a refused allocation");
        return;
    }
    auto top = std::make_unique<Node>();
    top->real = root;
    top->type = ZV_ARRAY;
    Node *inner = top.get();
    // Rebuilds makeChain's shape from the outside in, taking each library value from the item
    // above. With depth 3 the top and the children of levels 0 and 1 are arrays, and the child of
    // level 2 is the number.
    for (int level = 0; level < depth; ++level) {
        auto child = std::make_unique<Node>();
        const auto *item = static_cast<const ZV_item *>(inner->real->data);
        child->real = item->value;
        child->type = level + 1 < depth ? ZV_ARRAY : ZV_NUMERIC;
        child->text = level + 1 < depth ? "" : "7";
        // Taken before the child is moved into the items, after which the unique_ptr is empty. The
        // node itself does not move.
        Node *next = child.get();
        inner->items.push_back(ModelItem{"d", std::move(child), 0});
        inner = next;
    }
    state.roots.push_back(std::move(top));
}

// A value record with a type tag no constructor makes; the library must
// write nothing for it and release nothing of it.
void createStray(State &state, FuzzedDataProvider &in) {
    auto node = std::make_unique<Node>();
    node->type = in.ConsumeIntegralInRange<ZV_type>(4, UINT32_MAX);
    // Allocated outside the counting hooks and owned by the Node. The Node must therefore live
    // until the library is done with the record, which is why trees are destroyed in the library
    // before the model lets go of them.
    node->stray = std::make_unique<ZV_value>(ZV_value{node->type, nullptr});
    node->real = node->stray.get();
    state.roots.push_back(std::move(node));
}

// An array read from text, with instance numbers no constructor makes.
void readArray(State &state, FuzzedDataProvider &in) {
    auto node = std::make_unique<Node>();
    node->type = ZV_ARRAY;
    std::string text = "<array>";
    const int count = in.ConsumeIntegralInRange(1, 4);
    for (int i = 0; i < count; ++i) {
        // Cut at the first zero because the library's keys are C strings and the model must hold
        // the same key. Other bytes are left as they are, valid UTF-8 or not, and the reader has
        // to accept them.
        const std::string key = upToZero(someBytes(in, 12));
        const auto instance = in.ConsumeIntegral<std::int32_t>();
        text += "<item key='" + escape(key, '\'') + "' instance='" + std::to_string(instance) +
                "'><numeric>1</numeric></item>";
        auto child = std::make_unique<Node>();
        child->type = ZV_NUMERIC;
        child->text = "1";
        node->items.push_back(ModelItem{key, std::move(child), instance});
    }
    text += "</array>";
    errno = 0;
    node->real = ZV_parseXmlStr(text.data(), text.size(), nullptr);
    if (node->real == nullptr) {
        // The text is well formed by construction, so running out of memory is the one acceptable
        // reason for a null result.
        check(errno == ENOMEM && hookLog().failed != 0, "reading a written array failed");
        return;
    }
    // The children had no library values until the text was read. They are paired in list order
    // here, and checkStep then compares keys, instances and tags.
    const auto *item = static_cast<const ZV_item *>(node->real->data);
    for (const auto &expected : node->items) {
        expected.second->real = item->value;
        item = item->next;
    }
    state.roots.push_back(std::move(node));
}

// The model's own equality: the same kind and texts, items pairwise; an
// object or stray record equals only itself.
bool modelEqual(const Node &a, const Node &b) {
    // Must come before the switch: for objects and stray records this is the only way to be equal,
    // as the default case says no.
    if (&a == &b) {
        return true;
    }
    if (a.type != b.type) {
        return false;
    }
    switch (a.type) {
        case ZV_NUMERIC:
            return a.text == b.text;
        case ZV_STRING:
            return a.text == b.text && a.label == b.label;
        case ZV_ARRAY:
            if (a.items.size() != b.items.size()) {
                return false;
            }
            for (std::size_t i = 0; i < a.items.size(); ++i) {
                if (a.items[i].first != b.items[i].first ||
                    a.items[i].instance != b.items[i].instance ||
                    !modelEqual(*a.items[i].second, *b.items[i].second)) {
                    return false;
                }
            }
            return true;
        default:
            return false;
    }
}

bool copyable(const Node &node) {
    // The cast is there because below takes mutable pointers; the nodes are only read.
    for (const Node *inside : below({const_cast<Node *>(&node)})) {
        if (inside->type != ZV_NUMERIC && inside->type != ZV_STRING && inside->type != ZV_ARRAY) {
            return false;
        }
    }
    return true;
}

// The model's own copy of a tree, matched to the library's copy `real`.
std::unique_ptr<Node> modelCopy(const Node &node, ZV_value *real) {
    auto copy = std::make_unique<Node>();
    copy->real = real;
    copy->type = node.type;
    copy->text = node.text;
    copy->label = node.label;
    // Data is read as an item list for arrays alone. Items missing from the copy are noticed in
    // the loop; surplus ones are left to the checkLinks call in copyStep.
    const auto *item = node.type == ZV_ARRAY ? static_cast<const ZV_item *>(real->data) : nullptr;
    for (const auto &entry : node.items) {
        check(item != nullptr, "copy ends early");
        copy->items.push_back(
            ModelItem{entry.first, modelCopy(*entry.second, item->value), entry.instance});
        item = item->next;
    }
    return copy;
}

// The getters on a number the model knows the value of.
void checkGetters(const Node &node, const std::int64_t *whole, const double *real) {
    // Creation was refused, so there is nothing to read. Whether the refusal was justified is for
    // addRoot or the caller to decide.
    if (node.real == nullptr) {
        return;
    }
    std::int64_t gotWhole = 0;
    double gotReal = 0;
    if (whole != nullptr) {
        check(ZV_getInt64(node.real, &gotWhole) == 0 && gotWhole == *whole, "ZV_getInt64");
    }
    if (real != nullptr) {
        const int status = ZV_getDouble(node.real, &gotReal);
        // Any NaN will do for a NaN. Other values are compared by their bits, which tells -0.0
        // from 0.0 where == would not.
        check(status == 0 && (std::isnan(*real) ? std::isnan(gotReal)
                                                : std::bit_cast<std::uint64_t>(gotReal) ==
                                                      std::bit_cast<std::uint64_t>(*real)),
              "ZV_getDouble");
    }
}

// A number given as text, judged by the model's own reading of the grammar.
void createNumberText(State &state, FuzzedDataProvider &in) {
    // Compiled once, as building it for each call would be costly. The whole text has to match:
    // "-0.5", "1e+5" and "-inf" do, while "+1", ".5", "1." and the empty text do not.
    static const std::regex kGrammar("-?[0-9]+(\\.[0-9]+)?([eE][+-]?[0-9]+)?|-?nan|-?inf");
    std::string text = upToZero(in.ConsumeRandomLengthString(24));
    if (in.ConsumeBool() && !text.empty()) {
        // Random bytes seldom form a number, so half the time a text on the border is built: -5
        // followed by e and the first byte, valid as "-5e7" and not valid as "-5ex".
        text = std::to_string(in.ConsumeIntegral<std::int64_t>()) + "e" + text.substr(0, 1);
    }
    const bool valid = std::regex_match(text, kGrammar);
    errno = 0;
    ZV_value *real = ZV_createNumber_text(text.c_str(), 0);
    if (!valid) {
        check(real == nullptr && errno == EINVAL, "a text that is no number accepted");
        return;
    }
    if (real == nullptr) {
        check(errno == ENOMEM && hookLog().failed != 0, "number text refused");
        return;
    }
    double d = 0;
    const int status = ZV_getDouble(real, &d);
    // A text can be correct by the grammar and still lie outside a double's range, such as 1e999,
    // so ERANGE is as good an answer as 0.
    check(status == 0 || status == ERANGE, "ZV_getDouble of a number text");
    addRoot(state, number(real, text));
}

void copyStep(State &state, FuzzedDataProvider &in) {
    if (state.roots.empty()) {
        return;
    }
    const Node &original =
        *state.roots[in.ConsumeIntegralInRange<std::size_t>(0, state.roots.size() - 1)];
    errno = 0;
    ZV_value *real = ZV_copy(original.real);
    if (!copyable(original)) {
        // Two refusals are possible: EINVAL for the object or unknown tag, or an allocation
        // refused before the copy got that far.
        check(real == nullptr && (errno == EINVAL || hookLog().failed != 0),
              "a tree with an object copied");
        return;
    }
    if (real == nullptr) {
        check(errno == ENOMEM && hookLog().failed != 0, "copy failed without a refusal");
        return;
    }
    // modelCopy takes over the addresses found in the copy, and checkLinks then verifies keys,
    // instances, tags and the end of each list. The copy becomes a root of its own, so later steps
    // that change or destroy the original would expose anything the two share.
    std::unique_ptr<Node> copy = modelCopy(original, real);
    checkLinks(*copy);
    errno = 0;
    const int equal = ZV_equals(real, original.real);
    // A deep tree's walk may have its stack refused: 0 with ENOMEM.
    check(equal == 1 || (errno == ENOMEM && hookLog().failed != 0), "a copy equals its original");
    state.roots.push_back(std::move(copy));
}

void equalsStep(State &state, FuzzedDataProvider &in) {
    std::vector<Node *> all = nodes(state);
    if (all.empty()) {
        return;
    }
    // Both are drawn from the nodes of all trees, so they may be the same node or one may lie
    // inside the other.
    const Node *a = all[in.ConsumeIntegralInRange<std::size_t>(0, all.size() - 1)];
    const Node *b = all[in.ConsumeIntegralInRange<std::size_t>(0, all.size() - 1)];
    errno = 0;
    const int result = ZV_equals(a->real, b->real);
    // Zero also means "not equal", so errno, cleared before the call, tells an answer from a
    // comparison that ran out of memory.
    if (result == 0 && errno == ENOMEM) {
        check(hookLog().failed != 0, "ZV_equals out of memory without a refusal");
        return;
    }
    check(result == (modelEqual(*a, *b) ? 1 : 0), "ZV_equals against the model");
}

// Sets a new number under a key of some node: replaces the first match of
// an array, appends otherwise; a non-array refuses and leaves the value.
void setItemStep(State &state, FuzzedDataProvider &in) {
    std::vector<Node *> all = nodes(state);
    if (all.empty()) {
        return;
    }
    Node *target = all[in.ConsumeIntegralInRange<std::size_t>(0, all.size() - 1)];
    const std::string key = chooseKey(target, in);
    const auto n = in.ConsumeIntegral<std::int64_t>();
    std::unique_ptr<Node> value = number(ZV_createNumber_int64(n), std::to_string(n));
    if (value->real == nullptr) {
        check(hookLog().failed != 0, "constructor failed without a refused allocation");
        return;
    }
    checkGetters(*value, &n, nullptr);
    const int status = ZV_setItem(target->real, key.c_str(), value->real);
    // A value that is no array has to give EINVAL even when an allocation is due to be refused. In
    // both cases the number was not taken over and must be destroyed here.
    if (target->type != ZV_ARRAY || status == ENOMEM) {
        check(status == (target->type != ZV_ARRAY ? EINVAL : ENOMEM) &&
                  (status == EINVAL || hookLog().failed != 0),
              "ZV_setItem refusal");
        ZVDestroy(value->real);  // still the caller's
        return;
    }
    check(status == 0, "ZV_setItem status");
    state.touched.push_back(target);
    for (auto &item : target->items) {
        if (item.first == key) {
            // Replaces the value of the first match only; later items with the same key stay. The
            // item keeps its instance number, which checkLinks will compare. The old model node
            // goes, as its library value went in the call.
            item.second = std::move(value);
            return;
        }
    }
    target->items.push_back(ModelItem{key, std::move(value), 0});
}

void step(State &state, FuzzedDataProvider &in) {
    // Requires at least one root: with none, size() - 1 would wrap around. Each caller tests for
    // that first.
    auto pickRoot = [&]() -> std::size_t {
        return in.ConsumeIntegralInRange<std::size_t>(0, state.roots.size() - 1);
    };
    // Weighted: tree-shaping calls come more often than the rest.
    static constexpr Op kSchedule[] = {
        kInt,       kFloat,   kDouble,          kString,     kString,     kObject,
        kArray,     kArray,   kArray,           kAppend,     kAppend,     kAppend,
        kAppend,    kAppend,  kAppendPair,      kAppendPair, kGet,        kGet,
        kGet,       kDelete,  kDelete,          kDelete,     kDelete,     kSerialise,
        kSerialise, kDestroy, kDestroyLoneItem, kInit,       kRefuseNext, kInt,
        kString,    kAppend,  kChain,           kStray,      kNoticeHook, kRefuseNext,
        kReadArray, kInt64,   kDoubleExact,     kNumberText, kCopy,       kEquals,
        kEquals,    kSetItem, kSetItem};
    // One draw over the schedule's 45 entries, so an operation's share is the number of times it
    // is listed: kAppend has 6 of them.
    switch (kSchedule[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kSchedule) - 1)]) {
        case kInt: {
            const auto n = in.ConsumeIntegral<int32_t>();
            char text[16];
            (void)std::snprintf(text, sizeof text, "%d", n);
            addRoot(state, number(ZV_createNumber_int(n), text));
            break;
        }
        case kFloat: {
            // Drawn as bits, not from a range, so that infinities, NaNs, subnormal numbers and
            // negative zero turn up too.
            const auto bits = in.ConsumeIntegral<uint32_t>();
            float f = 0;
            std::memcpy(&f, &bits, sizeof f);
            addRoot(state, number(ZV_createNumber_fp(f), printedFixed(static_cast<double>(f))));
            break;
        }
        case kDouble: {
            const auto bits = in.ConsumeIntegral<uint64_t>();
            double d = 0;
            std::memcpy(&d, &bits, sizeof d);
            addRoot(state, number(ZV_createNumber_dbl(d), printedFixed(d)));
            break;
        }
        case kInt64: {
            const auto n = in.ConsumeIntegral<std::int64_t>();
            std::unique_ptr<Node> node = number(ZV_createNumber_int64(n), std::to_string(n));
            checkGetters(*node, &n, nullptr);
            addRoot(state, std::move(node));
            break;
        }
        case kDoubleExact: {
            const auto bits = in.ConsumeIntegral<uint64_t>();
            double d = 0;
            std::memcpy(&d, &bits, sizeof d);
            // to_chars gives the shortest text that reads back to the same double, which is why
            // checkGetters can demand identical bits. One byte is kept back for the terminator,
            // which to_chars does not write.
            char text[64];
            *std::to_chars(text, text + sizeof text - 1, d).ptr = '\0';
            std::unique_ptr<Node> node = number(ZV_createNumber_dblExact(d), text);
            checkGetters(*node, nullptr, &d);
            addRoot(state, std::move(node));
            break;
        }
        case kNumberText:
            createNumberText(state, in);
            break;
        case kCopy:
            copyStep(state, in);
            break;
        case kEquals:
            equalsStep(state, in);
            break;
        case kSetItem:
            setItemStep(state, in);
            break;
        case kString:
            createString(state, in);
            break;
        case kObject:
            createObject(state, in);
            break;
        case kArray: {
            auto node = std::make_unique<Node>();
            node->real = ZV_createArray();
            node->type = ZV_ARRAY;
            addRoot(state, std::move(node));
            break;
        }
        case kAppend:
            appendStep(state, in, false);
            break;
        case kAppendPair:
            appendStep(state, in, true);
            break;
        case kGet:
            lookUp(state, in, false);
            break;
        case kDelete:
            lookUp(state, in, true);
            break;
        case kSerialise:
            if (!state.roots.empty()) {
                // Without a batch libxml2 parses the text right away; this tree may be changed or
                // gone by the time the input ends.
                checkXml(*state.roots[pickRoot()], in);
            }
            break;
        case kDestroy:
            if (!state.roots.empty()) {
                const std::size_t i = pickRoot();
                // The library goes first: for a stray record the value is owned by the node, and
                // erasing the root before the call would leave a dangling pointer.
                check(ZVDestroy(state.roots[i]->real) == 0, "destroy status");
                state.roots.erase(state.roots.begin() + static_cast<long>(i));
            }
            break;
        case kDestroyLoneItem:
            if (!state.roots.empty()) {
                const std::size_t i = pickRoot();
                // The item takes over the root's value, so destroying the item releases both and
                // the root is then only removed from the model.
                ZV_item *item = ZV_arrayItem("lone", 0, state.roots[i]->real);
                if (item == nullptr) {
                    check(hookLog().failed != 0, "item failed without a refused allocation");
                    break;  // the value stays a root
                }
                ZV_destroyItem(item);
                state.roots.erase(state.roots.begin() + static_cast<long>(i));
            }
            break;
        case kInit: {
            constexpr std::size_t kCount = sizeof kNames / sizeof kNames[0];
            // The range includes kCount, one past the last name, which stands for null: six names
            // make seven choices.
            const auto e = in.ConsumeIntegralInRange<std::size_t>(0, kCount);
            const auto l = in.ConsumeIntegralInRange<std::size_t>(0, kCount);
            const char *encoding = e < kCount ? kNames[e] : nullptr;
            const char *lang = l < kCount ? kNames[l] : nullptr;
            // Passes the same counting hooks again, so blocks made before this call are still
            // released by the function that matches them. By the model, a null name leaves the
            // current default in place.
            initZV(zvtest::countingMalloc, zvtest::countingRealloc, zvtest::countingFree, encoding,
                   lang);
            state.encoding = encoding != nullptr ? encoding : state.encoding;
            state.lang = lang != nullptr ? lang : state.lang;
            break;
        }
        case kRefuseNext:
            // The next step has one of its allocations refused: mostly among
            // its first few, sometimes far into it.
            hookLog().failAt = hookLog().allocations +
                               (in.ConsumeBool() ? in.ConsumeIntegralInRange<long>(1, 6)
                                                 : in.ConsumeIntegralInRange<long>(1, 700));
            // Returns without the reset below the switch, which would disarm the refusal before
            // the next step could meet it.
            return;
        case kChain:
            createChain(state, in);
            break;
        case kStray:
            createStray(state, in);
            break;
        case kReadArray:
            readArray(state, in);
            break;
        case kNoticeHook: {
            const int choice = in.ConsumeIntegralInRange(0, 3);
            // Choices 0 and 1 collect, 2 prints to standard output and 3 installs no hook. The
            // flag has to change along with the hook, or createString would look for lines that
            // nobody collected.
            state.collectingNotices = choice <= 1;
            currentNoticeHook() = choice <= 1   ? collectNotice
                                  : choice == 2 ? ZV_printNotice
                                                : nullptr;
            ZV_setNoticeHook(currentNoticeHook(), nullptr);
            break;
        }
        default:
            break;
    }
    // A refusal is meant for one step. Left armed, it could strike a later step; and a failed
    // count left standing would excuse a later failure that had no refusal behind it.
    hookLog().failAt = 0;
    hookLog().failed = 0;
}

// After a step, the links of what it made or changed: new roots (those not
// in the sorted rootsBefore) and the nodes it touched, each with everything
// below; every tree now and then.
void checkStep(State &state, const std::vector<const Node *> &rootsBefore, int steps) {
    // Steps 31, 63 and so on check every tree, which catches damage to trees a step was not
    // supposed to touch. Checking everything each time would make long programs slow.
    if (steps % 32 == 31) {
        for (const auto &root : state.roots) {
            checkLinks(*root);
        }
    } else {
        for (const auto &root : state.roots) {
            // Relies on rootsBefore being sorted by address, as the binary search needs.
            if (!std::binary_search(rootsBefore.begin(), rootsBefore.end(), root.get())) {
                checkLinks(*root);
            }
        }
        for (const Node *node : state.touched) {
            checkLinks(*node);
        }
    }
    // These are bare pointers, and the next step may destroy the nodes, so they must not be kept
    // beyond this check.
    state.touched.clear();
}

}  // namespace

// Allocation stacks one frame deep: ASan still reports every fault with
// its stack, and blocks cost far less to track (ASAN_OPTIONS overrides it).
extern "C" const char *__asan_default_options() {  // NOLINT(bugprone-reserved-identifier)
    return "malloc_context_size=1";
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {  // creation notices
        return 1;
    }
    // Global set-up for libxml2, done once and before the context is made. Without a context no
    // text could be parsed, so its failure is reported.
    xmlInitParser();
    libxml2() = xmlNewParserCtxt();
    return libxml2() != nullptr ? 0 : 1;
}

// Runs one input from a fresh state: steps with a check after each, then the XML checks of what is
// left, then the release of the trees and the final accounting. finishInput has to come after the
// last ZVDestroy, or living trees would count as blocks not released.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zvfuzz::startInput("utf-8", "en_EN");
    currentNoticeHook() = collectNotice;
    ZV_setNoticeHook(collectNotice, nullptr);
    FuzzedDataProvider in(data, size);
    State state;
    std::vector<const Node *> rootsBefore;
    // The cap bounds the time one input can take, as trees grow with each step and many steps walk
    // all nodes.
    for (int steps = 0; in.remaining_bytes() > 0 && steps < 400; ++steps) {
        rootsBefore.clear();
        for (const auto &root : state.roots) {
            rootsBefore.push_back(root.get());
        }
        std::sort(rootsBefore.begin(), rootsBefore.end());
        step(state, in);
        checkStep(state, rootsBefore, steps);
    }
    // If the last step was kRefuseNext, its refusal is still armed; the closing checks are to run
    // without one.
    hookLog().failAt = 0;
    Batch batch;
    for (const auto &root : state.roots) {
        // Gathers the texts so that libxml2 parses one document instead of one per tree. Once the
        // input is used up, the provider returns false and the low end of ranges, so these streams
        // are then not made to fail.
        checkXml(*root, in, &batch);
    }
    checkParsedBatch(batch);
    for (const auto &root : state.roots) {
        // Releases the library's side only. The model, with the records of stray nodes, lives
        // until state goes out of scope, so those records still exist during this call.
        ZVDestroy(root->real);
    }
    zvfuzz::finishInput();
    notices() = {};
    return 0;
}
