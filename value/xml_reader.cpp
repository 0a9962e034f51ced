// The reader: the text form's vocabulary over the token layer. Which tokens
// make which value, the instance attribute, and the tree, built without
// recursion (a stack of open arrays and items); or, for the event reader,
// the same reading with each value handed to the caller instead of made.
// The syntax, positions and the window are the token layer's (xml_tokens.h).
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "growing_text.h"
#include "hook_stack.h"
#include "input_window.h"
#include "message_text.h"
#include "number_text.h"
#include "value_making.h"
#include "xml_tokens.h"
#include "xml_vocabulary.h"
#include "zelqavalue.h"

namespace zv {
namespace {

using namespace xml;

// One open array collecting items, or an item waiting for (or holding) its
// value.
struct Frame {
    Element kind;
    std::int32_t instance;
    // cppcheck-suppress unusedStructMember ; used by the Reader template
    ZV_value *value;  // the array; or the item's value once read
    // cppcheck-suppress unusedStructMember ; used by the Reader template
    char *key;  // items: the decoded key, owned until the item is made
    // cppcheck-suppress unusedStructMember ; used by the Reader template
    std::size_t keyLength;  // of key, without its zero byte
};

using Frames = HookStack<Frame, 32, 4>;

// The numeric or string element being read, between its start and end
// tags; the token layer keeps its text from the start tag on.
struct Leaf {
    Element kind = Element::unknown;  // unknown: none is open
    std::size_t textOffset = 0;       // where its text begins, for messages
    // cppcheck-suppress unusedStructMember ; used by the Reader template
    Tokenizer::Kept text;
    bool textRead = false;
    // cppcheck-suppress unusedStructMember ; used by the Reader template
    StringStart string;  // a string's record and label
    // cppcheck-suppress unusedStructMember ; used by the Reader template
    ZV_event event{};  // events: where its start tag is
};

// Where the event reader's events go, and what it keeps between them: the
// label of the string being read (its start tag may leave the window
// before its text is read) and where the last event was.
class EventSink {
public:
    EventSink(ZV_eventHook hook, void *context) : hook_(hook), context_(context) {}
    EventSink(const EventSink &) = delete;
    EventSink &operator=(const EventSink &) = delete;
    // The hook's return.
    int send(const ZV_event &event) { return hook_(context_, &event); }

    bool keepLabel(const char *bytes, std::size_t length) {
        label_.cut(0);
        return label_.add(bytes, length);
    }
    [[nodiscard]] const char *label() const { return label_.text(); }
    [[nodiscard]] std::size_t labelLength() const { return label_.size(); }

    // The keys of the open items, end to end: a message may name one.
    bool pushKey(const char *bytes, std::size_t length) { return keys_.add(bytes, length); }
    void popKey(std::size_t length) { keys_.cut(keys_.size() - length); }
    [[nodiscard]] const char *topKey(std::size_t length) const {
        return keys_.text() + keys_.size() - length;
    }

private:
    ZV_eventHook hook_;
    void *context_;
    GrowingText label_;
    GrowingText keys_;
};

// What the event reader places where the tree reader places a value: a
// mark that the item (or the input) holds its value.
ZV_value heldMark{};
ZV_value *const kHeld = &heldMark;

bool named(const Attribute &attribute, std::string_view name) {
    return std::string_view(attribute.name, attribute.nameLength) == name;
}

// The read options the vocabulary enforces; the largest values when unlimited.
struct Limits {
    std::uint32_t depth = UINT32_MAX;
    std::size_t text = SIZE_MAX;
    ZV_positionHook positions = nullptr;  // tree readers: told where values begin
    void *positionContext = nullptr;
};

// What a reader makes: a tree; a tree, telling where each value and item
// began; or events, handing values over instead of making them.
enum class Build : std::uint8_t { tree, treeAndPositions, events };

template <Build kBuild>
class Reader {
    static constexpr bool kEvents = kBuild == Build::events;

public:
    Reader(InputWindow &input, ZV_parseError *error, Limits limits, EventSink *events = nullptr)
        : tokens_(input, error), limits_(limits), events_(events) {}
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    ~Reader() { releasePartialTree(); }

