// The XML vocabulary of the one writer: a walk over the tree that writes
// the text form into an Output (text_output.h), whose sink decides what
// happens when the buffer is full (output_sinks.h). Shared by ZV_toXmlStr
// and ZV_writeXml. It is a template over the sink so that each entry point
// gets the walk with its sink inlined and its Output a local the compiler
// keeps in registers (a sink behind a function pointer made every write
// reload the cursor).
#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "io/text_output.h"
#include "tree/hook_stack.h"
#include "tree/walk_prefetch.h"
#include "xml/xml_syntax.h"
#include "xml/xml_vocabulary.h"
#include "zelqavalue.h"

namespace zv {

// Where escaped bytes go: each context escapes what would end or corrupt it.
enum class Context { content, doubleQuoted, singleQuoted };

constexpr EscapeTable makeTable(Context context) {
    EscapeTable table{};
    auto escape = [&table](unsigned char c, std::string_view text) {
        table.kind[c] = 2;
        table.replacement[c] = text;
    };
    table.kind[0] = 1;
    escape('&', "&amp;");
    escape('<', "&lt;");
    escape('>', "&gt;");
    escape('\r', "&#13;");
    if (context != Context::content) {
        escape('\t', "&#9;");
        escape('\n', "&#10;");
        escape(context == Context::doubleQuoted ? '"' : '\'',
               context == Context::doubleQuoted ? "&quot;" : "&apos;");
    }
    return table;
}

inline constexpr EscapeTable kContent = makeTable(Context::content);
inline constexpr EscapeTable kDoubleQuoted = makeTable(Context::doubleQuoted);
inline constexpr EscapeTable kSingleQuoted = makeTable(Context::singleQuoted);

constexpr bool replacementsFit(const EscapeTable &table) {
    for (std::size_t c = 0; c < table.replacement.size(); ++c) {
        if (table.replacement[c].size() > kLongestReplacement) {
            return false;
        }
    }
    return true;
}
static_assert(replacementsFit(kContent) && replacementsFit(kDoubleQuoted) &&
                  replacementsFit(kSingleQuoted),
              "the room checked before a replacement must hold the longest one");

// The items whose array is being written, innermost last.
using ItemStack = HookStack<const ZV_item *, 64, 8>;

// How the writer lays out and checks the text. Each combination is a walk of
// its own (template parameters), so the compact, unchecked one is the writer
// as it always was, with no test for either inside its loops.
//   Indented: each array and item starts a line, `indent` blanks per level.
//   Checked: keys, labels and texts must be XML characters in UTF-8 (and a
//   string's len bytes hold no zero byte); otherwise the writing stops with
//   EILSEQ before that key, label or text.
struct Layout {
    std::size_t indent = 0;
};

// Whether length bytes of text may be written when Checked; stops the
// writing with EILSEQ when not.
template <bool Checked, typename Out>
bool acceptable(Out &out, const char *text, std::size_t length) {
    if constexpr (Checked) {
        if (xml::firstNonXmlByte(text, length) != length) {
            out.fail(EILSEQ);
            return false;
        }
    }
    return true;
}

template <bool Checked, typename Out>
bool acceptable(Out &out, const char *text) {
    if constexpr (Checked) {
        return acceptable<true>(out, text, std::strlen(text));
    }
    return true;
}

// The parts of leaf elements, so that item elements can join their fixed
// bytes into fewer, longer copies.
template <typename Out>
void writeNumericText(Out &out, const ZV_value *value) {
    const auto *text = static_cast<const char *>(value->data);
    out.bytes(text, std::strlen(text));
}

// The label, the end of the start tag, and the text.
// A string's label and text (zero-terminated, length bytes of it checked).
template <bool Checked = false, typename Out>
[[gnu::always_inline]] inline void writeStringBody(Out &out, const char *label, const char *text,
                                                   std::size_t length) {
    if (!acceptable<Checked>(out, label)) {
        return;
    }
    out.escaped(label, kDoubleQuoted);
    out.literal(xml::kLabelEnd);
    if (!acceptable<Checked>(out, text, length)) {
        return;
    }
    out.escaped(text, kContent);
}

template <bool Checked = false, typename Out>
void writeStringBody(Out &out, const ZV_value *value) {
    const auto *string = static_cast<const ZV_stringData *>(value->data);
    writeStringBody<Checked>(out, string->label, string->text,
                             static_cast<std::size_t>(string->len));
}

template <typename Out>
void writeNumeric(Out &out, const ZV_value *value) {
    out.literal(xml::kNumericOpen);
    writeNumericText(out, value);
    out.literal(xml::kNumericClose);
}

template <bool Checked = false, typename Out>
void writeString(Out &out, const ZV_value *value) {
    out.literal(xml::kStringOpen);
    writeStringBody<Checked>(out, value);
    out.literal(xml::kStringClose);
}

// The blanks that start a line at a level, and the end of a line: nothing
// in the compact form.
template <bool Indented, typename Out>
[[gnu::always_inline]] inline void startLine(Out &out, std::size_t level, Layout layout) {
    if constexpr (Indented) {
        // Deeper than ZV_INDENT_LEVELS, lines stop moving right: the output
        // stays linear in the depth.
        constexpr std::size_t kLevels = ZV_INDENT_LEVELS;
        const std::size_t levels = level < kLevels ? level : kLevels;
        out.spaces(levels * layout.indent);
    } else {
        (void)out;
        (void)level;
        (void)layout;
    }
}

template <bool Indented, typename Out>
[[gnu::always_inline]] inline void endLine(Out &out) {
    if constexpr (Indented) {
        out.literal("\n");
    } else {
        (void)out;
    }
}

// Writes a non-empty array, descending into nested arrays with an explicit
// stack instead of recursion. Indented, the array at depth d (items open
// above it) starts at 2d levels and its items at 2d + 1.
// The steps of an array's text, each as the walk of a tree and the writer
// of events (xml_event_writer.cpp) take it. An item at level is on the
// line of that indentation level; the items of the array an item holds are
// two levels deeper.

// An item's start tag up to its value (false when checked refuses its key).
template <bool Indented, bool Checked, typename Out>
[[gnu::always_inline]] inline bool writeItemStart(Out &out, const char *key, std::int32_t instance,
                                                  std::size_t level, Layout layout) {
    startLine<Indented>(out, level, layout);
    out.literal(xml::kItemOpen);
    if (!acceptable<Checked>(out, key)) {
        return false;
    }
    out.escaped(key, kSingleQuoted);
    if (instance == 0) {
        out.literal(xml::kItemInstanceZero);
    } else {
        out.literal(xml::kItemInstance);
        out.integer(instance);
    }
    return true;
}

// An item's number (its zero-terminated text) and the item's end tag (its
// line not ended).
template <typename Out>
[[gnu::always_inline]] inline void writeNumericItem(Out &out, const char *text) {
    out.literal(xml::kItemNumeric);
    out.bytes(text, std::strlen(text));
    out.literal(xml::kNumericItemClose);
}

// An item's string and the item's end tag (its line not ended).
template <bool Checked, typename Out>
[[gnu::always_inline]] inline void writeStringItem(Out &out, const char *label, const char *text,
                                                   std::size_t length) {
    out.literal(xml::kItemString);
    writeStringBody<Checked>(out, label, text, length);
    out.literal(xml::kStringItemClose);
}

// An item's array, of the item at level: whole, with the item's end tag
// (its line not ended), when it is empty (false); else its start (true:
// its items follow).
template <bool Indented, typename Out>
[[gnu::always_inline]] inline bool writeArrayItem(Out &out, bool empty, std::size_t level,
                                                  Layout layout) {
    if constexpr (Indented) {
        out.literal(xml::kItemTagLine);
        startLine<Indented>(out, level + 1, layout);
        if (empty) {
            out.literal(xml::kArrayEmptyLine);
            startLine<Indented>(out, level, layout);
            out.literal(xml::kItemClose);
            return false;
        }
        out.literal(xml::kArrayOpenLine);
    } else {
        if (empty) {
            out.literal(xml::kItemEmptyArray);
            return false;
        }
        out.literal(xml::kItemArray);
    }
    return true;
}

// The end tag of an array that `open` items' arrays hold (0: the root).
template <bool Indented, typename Out>
[[gnu::always_inline]] inline void writeArrayEnd(Out &out, std::size_t open, Layout layout) {
    startLine<Indented>(out, 2 * open, layout);
    out.literal(xml::kArrayClose);
    endLine<Indented>(out);
}

// The end tag of an item at level that holds an array.
template <bool Indented, typename Out>
[[gnu::always_inline]] inline void writeItemEnd(Out &out, std::size_t level, Layout layout) {
    startLine<Indented>(out, level, layout);
    out.literal(xml::kItemClose);
    endLine<Indented>(out);
}

template <bool Indented = false, bool Checked = false, typename Out>
bool writeItems(Out &out, const ZV_item *item, Layout layout = {}) {
    ItemStack open;
    const auto lineEnd = [&] { endLine<Indented>(out); };
    out.literal(xml::kArrayOpen);
    lineEnd();
    for (;;) {
        while (item != nullptr) {
            if (out.status() != 0) {
                return true;  // the sink stopped: nothing more goes out
            }
            const ZV_value *value = item->value;
            prefetchAhead(item);
            const std::size_t itemLevel = 2 * open.size() + 1;
            if (!writeItemStart<Indented, Checked>(out, item->key, item->instance, itemLevel,
                                                   layout)) {
                return true;
            }
            switch (value->type) {
                case ZV_NUMERIC:
                    writeNumericItem(out, static_cast<const char *>(value->data));
                    break;
                case ZV_STRING: {
                    const auto *string = static_cast<const ZV_stringData *>(value->data);
                    writeStringItem<Checked>(out, string->label, string->text,
                                             static_cast<std::size_t>(string->len));
                    break;
                }
                case ZV_ARRAY:
                    if (!writeArrayItem<Indented>(out, value->data == nullptr, itemLevel, layout)) {
                        break;
                    }
                    if (!open.push(item)) {
                        return false;
                    }
                    item = static_cast<const ZV_item *>(value->data);
                    continue;
                default:  // no text form: an empty item keeps the array well-formed
                    out.literal(xml::kItemEmptyEnd);
                    break;
            }
            lineEnd();
            item = item->next;
        }
        writeArrayEnd<Indented>(out, open.size(), layout);
        if (open.empty()) {
            return true;
        }
        item = open.pop()->next;
        writeItemEnd<Indented>(out, 2 * open.size() + 1, layout);
    }
}

inline constexpr std::size_t kNumericOverhead =
    sizeof xml::kNumericOpen + sizeof xml::kNumericClose - 1;
inline constexpr std::size_t kStringOverhead =
    sizeof xml::kStringOpen + sizeof xml::kLabelEnd + sizeof xml::kStringClose - 2;
inline constexpr std::size_t kArrayFirstCapacity = 256;

// Whether the value has a text form of its own (numbers, strings, arrays).
inline bool hasTextForm(const ZV_value *value) {
    return value->type == ZV_NUMERIC || value->type == ZV_STRING || value->type == ZV_ARRAY;
}

// A buffer size that fits the text of a leaf exactly (unless it needs
// escapes), and a first capacity for an array's.
inline std::size_t firstCapacity(const ZV_value *value) {
    switch (value->type) {
        case ZV_NUMERIC:
            return std::strlen(static_cast<const char *>(value->data)) + kNumericOverhead;
        case ZV_STRING: {
            // Exact unless bytes need escaping; then the buffer grows once.
            const auto *string = static_cast<const ZV_stringData *>(value->data);
            return std::strlen(string->label) + static_cast<std::size_t>(string->len) +
                   kStringOverhead;
        }
        default:
            return value->data == nullptr ? sizeof xml::kArrayEmpty : kArrayFirstCapacity;
    }
}

// Writes the text form of value, which hasTextForm(). Afterwards
// out.status() is 0, or ENOMEM, EILSEQ (Checked), or the sink's own status.
template <bool Indented = false, bool Checked = false, typename Out>
void writeXml(Out &out, const ZV_value *value, Layout layout = {}) {
    switch (value->type) {
        case ZV_NUMERIC:
            writeNumeric(out, value);
            break;
        case ZV_STRING:
            writeString<Checked>(out, value);
            break;
        case ZV_ARRAY:
            if (value->data == nullptr) {
                out.literal(xml::kArrayEmpty);
                break;
            }
            if (!writeItems<Indented, Checked>(out, static_cast<const ZV_item *>(value->data),
                                               layout)) {
                out.fail(ENOMEM);
            }
            return;  // indented, the array's last line has ended already
        default:
            break;
    }
    if constexpr (Indented) {
        out.literal("\n");
    }
}

// writeXml with the walk the options ask for (checked by checkOptions).
template <typename Out>
void writeXmlWith(Out &out, const ZV_value *value, const ZV_writeOptions *options) {
    const Layout layout{options != nullptr ? options->indent : 0U};
    const bool checked = options != nullptr && (options->flags & ZV_WRITE_CHECKED) != 0;
    if (layout.indent == 0) {
        checked ? writeXml<false, true>(out, value) : writeXml<false, false>(out, value);
    } else {
        checked ? writeXml<true, true>(out, value, layout)
                : writeXml<true, false>(out, value, layout);
    }
}

}  // namespace zv
