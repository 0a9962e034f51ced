// The walk and the escaping behind every output of the XML text form.
#include "xml_writer.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "hook_stack.h"
#include "module_state.h"
#include "number_text.h"
#include "zelqavalue.h"

namespace zv {

// Where escaped bytes go: each context escapes what would end or corrupt it.
enum class Context { content, doubleQuoted, singleQuoted };

struct EscapeTable {
    std::array<std::uint8_t, 256> kind{};
    std::array<std::string_view, 256> replacement{};
};

namespace {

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

constexpr EscapeTable kContent = makeTable(Context::content);
constexpr EscapeTable kDoubleQuoted = makeTable(Context::doubleQuoted);
constexpr EscapeTable kSingleQuoted = makeTable(Context::singleQuoted);
constexpr std::size_t kLongestReplacement = 6;

}  // namespace

void Output::escaped(const char *text, const EscapeTable &table) {
    for (;;) {
        const char *run = text;
        while (table.kind[static_cast<unsigned char>(*text)] == 0) {
            ++text;
        }
        const auto length = static_cast<std::size_t>(text - run);
        if (room() >= length + kLongestReplacement) {
            std::memcpy(pos_, run, length);
            pos_ += length;
        } else {
            spill(run, length);
            if (!reserve(kLongestReplacement)) {
                return;
            }
        }
        const auto c = static_cast<unsigned char>(*text);
        if (table.kind[c] == 1) {
            return;
        }
        const std::string_view replacement = table.replacement[c];
        std::memcpy(pos_, replacement.data(), replacement.size());
        pos_ += replacement.size();
        ++text;
    }
}

void Output::spill(const char *text, std::size_t length) {
    while (status_ == 0) {
        const std::size_t piece = room() < length ? room() : length;
        if (piece != 0) {
            std::memcpy(pos_, text, piece);
            pos_ += piece;
            text += piece;
            length -= piece;
        }
        if (length == 0) {
            return;
        }
        makeRoom_(*this, length);
    }
}

namespace {

// The items whose array is being written, innermost last.
using ItemStack = HookStack<const ZV_item *, 64, 8>;

// The parts of leaf elements, so that item elements can join their fixed
// bytes into fewer, longer copies.
void writeNumericText(Output &out, const ZV_value *value) {
    const auto *text = static_cast<const char *>(value->data);
    out.bytes(text, std::strlen(text));
}

// The label, the end of the start tag, and the text.
void writeStringBody(Output &out, const ZV_value *value) {
    const auto *string = static_cast<const ZV_stringData *>(value->data);
    out.escaped(string->label, kDoubleQuoted);
    out.literal("\">");
    out.escaped(string->text, kContent);
}

void writeNumeric(Output &out, const ZV_value *value) {
    out.literal("<numeric>");
    writeNumericText(out, value);
    out.literal("</numeric>");
}

void writeString(Output &out, const ZV_value *value) {
    out.literal("<string encoding=\"");
    writeStringBody(out, value);
    out.literal("</string>");
}

// The walk chases pointers through small blocks, scattered on a used heap,
// so it asks for what later steps read, one level of indirection per step:
// the item three ahead, the key and value two ahead, the payload one ahead.
// Every pointer it follows was requested a step earlier.
inline void prefetchAhead(const ZV_item *item) {
    const ZV_item *first = item->next;
    if (first == nullptr) {
        return;
    }
    __builtin_prefetch(first->value->data);
    const ZV_item *second = first->next;
    if (second == nullptr) {
        return;
    }
    __builtin_prefetch(second->key);
    __builtin_prefetch(second->value);
    __builtin_prefetch(second->next);
}

// Writes a non-empty array, descending into nested arrays with an explicit
// stack instead of recursion.
bool writeItems(Output &out, const ZV_item *item) {
    ItemStack open;
    out.literal("<array>");
    for (;;) {
        while (item != nullptr) {
            if (out.status() != 0) {
                return true;  // the sink stopped: nothing more goes out
            }
            const ZV_value *value = item->value;
            prefetchAhead(item);
            out.literal("<item key='");
            out.escaped(item->key, kSingleQuoted);
            if (item->instance == 0) {
                out.literal("' instance='0");
            } else {
                out.literal("' instance='");
                out.integer(item->instance);
            }
            switch (value->type) {
                case ZV_NUMERIC:
                    out.literal("'><numeric>");
                    writeNumericText(out, value);
                    out.literal("</numeric></item>");
                    break;
                case ZV_STRING:
                    out.literal("'><string encoding=\"");
                    writeStringBody(out, value);
                    out.literal("</string></item>");
                    break;
                case ZV_ARRAY:
                    if (value->data == nullptr) {
                        out.literal("'><array/></item>");
                        break;
                    }
                    if (!open.push(item)) {
                        return false;
                    }
                    out.literal("'><array>");
                    item = static_cast<const ZV_item *>(value->data);
                    continue;
                default:  // no text form: an empty item keeps the array well-formed
                    out.literal("'/>");
                    break;
            }
            item = item->next;
        }
        out.literal("</array>");
        if (open.empty()) {
            return true;
        }
        out.literal("</item>");
        item = open.pop()->next;
    }
}

constexpr std::size_t kNumericOverhead = sizeof "<numeric></numeric>";
constexpr std::size_t kStringOverhead = sizeof "<string encoding=\"\"></string>";
constexpr std::size_t kArrayFirstCapacity = 256;

}  // namespace

bool hasTextForm(const ZV_value *value) {
    return value->type == ZV_NUMERIC || value->type == ZV_STRING || value->type == ZV_ARRAY;
}

std::size_t firstCapacity(const ZV_value *value) {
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
            return value->data == nullptr ? sizeof "<array/>" : kArrayFirstCapacity;
    }
}

void writeXml(Output &out, const ZV_value *value) {
    switch (value->type) {
        case ZV_NUMERIC:
            writeNumeric(out, value);
            break;
        case ZV_STRING:
            writeString(out, value);
            break;
        case ZV_ARRAY:
            if (value->data == nullptr) {
                out.literal("<array/>");
            } else if (!writeItems(out, static_cast<const ZV_item *>(value->data))) {
                out.fail(ENOMEM);
            }
            break;
        default:
            break;
    }
}

}  // namespace zv