    // The tree, or NULL with errno and the error set.
    ZV_value *read() {
        Token token;
        for (;;) {
            if (leaf_.kind == Element::unknown && !frames_.empty()) {
                const Lane lane = asWritten();
                if (lane == Lane::read) {
                    continue;
                }
                if (lane == Lane::failed) {
                    break;
                }
            }
            // Once a leaf's text is read, a tag follows: no text to look for.
            const Content content =
                leaf_.kind == Element::unknown || leaf_.textRead ? Content::blanks : Content::kept;
            if (!tokens_.next(token, content)) {
                break;
            }
            bool ok = false;
            switch (token.kind) {
                case TokenKind::startTag:
                    ok = startTag(token);
                    break;
                case TokenKind::endTag:
                    ok = endTag(token);
                    break;
                case TokenKind::text:
                    ok = characterData(token);
                    break;
                case TokenKind::end:
                    if (!atEnd(token)) {
                        break;
                    }
                    ZV_value *root = root_;
                    root_ = nullptr;
                    return root;
            }
            if (!ok) {
                break;
            }
        }
        errno = tokens_.status();
        return nullptr;
    }

private:
    bool fail(const char *at, const char *message) { return tokens_.fail(at, "%s", message); }

    // ---- the writer's own form, read straight off the bytes ----

    enum class Lane : std::uint8_t { read, declined, failed };

    // In an item that holds its value: "</item>". In an array: an item
    // spelt exactly as the writer spells it
    // (xml_vocabulary.h), "<item key='K' instance='0'>" with nothing in K to
    // decode, holding a number or string spelt so with nothing to decode and
    // then "</item>", or "<array>" or "<array/></item>"; or "</array>" closing
    // the array, and "</item>" after it. Anything else, or bytes the window
    // does not hold whole, is declined with nothing used: the tokens read it
    // (and report any fault).
    // Called once, in the loop of read(): inlined there, where it is the hot path.
    [[gnu::always_inline]] Lane asWritten() {
        const char *p = tokens_.ahead();
        const char *const end = tokens_.windowEnd();
        if (frames_.top().kind == Element::item) {
            if (frames_.top().value == nullptr || !spelt(p, end, kItemClose)) {
                return Lane::declined;
            }
            if (!closeItem(p)) {
                return Lane::failed;
            }
            tokens_.skip(p + sizeof kItemClose - 1);
            return Lane::read;
        }
        if (spelt(p, end, kArrayClose)) {
            if (!closeArray(p)) {
                return Lane::failed;
            }
            p += sizeof kArrayClose - 1;
            // Below an array is the item holding it, if any.
            if (!frames_.empty() && spelt(p, end, kItemClose)) {
                if (!closeItem(p)) {
                    return Lane::failed;
                }
                p += sizeof kItemClose - 1;
            }
            tokens_.skip(p);
            return Lane::read;
        }
        if (!spelt(p, end, kItemOpen)) {
            return Lane::declined;
        }
        const char *const itemAt = p;
        const char *key = p + sizeof kItemOpen - 1;
        const char *keyEnd = findStop<kSingleQuotedStops>(key, end);
        p = keyEnd;
        const auto keyLength = static_cast<std::size_t>(keyEnd - key);
        // A key over the limit is declined too: the tokens report it.
        if (!spelt(p, end, kItemInstanceZero.bytes) ||
            !spelt(p + sizeof kItemInstanceZero.bytes - 1, end, kItemTagEnd) ||
            keyLength > limits_.text) {
            return Lane::declined;
        }
        p += sizeof kItemInstanceZero.bytes - 1 + sizeof kItemTagEnd - 1;
        ZV_value *value = nullptr;
        const char *const valueAt = p;
        if (spelt(p, end, kNumericOpen)) {
            const char *text = p + sizeof kNumericOpen - 1;
            const char *textEnd = findStop<kContentStops>(text, end);
            const auto length = static_cast<std::size_t>(textEnd - text);
            if (!spelt(textEnd, end, kNumericClose) ||
                !spelt(textEnd + sizeof kNumericClose - 1, end, kItemClose) ||
                !isNumberText(text, length) || length > limits_.text) {
                return Lane::declined;
            }
            p = textEnd + sizeof kNumericClose - 1 + sizeof kItemClose - 1;
            if constexpr (kEvents) {
                ZV_event number{};
                number.kind = ZV_EVENT_NUMBER;
                number.text = text;
                number.textLength = length;
                return laneItem(itemAt, key, keyLength, number, valueAt, p);
            }
            value = makeNumericFitted(text, length);
        } else if (spelt(p, end, kStringOpen)) {
            const char *label = p + sizeof kStringOpen - 1;
            const char *labelEnd = findStop<kDoubleQuotedStops>(label, end);
            if (!spelt(labelEnd, end, kLabelEnd)) {
                return Lane::declined;
            }
            const char *text = labelEnd + sizeof kLabelEnd - 1;
            const char *textEnd = findStop<kContentStops>(text, end);
            const auto length = static_cast<std::size_t>(textEnd - text);
            if (!spelt(textEnd, end, kStringClose) ||
                !spelt(textEnd + sizeof kStringClose - 1, end, kItemClose) || length > INT32_MAX ||
                length > limits_.text ||
                static_cast<std::size_t>(labelEnd - label) > limits_.text) {
                return Lane::declined;
            }
            p = textEnd + sizeof kStringClose - 1 + sizeof kItemClose - 1;
            if constexpr (kEvents) {
                ZV_event leaf{};
                leaf.kind = ZV_EVENT_STRING;
                leaf.label = label;
                leaf.labelLength = static_cast<std::size_t>(labelEnd - label);
                leaf.text = text;
                leaf.textLength = length;
                return laneItem(itemAt, key, keyLength, leaf, valueAt, p);
            }
            value =
                makeStringFitted(label, static_cast<std::size_t>(labelEnd - label), text, length);
        } else if (spelt(p, end, kArrayOpen) && deeperAllowed(frames_.size() + 1)) {
            p += sizeof kArrayOpen - 1;
            if constexpr (kEvents) {
                if (!emitItem(key, keyLength, 0, itemAt)) {
                    return Lane::failed;
                }
                if (!events_->pushKey(key, keyLength) ||
                    !frames_.push(Frame{Element::item, 0, kHeld, nullptr, keyLength}) ||
                    !frames_.push(Frame{Element::array, 0, kHeld, nullptr, 0})) {
                    return tokens_.outOfMemory(), Lane::failed;
                }
                if (!emitPlain(ZV_EVENT_ARRAY_START, valueAt)) {
                    return Lane::failed;
                }
                tokens_.skip(p);
                return Lane::read;
            }
            char *copy = makeItemKey(key, keyLength);
            if (copy == nullptr) {
                return tokens_.outOfMemory(), Lane::failed;
            }
            if (!frames_.push(Frame{Element::item, 0, nullptr, copy, keyLength})) {
                releaseItemKey(copy);
                return tokens_.outOfMemory(), Lane::failed;
            }
            ZV_position itemWhere{};
            if (positions()) {
                itemWhere = locate(itemAt);
                if (!places_.push(itemWhere)) {
                    return tokens_.outOfMemory(), Lane::failed;
                }
            }
            ZV_value *array = makeArray();
            if (array == nullptr) {
                return tokens_.outOfMemory(), Lane::failed;
            }
            place(array);
            if (!frames_.push(Frame{Element::array, 0, array, nullptr, 0})) {
                return tokens_.outOfMemory(), Lane::failed;
            }
            if (positions() && !report(array, nullptr, laneValueAt(itemWhere, itemAt, valueAt))) {
                return Lane::failed;
            }
            tokens_.skip(p);
            return Lane::read;
        } else if (spelt(p, end, kArrayEmpty) &&
                   spelt(p + sizeof kArrayEmpty - 1, end, kItemClose) &&
                   deeperAllowed(frames_.size() + 1)) {
            p += sizeof kArrayEmpty - 1 + sizeof kItemClose - 1;
            if constexpr (kEvents) {
                ZV_event array{};
                array.kind = ZV_EVENT_ARRAY_START;
                return laneItem(itemAt, key, keyLength, array, valueAt, p);
            }
            value = makeArray();
        } else {
            return Lane::declined;
        }
        ZV_item *made = value != nullptr ? makeItem(key, keyLength, 0, value) : nullptr;
        if (made == nullptr) {
            ZVDestroy(value);
            return tokens_.outOfMemory(), Lane::failed;
        }
        (void)ZV_addItem(frames_.top().value, made);  // an array: it cannot refuse
        if (positions()) {
            const ZV_position itemWhere = locate(itemAt);
            if (!report(value, nullptr, laneValueAt(itemWhere, itemAt, valueAt)) ||
                !report(value, made, itemWhere)) {
                return Lane::failed;
            }
        }
        tokens_.skip(p);
        return Lane::read;
    }

