// The reader's vocabulary over the tokens (xml_reader.h): which tags may
// stand where, which make which value, the instance attribute, the leaves'
// text, and the tree built (or the events handed over) as tags close.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "io/limit_faults.h"
#include "tree/message_text.h"
#include "tree/number_text.h"
#include "tree/value_making.h"
#include "xml/xml_reader.h"
#include "xml/xml_reader_lane.h"
#include "xml/xml_reader_sinks.h"

namespace zv::reading {
namespace {

// The bytes the writer's own form is looked for in, at least, where more
// can come: its items are shorter than that.
constexpr std::size_t kLaneAhead = 256;

bool named(const Attribute &attribute, std::string_view name) {
    return std::string_view(attribute.name, attribute.nameLength) == name;
}

}  // namespace

// ---- the read loop ----

// The tree, or NULL with errno and the error set.
template <Build kBuild>
inline ZV_value *Reader<kBuild>::read() {
    Token token;
    for (;;) {
        if (leaf_.kind == Element::unknown && !frames_.empty()) {
            tokens_.topUp(kLaneAhead);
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

// ---- open items and the depth limit ----

// The key of an open item.
template <Build kBuild>
inline const char *Reader<kBuild>::keyOf(const Frame &frame) const {
    if constexpr (kEvents) {
        return events_->topKey(frame.keyLength);  // only ever asked of the top item
    }
    return frame.key;
}

// Whether an array may open above this many frames (arrays and the
// items holding them, in turn).
template <Build kBuild>
[[nodiscard]] inline bool Reader<kBuild>::deeperAllowed(std::size_t framesBelow) const {
    return framesBelow / 2 < limits_.depth;
}

// ---- text and start tags: which element, which attributes ----

// A leaf's text, or text where none may stand.
template <Build kBuild>
inline bool Reader<kBuild>::characterData(const Token &token) {
    if (leaf_.kind != Element::unknown) {
        leaf_.text = tokens_.keep(token.text, token.textLength);
        leaf_.textRead = true;
        return true;
    }
    if (frames_.empty()) {
        return fail(token.at,
                    root_ == nullptr ? "text before the root value" : "text after the root value");
    }
    return fail(token.at, token.cdata ? "CDATA section between elements" : "text between elements");
}

template <Build kBuild>
[[gnu::always_inline]] inline bool Reader<kBuild>::startTag(const Token &token) {
    if (leaf_.kind != Element::unknown) {
        return onColdPath([&] {
            return tokens_.fail(token.at, "element <%s> inside <%s>",
                                quoted(token.name, token.nameLength).text, elementName(leaf_.kind));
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
template <Build kBuild>
inline bool Reader<kBuild>::allowed(Element element, const Token &token) {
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
        return fail(token.at, top.value != nullptr ? "expected </item>, found <item>"
                                                   : "expected a value in <item>, found <item>");
    }
    return top.value == nullptr || fail(token.at, "second value in one <item>");
}

// The attributes of the start tag just read, each one of the names
// given and each at most once; found[i] the one named names[i].
template <Build kBuild>
template <std::size_t N>
inline bool Reader<kBuild>::attributes(Element element, const std::string_view (&names)[N],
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
template <Build kBuild>
inline bool Reader<kBuild>::reopened(const Token &token) {
    if (!token.closed || token.plain) {
        return false;
    }
    tokens_.skip(token.contentAt);
    return true;
}

// Whether the content of an array or item that came closed is blanks
// (as between elements anywhere); else the fault is reported.
template <Build kBuild>
inline bool Reader<kBuild>::onlyBlanks(const Token &token) {
    for (std::size_t i = 0; i < token.textLength; ++i) {
        if (!isSpace(token.text[i])) {
            return fail(token.text + i, "text between elements");
        }
    }
    return true;
}

template <Build kBuild>
inline bool Reader<kBuild>::noAttributes(Element element) {
    if (tokens_.attributeCount() == 0) {
        return true;
    }
    const Attribute &first = *tokens_.attributes();
    return onColdPath([&] {
        return tokens_.fail(first.name, "unknown attribute '%s' on <%s>",
                            quoted(first.name, first.nameLength).text, elementName(element));
    });
}

// ---- leaves: numbers and strings ----

// A numeric or string element's start tag read: its text comes next,
// or came with it.
template <Build kBuild>
inline bool Reader<kBuild>::openLeaf(Element kind, const Token &token) {
    leaf_.kind = kind;
    if (kEvents || positions()) {
        leaf_.event = ZV_event{};
        locateEvent(leaf_.event, token.at);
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

template <Build kBuild>
inline bool Reader<kBuild>::numeric(const Token &token) {
    return noAttributes(Element::numeric) && openLeaf(Element::numeric, token);
}

template <Build kBuild>
inline bool Reader<kBuild>::string(const Token &token) {
    const std::string_view names[] = {kEncodingName};
    const Attribute *found[] = {nullptr};
    if (!attributes(Element::string, names, found)) {
        return false;
    }
    if (found[0] == nullptr) {
        return fail(token.at, "missing attribute 'encoding' on <string>");
    }
    if (found[0]->valueLength > limits_.text) {
        return overTextLimit(tokens_, found[0]->valueAt, "label", limits_.text);
    }
    if constexpr (kEvents) {
        if (!events_->keepLabel(found[0]->value, found[0]->valueLength)) {
            return tokens_.outOfMemory();
        }
    } else if (!startString(&leaf_.string, found[0]->value, found[0]->valueLength, nullptr, 0,
                            &slab_)) {
        return tokens_.outOfMemory();
    }
    return openLeaf(Element::string, token);
}

// ---- arrays and items ----

template <Build kBuild>
inline bool Reader<kBuild>::openArray(const Token &token) {
    if (!noAttributes(Element::array)) {
        return false;
    }
    if (!deeperAllowed(frames_.size())) {
        return overDepthLimit(tokens_, token.at, limits_.depth, "arrays");
    }
    ZV_value *value = kHeld;
    if constexpr (!kEvents) {
        value = makeArray(&slab_);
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

template <Build kBuild>
inline bool Reader<kBuild>::item(const Token &token) {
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
        return overTextLimit(tokens_, key.valueAt, "key", limits_.text);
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
            return tokens_.fail(token.at, "item '%s' has no value (an object cannot be read back)",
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
    char *copy = makeItemKey(key.value, key.valueLength, &slab_);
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
template <Build kBuild>
inline bool Reader<kBuild>::instanceNumber(const Attribute &attribute, std::int32_t *instance) {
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

// ---- end tags ----

template <Build kBuild>
inline bool Reader<kBuild>::endTag(const Token &token) {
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
template <Build kBuild>
inline bool Reader<kBuild>::closeArray(const char *at) {
    frames_.pop();
    if constexpr (kEvents) {
        return emitPlain(ZV_EVENT_ARRAY_END, at);
    }
    (void)at;
    return true;
}

// The item on top, which holds its value, made and appended to its
// array (its end tag at `at`).
template <Build kBuild>
inline bool Reader<kBuild>::closeItem(const char *at) {
    if constexpr (kEvents) {
        events_->popKey(frames_.pop().keyLength);
        return emitPlain(ZV_EVENT_ITEM_END, at);
    }
    (void)at;
    Frame &top = frames_.top();
    ZV_item *made = adoptItemKey(top.key, top.instance, top.value);
    if (made == nullptr) {
        return tokens_.outOfMemory();  // key and value stay in the frame, released with the rest
    }
    top.key = nullptr;
    top.value = nullptr;
    frames_.pop();
    (void)ZV_addItem(frames_.top().value, made);  // an array: it cannot refuse
    return !positions() || report(made->value, made, places_.pop());
}

template <Build kBuild>
inline bool Reader<kBuild>::mismatch(const Token &token, Element expected) {
    return onColdPath([&] {
        return tokens_.fail(token.at, "expected </%s>, found </%s>", elementName(expected),
                            quoted(token.name, token.nameLength).text);
    });
}

// The value of the leaf whose end tag (or "/>") was just read.
template <Build kBuild>
inline bool Reader<kBuild>::closeLeaf() {
    tokens_.unpin();
    const char *text = leaf_.text.length > 0 ? tokens_.bytesOf(leaf_.text) : "";
    return makeLeaf(tokens_.atOffset(leaf_.textOffset), text, leaf_.text.length);
}

// ---- making values and placing them ----

// The leaf's value from its text (which began at textAt), placed.
template <Build kBuild>
inline bool Reader<kBuild>::makeLeaf(const char *textAt, const char *text, std::size_t length) {
    if (length > limits_.text) {
        return overTextLimit(tokens_, textAt, "text", limits_.text);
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
            value = makeNumericFitted(text, length, &slab_);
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
template <Build kBuild>
inline void Reader<kBuild>::place(ZV_value *value) {
    if (frames_.empty()) {
        root_ = value;
    } else {
        frames_.top().value = value;
    }
}

// ---- the end of the input, and a fault's clean-up ----

template <Build kBuild>
inline bool Reader<kBuild>::atEnd(const Token &token) {
    if (leaf_.kind != Element::unknown || !frames_.empty()) {
        const Element open = leaf_.kind != Element::unknown ? leaf_.kind : frames_.top().kind;
        return tokens_.fail(token.at, "unclosed <%s> at the end of the input", elementName(open));
    }
    return root_ != nullptr || fail(token.at, "no value in the input");
}

// On failure: what was read so far goes. Items own their value until
// they are made; arrays in frames are owned by the item or root they
// were placed in.
template <Build kBuild>
inline void Reader<kBuild>::releasePartialTree() {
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

// ---- entry points ----

ZV_value *readTree(InputWindow &input, const Limits &limits, ZV_parseError *error) {
    if (limits.positions != nullptr) {
        Reader<Build::treeAndPositions> reader(input, error, limits);
        return reader.read();
    }
    Reader<Build::tree> reader(input, error, limits);
    return reader.read();
}

int readEvents(InputWindow &input, const Limits &limits, EventSink &sink, ZV_parseError *error) {
    Reader<Build::events> reader(input, error, limits, &sink);
    const int saved = errno;
    if (reader.read() != nullptr) {
        return 0;
    }
    const int status = errno;
    errno = saved;
    return status;
}

}  // namespace zv::reading
