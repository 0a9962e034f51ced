// The token layer: XML 1.0's syntax over the reader's window, one token at a
// time, and nothing of the vocabulary. A token is a start tag (its name and
// its attributes with their values decoded), an end tag, character data
// (references decoded, CDATA sections merged, comments and processing
// instructions left out, line ends normalised) or the end of the input, each
// with where it is. The byte order mark, the XML declaration, comments and
// processing instructions between tokens, and the refused DOCTYPE are dealt
// with here.
//
// Scanning a token never looks past the window's end: where the window ends
// inside a token, the scan says so, the window is refilled keeping the
// token's first byte (and growing when the token fills it), and the token is
// scanned again. At the end of the input the same places are faults ("unexpected
// end of input in ..."). So a token of any length behaves the same cut at
// any byte.
//
// Decoded bytes are the input's own bytes when nothing needed decoding, or a
// scratch block from the hooks (taken on first need, kept for the read).
// Both stay valid until the next call to next(), or longer for the bytes
// of a pinned stretch (see pin()).
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "io/input_window.h"
#include "tree/hook_stack.h"
#include "tree/message_text.h"
#include "xml/xml_syntax.h"
#include "zelqavalue.h"

namespace zv::xml {

enum class TokenKind : std::uint8_t { startTag, endTag, text, end };

// Whether character data is kept where the next token is read: in an
// element's content (decoded), or between elements, where only blanks
// belong: there blanks are skipped, and the first other byte is handed over
// unread as a text token.
enum class Content : std::uint8_t { kept, blanks };

struct Attribute {
    const char *name;
    std::size_t nameLength;
    const char *valueAt;  // the value's first byte in the input, after its quote
    const char *value;    // decoded
    std::size_t valueLength;
    std::size_t scratchOffset;  // while the tag is scanned
    bool inScratch;
};

struct Token {
    TokenKind kind = TokenKind::end;
    const char *at = nullptr;    // its first byte in the window (end: the input's end)
    const char *name = nullptr;  // tags
    std::size_t nameLength = 0;
    bool empty = false;  // a start tag that ends with "/>"
    // A start tag whose element holds only plain character data comes with
    // that text and its end tag: closed, text is the content (the input's
    // bytes as they are), closeAt the end tag.
    bool closed = false;
    const char *closeAt = nullptr;
    const char *contentAt = nullptr;  // a start tag's content: the byte after its '>'
    bool plain = true;                // text is the input's bytes as they are
    const char *text = nullptr;       // text, decoded; or a closed element's content
    std::size_t textLength = 0;
    bool unread = false;  // blanks: text starting at `at` was not read
    bool cdata = false;   // unread text that is a CDATA section
};

class Tokenizer {
public:
    Tokenizer(InputWindow &input, ZV_parseError *error)
        : input_(input), pos_(input.begin()), end_(input.end()), start_(pos_), error_(error) {}
    Tokenizer(const Tokenizer &) = delete;
    Tokenizer &operator=(const Tokenizer &) = delete;
    ~Tokenizer() {
        if (scratch_ != nullptr) {
            _xfree(scratch_);
        }
    }

    // The next token, read as content says; false when reading stops (a
    // fault reported, or status() ENOMEM or the read hook's status).
    // The steps of next() that it alone calls are inlined into the read
    // loop of each reader it serves (the tree's and the events'), as they
    // would be for one.
    [[gnu::always_inline]] bool next(Token &token, Content content) {
        if (!pinned_) {
            scratchUsed_ = 0;
        }
        for (;;) {
            start_ = pos_;
            const std::size_t scratchMark = scratchUsed_;
            const Step step = scan(token, content);
            if (step == Step::done) {
                return true;
            }
            if (step == Step::failed || !refill()) {
                return false;
            }
            scratchUsed_ = scratchMark;
        }
    }

    // The attributes of the last start tag, in their order.
    [[nodiscard]] const Attribute *attributes() const { return attributes_.data(); }
    [[nodiscard]] std::size_t attributeCount() const { return attributes_.size(); }