    // ---- events ----

    // An item the lane read whole: its event, its value's (and the empty
    // array's end), its end; then the bytes up to after are read.
    Lane laneItem(const char *itemAt, const char *key, std::size_t keyLength, ZV_event &value,
                  const char *valueAt, const char *after) {
        const char *closeAt = after - (sizeof kItemClose - 1);
        if (!emitItem(key, keyLength, 0, itemAt) || !emit(value, valueAt) ||
            (value.kind == ZV_EVENT_ARRAY_START && !emitPlain(ZV_EVENT_ARRAY_END, valueAt)) ||
            !emitPlain(ZV_EVENT_ITEM_END, closeAt)) {
            return Lane::failed;
        }
        tokens_.skip(after);
        return Lane::read;
    }

    // ---- positions (tree readers, when asked) ----

    static constexpr bool positions() { return kBuild == Build::treeAndPositions; }

    [[gnu::always_inline]] ZV_position locate(const char *at) {
        ZV_position where{};
        tokens_.locate(cursor_, at, &where.offset, &where.line, &where.column);
        return where;
    }
    // Where the value of an item the lane read begins: the writer's item tag
    // holds no LF, so on its line, as many bytes on (where bytes are the
    // input's; else counted).
    [[gnu::always_inline]] ZV_position laneValueAt(const ZV_position &itemWhere, const char *itemAt,
                                                   const char *valueAt) {
        if (!tokens_.bytesAreInput()) {
            return locate(valueAt);
        }
        // cppcheck-suppress unreadVariable ; read in the return below
        const auto tag = static_cast<std::uint32_t>(valueAt - itemAt);
        return ZV_position{itemWhere.offset + tag, itemWhere.line, itemWhere.column + tag};
    }
    // Tells the position hook; false when it stops reading.
    [[gnu::always_inline]] bool report(const ZV_value *value, const ZV_item *item,
                                       const ZV_position &where) {
        const int status = limits_.positions(limits_.positionContext, value, item, &where);
        if (status != 0) {
            tokens_.setStatus(status);
            return false;
        }
        return true;
    }

