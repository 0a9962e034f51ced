// The JSON vocabulary of the one writer: a walk over the tree that writes
// JSON into the same Output and sinks as the XML text form (text_output.h,
// output_sinks.h), in the plain or the exact mapping (json_mapping.h).
// Without recursion: the open arrays are on a stack from the hooks.
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "io/text_output.h"
#include "json/json_mapping.h"
#include "tree/distinct_hashes.h"
#include "tree/hook_stack.h"
#include "tree/message_text.h"
#include "tree/number_text.h"
#include "tree/small_copy.h"
#include "tree/walk_prefetch.h"
#include "zelqavalue.h"

namespace zv::json {

// The escapes of a JSON string: the quote, the backslash and every control
// byte (zero bytes within a text too, as \u0000).
constexpr EscapeTable makeStringTable() {
    EscapeTable table{};
    constexpr std::string_view kControls[] = {
        "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
        "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
        "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
        "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
    for (std::size_t c = 0; c < 32; ++c) {
        table.kind[c] = 2;
        table.replacement[c] = kControls[c];
    }
    table.kind[0] = 1;  // the terminator, or \u0000 before a bounded text's end
    table.kind['"'] = 2;
    table.replacement['"'] = "\\\"";
    table.kind['\\'] = 2;
    table.replacement['\\'] = "\\\\";
    return table;
}

inline constexpr EscapeTable kStringEscapes = makeStringTable();

enum class Mapping : std::uint8_t { plain, exact };

// What a refused tree is refused for: the item (NULL: the root value) and
// why, for the entry point to give with the item's path.
struct Refusal {
    const ZV_item *item = nullptr;
    char message[128] = {};
};

// How an array is shown: an object (names numbered by occurrence), a JSON
// array (every item an element), or, exactly, {"$items": [...]}.
enum class Form : std::uint8_t { object, list, items };

template <bool Indented, typename Out>
class JsonWriter {
public:
    JsonWriter(Out &out, Mapping mapping, std::size_t indent, Refusal *refusal)
        : out_(out), exact_(mapping == Mapping::exact), indent_(indent), refusal_(refusal) {}

    void write(const ZV_value *root) {
        const ZV_item *item = nullptr;
        valueLevel_ = 0;
        if (!writeValue(root, nullptr, &item)) {
            return;
        }
        while (!open_.empty() && out_.status() == 0) {
            if (item == nullptr) {
                const Open done = open_.pop();
                if (!exact_ && done.form == Form::object && !checkNames(done)) {
                    preferOuter();
                    return;
                }
                close(done);
                if (done.holder == nullptr) {
                    break;
                }
                if (open_.top().form == Form::items) {
                    line(open_.top().level);
                    out_.literal("]");
                }
                item = done.holder->next;
                continue;
            }
            prefetchAhead(item);
            Open &top = open_.top();
            const Form form = top.form;
            const bool follows = !top.first;
            top.first = false;
            if (form != Form::list) {
                measureKey(item);
            }
            if (!exact_ && !checkPlain(top, form, item)) {
                preferOuter();
                return;
            }
            if (!Indented && form == Form::object && keyPlain_ && plainLeaf(follows, item)) {
                item = item->next;
                continue;
            }
            if (follows) {
                out_.literal(",");
            }
            line(top.level);
            member(form, item, top.level);
            if constexpr (Indented) {  // levels are laid out only when indented
                valueLevel_ = form == Form::items ? top.level + 1 : top.level;
            }
            const ZV_item *next = nullptr;
            if (!writeValue(item->value, item, &next)) {
                preferOuter();
                return;
            }
            if (next != nullptr) {
                item = next;  // into the array just opened
                continue;
            }
            if (form == Form::items) {
                line(open_.top().level);
                out_.literal("]");
            }
            item = item->next;
        }
        if constexpr (Indented) {
            out_.literal("\n");
        }
    }

private:
    struct Open {
        const ZV_item *holder;  // the item whose value the array is; NULL: the root
        Form form;
        bool first;
        bool numbered;         // plain objects: an item's instance is not 0
        std::size_t logStart;  // plain objects: where their keys' hashes start in the log
        const ZV_value *array;
        std::size_t level;  // of its members' lines ($items: of its entries')
    };

    // ---- keys and the members written in one piece ----

    // The longest member plainLeaf writes in one piece (well within the
    // smallest buffer a sink has).
    static constexpr std::size_t kLongestPiece = 1024;

    // The current item's key: its length, whether it goes into a JSON
    // string as it is (isPlainAscii), and its hash.
    [[gnu::always_inline]] void measureKey(const ZV_item *item) {
        keyLength_ = std::strlen(item->key);
        const KeyScan scan = scanKey(item->key, keyLength_);
        keyPlain_ = scan.plain;
        keyHash_ = scan.hash;
    }

    // A member of an object whose key (measured) and value text need no
    // escape, written as one piece: [,]"key":text or [,]"key":"text".
    // False, with nothing written, when the value is not such a leaf.
    [[gnu::always_inline]] bool plainLeaf(bool follows, const ZV_item *item) {
        const ZV_value *value = item->value;
        const char *text = nullptr;
        std::size_t length = 0;
        bool string = false;
        if (value->type == ZV_NUMERIC) {
            text = static_cast<const char *>(value->data);
            length = std::strlen(text);
            if (!isNumber(text, length)) {
                return false;
            }
        } else if (value->type == ZV_STRING) {
            const auto *data = static_cast<const ZV_stringData *>(value->data);
            text = data->text;
            length = static_cast<std::size_t>(data->len);
            // As writeString decides: a literal (null, [] ...) as it stands,
            // else a default-labelled string.
            if (!isLiteral(data)) {
                if (!defaults_.is(data->label) || !isPlainAscii(text, length)) {
                    return false;
                }
                string = true;
            }
        } else {
            return false;
        }
        const std::size_t total = keyLength_ + length + 6;
        if (total > kLongestPiece) {
            return false;
        }
        if (!out_.reserve(total)) {
            return true;  // the sink stopped: the walk ends
        }
        char *p = out_.cursor();
        *p = ',';
        p += follows ? 1 : 0;
        *p++ = '"';
        p = copySmall(p, item->key, keyLength_);
        *p++ = '"';
        *p++ = ':';
        *p = '"';
        p += string ? 1 : 0;
        p = copySmall(p, text, length);
        *p = '"';
        p += string ? 1 : 0;
        out_.advance(p);
        return true;
    }

    // ---- layout: lines, colons, commas, tags ----

    // A new line at a level, indented as deep as it is (as jq does).
    void line(std::size_t level) {
        if constexpr (Indented) {
            out_.literal("\n");
            out_.spaces(level * indent_);
        } else {
            (void)level;
        }
    }

    void colon() {
        if constexpr (Indented) {
            out_.literal(": ");
        } else {
            out_.literal(":");
        }
    }
    // The comma between the parts of a value at level (a tag's members, an
    // $items entry's key, instance and value), each part on a line of its own.
    void comma(std::size_t level) {
        out_.literal(",");
        line(level);
    }

    // A tag object around a value at level: {"$name": then its members one
    // level deeper, as an object's are.
    template <std::size_t N>
    void openTag(const char (&name)[N], std::size_t level) {
        out_.literal("{");
        line(level + 1);
        out_.literal(name);
        colon();
    }
    void closeTag(std::size_t level) {
        line(level);
        out_.literal("}");
    }

    // ---- a refusal, and strings ----

    // NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, checked by the format attribute
    bool refuse(const ZV_item *item, int status, const char *format, ...)
        __attribute__((format(printf, 4, 5))) {
        if (refusal_ != nullptr) {
            refusal_->item = item;
            va_list arguments;
            va_start(arguments, format);
            (void)std::vsnprintf(refusal_->message, sizeof refusal_->message, format, arguments);
            va_end(arguments);
        }
        out_.fail(status);
        return false;
    }

    void quoted(const char *text, std::size_t length) {
        if (length <= kLongestPiece && isPlainAscii(text, length)) {
            if (out_.reserve(length + 2)) {
                char *p = out_.cursor();
                *p++ = '"';
                std::memcpy(p, text, length);
                p += length;
                *p++ = '"';
                out_.advance(p);
            }
            return;
        }
        out_.literal("\"");
        out_.escaped(text, text + length, kStringEscapes);
        out_.literal("\"");
    }

    void hex(const char *text, std::size_t length, std::size_t level) {
        static constexpr char kDigits[] = "0123456789abcdef";
        openTag("\"$bytes\"", level);
        out_.literal("\"");
        for (std::size_t i = 0; i < length; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            const char pair[2] = {kDigits[c >> 4], kDigits[c & 15]};
            out_.bytes(pair, 2);
        }
        out_.literal("\"");
        closeTag(level);
    }

    // A text in a place that takes a string: as one, or exactly as
    // {"$bytes": ...} when it is not UTF-8.
    void textSlot(const char *bytes, std::size_t length, std::size_t level) {
        if (isUtf8(bytes, length)) {
            quoted(bytes, length);
        } else {
            hex(bytes, length, level);
        }
    }

    // ---- items and arrays: what opens and closes them ----

    // What goes before an item's value (the item's line at level).
    void member(Form form, const ZV_item *item, std::size_t level) {
        switch (form) {
            case Form::object:
                quoted(item->key, keyLength_);
                colon();
                break;
            case Form::list:
                break;
            case Form::items:
                out_.literal("[");
                line(level + 1);
                textSlot(item->key, keyLength_, level + 1);
                comma(level + 1);
                if (item->instance != 0) {
                    out_.integer(item->instance);
                    comma(level + 1);
                }
                break;
        }
    }

    void close(const Open &done) {
        line(done.level - 1);
        switch (done.form) {
            case Form::object:
                out_.literal("}");
                break;
            case Form::list:
                out_.literal("]");
                break;
            case Form::items:
                out_.literal("]");
                closeTag(done.level - 2);
                break;
        }
    }

    // ---- values ----

    // Writes a value; a non-empty array is opened and its first item is
    // put in *first for the walk. False when the tree is refused.
    bool writeValue(const ZV_value *value, const ZV_item *holder, const ZV_item **first) {
        switch (value->type) {
            case ZV_NUMERIC:
                return writeNumeric(value, holder);
            case ZV_STRING:
                return writeString(value, holder);
            case ZV_ARRAY:
                if (value->data == nullptr) {
                    out_.literal("{}");
                    return true;
                }
                return openArray(value, holder, first);
            default:
                return refuse(holder, EINVAL, "an object has no JSON form");
        }
    }

    bool writeNumeric(const ZV_value *value, const ZV_item *holder) {
        const auto *text = static_cast<const char *>(value->data);
        const std::size_t length = std::strlen(text);
        if (isNumber(text, length)) {
            out_.bytes(text, length);
            return true;
        }
        if (!isNumberText(text, length)) {
            return refuse(holder, EINVAL, "numeric text \"%s\" is not a number",
                          zv::quoted(text, length).text);
        }
        if (!exact_) {
            return refuse(holder, EINVAL,
                          "number \"%s\" is not a JSON number (the exact mapping shows it)",
                          zv::quoted(text, length).text);
        }
        openTag("\"$number\"", valueLevel_);
        out_.literal("\"");
        out_.bytes(text, length);
        out_.literal("\"");
        closeTag(valueLevel_);
        return true;
    }

    bool writeString(const ZV_value *value, const ZV_item *holder) {
        const auto *string = static_cast<const ZV_stringData *>(value->data);
        const auto length = static_cast<std::size_t>(string->len);
        if (isLiteral(string)) {
            out_.bytes(string->text, length);
            return true;
        }
        const bool utf8 = isUtf8(string->text, length);
        if (defaults_.is(string->label)) {
            if (utf8) {
                quoted(string->text, length);
                return true;
            }
            if (!exact_) {
                return refuse(holder, EILSEQ,
                              "string text is not UTF-8 (the exact mapping shows its bytes)");
            }
            hex(string->text, length, valueLevel_);
            return true;
        }
        if (!exact_) {
            return refuse(holder, EINVAL,
                          "string label \"%s\" is not the default (the exact mapping shows it)",
                          zv::quoted(string->label, std::strlen(string->label)).text);
        }
        openTag("\"$string\"", valueLevel_);
        textSlot(string->text, length, valueLevel_ + 1);
        comma(valueLevel_ + 1);
        out_.literal("\"$label\"");
        colon();
        textSlot(string->label, std::strlen(string->label), valueLevel_ + 1);
        closeTag(valueLevel_);
        return true;
    }

    // ---- what the plain mapping refuses ----

    // Plain writing checks each item as it writes it, and an object's
    // names when it ends (an array is shown as what its first item says):
    // one walk. Exact writing picks the form before (formOf).
    bool checkItem(Form form, const ZV_item *item) {
        const bool element = item->key[0] == '\0' && item->instance == ZV_JSON_ELEMENT;
        if (form == Form::list) {
            return element || refuse(item, EINVAL,
                                     "named item among array elements (the exact mapping "
                                     "shows it)");
        }
        if (item->instance == ZV_JSON_ELEMENT) {
            return refuse(item, EINVAL,
                          "array element among named items (the exact mapping shows it)");
        }
        if (!keyPlain_ && !isUtf8(item->key, keyLength_)) {
            return refuse(item, EILSEQ, "key is not UTF-8 (the exact mapping shows its bytes)");
        }
        if (item->instance < 0) {
            return wrongInstance(item, keyLength_, 0);
        }
        return true;
    }

    // Plain writing's check of an item as it writes it: an object's key
    // (measured) is logged by its hash for checkNames; the usual member,
    // a plain key of instance 0, needs no other look.
    [[gnu::always_inline]] bool checkPlain(Open &top, Form form, const ZV_item *item) {
        if (form == Form::object) {
            if (!hashes_.push(keyHash_)) {
                return refuse(item, ENOMEM, "out of memory");
            }
            top.numbered = top.numbered || item->instance != 0;
            if (item->instance == 0 && keyPlain_) {
                return true;
            }
        }
        return checkItem(form, item);
    }

    bool wrongInstance(const ZV_item *item, std::size_t keyLength, std::int32_t occurrence) {
        if (item->instance == 0) {
            return refuse(item, EINVAL,
                          "repeated key \"%s\" (the exact mapping shows repeated keys)",
                          zv::quoted(item->key, keyLength).text);
        }
        return refuse(item, EINVAL,
                      "instance %d of key \"%s\" is not its occurrence %d (the exact "
                      "mapping shows instances)",
                      static_cast<int>(item->instance), zv::quoted(item->key, keyLength).text,
                      static_cast<int>(occurrence));
    }

    // The names of a plain object that ends: each instance the count of the
    // earlier items with its key. Instances all 0 and the keys' hashes all
    // different prove it; else the keys are counted (exactNames).
    bool checkNames(const Open &done) {
        if (!done.numbered && hashes_.distinct(done.logStart)) {
            return true;
        }
        hashes_.drop(done.logStart);
        return exactNames(done.array);
    }

    bool exactNames(const ZV_value *array) {
        const std::size_t from = names_.size();
        for (const auto *item = static_cast<const ZV_item *>(array->data); item != nullptr;
             item = item->next) {
            if (!names_.push(item)) {
                (void)names_.count(from, [](const ZV_item *, std::int32_t) { return false; });
                return refuse(nullptr, ENOMEM, "out of memory");
            }
        }
        const ZV_item *wrong = nullptr;
        std::int32_t expected = 0;
        const bool counted = names_.count(from, [&](const ZV_item *item, std::int32_t n) {
            wrong = item;
            expected = n;
            return false;
        });
        if (!counted) {
            return refuse(nullptr, ENOMEM, "out of memory");
        }
        return wrong == nullptr || wrongInstance(wrong, std::strlen(wrong->key), expected);
    }

    // A refusal inside arrays still open: plain checks their names only
    // when they end, but an outer array plain cannot show is the first
    // value refused, so each is checked whole, outermost first.
    void preferOuter() {
        if (exact_ || (out_.status() != EINVAL && out_.status() != EILSEQ)) {
            return;
        }
        for (std::size_t i = 0; i < open_.size(); ++i) {
            const Open frame = open_.at(i);
            bool shown = true;
            for (const auto *item = static_cast<const ZV_item *>(frame.array->data);
                 item != nullptr && shown; item = item->next) {
                if (frame.form != Form::list) {
                    measureKey(item);
                }
                shown = checkItem(frame.form, item);
            }
            if (!shown || (frame.form == Form::object && !exactNames(frame.array))) {
                return;
            }
        }
    }

    // ---- the exact mapping's forms, and arrays opened ----

    // How exact writing shows the array whose first item is given.
    bool formOf(const ZV_item *first, const ZV_item *holder, Form *form) {
        bool list = true;
        for (const ZV_item *item = first; item != nullptr && list; item = item->next) {
            list = item->key[0] == '\0' && item->instance == ZV_JSON_ELEMENT;
        }
        if (list) {
            *form = Form::list;
            return true;
        }
        *form = Form::items;
        if (tagNamed(first->key, std::strlen(first->key)) != Tag::none) {
            return true;  // it would read back as the tag
        }
        const std::size_t from = names_.size();
        for (const ZV_item *item = first; item != nullptr; item = item->next) {
            if (item->instance < 0 || !isUtf8(item->key, std::strlen(item->key))) {
                (void)names_.count(from, [](const ZV_item *, std::int32_t) { return false; });
                return true;
            }
            if (!names_.push(item)) {
                return refuse(holder, ENOMEM, "out of memory");
            }
        }
        bool numbered = true;
        if (!names_.count(from, [&](const ZV_item *, std::int32_t) {
                numbered = false;
                return false;
            })) {
            return refuse(holder, ENOMEM, "out of memory");
        }
        if (numbered) {
            *form = Form::object;
        }
        return true;
    }

    bool openArray(const ZV_value *value, const ZV_item *holder, const ZV_item **first) {
        const auto *items = static_cast<const ZV_item *>(value->data);
        Form form =
            items->key[0] == '\0' && items->instance == ZV_JSON_ELEMENT ? Form::list : Form::object;
        if (exact_ && !formOf(items, holder, &form)) {
            return false;
        }
        // Its members a level below the value; $items' entries two, inside
        // the tag and its list.
        const std::size_t level = valueLevel_ + (form == Form::items ? 2 : 1);
        if (!open_.push(Open{holder, form, true, false, hashes_.size(), value, level})) {
            return refuse(holder, ENOMEM, "out of memory");
        }
        switch (form) {
            case Form::object:
                out_.literal("{");
                break;
            case Form::list:
                out_.literal("[");
                break;
            case Form::items:
                openTag("\"$items\"", valueLevel_);
                out_.literal("[");
                break;
        }
        *first = items;
        return true;
    }

    Out &out_;
    bool exact_;
    std::size_t indent_;
    Refusal *refusal_;
    DefaultLabel defaults_;
    std::size_t keyLength_ = 0;
    bool keyPlain_ = false;
    std::uint64_t keyHash_ = 0;
    std::size_t valueLevel_ = 0;  // of the line the value being written begins on
    DistinctHashes hashes_;
    NameLog<const ZV_item> names_;
    HookStack<Open, 64, 8> open_;
};

// Writes value as JSON; afterwards out.status() is 0, or ENOMEM, EINVAL or
// EILSEQ for a refused tree (with *refusal), or the sink's own status.
template <typename Out>
void writeJson(Out &out, const ZV_value *value, Mapping mapping, std::size_t indent,
               Refusal *refusal) {
    if (indent == 0) {
        JsonWriter<false, Out> writer(out, mapping, 0, refusal);
        writer.write(value);
    } else {
        JsonWriter<true, Out> writer(out, mapping, indent, refusal);
        writer.write(value);
    }
}

}  // namespace zv::json
