// ZV_parseXmlStr: reads the XML text form back into a tree, strictly and
// without recursion. One pass over the bytes; each key, label and text is
// copied once into its own block (decoded in a second pass over that span
// only when it holds references, CDATA or CRs). No DTD is read, so no entity
// can be defined and nothing outside the input is ever looked at.
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "construction.h"
#include "hook_stack.h"
#include "module_state.h"
#include "number_text.h"
#include "zelqavalue.h"

namespace zv {
namespace {

// The bytes a scan stops at, one set for each place bytes are scanned in;
// the zero byte is always among them.
struct StopSet {
    std::array<bool, 256> stops{};
    std::array<char, 8> bytes{};
    std::size_t count = 0;
};

constexpr StopSet stopSet(const char *stops) {
    StopSet set;
    set.bytes[set.count++] = '\0';
    set.stops[0] = true;
    for (const char *c = stops; *c != '\0'; ++c) {
        set.stops[static_cast<unsigned char>(*c)] = true;
        set.bytes[set.count++] = *c;
    }
    return set;
}

// Element content: the end of the text, references, CRs, "]]>" and zero bytes.
constexpr StopSet kContentStops = stopSet("<&\r]");
// Attribute values: their quote, '<', references, the normalised blanks.
constexpr StopSet kSingleQuotedStops = stopSet("'<&\t\n\r");
constexpr StopSet kDoubleQuotedStops = stopSet("\"<&\t\n\r");

// The first byte in [p, end) that Set stops at, or end. Sixteen bytes at a
// time where SSE2 is there (every x86-64), so that a short run costs one
// well-predicted step instead of a branch per byte.
template <const StopSet &Set>
const char *findStop(const char *p, const char *end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i hits = _mm_cmpeq_epi8(block, _mm_set1_epi8(Set.bytes[0]));
        for (std::size_t i = 1; i < Set.count; ++i) {
            hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8(Set.bytes[i])));
        }
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask != 0) {
            return p + __builtin_ctz(mask);
        }
        p += 16;
    }
#endif
    while (p < end && !Set.stops[static_cast<unsigned char>(*p)]) {
        ++p;
    }
    return p;
}

const char *findQuotedStop(char quote, const char *p, const char *end) {
    return quote == '\'' ? findStop<kSingleQuotedStops>(p, end)
                         : findStop<kDoubleQuotedStops>(p, end);
}