    // Hands event (found at `at`) over; false when the hook stops reading.
    bool emit(ZV_event &event, const char *at) {
        tokens_.locate(cursor_, at, &event.offset, &event.line, &event.column);
        return send(event);
    }
    bool send(const ZV_event &event) {
        const int status = events_->send(event);
        if (status != 0) {
            tokens_.setStatus(status);
            return false;
        }
        return true;
    }
    bool emitPlain(std::uint32_t kind, const char *at) {
        ZV_event event{};
        event.kind = kind;
        return emit(event, at);
    }
    bool emitItem(const char *key, std::size_t keyLength, std::int32_t instance, const char *at) {
        ZV_event event{};
        event.kind = ZV_EVENT_ITEM;
        event.instance = instance;
        event.key = key;
        event.keyLength = keyLength;
        return emit(event, at);
    }
    // The key of an open item.
    const char *keyOf(const Frame &frame) const {
        if constexpr (kEvents) {
            return events_->topKey(frame.keyLength);  // only ever asked of the top item
        }
        return frame.key;
    }

    // Whether an array may open above this many frames (arrays and the
    // items holding them, in turn).
    [[nodiscard]] bool deeperAllowed(std::size_t framesBelow) const {
        return framesBelow / 2 < limits_.depth;
    }

    // A limit crossed at `at`: reported, and reading stops with E2BIG.
    bool overLimit(const char *at, const char *what, std::size_t limit) {
        (void)tokens_.fail(at, "%s longer than the limit of %zu bytes", what, limit);
        tokens_.setStatus(E2BIG);
        return false;
    }

    // Whether the window holds spelling (without its zero byte) at p:
    // compared a word at a time (the last word overlapping), so that the
    // comparison is a few loads whatever the compiler makes of memcmp.
    template <std::size_t N>
    static bool spelt(const char *p, const char *end, const char (&spelling)[N]) {
        constexpr std::size_t n = N - 1;
        if (static_cast<std::size_t>(end - p) < n) {
            return false;
        }
        if constexpr (n >= 8) {
            std::uint64_t differ = 0;
            for (std::size_t i = 0; i + 8 <= n; i += 8) {
                differ |= word<std::uint64_t>(p + i) ^ word<std::uint64_t>(spelling + i);
            }
            if constexpr (n % 8 != 0) {
                differ |= word<std::uint64_t>(p + n - 8) ^ word<std::uint64_t>(spelling + n - 8);
            }
            return differ == 0;
        } else if constexpr (n >= 4) {
            return ((word<std::uint32_t>(p) ^ word<std::uint32_t>(spelling)) |
                    (word<std::uint32_t>(p + n - 4) ^ word<std::uint32_t>(spelling + n - 4))) == 0;
        } else {
            return std::memcmp(p, spelling, n) == 0;
        }
    }
    template <typename Word>
    static Word word(const char *p) {
        Word w;
        std::memcpy(&w, p, sizeof w);
        return w;
    }

    // ---- tokens ----

    bool characterData(const Token &token) {
        if (leaf_.kind != Element::unknown) {
            leaf_.text = tokens_.keep(token.text, token.textLength);
            leaf_.textRead = true;
            return true;
        }
        if (frames_.empty()) {
            return fail(token.at, root_ == nullptr ? "text before the root value"
                                                   : "text after the root value");
        }
        return fail(token.at,
                    token.cdata ? "CDATA section between elements" : "text between elements");
    }

