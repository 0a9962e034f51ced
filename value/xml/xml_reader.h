// The reader: the text form's vocabulary over the token layer (xml_tokens.h).
// Which tokens make which value, the instance attribute, and the tree, built
// without recursion (a stack of open arrays and items); or, for the event
// reader, the same reading with each value handed to the caller instead of
// made. One template, built three ways (Build); its parts:
//   xml_reader.cpp       the vocabulary: tags, leaves, items and arrays;
//   xml_reader_lane.h    the writer's own form, read straight off the bytes;
//   xml_reader_sinks.h   where events and positions go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io/input_window.h"
#include "tree/hook_stack.h"
#include "tree/value_making.h"
#include "xml/xml_event_sink.h"
#include "xml/xml_tokens.h"
#include "xml/xml_vocabulary.h"
#include "zelqavalue.h"

namespace zv::reading {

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

// What the event reader places where the tree reader places a value: a
// mark that the item (or the input) holds its value.
inline ZV_value heldMark{};
inline ZV_value *const kHeld = &heldMark;

// The read options the vocabulary enforces; the largest values when unlimited.
struct Limits {
    std::uint32_t depth = UINT32_MAX;
    std::size_t text = SIZE_MAX;
    bool lines = true;                    // events: with their lines and columns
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
    Reader(InputWindow &input, ZV_parseError *error, const Limits &limits,
           EventSink *events = nullptr)
        : tokens_(input, error), limits_(limits), events_(events) {}
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    ~Reader() { releasePartialTree(); }

    // The tree (events: kHeld), or NULL with errno and the error set.
    ZV_value *read();

private:
    static constexpr bool positions() { return kBuild == Build::treeAndPositions; }
    bool fail(const char *at, const char *message) { return tokens_.fail(at, "%s", message); }

    // The writer's own form, read straight off the bytes (xml_reader_lane.h).
    enum class Lane : std::uint8_t { read, declined, failed };
    [[gnu::always_inline]] Lane asWritten();
    [[gnu::always_inline]] Lane laneItem(const char *itemAt, const char *key, std::size_t keyLength,
                                         ZV_event &value, const char *valueAt, const char *after);
    [[gnu::always_inline]] ZV_position laneValueAt(const ZV_position &itemWhere, const char *itemAt,
                                                   const char *valueAt);
    template <std::size_t N>
    static bool spelt(const char *p, const char *end, const char (&spelling)[N]);
    template <typename Word>
    static Word word(const char *p);

    // Where events and positions go (xml_reader_sinks.h).
    [[gnu::always_inline]] ZV_position locate(const char *at);
    [[gnu::always_inline]] bool report(const ZV_value *value, const ZV_item *item,
                                       const ZV_position &where);
    bool emit(ZV_event &event, const char *at);
    [[gnu::always_inline]] void locateEvent(ZV_event &event, const char *at);
    [[gnu::always_inline]] bool send(const ZV_event &event);
    bool emitPlain(std::uint32_t kind, const char *at);
    bool emitItem(const char *key, std::size_t keyLength, std::int32_t instance, const char *at);

    // The vocabulary over the tokens (xml_reader.cpp).
    const char *keyOf(const Frame &frame) const;
    [[nodiscard]] bool deeperAllowed(std::size_t framesBelow) const;
    bool characterData(const Token &token);
    [[gnu::always_inline]] bool startTag(const Token &token);  // once, in read()
    bool allowed(Element element, const Token &token);
    template <std::size_t N>
    bool attributes(Element element, const std::string_view (&names)[N],
                    const Attribute *(&found)[N]);
    bool reopened(const Token &token);
    bool onlyBlanks(const Token &token);
    bool noAttributes(Element element);
    bool openLeaf(Element kind, const Token &token);
    bool numeric(const Token &token);
    bool string(const Token &token);
    bool openArray(const Token &token);
    bool item(const Token &token);
    bool instanceNumber(const Attribute &attribute, std::int32_t *instance);
    bool endTag(const Token &token);
    bool closeArray(const char *at);
    bool closeItem(const char *at);
    bool mismatch(const Token &token, Element expected);
    bool closeLeaf();
    bool makeLeaf(const char *textAt, const char *text, std::size_t length);
    void place(ZV_value *value);
    bool atEnd(const Token &token);
    void releasePartialTree();

    Tokenizer tokens_;
    Limits limits_;
    EventSink *events_;
    InputWindow::Cursor cursor_;            // where the last event or position was
    HookStack<ZV_position, 32, 4> places_;  // where the open items began, for positions()
    Leaf leaf_;
    ZV_value *root_ = nullptr;
    Frames frames_;
    Slab slab_;  // the tree's records are carved from it
};

// The reader built for what limits ask, run over input (xml_reader.cpp, where
// the template is built: each part inlined where it is called): the tree, or
// NULL with errno and *error set.
ZV_value *readTree(InputWindow &input, const Limits &limits, ZV_parseError *error);
// The events to sink: 0, or the status (errno as it was).
int readEvents(InputWindow &input, const Limits &limits, EventSink &sink, ZV_parseError *error);

}  // namespace zv::reading