    // 0, EINVAL after a fault, ENOMEM, or the read hook's status.
    [[nodiscard]] int status() const { return status_; }
    // The input offset of at, for events without lines (see InputWindow::locateOffset).
    [[gnu::always_inline]] std::size_t locateOffset(InputWindow::Cursor &cursor,
                                                    const char *at) const {
        return input_.locateOffset(cursor, at);
    }
    // Where at is, for events (see InputWindow::locate).
    [[gnu::always_inline]] void locate(InputWindow::Cursor &cursor, const char *at,
                                       std::size_t *offset, std::uint32_t *line,
                                       std::uint32_t *column) const {
        input_.locate(cursor, at, offset, line, column);
    }
    // Whether offsets in the window are the input's (UTF-8 read as it is).
    [[nodiscard]] bool bytesAreInput() const { return input_.bytesAreInput(); }
    // For a fault the caller reported with its own status (a limit).
    void setStatus(int status) { status_ = status; }

    // Reports a fault at `at` (a byte of the last token, of a pinned
    // stretch, or the end of the input); returns false. printf-style, so
    // that messages are composed straight into the fixed field.
    bool fail(const char *at, const char *format, ...) __attribute__((format(printf, 3, 4)));
    bool outOfMemory() {
        status_ = ENOMEM;
        return false;
    }

    // Keeps the window's bytes from `at` on, and the scratch bytes decoded
    // from then on, until unpin(): what a token hands over there stays
    // readable through keep() and bytesOf() while later tokens are read.
    void pin(const char *at) {
        pinned_ = true;
        pinOffset_ = input_.offsetOf(at);
    }
    void unpin() { pinned_ = false; }

    // Decoded bytes of a token, held across later tokens while pinned.
    struct Kept {
        std::size_t offset = 0;  // in the input, or in the scratch block
        std::size_t length = 0;
        bool inScratch = false;
    };
    [[nodiscard]] Kept keep(const char *bytes, std::size_t length) const {
        if (scratch_ != nullptr && bytes >= scratch_ && bytes <= scratch_ + scratchUsed_) {
            return Kept{static_cast<std::size_t>(bytes - scratch_), length, true};
        }
        return Kept{input_.offsetOf(bytes), length, false};
    }
    [[nodiscard]] const char *bytesOf(const Kept &kept) const {
        return kept.inScratch ? scratch_ + kept.offset : input_.at(kept.offset);
    }

    // The window's bytes from where the next token starts, for a caller that
    // recognises a spelling of its own in them faster than tokens would
    // (the reader, the writer's own form); skip() then moves past what it
    // used. Empty until the prolog is read.
    [[nodiscard]] const char *ahead() const { return prologRead_ ? pos_ : end_; }
    [[nodiscard]] const char *windowEnd() const { return end_; }
    void skip(const char *to) { pos_ = to; }
    // Before such a spelling: when the window holds fewer than `margin`
    // bytes from ahead() and more can come, it is refilled from there first
    // (see InputWindow::refillAhead), so that a small window does not cut
    // the spelling and leave it to the tokens at every refill.
    [[gnu::always_inline]] void topUp(std::size_t margin) {
        if (static_cast<std::size_t>(end_ - pos_) < margin && prologRead_) {
            refillAhead();
        }
    }

    [[nodiscard]] std::size_t offsetOf(const char *at) const { return input_.offsetOf(at); }
    [[nodiscard]] const char *atOffset(std::size_t offset) const { return input_.at(offset); }

private:
    enum class Step : std::uint8_t { done, partial, failed };

    // ---- faults ----

    void report(const char *at, const char *format, va_list arguments)
        __attribute__((format(printf, 3, 0)));
    Step refuse(const char *at, const char *format, ...) __attribute__((format(printf, 3, 4)));
    // The window ends inside `inside`: more bytes, or at the input's end a fault.
    Step cut(const char *inside);
    Step noMemory() {
        (void)outOfMemory();
        return Step::failed;
    }
    // More bytes after the token's first one; false when none can come.
    bool refill();
    // topUp()'s refill.
    void refillAhead();