    [[gnu::always_inline]] bool startTag(const Token &token) {  // once, in read()
        if (leaf_.kind != Element::unknown) {
            return onColdPath([&] {
                return tokens_.fail(token.at, "element <%s> inside <%s>",
                                    quoted(token.name, token.nameLength).text,
                                    elementName(leaf_.kind));
            });
        }
        if (frames_.empty() && root_ != nullptr) {
            return fail(token.at, "content after the root value");
        }
        const Element element = elementNamed(token.name, token.nameLength);
        if (!allowed(element, token)) {
            return false;
        }
        switch (element) {
            case Element::numeric:
                return numeric(token);
            case Element::string:
                return string(token);
            case Element::array:
                return openArray(token);
            default:
                return item(token);
        }
    }

    // Which elements may start here.
    bool allowed(Element element, const Token &token) {
        if (element == Element::unknown) {
            return onColdPath([&] {
                return tokens_.fail(token.at, "unknown element <%s>",
                                    quoted(token.name, token.nameLength).text);
            });
        }
        if (frames_.empty()) {
            return element != Element::item ||
                   fail(token.at, "expected <numeric>, <string> or <array>, found <item>");
        }
        const Frame &top = frames_.top();
        if (top.kind == Element::array) {
            return element == Element::item ||
                   tokens_.fail(token.at, "expected <item> or </array>, found <%s>",
                                elementName(element));
        }
        if (element == Element::item) {
            return fail(token.at, top.value != nullptr
                                      ? "expected </item>, found <item>"
                                      : "expected a value in <item>, found <item>");
        }
        return top.value == nullptr || fail(token.at, "second value in one <item>");
    }

    // The attributes of the start tag just read, each one of the names
    // given and each at most once; found[i] the one named names[i].
    template <std::size_t N>
    bool attributes(Element element, const std::string_view (&names)[N],
                    const Attribute *(&found)[N]) {
        const Attribute *attribute = tokens_.attributes();
        for (std::size_t a = 0; a < tokens_.attributeCount(); ++a, ++attribute) {
            std::size_t which = N;
            for (std::size_t i = 0; i < N; ++i) {
                which = named(*attribute, names[i]) ? i : which;
            }
            if (which == N) {
                return onColdPath([&] {
                    return tokens_.fail(attribute->name, "unknown attribute '%s' on <%s>",
                                        quoted(attribute->name, attribute->nameLength).text,
                                        elementName(element));
                });
            }
            if (found[which] != nullptr) {
                return onColdPath([&] {
                    return tokens_.fail(attribute->name, "duplicate attribute '%s' on <%s>",
                                        quoted(names[which].data(), names[which].size()).text,
                                        elementName(element));
                });
            }
            found[which] = attribute;
        }
        return true;
    }

    // An array or item whose start tag came closed with content that is not
    // the input's bytes as they are (references, CDATA, comments): the
    // content is read again as what lies between elements.
    bool reopened(const Token &token) {
        if (!token.closed || token.plain) {
            return false;
        }
        tokens_.skip(token.contentAt);
        return true;
    }

    // Whether the content of an array or item that came closed is blanks
    // (as between elements anywhere); else the fault is reported.
    bool onlyBlanks(const Token &token) {
        for (std::size_t i = 0; i < token.textLength; ++i) {
            if (!isSpace(token.text[i])) {
                return fail(token.text + i, "text between elements");
            }
        }
        return true;
    }

    bool noAttributes(Element element) {
        if (tokens_.attributeCount() == 0) {
            return true;
        }
        const Attribute &first = *tokens_.attributes();
        return onColdPath([&] {
            return tokens_.fail(first.name, "unknown attribute '%s' on <%s>",
                                quoted(first.name, first.nameLength).text, elementName(element));
        });
    }

    // A numeric or string element's start tag read: its text comes next,
    // or came with it.
    bool openLeaf(Element kind, const Token &token) {
        leaf_.kind = kind;
        if (kEvents || positions()) {
            leaf_.event = ZV_event{};
            tokens_.locate(cursor_, token.at, &leaf_.event.offset, &leaf_.event.line,
                           &leaf_.event.column);
        }
        if (token.closed) {
            return makeLeaf(token.contentAt, token.text, token.textLength);
        }
        leaf_.textOffset = tokens_.offsetOf(token.text);
        leaf_.text = Tokenizer::Kept{};
        leaf_.textRead = false;
        tokens_.pin(token.text);
        return !token.empty || closeLeaf();
    }

    bool numeric(const Token &token) {
        return noAttributes(Element::numeric) && openLeaf(Element::numeric, token);
    }

    bool string(const Token &token) {
        const std::string_view names[] = {kEncodingName};
        const Attribute *found[] = {nullptr};
        if (!attributes(Element::string, names, found)) {
            return false;
        }
        if (found[0] == nullptr) {
            return fail(token.at, "missing attribute 'encoding' on <string>");
        }
        if (found[0]->valueLength > limits_.text) {
            return overLimit(found[0]->valueAt, "label", limits_.text);
        }
        if constexpr (kEvents) {
            if (!events_->keepLabel(found[0]->value, found[0]->valueLength)) {
                return tokens_.outOfMemory();
            }
        } else if (!startString(&leaf_.string, found[0]->value, found[0]->valueLength, nullptr,
                                0)) {
            return tokens_.outOfMemory();
        }
        return openLeaf(Element::string, token);
    }

