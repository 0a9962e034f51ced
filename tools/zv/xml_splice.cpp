// An edit as a splice (xml_splice.h).
#include "xml_splice.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file_layout.h"
#include "text_lines.h"

namespace zv::tool {

namespace {

constexpr std::size_t kNone = kNowhere;

// The end of the tag whose '<' is at offset: after its '>', quotes minded.
std::size_t tagEnd(const Units &units, std::size_t offset) {
    std::uint32_t quote = 0;
    for (std::size_t i = offset + units.width();; i += units.width()) {
        const std::uint32_t c = units[i];
        if (c == Units::kEnd) {
            return i;
        }
        if (quote != 0) {
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + units.width();
        }
    }
}

// The end of the comment, processing instruction, CDATA section or tag at offset.
std::size_t markupEnd(const Units &units, std::size_t offset) {
    const std::size_t w = units.width();
    // Each opener with its close, sought after the whole opener ("<!-->" is no comment's end).
    for (const auto &[open, close] : {std::pair<std::string_view, std::string_view>{"<!--", "-->"},
                                      {"<![CDATA[", "]]>"},
                                      {"<?", "?>"}}) {
        if (units.spell(offset, open)) {
            const std::size_t end = units.find(offset + open.size() * w, close);
            return end == kNone ? end : end + close.size() * w;
        }
    }
    return tagEnd(units, offset);
}

// The end of the number or string element at offset: after its end tag.
std::size_t leafEnd(const Units &units, std::size_t offset) {
    const std::size_t w = units.width();
    std::size_t i = tagEnd(units, offset);
    if (units[i - 2 * w] == '/') {
        return i;  // empty-element tag
    }
    for (;;) {
        i = units.find(i, "<");
        if (i == kNone || units.spell(i, "</")) {
            return i == kNone ? i : tagEnd(units, i);
        }
        i = markupEnd(units, i);
    }
}

// How new text is laid out where it goes.
struct Layout {
    bool lined = false;  // on lines of its own (else compact)
    std::string base;    // the indentation of its first line
    std::string step;    // added for each level below it
    std::string lineEnd = "\n";
    char quote = '\'';       // of keys (and instances)
    char labelQuote = '"';   // of labels
    bool instances = false;  // instance='0' written (else left out: it reads as 0)
    bool fold = false;       // an array an item holds begins on the item's line
};

// The quote of the first attribute value of the tag at offset (kNone: none)
// in *quote, and (an item's) whether it has an instance attribute.
void takeStyle(const Units &units, std::size_t offset, char *quote0, bool *instances) {
    if (offset == kNone) {
        return;
    }
    std::string outside;  // the tag without its attribute values
    std::uint32_t quote = 0;
    bool first = true;
    const std::size_t end = tagEnd(units, offset);
    for (std::size_t i = offset; i < end; i += units.width()) {
        const std::uint32_t c = units[i];
        if (quote != 0) {
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
            if (first) {
                *quote0 = static_cast<char>(c);
                first = false;
            }
        } else {
            outside += c < 0x80 ? static_cast<char>(c) : '?';
        }
    }
    if (instances != nullptr) {
        *instances = outside.find("instance") != std::string::npos;
    }
}

// An attribute value quoted q0 by the writer, quoted q instead.
void addRequoted(std::string &out, std::string_view value, char q0, char q) {
    for (const char c : value) {
        if (c == q && q != q0) {
            out += q == '"' ? "&quot;" : "&apos;";
        } else {
            out += c;
        }
    }
}

// A tag of the writer's, in layout's quotes and instances.
void addTag(std::string &out, std::string_view tag, const Layout &layout) {
    std::size_t i = 1;
    while (i < tag.size() && tag[i] != ' ' && tag[i] != '>' && tag[i] != '/') {
        ++i;
    }
    out.append(tag.substr(0, i));
    while (i < tag.size() && tag[i] == ' ') {
        const std::size_t equals = tag.find('=', i);
        const char q0 = tag[equals + 1];
        const std::size_t close = tag.find(q0, equals + 2);
        const std::string_view name = tag.substr(i + 1, equals - i - 1);
        const std::string_view value = tag.substr(equals + 2, close - equals - 2);
        if (layout.instances || name != "instance" || value != "0") {
            const char q = name == "encoding" ? layout.labelQuote : layout.quote;
            out += ' ';
            out.append(name);
            out += '=';
            out += q;
            addRequoted(out, value, q0, q);
            out += q;
        }
        i = close + 1;
    }
    out.append(tag.substr(i));
}

// The writer's text (indented by one space a level when lined) laid out as
// layout says, the first line left to the caller: each line below it at
// base and a step per level past shift.
std::string laidOut(std::string_view written, const Layout &layout, std::size_t shift) {
    std::string out;
    out.reserve(written.size() + written.size() / 4);
    bool inLeaf = false;       // in a number's or string's text, kept as it is
    bool afterItem = false;    // just after an item's start tag
    bool joinItemEnd = false;  // the item's end tag goes on the line of its array's end
    std::vector<bool> folded;  // for each array open: whether it began on its item's line
    std::size_t folds = 0;     // arrays open that did
    for (std::size_t i = 0; i < written.size();) {
        if (written[i] == '<') {
            const bool closing = written[i + 1] == '/';
            const std::size_t end = written.find('>', i) + 1;  // no '>' in the writer's values
            const std::string_view tag = written.substr(i, end - i);
            const char name = tag[closing ? 2 : 1];
            const bool empty = tag[tag.size() - 2] == '/';
            inLeaf = (name == 'n' || name == 's') && !closing && !empty;
            joinItemEnd = false;
            if (name == 'a' && !closing && !empty) {
                folded.push_back(afterItem);
                folds += afterItem ? 1U : 0U;
            } else if (name == 'a' && closing && !folded.empty()) {
                joinItemEnd = folded.back();
                folds -= folded.back() ? 1U : 0U;
                folded.pop_back();
            } else if (name == 'a') {
                joinItemEnd = afterItem;
            }
            afterItem = name == 'i' && !closing && !empty;
            addTag(out, tag, layout);
            i = end;
            continue;
        }
        std::size_t end = written.find('<', i);
        end = end == std::string_view::npos ? written.size() : end;
        // An array held by an item on the item's line, and its end tag on
        // the item's end tag's, when the file nests them so.
        const bool join = layout.fold && ((afterItem && written.substr(end, 6) == "<array") ||
                                          (joinItemEnd && written.substr(end, 6) == "</item"));
        if (inLeaf) {
            out.append(written.substr(i, end - i));
        } else if (written[i] == '\n' && !join) {
            const std::size_t spaces = end - i - 1;
            const std::size_t deeper = layout.fold ? folds : 0;
            const std::size_t level = spaces > deeper ? spaces - deeper : 0;
            out += layout.lineEnd;
            out += layout.base;
            for (std::size_t k = shift; k < level; ++k) {
                out += layout.step;
            }
        }
        if (!layout.fold || written.substr(end, 6) != "<array") {
            afterItem = false;
        }
        i = end;
    }
    return out;
}

// The writer's text of value: lined, one space a level and no last LF.
int writtenText(const ZV_value *value, bool lined, std::uint32_t flags, std::string &text) {
    const ZV_writeOptions options{lined ? 1U : 0U, flags};
    char *written = ZV_toXmlStrWith(value, &options);
    if (written == nullptr) {
        return errno;
    }
    text = written;
    ZV_releaseText(written);
    if (lined && !text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return 0;
}

// The writer's text of an item holding value under key.
int itemText(const std::string &key, const ZV_value *value, bool lined, std::uint32_t flags,
             std::string &text) {
    ZV_value *array = ZV_createArray();
    ZV_value *copy = array != nullptr ? ZV_copy(value) : nullptr;
    ZV_item *item = copy != nullptr ? ZV_arrayItem(key.c_str(), 0, copy) : nullptr;
    if (item == nullptr || ZV_addItem(array, item) != 0) {
        ZV_destroyItem(item);
        ZVDestroy(item == nullptr ? copy : nullptr);
        ZVDestroy(array);
        return ENOMEM;
    }
    const int status = writtenText(array, lined, flags, text);
    ZVDestroy(array);
    if (status == 0) {
        const std::size_t from = text.find("<item");
        text = text.substr(from, text.rfind("</item>") + 7 - from);
    }
    return status;
}

}  // namespace

int SpliceFinder::see(const ZV_event &event) {
    const std::uint32_t kind = event.kind;
    if (kind == ZV_EVENT_ITEM && firstItem_ == kNone) {
        firstItem_ = event.offset;
    } else if (kind == ZV_EVENT_STRING && firstString_ == kNone) {
        firstString_ = event.offset;
    }
    if (kind == ZV_EVENT_ARRAY_START && open_ >= 1 && firstNested_ == kNone) {
        firstNested_ = event.offset;  // open_ not yet counting it: one inside another
    }
    if (kind == ZV_EVENT_ARRAY_START) {
        ++open_;
    }
    const bool value =
        kind == ZV_EVENT_ARRAY_START || kind == ZV_EVENT_NUMBER || kind == ZV_EVENT_STRING;
    if (done_) {
        // Only the ends of the item found are still wanted.
        if (found_ && kind == ZV_EVENT_ARRAY_END && valueIsArray_ && valueEnd_ == kNone &&
            open_ == searched_ + 1) {
            valueEnd_ = event.offset;
        } else if (found_ && kind == ZV_EVENT_ITEM_END && itemEnd_ == kNone && open_ == searched_) {
            itemEnd_ = event.offset;
        }
    } else if (value && expecting_) {
        expecting_ = false;
        if (matched_ == steps_.size()) {
            found_ = done_ = true;
            value_ = event.offset;
            valueIsArray_ = kind == ZV_EVENT_ARRAY_START;
        } else if (kind != ZV_EVENT_ARRAY_START) {
            done_ = true;  // below a leaf: nothing there
        } else {
            searched_ = open_;
            counted_ = 0;
            arrays_.push_back(event.offset);
            lastItem_ = lastItemEnd_ = kNone;
        }
    } else if (kind == ZV_EVENT_ARRAY_END && open_ == searched_) {
        done_ = true;  // not there: a new item goes here when the last step is a KEY
        const Step &last = steps_.back();
        if (matched_ + 1 == steps_.size() && !last.byPosition && last.index == 0) {
            arrayEnd_ = event.offset;
        }
    } else if (kind == ZV_EVENT_ITEM && open_ == searched_) {
        lastItem_ = event.offset;
        const Step &step = steps_[matched_];
        if ((step.byPosition || std::string_view(event.key, event.keyLength) == step.key) &&
            counted_++ == step.index) {
            ++matched_;
            expecting_ = true;
            item_ = event.offset;
        }
    } else if (kind == ZV_EVENT_ITEM_END && open_ == searched_) {
        lastItemEnd_ = event.offset;
    }
    if (kind == ZV_EVENT_ARRAY_END) {
        --open_;
    }
    return 0;
}

int SpliceFinder::splice(const Bytes &bytes, Encoding encoding, const ZV_value *value,
                         std::uint32_t flags, Splice &out, std::string &problem) const {
    if (!found_ && (value == nullptr || arrayEnd_ == kNone)) {
        return ENOENT;
    }
    Units units(bytes, encoding);
    const std::size_t w = units.width();
    if (value == nullptr) {
        // The item, with its line when it stands on lines of its own.
        out.from = item_;
        out.to = tagEnd(units, itemEnd_);
        const Line line = lineBefore(units, item_);
        const std::size_t after = line.own ? lineAfter(units, out.to) : kNone;
        if (after != kNone) {
            out.from = line.start;
            out.to = after;
        }
        out.text.clear();
        return 0;
    }
    Layout layout;
    takeStyle(units,
              found_               ? item_
              : lastItem_ != kNone ? lastItem_
                                   : firstItem_,
              &layout.quote, &layout.instances);
    takeStyle(units, found_ && !valueIsArray_ && units.spell(value_, "<s") ? value_ : firstString_,
              &layout.labelQuote, nullptr);
    layout.fold = firstNested_ != kNone && !lineBefore(units, firstNested_).own;
    std::string text;
    int status = 0;
    if (found_ || lastItem_ != kNone) {
        // In place of the value, or after the last item: as that item stands.
        const Line line = lineBefore(units, found_ ? item_ : lastItem_);
        layout.lined = line.own;
        layout.base = line.indent;
        layout.step = stepOf(line.indent, lineOf(units, arrays_.back()).indent);
        layout.lineEnd = line.lineEnd;
        std::string written;
        if (found_) {
            out.from = value_;
            out.to = valueIsArray_ ? tagEnd(units, valueEnd_) : leafEnd(units, value_);
            status = writtenText(value, layout.lined, flags, written);
            if (layout.lined && !layout.fold && value->type == ZV_ARRAY) {
                // On lines of its own, a level below its item's.
                Layout below = layout;
                below.base += layout.step;
                text = layout.lineEnd + below.base + laidOut(written, below, 0) + layout.lineEnd +
                       layout.base;
            } else {
                text = laidOut(written, layout, 0);
            }
        } else {
            out.from = out.to = tagEnd(units, lastItemEnd_);
            status = itemText(steps_.back().key, value, layout.lined, flags, written);
            text = (layout.lined ? layout.lineEnd + layout.base : "") + laidOut(written, layout, 1);
        }
    } else {
        // Into an empty array: laid out from the line its start tag is on.
        const std::size_t start = arrays_.back();
        const std::size_t startEnd = tagEnd(units, start);
        const bool emptyElement = units[startEnd - 2 * w] == '/';
        const Line line = lineOf(units, start);
        std::size_t contentEnd = kNone;
        for (std::size_t i = startEnd; !emptyElement && i < arrayEnd_; i += w) {
            if (units[i] == '\n' || units[i] == '\r') {
                contentEnd = i;
                break;
            }
        }
        layout.lined = line.own || contentEnd != kNone;
        layout.lineEnd = line.own                        ? line.lineEnd
                         : contentEnd == kNone           ? "\n"
                         : units[contentEnd] == '\n'     ? "\n"
                         : units[contentEnd + w] == '\n' ? "\r\n"
                                                         : "\r";
        // A level: past the item holding the array when the array has a line
        // of its own, else past the array holding that item.
        layout.step = arrays_.size() < 2 ? std::string("  ")
                      : lineBefore(units, start).own
                          ? stepOf(line.indent, lineOf(units, item_).indent)
                          : stepOf(line.indent, lineOf(units, arrays_[arrays_.size() - 2]).indent);
        layout.base = line.indent + layout.step;
        std::string written;
        status = itemText(steps_.back().key, value, layout.lined, flags, written);
        const std::string item =
            (layout.lined ? layout.lineEnd + layout.base : "") + laidOut(written, layout, 1);
        if (emptyElement) {
            out.from = startEnd - 2 * w;
            out.to = startEnd;
            text = ">" + item + (layout.lined ? layout.lineEnd + line.indent : "") + "</array>";
        } else {
            out.from = out.to = startEnd;
            text = item + (layout.lined && contentEnd == kNone ? layout.lineEnd + line.indent : "");
        }
    }
    if (status != 0) {
        return status;
    }
    out.text.clear();
    return encodeText(encoding, text, out.text, problem) ? 0 : EILSEQ;
}

}  // namespace zv::tool