    [[nodiscard]] bool ended() const { return input_.ended(); }

    template <std::size_t N>
    [[nodiscard]] bool at(const char (&literal)[N]) const {
        return static_cast<std::size_t>(end_ - pos_) >= N - 1 &&
               std::memcmp(pos_, literal, N - 1) == 0;
    }
    // Whether the bytes left are the start of text, cut short.
    [[nodiscard]] bool cutPrefixOf(const char *text) const {
        const auto left = static_cast<std::size_t>(end_ - pos_);
        return left < std::strlen(text) && (left == 0 || std::memcmp(pos_, text, left) == 0);
    }
    [[nodiscard]] bool cutDeclarationMarkup() const {
        return cutPrefixOf("<!--") || cutPrefixOf("<!DOCTYPE") || cutPrefixOf("<![CDATA[");
    }
    void skipSpace() {
        while (pos_ < end_ && isSpace(*pos_)) {
            ++pos_;
        }
    }

    // ---- decoded bytes ----

    bool reserve(std::size_t more) {
        return scratchCapacity_ - scratchUsed_ >= more || growScratch(more);
    }
    bool growScratch(std::size_t more);
    bool append(const char *from, const char *to) {
        const auto length = static_cast<std::size_t>(to - from);
        if (length == 0) {
            return true;
        }
        if (!reserve(length)) {
            return false;
        }
        std::memcpy(scratch_ + scratchUsed_, from, length);
        scratchUsed_ += length;
        return true;
    }
    bool put(char c) {
        if (!reserve(1)) {
            return false;
        }
        scratch_[scratchUsed_++] = c;
        return true;
    }

    // ---- tokens ----

    [[gnu::always_inline]] Step scan(Token &token, Content content) {
        if (!prologRead_) {
            const Step step = prolog();
            if (step != Step::done) {
                return step;
            }
            prologRead_ = true;
            start_ = pos_;
        }
        if (content == Content::kept) {
            const Step step = text(token);
            if (step != Step::done || token.kind == TokenKind::text) {
                return step;
            }
        }
        return markup(token);
    }

    // Blanks, comments and PIs, then a tag, unread text, or the end.
    [[gnu::always_inline]] Step markup(Token &token) {
        for (;;) {
            skipSpace();
            start_ = pos_;  // what came before is finished: a long run never fills the window
            if (pos_ == end_) {
                if (!ended()) {
                    return Step::partial;
                }
                token.kind = TokenKind::end;
                token.at = end_;
                return Step::done;
            }
            if (*pos_ != '<') {
                return unreadText(token, false);
            }
            if (end_ - pos_ < 2) {
                return cut("a tag");
            }
            switch (pos_[1]) {
                case '/':
                    return endTag(token);
                case '?': {
                    const Step step = processingInstruction();
                    if (step != Step::done) {
                        return step;
                    }
                    continue;
                }
                case '!': {
                    if (at("<!--")) {
                        const Step step = comment();
                        if (step != Step::done) {
                            return step;
                        }
                        continue;
                    }
                    if (at("<![CDATA[")) {
                        return unreadText(token, true);
                    }
                    return otherDeclarationMarkup();
                }
                default:
                    return startTag(token);
            }
        }
    }

    Step unreadText(Token &token, bool cdata) {
        token.kind = TokenKind::text;
        token.at = pos_;
        token.text = pos_;
        token.textLength = 0;
        token.unread = true;
        token.cdata = cdata;
        return Step::done;
    }