    bool openArray(const Token &token) {
        if (!noAttributes(Element::array)) {
            return false;
        }
        if (!deeperAllowed(frames_.size())) {
            (void)tokens_.fail(token.at, "nesting deeper than the limit of %u arrays",
                               static_cast<unsigned>(limits_.depth));
            tokens_.setStatus(E2BIG);
            return false;
        }
        ZV_value *value = kHeld;
        if constexpr (!kEvents) {
            value = makeArray();
            if (value == nullptr) {
                return tokens_.outOfMemory();
            }
        }
        place(value);
        const bool closed = token.closed && !reopened(token);
        if (closed && !onlyBlanks(token)) {
            return false;
        }
        if constexpr (kEvents) {
            if (!emitPlain(ZV_EVENT_ARRAY_START, token.at) ||
                ((token.empty || closed) &&
                 !emitPlain(ZV_EVENT_ARRAY_END, token.empty ? token.at : token.closeAt))) {
                return false;
            }
        }
        if (!kEvents && positions() && !report(value, nullptr, locate(token.at))) {
            return false;
        }
        return token.empty || closed || frames_.push(Frame{Element::array, 0, value, nullptr, 0}) ||
               tokens_.outOfMemory();
    }

    bool item(const Token &token) {
        const std::string_view names[] = {kKeyName, kInstanceName};
        const Attribute *found[] = {nullptr, nullptr};
        if (!attributes(Element::item, names, found)) {
            return false;
        }
        if (found[0] == nullptr) {
            return fail(token.at, "missing attribute 'key' on <item>");
        }
        std::int32_t instance = 0;
        if (found[1] != nullptr && !instanceNumber(*found[1], &instance)) {
            return false;
        }
        const Attribute &key = *found[0];
        if (key.valueLength > limits_.text) {
            return overLimit(key.valueAt, "key", limits_.text);
        }
        if (token.closed && !reopened(token)) {
            if (!onlyBlanks(token)) {
                return false;
            }
            return onColdPath([&] {
                return tokens_.fail(token.closeAt, "item '%s' holds no value",
                                    quoted(key.value, key.valueLength).text);
            });
        }
        if (token.empty) {
            return onColdPath([&] {
                return tokens_.fail(token.at,
                                    "item '%s' has no value (an object cannot be read back)",
                                    quoted(key.value, key.valueLength).text);
            });
        }
        if constexpr (kEvents) {
            if (!emitItem(key.value, key.valueLength, instance, token.at)) {
                return false;
            }
            if (!events_->pushKey(key.value, key.valueLength)) {
                return tokens_.outOfMemory();
            }
            if (!frames_.push(Frame{Element::item, instance, nullptr, nullptr, key.valueLength})) {
                events_->popKey(key.valueLength);
                return tokens_.outOfMemory();
            }
            return true;
        }
        // The key is copied now: its bytes may be let go before the end tag.
        char *copy = makeItemKey(key.value, key.valueLength);
        if (copy == nullptr) {
            return tokens_.outOfMemory();
        }
        if (!frames_.push(Frame{Element::item, instance, nullptr, copy, key.valueLength})) {
            releaseItemKey(copy);
            return tokens_.outOfMemory();
        }
        if (positions() && !places_.push(locate(token.at))) {
            return tokens_.outOfMemory();
        }
        return true;
    }

    // A signed decimal of any length (leading zeros included) whose value
    // fits 32 bits; faults are reported at the value.
    bool instanceNumber(const Attribute &attribute, std::int32_t *instance) {
        const char *text = attribute.value;
        const std::size_t length = attribute.valueLength;
        if (length == 1 && text[0] == '0') {  // as the writer writes it
            *instance = 0;
            return true;
        }
        const std::size_t sign = length > 0 && text[0] == '-' ? 1 : 0;
        const std::size_t digits = digitRun(text + sign, length - sign);
        if (digits == 0 || sign + digits != length) {
            return fail(attribute.valueAt, "instance is not a 32-bit decimal number");
        }
        constexpr std::int64_t kBeyond = std::int64_t{1} << 32;  // out of range either way
        std::int64_t value = 0;
        for (std::size_t i = sign; i < length; ++i) {
            value = value * 10 + (text[i] - '0');
            value = value > kBeyond ? kBeyond : value;
        }
        value = sign != 0 ? -value : value;
        if (value < INT32_MIN || value > INT32_MAX) {
            return fail(attribute.valueAt, "instance out of the 32-bit range");
        }
        *instance = static_cast<std::int32_t>(value);
        return true;
    }

