// The reader: the XML text form back into a tree, strictly and without
// recursion, over an input window (the caller's text, or a window a read
// hook refills). The markup's byte-level syntax is xml_syntax.h; here are
// the tags, attributes and content of markup over the window, and the
// vocabulary's tree built from them. One pass over the bytes; each key,
// label and text is copied once into its own block (decoded in a second
// pass over that span only when it holds references, CDATA or CRs). No DTD
// is read, so no entity can be defined and nothing outside the input is
// ever looked at.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "construction.h"
#include "hook_stack.h"
#include "input_window.h"
#include "module_state.h"
#include "number_text.h"
#include "xml_syntax.h"
#include "zelqavalue.h"

namespace zv {
namespace {

using namespace xml;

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
    ZV_value *value;        // the array; or the item's value once read
    char *key;              // items: the decoded key, owned until the item is made
    std::size_t keyLength;  // of key, without its zero byte
};

using Frames = HookStack<Frame, 32, 4>;

class Reader {
public:
    Reader(InputWindow &input, ZV_parseError *error)
        : input_(input), pos_(input.begin()), end_(input.end()), error_(error) {}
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

    // A fault this close to the end of a window that is not the end of the
    // input may only be the window's end: the step is read again with more
    // bytes. No decision looks further ahead of the byte it reports.
    static constexpr std::ptrdiff_t kLookahead = 128;

    // printf-style, so that messages are composed straight into the fixed field;
    // the format attribute has the compiler check every call. A fault that may
    // be the window's end is only noted (the error is left alone).
    // NOLINTNEXTLINE(cert-dcl50-cpp)
    bool fail(const char *at, const char *format, ...) __attribute__((format(printf, 3, 4))) {
        status_ = EINVAL;
        deferred_ = !input_.ended() && end_ - at <= kLookahead;
        if (error_ != nullptr && !deferred_) {
            va_list arguments;
            va_start(arguments, format);
            report(at, format, arguments);
            va_end(arguments);
        }
        return false;
    }

    void report(const char *at, const char *format, va_list arguments)
        __attribute__((format(printf, 3, 0))) {
        error_->offset = input_.offsetOf(at);
        input_.position(at, &error_->line, &error_->column);
        (void)std::vsnprintf(error_->message, sizeof error_->message, format, arguments);
    }

    // NOLINTNEXTLINE(cert-dcl50-cpp)
    void reportAtEnd(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        if (error_ != nullptr) {
            va_list arguments;
            va_start(arguments, format);
            report(end_, format, arguments);
            va_end(arguments);
        }
    }

    // ---- the window ----

    // Runs one step of reading (a function of the reader that reads one
    // construct, or fails leaving the tree as it was) until it is decided: a
    // step that failed at the window's end is run again from where it began
    // (or from mark_, which a step may move past what it has finished), over
    // a window refilled with the bytes after it.
    template <typename Step>
    bool step(Step &&read) {
        for (;;) {
            mark_ = pos_;
            if (read()) {
                return true;
            }
            if (status_ != EINVAL || !deferred_) {
                return false;
            }
            status_ = 0;
            deferred_ = false;
            if (!refill(mark_)) {
                return false;
            }
        }
    }

    // More bytes after keep (at least one, or the input's end); pos_ is back at keep.
    bool refill(const char *keep) {
        const int status = input_.refill(&keep);
        end_ = input_.end();
        pos_ = keep;
        if (status == 0) {
            return true;
        }
        status_ = status;
        if (status == ENOMEM) {
            return false;
        }
        if (status == EINVAL) {
            reportAtEnd("the read hook reported more bytes than its buffer holds");
        } else {
            reportAtEnd("the input failed: error %d", status);
        }
        return false;
    }

    bool outOfMemory() {
        status_ = ENOMEM;
        return false;
    }

    bool failEnd(const char *inside) { return fail(end_, "unexpected end of input in %s", inside); }

    // The end of the window, before a decision that needs bytes after it.
    bool needMore() { return fail(end_, "unexpected end of input"); }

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