constexpr std::array<bool, 256> nameTable() {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[static_cast<std::size_t>(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                             (c >= '0' && c <= '9') || c == '_' || c == ':' ||
                                             c == '.' || c == '-' || c >= 0x80;
    }
    return table;
}
constexpr auto kNameChar = nameTable();

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Whether code is a character XML 1.0 lets a reference stand for.
bool isXmlChar(std::uint32_t code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

std::size_t utf8Length(std::uint32_t code) {
    return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

char *putUtf8(char *out, std::uint32_t code) {
    auto byte = [](std::uint32_t b) { return static_cast<char>(static_cast<unsigned char>(b)); };
    if (code < 0x80) {
        *out++ = byte(code);
    } else if (code < 0x800) {
        *out++ = byte(0xC0 | (code >> 6));
        *out++ = byte(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out++ = byte(0xE0 | (code >> 12));
        *out++ = byte(0x80 | ((code >> 6) & 0x3F));
        *out++ = byte(0x80 | (code & 0x3F));
    } else {
        *out++ = byte(0xF0 | (code >> 18));
        *out++ = byte(0x80 | ((code >> 12) & 0x3F));
        *out++ = byte(0x80 | ((code >> 6) & 0x3F));
        *out++ = byte(0x80 | (code & 0x3F));
    }
    return out;
}

// A reference "&...;" read from [p, end): its character and where it ends,
// or what is wrong with it.
struct Reference {
    std::uint32_t code = 0;
    const char *next = nullptr;
    const char *problem = nullptr;  // null when it is fine
    std::size_t nameLength = 0;     // of an entity's name
};

constexpr const char *kUnknownEntity = "unknown entity";

std::size_t nameLength(const char *p, const char *end) {
    const char *start = p;
    while (p < end && kNameChar[static_cast<unsigned char>(*p)]) {
        ++p;
    }
    return static_cast<std::size_t>(p - start);
}

Reference parseReference(const char *p, const char *end) {
    Reference found;
    ++p;  // '&'
    if (p < end && *p == '#') {
        ++p;
        const bool hex = p < end && *p == 'x';
        p += hex ? 1 : 0;
        const char *digits = p;
        std::uint32_t value = 0;
        for (; p < end && *p != ';'; ++p) {
            const char c = *p;
            const int digit = c >= '0' && c <= '9'          ? c - '0'
                              : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                            : -1;
            if (digit < 0) {
                found.problem = "malformed character reference";
                return found;
            }
            value = value * (hex ? 16U : 10U) + static_cast<std::uint32_t>(digit);
            if (value > 0x10FFFF) {
                value = 0x110000;  // stays out of range, without overflow
            }
        }
        if (p == end || p == digits) {
            found.problem = "malformed character reference";
        } else if (!isXmlChar(value)) {
            found.problem = "character reference to a code point XML does not allow";
        }
        found.code = value;
        found.next = p + 1;
        return found;
    }
    const std::size_t length = nameLength(p, end);
    const char *name = p;
    p += length;
    if (p == end || *p != ';' || length == 0) {
        found.problem = "malformed reference";
        return found;
    }
    auto is = [&](const char *known) {
        return length == std::strlen(known) && std::memcmp(name, known, length) == 0;
    };
    found.code = is("amp")    ? '&'
                 : is("lt")   ? '<'
                 : is("gt")   ? '>'
                 : is("quot") ? '"'
                 : is("apos") ? '\''
                              : 0;
    if (found.code == 0) {
        found.problem = kUnknownEntity;
        found.nameLength = length;
    }
    found.next = p + 1;
    return found;
}

// XML 1.0's Name production over UTF-8: the length of the name at p, 0 when
// there is none. Used where the exact rule decides (processing instruction
// targets); elsewhere a name is only compared with the names we know.
std::size_t xmlNameLength(const char *p, const char *end) {
    const char *start = p;
    while (p < end) {
        auto c = static_cast<unsigned char>(*p);
        std::uint32_t code = c;
        int extra = 0;
        if (c >= 0x80) {
            extra = (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
            if (extra < 0 || end - p <= extra) {
                break;
            }
            code = c & (0x3FU >> extra);
            bool continued = true;
            for (int i = 1; i <= extra; ++i) {
                const auto next = static_cast<unsigned char>(p[i]);
                continued = continued && (next & 0xC0) == 0x80;
                code = (code << 6) | (next & 0x3FU);
            }
            constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
            if (!continued || code < kLeast[extra]) {
                break;  // not UTF-8, so not a name character
            }
        }
        const bool startChar =
            (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') || code == '_' ||
            code == ':' || (code >= 0xC0 && code <= 0xD6) || (code >= 0xD8 && code <= 0xF6) ||
            (code >= 0xF8 && code <= 0x2FF) || (code >= 0x370 && code <= 0x37D) ||
            (code >= 0x37F && code <= 0x1FFF) || (code >= 0x200C && code <= 0x200D) ||
            (code >= 0x2070 && code <= 0x218F) || (code >= 0x2C00 && code <= 0x2FEF) ||
            (code >= 0x3001 && code <= 0xD7FF) || (code >= 0xF900 && code <= 0xFDCF) ||
            (code >= 0xFDF0 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0xEFFFF);
        const bool nameChar =
            startChar || code == '-' || code == '.' || (code >= '0' && code <= '9') ||
            code == 0xB7 || (code >= 0x300 && code <= 0x36F) || (code >= 0x203F && code <= 0x2040);
        if (!(p == start ? startChar : nameChar)) {
            break;
        }
        p += extra + 1;
    }
    return static_cast<std::size_t>(p - start);
}

// Where a comment that starts at p ("<!--") ends, just after its "-->"; the
// comment has been validated.
const char *afterComment(const char *p) {
    p += 4;
    while (!(p[0] == '-' && p[1] == '-')) {
        ++p;
    }
    return p + 3;
}

enum class Element : std::uint8_t { numeric, string, array, item, unknown };

const char *elementName(Element element) {
    switch (element) {
        case Element::numeric:
            return "numeric";
        case Element::string:
            return "string";
        case Element::array:
            return "array";
        case Element::item:
            return "item";
        default:
            return "?";
    }
}

// The element whose name starts at p, and the name's length: one of ours is
// read straight off its bytes (no scan of the name, whose end would be a
// hard branch to predict); any other name is unknown.
Element elementAt(const char *p, const char *end, std::size_t *length) {
    const auto named = [&](const char *name, std::size_t size, Element element) {
        const bool whole = static_cast<std::size_t>(end - p) >= size &&
                           std::memcmp(p, name, size) == 0 &&
                           (static_cast<std::size_t>(end - p) == size ||
                            !kNameChar[static_cast<unsigned char>(p[size])]);
        return whole ? (*length = size, element) : Element::unknown;
    };
    Element found = Element::unknown;
    if (p < end) {
        switch (*p) {
            case 'i':
                found = named("item", 4, Element::item);
                break;
            case 'a':
                found = named("array", 5, Element::array);
                break;
            case 's':
                found = named("string", 6, Element::string);
                break;
            case 'n':
                found = named("numeric", 7, Element::numeric);
                break;
            default:
                break;
        }
    }
    if (found == Element::unknown) {
        *length = nameLength(p, end);
    }
    return found;
}

// A decoded span of the input: where it starts and ends, how long it is once
// decoded, and whether it needs decoding at all.
struct Span {
    const char *begin = nullptr;
    const char *end = nullptr;
    std::size_t decodedLength = 0;
    bool plain = true;
};

// One open element above the value being read: an array collecting items,
// or an item waiting for (or holding) its value.
struct Frame {
    Element kind;
    std::int32_t instance;
    ZV_value *value;  // the array; or the item's value once read
    Span key;         // items: the key as it stands in the input, copied when the item is made
};

using Frames = HookStack<Frame, 32, 4>;

class Reader {
public:
    Reader(const char *text, std::size_t length, ZV_parseError *error)
        : begin_(text), pos_(text), end_(text + length), error_(error) {}
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    ~Reader() { releasePartialTree(); }

    // The tree, or NULL with errno and the error set.
    ZV_value *read() {
        if (!document()) {
            errno = status_;
            return nullptr;
        }
        ZV_value *root = root_;
        root_ = nullptr;
        return root;
    }

private:
    // ---- failures ----

    // printf-style, so that messages are composed straight into the fixed field;
    // the format attribute has the compiler check every call.
    // NOLINTNEXTLINE(cert-dcl50-cpp)
    bool fail(const char *at, const char *format, ...) __attribute__((format(printf, 3, 4))) {
        status_ = EINVAL;
        if (error_ != nullptr) {
            error_->offset = static_cast<std::size_t>(at - begin_);
            std::uint32_t line = 1;
            const char *lineStart = begin_;
            for (const char *p = begin_; p < at; ++p) {
                if (*p == '\n') {
                    ++line;
                    lineStart = p + 1;
                }
            }
            error_->line = line;
            error_->column = static_cast<std::uint32_t>(at - lineStart + 1);
            va_list arguments;
            va_start(arguments, format);
            (void)std::vsnprintf(error_->message, sizeof error_->message, format, arguments);
            va_end(arguments);
        }
        return false;
    }

    bool outOfMemory() {
        status_ = ENOMEM;
        return false;
    }

    bool failEnd(const char *inside) { return fail(end_, "unexpected end of input in %s", inside); }

    // A name found in the input, short enough for a message.
    static int shown(std::size_t length) { return static_cast<int>(length < 40 ? length : 40); }

    // ---- small scanners ----

    [[nodiscard]] bool atText(const char *text) const {
        const std::size_t length = std::strlen(text);
        return static_cast<std::size_t>(end_ - pos_) >= length &&
               std::memcmp(pos_, text, length) == 0;
    }

    template <std::size_t N>
    [[nodiscard]] bool at(const char (&literal)[N]) const {
        return static_cast<std::size_t>(end_ - pos_) >= N - 1 &&
               std::memcmp(pos_, literal, N - 1) == 0;
    }

    void skipSpace() {
        while (pos_ < end_ && isSpace(*pos_)) {
            ++pos_;
        }
    }

    [[nodiscard]] std::size_t nameLength(const char *p) const { return zv::nameLength(p, end_); }

    // ---- document ----

    bool document() {
        if (at("\xEF\xBB\xBF")) {
            pos_ += 3;  // a UTF-8 byte order mark
        }
        if (at("<?xml") && nameLength(pos_ + 2) == 3 && !declaration()) {
            return false;
        }
        for (;;) {
            if (!misc()) {
                return false;
            }
            if (pos_ == end_) {
                return root_ != nullptr || fail(pos_, "no value in the input");
            }
            if (*pos_ != '<') {
                return fail(pos_, root_ == nullptr ? "text before the root value"
                                                   : "text after the root value");
            }
            if (root_ != nullptr) {
                return fail(pos_, "content after the root value");
            }
            if (!tree()) {
                return false;
            }
        }
    }

    // <?xml version="1.x" encoding="UTF-8" standalone="yes|no"?>
    bool declaration() {
        pos_ += 5;
        const char *names[] = {"version", "encoding", "standalone"};
        bool seen = false;
        for (const char *name : names) {
            const char *before = pos_;
            skipSpace();
            if (pos_ == before || !atText(name)) {
                pos_ = before;
                if (!seen) {
                    return fail(pos_, "XML declaration without a version");
                }
                continue;
            }
            pos_ += std::strlen(name);
            skipSpace();
            if (pos_ == end_ || *pos_ != '=') {
                return fail(pos_, "expected '=' after %s", name);
            }
            ++pos_;
            skipSpace();
            if (pos_ == end_ || (*pos_ != '"' && *pos_ != '\'')) {
                return fail(pos_, "expected a quoted %s", name);
            }
            const char quote = *pos_++;
            const char *value = pos_;
            while (pos_ < end_ && *pos_ != quote && *pos_ != '<' && *pos_ != '\0') {
                ++pos_;
            }
            if (pos_ == end_ || *pos_ != quote) {
                return fail(pos_, "unterminated %s in the XML declaration", name);
            }
            const auto length = static_cast<std::size_t>(pos_ - value);
            ++pos_;
            if (!seen) {
                seen = true;
                if (length < 3 || std::memcmp(value, "1.", 2) != 0 ||
                    digitRun(value + 2, length - 2) != length - 2) {
                    return fail(value, "unsupported XML version '%.*s'", shown(length), value);
                }
            } else if (name == names[1]) {
                if (length != 5 || (value[0] | 0x20) != 'u' || (value[1] | 0x20) != 't' ||
                    (value[2] | 0x20) != 'f' || value[3] != '-' || value[4] != '8') {
                    return fail(value, "unsupported encoding '%.*s': bytes are read as UTF-8",
                                shown(length), value);
                }
            } else if (!(length == 3 && std::memcmp(value, "yes", 3) == 0) &&
                       !(length == 2 && std::memcmp(value, "no", 2) == 0)) {
                return fail(value, "standalone must be 'yes' or 'no'");
            }
        }
        skipSpace();
        if (!at("?>")) {
            return fail(pos_, "malformed XML declaration");
        }
        pos_ += 2;
        return true;
    }

    // Blanks, comments and processing instructions between elements.
    bool misc() {
        for (;;) {
            skipSpace();
            if (pos_ == end_ || *pos_ != '<' || end_ - pos_ < 2) {
                return true;
            }
            if (pos_[1] == '!') {
                if (at("<!--")) {
                    if (!comment()) {
                        return false;
                    }
                    continue;
                }
                if (at("<!DOCTYPE")) {
                    return fail(pos_, "document type declarations are not read");
                }
                if (at("<![CDATA[")) {
                    return fail(pos_, "CDATA section between elements");
                }
                return fail(pos_, "malformed markup after '<!'");
            }
            if (pos_[1] == '?') {
                if (!processingInstruction()) {
                    return false;
                }
                continue;
            }
            return true;
        }
    }

    bool comment() {
        pos_ += 4;
        for (;;) {
            const void *dash = std::memchr(pos_, '-', static_cast<std::size_t>(end_ - pos_));
            if (dash == nullptr) {
                pos_ = end_;
                return failEnd("a comment");
            }
            const char *zero = static_cast<const char *>(std::memchr(
                pos_, '\0', static_cast<std::size_t>(static_cast<const char *>(dash) - pos_)));
            if (zero != nullptr) {
                return fail(zero, "zero byte in the input");
            }
            pos_ = static_cast<const char *>(dash);
            if (end_ - pos_ >= 2 && pos_[1] == '-') {
                if (end_ - pos_ >= 3 && pos_[2] == '>') {
                    pos_ += 3;
                    return true;
                }
                return fail(pos_, "'--' inside a comment");
            }
            ++pos_;
        }
    }

    bool processingInstruction() {
        pos_ += 2;
        const std::size_t length = xmlNameLength(pos_, end_);
        if (length == 0) {
            return fail(pos_, "processing instruction without a target");
        }
        if (length == 3 && (pos_[0] | 0x20) == 'x' && (pos_[1] | 0x20) == 'm' &&
            (pos_[2] | 0x20) == 'l') {
            return fail(pos_ - 2, "XML declaration not at the start of the input");
        }
        pos_ += length;
        if (!at("?>") && (pos_ == end_ || !isSpace(*pos_))) {
            return fail(pos_, "malformed processing instruction");
        }
        for (; pos_ < end_; ++pos_) {
            if (*pos_ == '\0') {
                return fail(pos_, "zero byte in the input");
            }
            if (*pos_ == '?' && end_ - pos_ >= 2 && pos_[1] == '>') {
                pos_ += 2;
                return true;
            }
        }
        return failEnd("a processing instruction");
    }

    // ---- the tree, one element at a time ----

    // Reads the value that starts at pos_ ('<'), with everything below it.
    bool tree() {
        if (!startTag()) {
            return false;
        }
        while (!frames_.empty()) {
            if (!misc()) {
                return false;
            }
            if (pos_ == end_) {
                return fail(end_, "unclosed <%s> at the end of the input",
                            elementName(frames_.top().kind));
            }
            if (*pos_ != '<') {
                return fail(pos_, "text between elements");
            }
            if (end_ - pos_ >= 2 && pos_[1] == '/') {
                if (!endTag()) {
                    return false;
                }
            } else if (!startTag()) {
                return false;
            }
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

    // Which elements may start here, checked before the element is read.
    bool allowed(Element element, const char *tag, std::size_t length) {
        const char *name = tag + 1;
        if (element == Element::unknown) {
            return fail(tag, "unknown element <%.*s>", shown(length), name);
        }
        if (frames_.empty()) {
            return element != Element::item ||
                   fail(tag, "expected <numeric>, <string> or <array>, found <item>");
        }
        const Frame &top = frames_.top();
        if (top.kind == Element::array) {
            return element == Element::item ||
                   fail(tag, "expected <item> or </array>, found <%s>", elementName(element));
        }
        if (element == Element::item) {
            return fail(tag, "expected a value in <item>, found <item>");
        }
        return top.value == nullptr || fail(tag, "second value in one <item>");
    }

    bool startTag() {
        const char *tag = pos_;
        if (end_ - pos_ >= 2 && pos_[1] == '/') {
            const std::size_t length = nameLength(pos_ + 2);
            return fail(tag, "end tag </%.*s> without its start tag", shown(length), pos_ + 2);
        }
        ++pos_;
        std::size_t length = 0;
        const Element element = elementAt(pos_, end_, &length);
        if (length == 0) {
            return fail(tag, "malformed start tag");
        }
        if (!allowed(element, tag, length)) {
            return false;
        }
        pos_ += length;
        switch (element) {
            case Element::numeric:
                return numeric();
            case Element::string:
                return string(tag);
            case Element::array:
                return array();
            default:
                return item(tag);
        }
    }

    bool endTag() {
        const char *tag = pos_;
        Frame &top = frames_.top();
        // The writer's own form first: "</item>" or "</array>", nothing between.
        if (top.kind == Element::item ? at("</item>") : at("</array>")) {
            pos_ += top.kind == Element::item ? sizeof "</item>" - 1 : sizeof "</array>" - 1;
        } else {
            pos_ += 2;
            std::size_t length = 0;
            if (elementAt(pos_, end_, &length) != top.kind) {
                return fail(tag, "expected </%s>, found </%.*s>", elementName(top.kind),
                            shown(length), pos_);
            }
            pos_ += length;
            if (!closeTag()) {
                return false;
            }
        }
        if (top.kind == Element::array) {
            frames_.pop();  // the array was placed when it was opened
            return true;
        }
        if (top.value == nullptr) {
            return fail(tag, "item '%.*s' holds no value",
                        shown(static_cast<std::size_t>(top.key.end - top.key.begin)),
                        top.key.begin);
        }
        ZV_item *made = newItem(top.key, top.instance, top.value);
        if (made == nullptr) {
            return false;  // the value stays in its frame, released with the rest
        }
        top.value = nullptr;
        frames_.pop();
        (void)ZV_addItem(frames_.top().value, made);  // an array: it cannot refuse
        return true;
    }

    // The item of a value read, its key copied after the value as
    // ZV_arrayItem(key, 0, value) does; NULL when a block is refused (the
    // value is left to the caller).
    ZV_item *newItem(const Span &key, std::int32_t instance, ZV_value *value) {
        char *copied = copy(key, true);
        ZV_item *made = copied != nullptr ? adoptItem(copied, instance, value) : nullptr;
        if (made == nullptr) {
            if (copied != nullptr) {
                _xfree(copied);
            }
            outOfMemory();
        }
        return made;
    }

    // After an end tag's name: blanks, then '>'.
    bool closeTag() {
        skipSpace();
        if (pos_ == end_) {
            return failEnd("an end tag");
        }
        if (*pos_ != '>') {
            return fail(pos_, "expected '>' to close the end tag");
        }
        ++pos_;
        return true;
    }

    // The end of a start tag: '>' (true, *empty false) or '/>' (*empty true).
    bool tagEnd(bool *empty) {
        const std::ptrdiff_t left = end_ - pos_;
        if (left >= 1 && pos_[0] == '>') {
            ++pos_;
            *empty = false;
            return true;
        }
        if (left >= 2 && pos_[0] == '/' && pos_[1] == '>') {
            pos_ += 2;
            *empty = true;
            return true;
        }
        const bool truncated = left == 0 || (left == 1 && pos_[0] == '/');
        return truncated ? failEnd("a start tag") : fail(pos_, "malformed start tag");
    }

    // One attribute at pos_ (after blanks): its name, and its value's span.
    struct Attribute {
        const char *name;
        std::size_t nameLength;
        Span value;
    };

    // Reads the attributes of a start tag up to its end. The names it knows
    // are given; each is found at most once.
    template <std::size_t N>
    bool attributes(Element element, const char *const (&names)[N], Span (&found)[N],
                    bool (&present)[N], bool *empty) {
        for (;;) {
            const char *before = pos_;
            skipSpace();
            if (pos_ < end_ && (*pos_ == '>' || *pos_ == '/')) {
                return tagEnd(empty);
            }
            if (pos_ == end_) {
                return failEnd("a start tag");
            }
            if (pos_ == before) {
                return fail(pos_, "expected blank before an attribute");
            }
            Attribute attribute{};
            if (!readAttribute(&attribute)) {
                return false;
            }
            std::size_t which = N;
            for (std::size_t i = 0; i < N; ++i) {
                if (attribute.nameLength == std::strlen(names[i]) &&
                    std::memcmp(attribute.name, names[i], attribute.nameLength) == 0) {
                    which = i;
                }
            }
            if (which == N) {
                return fail(attribute.name, "unknown attribute '%.*s' on <%s>",
                            shown(attribute.nameLength), attribute.name, elementName(element));
            }
            if (present[which]) {
                return fail(attribute.name, "duplicate attribute '%s' on <%s>", names[which],
                            elementName(element));
            }
            present[which] = true;
            found[which] = attribute.value;
        }
    }

    // The writer's own form of one attribute: exactly `lead` (blank, name,
    // '=' and quote), then a value that needs no decoding. On anything else
    // nothing is consumed and the general path reads the tag.
    template <std::size_t N>
    bool attributeAsWritten(const char (&lead)[N], char quote, Span *span) {
        if (!at(lead)) {
            return false;
        }
        const char *value = pos_ + (N - 1);
        const char *p = findQuotedStop(quote, value, end_);
        if (p == end_ || *p != quote) {
            return false;
        }
        span->begin = value;
        span->end = p;
        span->decodedLength = static_cast<std::size_t>(p - value);
        span->plain = true;
        pos_ = p + 1;
        return true;
    }

    bool readAttribute(Attribute *attribute) {
        attribute->name = pos_;
        attribute->nameLength = nameLength(pos_);
        if (attribute->nameLength == 0) {
            return fail(pos_, "malformed attribute");
        }
        pos_ += attribute->nameLength;
        skipSpace();
        if (pos_ == end_ || *pos_ != '=') {
            return pos_ == end_ ? failEnd("a start tag")
                                : fail(pos_, "expected '=' after attribute '%.*s'",
                                       shown(attribute->nameLength), attribute->name);
        }
        ++pos_;
        skipSpace();
        if (pos_ == end_ || (*pos_ != '\'' && *pos_ != '"')) {
            return pos_ == end_ ? failEnd("a start tag")
                                : fail(pos_, "expected a quoted value for '%.*s'",
                                       shown(attribute->nameLength), attribute->name);
        }
        return attributeValue(&attribute->value);
    }

    // Scans a quoted value at pos_: validates references, measures the
    // decoded length, and leaves pos_ after the closing quote.
    bool attributeValue(Span *span) {
        const char quote = *pos_++;
        span->begin = pos_;
        span->plain = true;
        std::size_t decoded = 0;
        for (;;) {
            const char *run = pos_;
            pos_ = findQuotedStop(quote, pos_, end_);
            decoded += static_cast<std::size_t>(pos_ - run);
            if (pos_ == end_) {
                return failEnd("an attribute value");
            }
            const char c = *pos_;
            if (c == quote) {
                span->end = pos_++;
                span->decodedLength = decoded;
                return true;
            }
            span->plain = false;
            switch (c) {
                case '<':
                    return fail(pos_, "'<' in an attribute value");
                case '\0':
                    return fail(pos_, "zero byte in the input");
                case '&': {
                    std::size_t length = 0;
                    if (!reference(&length)) {
                        return false;
                    }
                    decoded += length;
                    break;
                }
                case '\r':  // CR LF and lone CR are one line end: one blank
                    pos_ += end_ - pos_ >= 2 && pos_[1] == '\n' ? 2 : 1;
                    ++decoded;
                    break;
                default:  // TAB and LF become blanks
                    ++pos_;
                    ++decoded;
                    break;
            }
        }
    }

    // A reference at pos_ ('&'): validates it, gives its decoded length, and
    // leaves pos_ after its ';'.
    bool reference(std::size_t *length) {
        const Reference found = parseReference(pos_, end_);
        if (found.problem != nullptr) {
            if (found.problem == kUnknownEntity) {
                return fail(pos_, "unknown entity '%.*s'", shown(found.nameLength + 2), pos_);
            }
            return fail(pos_, "%s", found.problem);
        }
        pos_ = found.next;
        *length = utf8Length(found.code);
        return true;
    }

    // Decodes a span already validated into out (decodedLength bytes, then a
    // zero byte).
    static void decode(const Span &span, char *out, bool attribute) {
        if (span.plain) {
            std::memcpy(out, span.begin, span.decodedLength);
            out[span.decodedLength] = '\0';
            return;
        }
        const char *p = span.begin;
        while (p < span.end) {
            const char c = *p;
            if (c == '&') {
                const Reference found = parseReference(p, span.end);
                out = putUtf8(out, found.code);
                p = found.next;
            } else if (c == '\r') {
                *out++ = attribute ? ' ' : '\n';
                p += p + 1 < span.end && p[1] == '\n' ? 2 : 1;
            } else if (attribute && (c == '\t' || c == '\n')) {
                *out++ = ' ';
                ++p;
            } else if (!attribute && c == '<') {
                // Markup inside content: a CDATA section, a comment or a PI.
                if (p[1] == '!' && p[2] == '[') {  // "<![CDATA[", validated
                    p += 9;
                    while (std::memcmp(p, "]]>", 3) != 0) {
                        if (*p == '\r') {
                            *out++ = '\n';
                            p += p[1] == '\n' ? 2 : 1;
                        } else {
                            *out++ = *p++;
                        }
                    }
                    p += 3;
                } else if (p[1] == '!') {
                    p = afterComment(p);
                } else {  // a processing instruction: its target, then up to "?>"
                    p += 2;
                    p += xmlNameLength(p, span.end);
                    while (!(p[0] == '?' && p[1] == '>')) {
                        ++p;
                    }
                    p += 2;
                }
            } else {
                *out++ = *p++;
            }
        }
        *out = '\0';
    }

    // Copies a validated span into a new zero-terminated block.
    char *copy(const Span &span, bool attribute) {
        auto *block = static_cast<char *>(_xmalloc(span.decodedLength + 1));
        if (block != nullptr) {
            decode(span, block, attribute);
        }
        return block;
    }

    // Element content at pos_, up to the "</" of its end tag: references,
    // CDATA sections, comments and PIs, line ends; no elements.
    bool content(Element element, Span *span) {
        span->begin = pos_;
        span->plain = true;
        std::size_t decoded = 0;
        for (;;) {
            const char *run = pos_;
            pos_ = findStop<kContentStops>(pos_, end_);
            decoded += static_cast<std::size_t>(pos_ - run);
            if (pos_ == end_) {
                return fail(end_, "unclosed <%s> at the end of the input", elementName(element));
            }
            switch (*pos_) {
                case '<':
                    if (end_ - pos_ >= 2 && pos_[1] == '/') {
                        span->end = pos_;
                        span->decodedLength = decoded;
                        return true;
                    }
                    span->plain = false;
                    if (!markupInContent(element, &decoded)) {
                        return false;
                    }
                    break;
                case '&': {
                    span->plain = false;
                    std::size_t length = 0;
                    if (!reference(&length)) {
                        return false;
                    }
                    decoded += length;
                    break;
                }
                case '\r':
                    span->plain = false;
                    pos_ += end_ - pos_ >= 2 && pos_[1] == '\n' ? 2 : 1;
                    ++decoded;
                    break;
                case ']':
                    if (at("]]>")) {
                        return fail(pos_, "']]>' in text");
                    }
                    ++pos_;
                    ++decoded;
                    break;
                default:
                    return fail(pos_, "zero byte in the input");
            }
        }
    }

    bool markupInContent(Element element, std::size_t *decoded) {
        if (at("<![CDATA[")) {
            pos_ += 9;
            for (;;) {
                if (pos_ == end_) {
                    return failEnd("a CDATA section");
                }
                if (*pos_ == '\0') {
                    return fail(pos_, "zero byte in the input");
                }
                if (*pos_ == ']' && at("]]>")) {
                    pos_ += 3;
                    return true;
                }
                if (*pos_ == '\r' && end_ - pos_ >= 2 && pos_[1] == '\n') {
                    ++pos_;
                }
                ++pos_;
                ++*decoded;
            }
        }
        if (at("<!--")) {
            return comment();
        }
        if (end_ - pos_ >= 2 && pos_[1] == '?') {
            return processingInstruction();
        }
        if (end_ - pos_ >= 2 && pos_[1] == '!') {
            return fail(pos_, "malformed markup after '<!'");
        }
        const std::size_t length = nameLength(pos_ + 1);
        return fail(pos_, "element <%.*s> inside <%s>", shown(length), pos_ + 1,
                    elementName(element));
    }

    // Content and end tag of a numeric or string element whose start tag
    // ended with '>'.
    bool textAndEndTag(Element element, Span *text) {
        if (!content(element, text)) {
            return false;
        }
        const char *endTagAt = pos_;
        if (element == Element::numeric ? at("</numeric>") : at("</string>")) {
            pos_ += element == Element::numeric ? sizeof "</numeric>" - 1 : sizeof "</string>" - 1;
            return true;
        }
        pos_ += 2;
        std::size_t length = 0;
        if (elementAt(pos_, end_, &length) != element) {
            return fail(endTagAt, "expected </%s>, found </%.*s>", elementName(element),
                        shown(length), pos_);
        }
        pos_ += length;
        return closeTag();
    }

    bool numeric() {
        const char *const names[] = {""};  // no name: every attribute is unknown
        Span found[1];
        bool present[1] = {false};
        bool empty = false;
        if (pos_ < end_ && *pos_ == '>') {
            ++pos_;
        } else if (!attributes(Element::numeric, names, found, present, &empty)) {
            return false;
        }
        Span text;
        text.begin = text.end = pos_;
        if (!empty && !textAndEndTag(Element::numeric, &text)) {
            return false;
        }
        ZV_value *value = nullptr;
        if (text.plain) {
            if (!isNumberText(text.begin, text.decodedLength)) {
                return fail(text.begin, "numeric text '%.*s' is not a number",
                            shown(text.decodedLength), text.begin);
            }
            value = newNumericFitted(text.begin, text.decodedLength);
        } else {
            char *decoded = copy(text, false);
            if (decoded == nullptr) {
                return outOfMemory();
            }
            if (!isNumberText(decoded, text.decodedLength)) {
                fail(text.begin, "numeric text '%.*s' is not a number", shown(text.decodedLength),
                     decoded);
                _xfree(decoded);
                return false;
            }
            value = newNumericFitted(decoded, text.decodedLength);
            _xfree(decoded);
        }
        if (value == nullptr) {
            return outOfMemory();
        }
        place(value);
        return true;
    }

    bool string(const char *tag) {
        const char *const names[] = {"encoding"};
        Span found[1];
        bool present[1] = {false};
        bool empty = false;
        const char *afterName = pos_;
        if (attributeAsWritten(" encoding=\"", '"', &found[0]) && pos_ < end_ && *pos_ == '>') {
            ++pos_;
            present[0] = true;
        } else {
            pos_ = afterName;
            if (!attributes(Element::string, names, found, present, &empty)) {
                return false;
            }
        }
        if (!present[0]) {
            return fail(tag, "missing attribute 'encoding' on <string>");
        }
        Span text;
        text.begin = text.end = pos_;
        if (!empty && !textAndEndTag(Element::string, &text)) {
            return false;
        }
        if (text.decodedLength > INT32_MAX) {
            return fail(text.begin, "string text longer than 2^31 - 1 bytes");
        }
        ZV_value *value = newString(found[0], text);
        if (value == nullptr) {
            return false;
        }
        place(value);
        return true;
    }

    // A string value from its label and text, blocks taken in the order
    // ZV_createString takes them; NULL when one is refused.
    ZV_value *newString(const Span &label, const Span &text) {
        auto *record = static_cast<ZV_stringData *>(_xmalloc(sizeof(ZV_stringData)));
        if (record == nullptr) {
            outOfMemory();
            return nullptr;
        }
        char *labelCopy = copy(label, true);
        char *bytes = labelCopy != nullptr ? copy(text, false) : nullptr;
        if (bytes == nullptr) {
            if (labelCopy != nullptr) {
                _xfree(labelCopy);
            }
            _xfree(record);
            outOfMemory();
            return nullptr;
        }
        ZV_value *value = commitQuietString(record, labelCopy, bytes, text.decodedLength);
        if (value == nullptr) {
            outOfMemory();
        }
        return value;
    }

    bool array() {
        const char *const names[] = {""};
        Span found[1];
        bool present[1] = {false};
        bool empty = false;
        if (!attributes(Element::array, names, found, present, &empty)) {
            return false;
        }
        ZV_value *value = ZV_createArray();
        if (value == nullptr) {
            return outOfMemory();
        }
        place(value);
        if (!empty && !frames_.push(Frame{Element::array, 0, value, Span{}})) {
            return outOfMemory();
        }
        return true;
    }

    bool item(const char *tag) {
        const char *const names[] = {"key", "instance"};
        Span found[2];
        bool present[2] = {false, false};
        bool empty = false;
        const char *afterName = pos_;
        if (attributeAsWritten(" key='", '\'', &found[0]) && at(" instance='0'>")) {
            pos_ += sizeof " instance='0'>" - 1;
            switch (leafItemAsWritten(found[0])) {
                case Leaf::read:
                    return true;
                case Leaf::failed:
                    return false;
                case Leaf::declined:
                    break;
            }
            present[0] = true;
        } else {
            pos_ = afterName;
            if (!attributes(Element::item, names, found, present, &empty)) {
                return false;
            }
        }
        if (!present[0]) {
            return fail(tag, "missing attribute 'key' on <item>");
        }
        std::int32_t instance = 0;
        if (present[1] && !instanceNumber(found[1], &instance)) {
            return false;
        }
        if (empty) {
            return fail(tag, "item '%.*s' has no value (an object cannot be read back)",
                        shown(static_cast<std::size_t>(found[0].end - found[0].begin)),
                        found[0].begin);
        }
        return frames_.push(Frame{Element::item, instance, nullptr, found[0]}) || outOfMemory();
    }

    enum class Leaf : std::uint8_t { read, declined, failed };

    // After an item's start tag, the writer's own form of a number or string
    // and the item's end, in one straight line:
    // "<numeric>T</numeric></item>" or "<string encoding=\"L\">T</string></item>"
    // with nothing in L or T to decode. Anything else is declined with
    // nothing consumed, and read by the general rules (which report faults).
    Leaf leafItemAsWritten(const Span &key) {
        const char *const start = pos_;
        ZV_value *value = nullptr;
        if (at("<numeric>")) {
            pos_ += sizeof "<numeric>" - 1;
            const char *text = pos_;
            pos_ = findStop<kContentStops>(pos_, end_);
            const auto length = static_cast<std::size_t>(pos_ - text);
            if (!at("</numeric></item>") || !isNumberText(text, length)) {
                pos_ = start;
                return Leaf::declined;
            }
            pos_ += sizeof "</numeric></item>" - 1;
            value = newNumericFitted(text, length);
            if (value == nullptr) {
                outOfMemory();
                return Leaf::failed;
            }
        } else if (at("<string encoding=\"")) {
            pos_ += sizeof "<string encoding=\"" - 1;
            Span label;
            label.begin = pos_;
            label.end = findStop<kDoubleQuotedStops>(pos_, end_);
            label.decodedLength = static_cast<std::size_t>(label.end - label.begin);
            pos_ = label.end;
            if (!at("\">")) {
                pos_ = start;
                return Leaf::declined;
            }
            pos_ += 2;
            Span text;
            text.begin = pos_;
            text.end = findStop<kContentStops>(pos_, end_);
            text.decodedLength = static_cast<std::size_t>(text.end - text.begin);
            pos_ = text.end;
            if (!at("</string></item>") || text.decodedLength > INT32_MAX) {
                pos_ = start;
                return Leaf::declined;
            }
            pos_ += sizeof "</string></item>" - 1;
            value = newString(label, text);
            if (value == nullptr) {
                return Leaf::failed;
            }
        } else {
            return Leaf::declined;
        }
        ZV_item *made = newItem(key, 0, value);
        if (made == nullptr) {
            ZVDestroy(value);
            return Leaf::failed;
        }
        (void)ZV_addItem(frames_.top().value, made);  // an array: it cannot refuse
        return Leaf::read;
    }

    // A signed 32-bit decimal, nothing else.
    bool instanceNumber(const Span &span, std::int32_t *instance) {
        if (span.plain) {
            return instanceNumber(span.begin, span.decodedLength, span.begin, instance);
        }
        char *decoded = copy(span, true);
        if (decoded == nullptr) {
            return outOfMemory();
        }
        const bool ok = instanceNumber(decoded, span.decodedLength, span.begin, instance);
        _xfree(decoded);
        return ok;
    }

    // A signed decimal of any length (leading zeros included) whose value
    // fits 32 bits; faults are reported at `at`.
    bool instanceNumber(const char *text, std::size_t length, const char *at,
                        std::int32_t *instance) {
        const std::size_t sign = length > 0 && text[0] == '-' ? 1 : 0;
        const std::size_t digits = digitRun(text + sign, length - sign);
        if (digits == 0 || sign + digits != length) {
            return fail(at, "instance is not a 32-bit decimal number");
        }
        constexpr std::int64_t kBeyond = std::int64_t{1} << 32;  // out of range either way
        std::int64_t value = 0;
        for (std::size_t i = sign; i < length; ++i) {
            value = value * 10 + (text[i] - '0');
            value = value > kBeyond ? kBeyond : value;
        }
        value = sign != 0 ? -value : value;
        if (value < INT32_MIN || value > INT32_MAX) {
            return fail(at, "instance out of the 32-bit range");
        }
        *instance = static_cast<std::int32_t>(value);
        return true;
    }

    // On failure: what was read so far goes. Items own their value until
    // they are made; arrays in frames are owned by the item or root they
    // were placed in.
    void releasePartialTree() {
        for (std::size_t i = frames_.size(); i > 0; --i) {
            Frame &frame = frames_.at(i - 1);
            if (frame.kind == Element::item) {
                if (frame.value != nullptr) {
                    ZVDestroy(frame.value);
                }
            }
        }
        if (root_ != nullptr) {
            ZVDestroy(root_);
        }
    }

    const char *begin_;
    const char *pos_;
    const char *end_;
    ZV_parseError *error_;
    int status_ = 0;
    ZV_value *root_ = nullptr;
    Frames frames_;
};

}  // namespace
}  // namespace zv

extern "C" ZV_value *ZV_parseXmlStr(const char *text, size_t length, ZV_parseError *error) {
    if (length == 0) {
        length = std::strlen(text);
    }
    zv::Reader reader(text, length, error);
    return reader.read();
}