    bool endTag(const Token &token) {
        const Element element = elementNamed(token.name, token.nameLength);
        if (leaf_.kind != Element::unknown) {
            return element == leaf_.kind ? closeLeaf() : mismatch(token, leaf_.kind);
        }
        if (frames_.empty()) {
            if (root_ != nullptr) {
                return fail(token.at, "content after the root value");
            }
            return onColdPath([&] {
                return tokens_.fail(token.at, "end tag </%s> without its start tag",
                                    quoted(token.name, token.nameLength).text);
            });
        }
        Frame &top = frames_.top();
        if (element != top.kind) {
            return mismatch(token, top.kind);
        }
        if (top.kind == Element::array) {
            return closeArray(token.at);
        }
        if (top.value == nullptr) {
            return onColdPath([&] {
                return tokens_.fail(token.at, "item '%s' holds no value",
                                    quoted(keyOf(top), top.keyLength).text);
            });
        }
        return closeItem(token.at);
    }

    // The array on top ends (its end tag at `at`); it was placed when it was opened.
    bool closeArray(const char *at) {
        frames_.pop();
        if constexpr (kEvents) {
            return emitPlain(ZV_EVENT_ARRAY_END, at);
        }
        (void)at;
        return true;
    }

    // The item on top, which holds its value, made and appended to its
    // array (its end tag at `at`).
    bool closeItem(const char *at) {
        if constexpr (kEvents) {
            events_->popKey(frames_.pop().keyLength);
            return emitPlain(ZV_EVENT_ITEM_END, at);
        }
        (void)at;
        Frame &top = frames_.top();
        ZV_item *made = adoptItemKey(top.key, top.instance, top.value);
        if (made == nullptr) {
            return tokens_
                .outOfMemory();  // key and value stay in the frame, released with the rest
        }
        top.key = nullptr;
        top.value = nullptr;
        frames_.pop();
        (void)ZV_addItem(frames_.top().value, made);  // an array: it cannot refuse
        return !positions() || report(made->value, made, places_.pop());
    }

    bool mismatch(const Token &token, Element expected) {
        return onColdPath([&] {
            return tokens_.fail(token.at, "expected </%s>, found </%s>", elementName(expected),
                                quoted(token.name, token.nameLength).text);
        });
    }

    // The value of the leaf whose end tag (or "/>") was just read.
    bool closeLeaf() {
        tokens_.unpin();
        const char *text = leaf_.text.length > 0 ? tokens_.bytesOf(leaf_.text) : "";
        return makeLeaf(tokens_.atOffset(leaf_.textOffset), text, leaf_.text.length);
    }

    // The leaf's value from its text (which began at textAt), placed.
    bool makeLeaf(const char *textAt, const char *text, std::size_t length) {
        if (length > limits_.text) {
            return overLimit(textAt, "text", limits_.text);
        }
        ZV_value *value = nullptr;
        ZV_event &event = leaf_.event;
        if (leaf_.kind == Element::numeric) {
            if (!isNumberText(text, length)) {
                return onColdPath([&] {
                    return tokens_.fail(textAt, "numeric text '%s' is not a number",
                                        quoted(text, length).text);
                });
            }
            if constexpr (kEvents) {
                event.kind = ZV_EVENT_NUMBER;
            } else {
                value = makeNumericFitted(text, length);
            }
        } else {
            if (length > INT32_MAX) {
                return fail(textAt, "string text longer than 2^31 - 1 bytes");
            }
            if constexpr (kEvents) {
                event.kind = ZV_EVENT_STRING;
                event.label = events_->label();
                event.labelLength = events_->labelLength();
            } else {
                value = finishString(&leaf_.string, text, length, Notice::none);
            }
        }
        if constexpr (kEvents) {
            event.text = text;
            event.textLength = length;
            if (!send(event)) {
                return false;
            }
            value = kHeld;
        }
        if (value == nullptr) {
            return tokens_.outOfMemory();
        }
        leaf_.kind = Element::unknown;
        place(value);
        if (positions()) {
            const ZV_position where{event.offset, event.line, event.column};
            return report(value, nullptr, where);
        }
        return true;
    }

    // Where a finished value goes: into the item being read, or the root.
    void place(ZV_value *value) {
        if (frames_.empty()) {
            root_ = value;
        } else {
            frames_.top().value = value;
        }
    }

    bool atEnd(const Token &token) {
        if (leaf_.kind != Element::unknown || !frames_.empty()) {
            const Element open = leaf_.kind != Element::unknown ? leaf_.kind : frames_.top().kind;
            return tokens_.fail(token.at, "unclosed <%s> at the end of the input",
                                elementName(open));
        }
        return root_ != nullptr || fail(token.at, "no value in the input");
    }