    // Whether the bytes left are the start of text, cut short.
    [[nodiscard]] bool cutPrefixOf(const char *text) const {
        const auto left = static_cast<std::size_t>(end_ - pos_);
        return left < std::strlen(text) && std::memcmp(pos_, text, left) == 0;
    }

    // Whether the bytes left are the start of markup that begins "<!".
    [[nodiscard]] bool cutDeclarationMarkup() const {
        return cutPrefixOf("<!--") || cutPrefixOf("<!DOCTYPE") || cutPrefixOf("<![CDATA[");
    }

    void skipSpace() {
        while (pos_ < end_ && isSpace(*pos_)) {
            ++pos_;
        }
    }

    [[nodiscard]] std::size_t nameLength(const char *p) const { return zv::nameLength(p, end_); }

    // ---- document ----

    bool document() {
        if (!input_.ended() && !refill(pos_)) {
            return false;  // the first bytes
        }
        if (!step([this] { return prolog(); })) {
            return false;
        }
        for (;;) {
            if (!step([this] { return misc(); })) {
                return false;
            }
            if (pos_ == end_) {
                if (!input_.ended()) {
                    if (!refill(pos_)) {
                        return false;
                    }
                    continue;
                }
                return root_ != nullptr || fail(pos_, "no value in the input");
            }
            if (!step([this] { return rootValue(); })) {
                return false;
            }
            if (!tree()) {
                return false;
            }
        }
    }

    // A UTF-8 byte order mark and the XML declaration, each optional.
    bool prolog() {
        if (end_ - pos_ < kLookahead && !input_.ended()) {
            return needMore();
        }
        if (at("\xEF\xBB\xBF")) {
            pos_ += 3;
        }
        return !(at("<?xml") && nameLength(pos_ + 2) == 3) || declaration();
    }

    // The start tag of the root value (after blanks, comments and PIs).
    bool rootValue() {
        if (*pos_ != '<') {
            return fail(pos_, root_ == nullptr ? "text before the root value"
                                               : "text after the root value");
        }
        if (root_ != nullptr) {
            return fail(pos_, "content after the root value");
        }
        return startTag();
    }