    [[gnu::always_inline]] Step startTag(Token &token) {
        const char *tag = pos_;
        const char *name = pos_ + 1;
        const std::size_t length = nameLength(name, end_);
        if (name + length == end_) {
            return cut("a start tag");  // a name cut short, or none yet
        }
        if (length == 0) {
            return refuse(tag, "malformed start tag");
        }
        pos_ = name + length;
        attributes_.clear();
        const std::size_t scratchAtTag = scratchUsed_;
        bool empty = false;
        for (;;) {
            const char *before = pos_;
            skipSpace();
            if (pos_ == end_) {
                return cut("a start tag");
            }
            if (*pos_ == '>') {
                ++pos_;
                break;
            }
            if (*pos_ == '/') {
                if (end_ - pos_ < 2) {
                    return cut("a start tag");
                }
                if (pos_[1] != '>') {
                    return refuse(pos_, "malformed start tag");
                }
                pos_ += 2;
                empty = true;
                break;
            }
            if (pos_ == before) {
                return refuse(pos_, "expected blank before an attribute");
            }
            const Step step = attribute();
            if (step != Step::done) {
                return step;
            }
        }
        token.kind = TokenKind::startTag;
        token.at = tag;
        token.name = name;
        token.nameLength = length;
        token.empty = empty;
        token.closed = false;
        token.text = token.contentAt = pos_;
        token.textLength = 0;
        token.plain = true;
        if (!empty && !closeAtOnce(token)) {
            return Step::failed;
        }
        // The scratch block is done growing for this tag.
        if (scratchUsed_ != scratchAtTag) {
            for (std::size_t i = 0; i < attributes_.size(); ++i) {
                Attribute &found = attributes_.at(i);
                if (found.inScratch) {
                    found.value = scratch_ + found.scratchOffset;
                }
            }
        }
        return Step::done;
    }

    // After a start tag's '>': when character data and the matching end tag
    // follow, whole in the window, they are the token's too (closed), the
    // text decoded. Anything else is left for the next token, unread: a
    // fault in the text is reported there, after the tag has been judged.
    // False only when a block is refused.
    [[gnu::always_inline]] bool closeAtOnce(Token &token) {
        const char *content = pos_;
        const std::size_t scratchMark = scratchUsed_;
        Token &tried = tried_;
        tentative_ = true;
        const Step step = text(tried);
        tentative_ = false;
        if (status_ == ENOMEM) {
            return false;
        }
        const char *close = pos_;
        const std::size_t length = token.nameLength;
        const auto room = static_cast<std::size_t>(end_ - close);
        if (step != Step::done || room < length + 3 || close[0] != '<' || close[1] != '/' ||
            close[2 + length] != '>' || !sameBytes(close + 2, token.name, length, room - 2)) {
            pos_ = content;
            scratchUsed_ = scratchMark;
            return true;
        }
        token.closed = true;
        token.closeAt = close;
        if (tried.kind == TokenKind::text) {
            token.text = tried.text;
            token.textLength = tried.textLength;
            token.plain = tried.plain;
        }
        pos_ = close + length + 3;
        return true;
    }

    [[gnu::always_inline]] Step endTag(Token &token) {
        const char *tag = pos_;
        const char *name = pos_ + 2;
        const std::size_t length = nameLength(name, end_);
        pos_ = name + length;
        if (pos_ == end_) {
            return cut("an end tag");
        }
        if (*pos_ != '>') {
            skipSpace();
            if (pos_ == end_) {
                return cut("an end tag");
            }
            if (*pos_ != '>') {
                return refuse(pos_, "expected '>' to close the end tag");
            }
        }
        ++pos_;
        token.kind = TokenKind::endTag;
        token.at = tag;
        token.name = name;
        token.nameLength = length;
        return Step::done;
    }