    // On failure: what was read so far goes. Items own their value until
    // they are made; arrays in frames are owned by the item or root they
    // were placed in.
    void releasePartialTree() {
        if constexpr (kEvents) {
            return;  // the sink holds the keys and label; nothing was made
        }
        abandonString(&leaf_.string);
        for (std::size_t i = frames_.size(); i > 0; --i) {
            Frame &frame = frames_.at(i - 1);
            if (frame.kind == Element::item) {
                ZVDestroy(frame.value);
                if (frame.key != nullptr) {
                    releaseItemKey(frame.key);
                }
            }
        }
        ZVDestroy(root_);
    }

    Tokenizer tokens_;
    Limits limits_;
    EventSink *events_;
    InputWindow::Cursor cursor_;            // where the last event or position was
    HookStack<ZV_position, 32, 4> places_;  // where the open items began, for positions()
    Leaf leaf_;
    ZV_value *root_ = nullptr;
    Frames frames_;
};

}  // namespace
}  // namespace zv

namespace zv {
namespace {

// The options, checked, and the window set up for them; false (errno set)
// when they are not options.
bool setUp(InputWindow &input, const ZV_readOptions *options, Limits *limits) {
    std::size_t maxBytes = SIZE_MAX;
    bool strict = false;
    if (options != nullptr) {
        if ((options->flags & ~std::uint32_t{ZV_READ_KNOWN_FLAGS}) != 0) {
            errno = EINVAL;
            return false;
        }
        strict = (options->flags & ZV_READ_STRICT) != 0;
        limits->depth = options->maxDepth != 0 ? options->maxDepth : UINT32_MAX;
        limits->positions = options->onPosition;
        limits->positionContext = options->positionContext;
        limits->text = options->maxTextBytes != 0 ? options->maxTextBytes : SIZE_MAX;
        maxBytes = options->maxDocumentBytes != 0 ? options->maxDocumentBytes : SIZE_MAX;
    }
    if (input.setUp(strict, maxBytes) != 0) {
        errno = ENOMEM;
        return false;
    }
    return true;
}

ZV_value *readTree(InputWindow &input, const ZV_readOptions *options, ZV_parseError *error) {
    Limits limits;
    if (!setUp(input, options, &limits)) {
        return nullptr;
    }
    if (limits.positions != nullptr) {
        Reader<Build::treeAndPositions> reader(input, error, limits);
        return reader.read();
    }
    Reader<Build::tree> reader(input, error, limits);
    return reader.read();
}

int readEvents(InputWindow &input, const ZV_readOptions *options, ZV_eventHook onEvent,
               void *context, ZV_parseError *error) {
    Limits limits;
    if (onEvent == nullptr) {
        return EINVAL;
    }
    if (!setUp(input, options, &limits)) {
        return errno;
    }
    EventSink sink(onEvent, context);
    Reader<Build::events> reader(input, error, limits, &sink);
    const int saved = errno;
    if (reader.read() != nullptr) {
        return 0;
    }
    const int status = errno;
    errno = saved;
    return status;
}

}  // namespace
}  // namespace zv

extern "C" {

ZV_value *ZV_parseXmlStrWith(const char *text, size_t length, const ZV_readOptions *options,
                             ZV_parseError *error) {
    if (length == 0) {
        length = std::strlen(text);
    }
    zv::InputWindow input(text, length);
    return zv::readTree(input, options, error);
}

ZV_value *ZV_parseXmlStr(const char *text, size_t length, ZV_parseError *error) {
    return ZV_parseXmlStrWith(text, length, nullptr, error);
}

ZV_value *ZV_readXmlWith(ZV_readHook read, void *context, const ZV_readOptions *options,
                         ZV_parseError *error) {
    if (read == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    zv::InputWindow input(read, context);
    return zv::readTree(input, options, error);
}

ZV_value *ZV_readXml(ZV_readHook read, void *context, ZV_parseError *error) {
    return ZV_readXmlWith(read, context, nullptr, error);
}

int ZV_parseXmlEvents(const char *text, size_t length, const ZV_readOptions *options,
                      ZV_eventHook onEvent, void *context, ZV_parseError *error) {
    if (length == 0) {
        length = std::strlen(text);
    }
    zv::InputWindow input(text, length);
    return zv::readEvents(input, options, onEvent, context, error);
}

int ZV_readXmlEvents(ZV_readHook read, void *readContext, const ZV_readOptions *options,
                     ZV_eventHook onEvent, void *context, ZV_parseError *error) {
    if (read == nullptr) {
        return EINVAL;
    }
    zv::InputWindow input(read, readContext);
    return zv::readEvents(input, options, onEvent, context, error);
}

}  // extern "C"