    // <?xml version="1.x" encoding="UTF-8" standalone="yes|no"?>
    bool declaration() {
        pos_ += 5;
        const char *names[] = {"version", "encoding", "standalone"};
        bool seen = false;
        for (const char *name : names) {
            const char *before = pos_;
            skipSpace();
            if (pos_ == end_ || (pos_ != before && cutPrefixOf(name))) {
                return failEnd("the XML declaration");
            }
            if (pos_ == before || !atText(name)) {
                pos_ = before;
                if (!seen) {
                    return fail(pos_, "XML declaration without a version");
                }
                continue;
            }
            pos_ += std::strlen(name);
            skipSpace();
            if (pos_ == end_) {
                return failEnd("the XML declaration");
            }
            if (*pos_ != '=') {
                return fail(pos_, "expected '=' after %s", name);
            }
            ++pos_;
            skipSpace();
            if (pos_ == end_) {
                return failEnd("the XML declaration");
            }
            if (*pos_ != '"' && *pos_ != '\'') {
                return fail(pos_, "expected a quoted %s", name);
            }
            const char quote = *pos_++;
            const char *value = pos_;
            while (pos_ < end_ && *pos_ != quote && *pos_ != '<' && *pos_ != '\0') {
                ++pos_;
            }
            if (pos_ == end_) {
                return failEnd("the XML declaration");
            }
            if (*pos_ != quote) {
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
        if (cutPrefixOf("?>")) {
            return failEnd("the XML declaration");
        }
        if (!at("?>")) {
            return fail(pos_, "malformed XML declaration");
        }
        pos_ += 2;
        return true;
    }

    // Blanks, comments and processing instructions between elements; each
    // one read moves mark_, so that a long run of them never fills the window.
    bool misc() {
        for (;;) {
            skipSpace();
            mark_ = pos_;
            if (end_ - pos_ < 2 && !input_.ended()) {
                return needMore();
            }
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
                if (cutDeclarationMarkup()) {
                    return failEnd("markup");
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
                if (end_ - pos_ == 2) {
                    pos_ = end_;
                    return failEnd("a comment");
                }
                return fail(pos_, "'--' inside a comment");
            }
            ++pos_;
        }
    }

    bool processingInstruction() {
        pos_ += 2;
        const std::size_t length = xmlNameLength(pos_, end_);
        if (pos_ + length == end_ ||
            (length == 0 && end_ - pos_ < 4 && static_cast<unsigned char>(*pos_) >= 0x80)) {
            return failEnd("a processing instruction");  // its target cut short
        }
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

    // Reads everything below the root's start tag, one tag at a time.
    bool tree() {
        while (!frames_.empty()) {
            if (!step([this] { return misc(); }) || !step([this] { return nextTag(); })) {
                return false;
            }
        }
        return true;
    }

    // One start or end tag inside an array or item, with a leaf's content.
    bool nextTag() {
        if (pos_ == end_) {
            return fail(end_, "unclosed <%s> at the end of the input",
                        elementName(frames_.top().kind));
        }
        if (*pos_ != '<') {
            return fail(pos_, "text between elements");
        }
        if (end_ - pos_ < 2) {
            return failEnd("a tag");
        }
        return pos_[1] == '/' ? endTag() : startTag();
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
            return fail(tag, top.value != nullptr ? "expected </item>, found <item>"
                                                  : "expected a value in <item>, found <item>");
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
        if (element == Element::unknown && pos_ + length == end_) {
            return failEnd("a start tag");  // a name cut short, or none yet
        }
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
                if (pos_ + length == end_) {
                    return failEnd("an end tag");
                }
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
            return fail(tag, "item '%.*s' holds no value", shown(top.keyLength), top.key);
        }
        ZV_item *made = adoptItem(top.key, top.instance, top.value);
        if (made == nullptr) {
            return outOfMemory();  // key and value stay in the frame, released with the rest
        }
        top.key = nullptr;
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
        if (attribute->nameLength == 0 || !isNameStart(*pos_)) {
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
            if (found.problem == kCutShort) {
                return failEnd("a reference");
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
        if (end_ - pos_ < 2 || cutDeclarationMarkup()) {
            return failEnd("markup");
        }
        if (pos_[1] == '?') {
            return processingInstruction();
        }
        if (pos_[1] == '!') {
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
            if (pos_ + length == end_) {
                return failEnd("an end tag");
            }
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
        if (!empty && !frames_.push(Frame{Element::array, 0, value, nullptr, 0})) {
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
        // The key is copied now: the window may let its bytes go before the end tag.
        char *key = copy(found[0], true);
        if (key == nullptr) {
            return outOfMemory();
        }
        if (!frames_.push(Frame{Element::item, instance, nullptr, key, found[0].decodedLength})) {
            _xfree(key);
            return outOfMemory();
        }
        return true;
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
                if (frame.key != nullptr) {
                    _xfree(frame.key);
                }
            }
        }
        if (root_ != nullptr) {
            ZVDestroy(root_);
        }
    }

    InputWindow &input_;
    const char *pos_;
    const char *end_;
    const char *mark_ = nullptr;  // where the step being read began
    ZV_parseError *error_;
    int status_ = 0;
    bool deferred_ = false;  // the last fault may be the window's end
    ZV_value *root_ = nullptr;
    Frames frames_;
};

}  // namespace
}  // namespace zv

extern "C" {

ZV_value *ZV_parseXmlStr(const char *text, size_t length, ZV_parseError *error) {
    if (length == 0) {
        length = std::strlen(text);
    }
    zv::InputWindow input(text, length);
    zv::Reader reader(input, error);
    return reader.read();
}

ZV_value *ZV_readXml(ZV_readHook read, void *context, ZV_parseError *error) {
    if (read == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    zv::InputWindow input(read, context);
    zv::Reader reader(input, error);
    return reader.read();
}

}  // extern "C"