    // One attribute at pos_ (after blanks): name, '=', quoted value.
    [[gnu::always_inline]] Step attribute() {
        const char *name = pos_;
        const std::size_t length = nameLength(pos_, end_);
        if (length == 0 || !isNameStart(*pos_)) {
            return refuse(pos_, "malformed attribute");
        }
        pos_ += length;
        if (end_ - pos_ < 2 || pos_[0] != '=' || (pos_[1] != '\'' && pos_[1] != '"')) {
            // Blanks around '=', or a fault.
            skipSpace();
            if (pos_ == end_) {
                return cut("a start tag");
            }
            if (*pos_ != '=') {
                return onColdPath([&] {
                    return refuse(pos_, "expected '=' after attribute '%s'",
                                  quoted(name, length).text);
                });
            }
            ++pos_;
            skipSpace();
            if (pos_ == end_) {
                return cut("a start tag");
            }
            if (*pos_ != '\'' && *pos_ != '"') {
                return onColdPath([&] {
                    return refuse(pos_, "expected a quoted value for '%s'",
                                  quoted(name, length).text);
                });
            }
            --pos_;
        }
        ++pos_;  // '=' (or the last blank before the quote)
        Attribute *found = attributes_.emplace();
        if (found == nullptr) {
            return noMemory();
        }
        found->name = name;
        found->nameLength = length;
        const Step step = attributeValue(found);
        if (step != Step::done) {
            attributes_.pop();
        }
        return step;
    }

    // A quoted value at pos_, decoded: references, and TAB, LF, CR and CR LF
    // each as one blank.
    Step attributeValue(Attribute *found) {
        const char quote = *pos_++;
        const char *value = pos_;
        const std::size_t base = scratchUsed_;
        bool plain = true;
        for (;;) {
            const char *run = pos_;
            pos_ = findQuotedStop(quote, pos_, end_);
            if (!plain && !append(run, pos_)) {
                return noMemory();
            }
            if (pos_ == end_) {
                return cut("an attribute value");
            }
            const char c = *pos_;
            if (c == quote) {
                break;
            }
            if (plain) {
                plain = false;
                if (!append(value, pos_)) {
                    return noMemory();
                }
            }
            switch (c) {
                case '<':
                    return refuse(pos_, "'<' in an attribute value");
                case '\0':
                    return refuse(pos_, "zero byte in the input");
                case '&': {
                    const Step step = reference();
                    if (step != Step::done) {
                        return step;
                    }
                    break;
                }
                case '\r':  // CR LF and lone CR are one line end: one blank
                    pos_ += end_ - pos_ >= 2 && pos_[1] == '\n' ? 2 : 1;
                    if (!put(' ')) {
                        return noMemory();
                    }
                    break;
                default:  // TAB and LF become blanks
                    ++pos_;
                    if (!put(' ')) {
                        return noMemory();
                    }
                    break;
            }
        }
        found->valueAt = value;
        found->inScratch = !plain;
        if (plain) {
            found->value = value;
            found->valueLength = static_cast<std::size_t>(pos_ - value);
        } else {
            found->scratchOffset = base;
            found->valueLength = scratchUsed_ - base;
        }
        ++pos_;  // the closing quote
        return Step::done;
    }

    // Character data of an element's content at pos_, up to the next tag.
    // No token when there is none (pos_ at a tag already).
    Step text(Token &token) {
        const char *begin = pos_;
        const std::size_t base = scratchUsed_;
        bool plain = true;
        // From the first byte that decodes to something else, the text is
        // built in the scratch block.
        const auto decoded = [&]() {
            if (plain) {
                plain = false;
                return append(begin, pos_);
            }
            return true;
        };
        for (;;) {
            const char *run = pos_;
            pos_ = findStop<kContentStops>(pos_, end_);
            if (!plain && !append(run, pos_)) {
                return noMemory();
            }
            if (pos_ == end_) {
                if (!ended()) {
                    return Step::partial;
                }
                break;
            }
            Step step = Step::done;
            switch (*pos_) {
                case '<':
                    if (end_ - pos_ < 2) {
                        return cut("markup");
                    }
                    if (pos_[1] == '!') {
                        if (at("<![CDATA[")) {
                            step = decoded() ? cdata() : noMemory();
                        } else if (at("<!--")) {
                            step = decoded() ? comment() : noMemory();
                        } else {
                            return otherDeclarationMarkup();
                        }
                    } else if (pos_[1] == '?') {
                        step = decoded() ? processingInstruction() : noMemory();
                    } else {
                        return textToken(token, begin, base, plain);  // a tag: the text ends
                    }
                    break;
                case '&':
                    step = decoded() ? reference() : noMemory();
                    break;
                case '\r':
                    if (!decoded() || !put('\n')) {
                        return noMemory();
                    }
                    pos_ += end_ - pos_ >= 2 && pos_[1] == '\n' ? 2 : 1;
                    break;
                case ']':
                    if (at("]]>")) {
                        return refuse(pos_, "']]>' in text");
                    }
                    if (!plain && !put(']')) {
                        return noMemory();
                    }
                    ++pos_;
                    break;
                default:
                    return refuse(pos_, "zero byte in the input");
            }
            if (step != Step::done) {
                return step;
            }
        }
        return textToken(token, begin, base, plain);
    }

    Step textToken(Token &token, const char *begin, std::size_t base, bool plain) {
        if (pos_ == begin) {
            token.kind = TokenKind::end;  // no text: markup follows
            return Step::done;
        }
        token.kind = TokenKind::text;
        token.at = begin;
        // Decoded to nothing (an empty CDATA section, a comment), the scratch
        // block may not exist yet: the text is then empty at its start.
        token.text = plain || scratch_ == nullptr ? begin : scratch_ + base;
        token.textLength = plain ? static_cast<std::size_t>(pos_ - begin) : scratchUsed_ - base;
        token.plain = plain;
        token.unread = false;
        token.cdata = false;
        return Step::done;
    }

    // A reference at pos_ ('&'), its character put in the scratch block.
    Step reference() {
        // "&lt;", "&gt;" and "&amp;", which the writer writes, first.
        if (end_ - pos_ >= 5 && pos_[3] == ';' && pos_[2] == 't' &&
            (pos_[1] == 'l' || pos_[1] == 'g')) {
            pos_ += 4;
            return put(pos_[-3] == 'l' ? '<' : '>') ? Step::done : noMemory();
        }
        if (end_ - pos_ >= 6 && std::memcmp(pos_ + 1, "amp;", 4) == 0) {
            pos_ += 5;
            return put('&') ? Step::done : noMemory();
        }
        const Reference found = parseReference(pos_, end_);
        if (found.problem != nullptr) {
            if (found.problem == kUnknownEntity) {
                return onColdPath([&] {
                    return refuse(pos_, "unknown entity '%s'",
                                  quoted(pos_, found.nameLength + 2).text);
                });
            }
            if (found.problem == kCutShort) {
                return cut("a reference");
            }
            return refuse(pos_, "%s", found.problem);
        }
        if (!reserve(4)) {
            return noMemory();
        }
        scratchUsed_ =
            static_cast<std::size_t>(putUtf8(scratch_ + scratchUsed_, found.code) - scratch_);
        pos_ = found.next;
        return Step::done;
    }

    Step prolog();
    Step declaration();
    Step encodingDeclared(const char *value, std::size_t length, Encoding *declared);
    Step comment();
    Step processingInstruction();
    Step cdata();
    Step otherDeclarationMarkup();

    InputWindow &input_;
    const char *pos_;
    const char *end_;
    const char *start_;  // the first byte of the token being read
    ZV_parseError *error_;
    int status_ = 0;
    bool prologRead_ = false;
    bool markChecked_ = false;  // the byte order mark looked for (and skipped)
    bool tentative_ = false;    // faults are not reported: the scan is only tried
    Token tried_;               // what closeAtOnce tried
    bool pinned_ = false;
    std::size_t pinOffset_ = 0;
    char *scratch_ = nullptr;
    std::size_t scratchUsed_ = 0;
    std::size_t scratchCapacity_ = 0;
    HookStack<Attribute, 8, 2> attributes_;
};

}  // namespace zv::xml
