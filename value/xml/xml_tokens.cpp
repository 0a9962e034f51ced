// The token layer's less travelled paths: faults, refills, the scratch
// block, the prolog, comments, processing instructions and CDATA sections.
#include "xml/xml_tokens.h"

#include <cerrno>
#include <cstdio>

#include "tree/number_text.h"
#include "tree/value_making.h"

namespace zv::xml {

// ---- faults ----

void Tokenizer::report(const char *at, const char *format, va_list arguments) {
    // Callers may pass no error record. The fault then shows only in status(), which fail() and
    // refuse() set before they call here.
    if (error_ == nullptr) {
        return;
    }
    error_->offset = input_.inputOffsetOf(at);
    input_.position(at, &error_->line, &error_->column);
    (void)std::vsnprintf(error_->message, sizeof error_->message, format, arguments);
}

// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, checked by the format attribute
bool Tokenizer::fail(const char *at, const char *format, ...) {
    // Unlike refuse(), this pays no heed to tentative_. The constant false lets a caller report
    // and leave in one return statement.
    status_ = EINVAL;
    va_list arguments;
    va_start(arguments, format);
    report(at, format, arguments);
    va_end(arguments);
    return false;
}

// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, checked by the format attribute
Tokenizer::Step Tokenizer::refuse(const char *at, const char *format, ...) {
    // During closeAtOnce()'s trial the fault must leave no trace, neither status nor message. The
    // trial rewinds to the content, and the next token meets the same bytes and reports them then.
    if (tentative_) {
        return Step::failed;
    }
    status_ = EINVAL;
    va_list arguments;
    va_start(arguments, format);
    report(at, format, arguments);
    va_end(arguments);
    return Step::failed;
}

// Scans call this wherever they run out of bytes, so they need not know whether more can come.
// Step::partial makes next() refill and scan the token again from start_, so a scan may leave pos_
// anywhere before calling it.
Tokenizer::Step Tokenizer::cut(const char *inside) {
    if (!ended() || tentative_) {
        return Step::partial;
    }
    return refuse(end_, "unexpected end of input in %s", inside);
}

// ---- refills and the scratch block ----

bool Tokenizer::refill() {
    // The refill must keep everything from the earlier of the token's first byte and the pinned
    // offset. Otherwise bytes held through keep() would be lost while later tokens are read.
    const char *kept = start_;
    if (pinned_ && input_.offsetOf(kept) > pinOffset_) {
        kept = input_.at(pinOffset_);
    }
    // Pointers into the window may not outlast the refill, so the place is carried across as an
    // input offset and turned back into a pointer afterwards.
    const std::size_t startOffset = input_.offsetOf(start_);
    const int refilled = input_.refill(&kept);
    end_ = input_.end();
    if (refilled == 0) {
        // pos_ goes back to the token's first byte because the token is scanned anew, not resumed.
        // next() likewise drops the scratch bytes the cut scan had written.
        start_ = pos_ = input_.at(startOffset);
        return true;
    }
    status_ = refilled;
    // ENOMEM is passed on without a message; other failures get their text from the window.
    if (refilled != ENOMEM) {
        const InputFault failure = input_.failureOf(refilled);
        (void)fail(end_, "%s", failure.message);
        // fail() has just set EINVAL, so the failure's own status must be stored after it.
        status_ = failure.status;
    }
    return false;
}

// Called between tokens, so it keeps bytes from pos_ rather than start_. Pointers from ahead() or
// windowEnd() taken before it must be fetched again, as pos_ and end_ are both reset here.
void Tokenizer::refillAhead() {
    const char *kept = pos_;
    if (pinned_ && input_.offsetOf(kept) > pinOffset_) {
        kept = input_.at(pinOffset_);
    }
    const std::size_t posOffset = input_.offsetOf(pos_);
    input_.refillAhead(&kept);
    end_ = input_.end();
    start_ = pos_ = input_.at(posOffset);
}

// Makes room for `more` bytes beyond scratchUsed_, doubling from 256. With 200 used and 100
// wanted, 256 leaves 56, so the block becomes 512. It may move, which is why startTag() sets
// decoded attribute values from scratchOffset only once the tag's text is done.
bool Tokenizer::growScratch(std::size_t more) {
    std::size_t capacity = scratchCapacity_ == 0 ? 256 : scratchCapacity_;
    while (capacity - scratchUsed_ < more) {
        // Doubling past this point would wrap around, so the request is refused as if memory had
        // run out.
        if (capacity > SIZE_MAX / 2) {
            return false;
        }
        capacity *= 2;
    }
    void *grown = scratch_ == nullptr ? _xmalloc(capacity) : _xrealloc(scratch_, capacity);
    if (grown == nullptr) {
        return false;
    }
    // Stored only after success: on a refusal scratch_ and its capacity still describe the old
    // block, which the destructor frees.
    scratch_ = static_cast<char *>(grown);
    scratchCapacity_ = capacity;
    return true;
}

// ---- the prolog: byte order mark, declaration, encoding ----

// A UTF-8 byte order mark and the XML declaration, each optional.
Tokenizer::Step Tokenizer::prolog() {
    static constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
    if (!markChecked_) {  // once: a second mark after the first is text
        // One or two matching bytes, or none at all, cannot settle the question while more input
        // can come. markChecked_ stays false, so the check is made again after the refill.
        if (!ended() && cutPrefixOf(kByteOrderMark)) {
            return Step::partial;
        }
        markChecked_ = true;
        if (at(kByteOrderMark)) {
            pos_ += 3;
            input_.skipMark(pos_);
            start_ = pos_;  // what is cut from here on is read again from here
        }
    }
    // "<?xml" and a byte that ends the name: six bytes decide.
    if (!ended() && (cutPrefixOf("<?xml") || (end_ - pos_ == 5 && at("<?xml")))) {
        return Step::partial;
    }
    // The name must be exactly "xml": "<?xml-stylesheet" has a longer one and is left for
    // processingInstruction().
    if (at("<?xml") && nameLength(pos_ + 2, end_) == 3) {
        return declaration();
    }
    return Step::done;
}

// <?xml version="1.x" encoding="UTF-8" standalone="yes|no"?>
Tokenizer::Step Tokenizer::declaration() {
    pos_ += 5;
    const char *names[] = {"version", "encoding", "standalone"};
    bool seen = false;
    Encoding declared = Encoding::utf8;
    // The names are tried in this fixed order, each at most once. An absent encoding or standalone
    // is passed over, while one out of order is left unread and fails the "?>" check below.
    for (const char *name : names) {
        const char *before = pos_;
        skipSpace();
        // A name cut by the window, such as "enc", must not be taken for an absent one, so more
        // bytes are asked for first.
        if (pos_ == end_ || (pos_ != before && cutPrefixOf(name))) {
            return cut("the XML declaration");
        }
        const std::size_t nameSize = std::strlen(name);
        if (pos_ == before || static_cast<std::size_t>(end_ - pos_) < nameSize ||
            std::memcmp(pos_, name, nameSize) != 0) {
            // Giving back the blanks lets the next name find its own leading blank, which pos_ ==
            // before tests for.
            pos_ = before;
            if (!seen) {
                return refuse(pos_, "XML declaration without a version");
            }
            continue;
        }
        pos_ += nameSize;
        skipSpace();
        if (pos_ == end_) {
            return cut("the XML declaration");
        }
        if (*pos_ != '=') {
            return refuse(pos_, "expected '=' after %s", name);
        }
        ++pos_;
        skipSpace();
        if (pos_ == end_) {
            return cut("the XML declaration");
        }
        if (*pos_ != '"' && *pos_ != '\'') {
            return refuse(pos_, "expected a quoted %s", name);
        }
        const char quote = *pos_++;
        const char *value = pos_;
        // Stopping at '<' or a zero byte keeps a missing closing quote from running on through the
        // document.
        while (pos_ < end_ && *pos_ != quote && *pos_ != '<' && *pos_ != '\0') {
            ++pos_;
        }
        if (pos_ == end_) {
            return cut("the XML declaration");
        }
        if (*pos_ != quote) {
            return refuse(pos_, "unterminated %s in the XML declaration", name);
        }
        const auto length = static_cast<std::size_t>(pos_ - value);
        ++pos_;
        if (!seen) {
            seen = true;
            // "1." and at least one digit, so 1.0 and 1.10 pass while "1." and "2.0" do not. The
            // length test comes first because it guards both the comparison and length - 2.
            if (length < 3 || std::memcmp(value, "1.", 2) != 0 ||
                digitRun(value + 2, length - 2) != length - 2) {
                return onColdPath([&] {
                    return refuse(value, "unsupported XML version '%s'",
                                  quoted(value, length).text);
                });
            }
        } else if (name == names[1]) {
            // This only records the encoding. The input is switched after "?>", since the
            // declaration itself must still be read as it stands.
            const Step step = encodingDeclared(value, length, &declared);
            if (step != Step::done) {
                return step;
            }
        } else if (!(length == 3 && std::memcmp(value, "yes", 3) == 0) &&
                   !(length == 2 && std::memcmp(value, "no", 2) == 0)) {
            return refuse(value, "standalone must be 'yes' or 'no'");
        }
    }
    skipSpace();
    if (cutPrefixOf("?>")) {
        return cut("the XML declaration");
    }
    if (!at("?>")) {
        return refuse(pos_, "malformed XML declaration");
    }
    pos_ += 2;
    // UTF-16 input needs no switch, as its first bytes already settled the encoding; declaring
    // UTF-8 changes nothing either.
    if (declared != Encoding::utf8 && input_.encoding() == Encoding::utf8) {
        if (input_.declare(declared, pos_) != 0) {
            return outOfMemory(), Step::failed;
        }
        // Declaring an encoding may change where the window ends, so end_ is fetched again before
        // anything more is scanned.
        end_ = input_.end();
    }
    return Step::done;
}

namespace {

// Ignores case in value only: a to z are raised by subtracting 32, so "utf-8" matches "UTF-8". The
// name passed in must already be upper case.
bool sameName(const char *value, std::size_t length, const char *name) {
    if (std::strlen(name) != length) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const char c =
            value[i] >= 'a' && value[i] <= 'z' ? static_cast<char>(value[i] - 32) : value[i];
        if (c != name[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The declared encoding, against what the first bytes said: UTF-16 (told
// by its first bytes) may only be declared UTF-16; UTF-8 input may be
// declared UTF-8, or ISO-8859-1 or US-ASCII, which the rest is then read as.
Tokenizer::Step Tokenizer::encodingDeclared(const char *value, std::size_t length,
                                            Encoding *declared) {
    static constexpr const char *kUtf16[] = {"UTF-16", "UTF-16LE", "UTF-16BE"};
    static constexpr const char *kLatin1[] = {"ISO-8859-1", "ISO_8859-1", "LATIN1", "L1"};
    static constexpr const char *kAscii[] = {"US-ASCII", "ASCII"};
    const auto any = [&](const auto &names) {
        for (const char *name : names) {
            if (sameName(value, length, name)) {
                return true;
            }
        }
        return false;
    };
    // A UTF-16 name leaves *declared at utf8, which tells declaration() not to switch. That is why
    // the check for an unknown name below has to look at utf16 and utf8 as well.
    const bool utf16 = any(kUtf16);
    const bool utf8 = sameName(value, length, "UTF-8");
    *declared = any(kLatin1) ? Encoding::latin1 : any(kAscii) ? Encoding::ascii : Encoding::utf8;
    if (!utf16 && !utf8 && *declared == Encoding::utf8) {
        return onColdPath([&] {
            return refuse(value, "encoding '%s' is not read; convert the file to UTF-8",
                          quoted(value, length).text);
        });
    }
    const bool inUtf16 =
        input_.encoding() == Encoding::utf16le || input_.encoding() == Encoding::utf16be;
    // Both directions are refused: UTF-8 declared in UTF-16 input, and UTF-16 declared in input
    // that is not.
    if (inUtf16 != utf16) {
        return onColdPath([&] {
            return refuse(value,
                          inUtf16 ? "encoding '%s' declared, but the input is UTF-16"
                                  : "encoding '%s' declared, but the input is not UTF-16",
                          quoted(value, length).text);
        });
    }
    return Step::done;
}

// ---- markup between elements: comments, processing instructions, CDATA ----

// "<!--" ... "-->", with no "--" inside.
Tokenizer::Step Tokenizer::comment() {
    pos_ += 4;
    for (;;) {
        // Jumping from dash to dash skips most of the comment quickly; the stretch jumped over is
        // then searched for a zero byte, even when no dash was found.
        const auto *dash = static_cast<const char *>(
            pos_ < end_ ? std::memchr(pos_, '-', static_cast<std::size_t>(end_ - pos_)) : nullptr);
        const char *until = dash != nullptr ? dash : end_;
        if (pos_ < until) {
            const void *zero = std::memchr(pos_, '\0', static_cast<std::size_t>(until - pos_));
            if (zero != nullptr) {
                return refuse(static_cast<const char *>(zero), "zero byte in the input");
            }
        }
        if (dash == nullptr) {
            pos_ = end_;
            return cut("a comment");
        }
        pos_ = dash;
        // A dash at the window's end may begin "-->", so it cannot yet be passed over as a single
        // one.
        if (end_ - pos_ < 2) {
            return cut("a comment");
        }
        if (pos_[1] == '-') {
            if (end_ - pos_ < 3) {
                return cut("a comment");
            }
            if (pos_[2] == '>') {
                pos_ += 3;
                return Step::done;
            }
            // Reached for "--->" too: its first two dashes are not followed by '>'.
            return refuse(pos_, "'--' inside a comment");
        }
        ++pos_;
    }
}

// "<?" target (not xml) [blank ...] "?>".
Tokenizer::Step Tokenizer::processingInstruction() {
    pos_ += 2;
    const std::size_t length = xmlNameLength(pos_, end_);
    const char *after = pos_ + length;
    // A byte from 0x80 up may start a character of up to four bytes. With fewer than four left,
    // the target's length cannot be trusted yet.
    if (after == end_ || (end_ - after < 4 && static_cast<unsigned char>(*after) >= 0x80)) {
        return cut("a processing instruction");  // its target cut short, maybe in a character
    }
    if (length == 0) {
        return refuse(pos_, "processing instruction without a target");
    }
    // Setting bit 0x20 folds case, so "XML" and "Xml" are refused as well. The fault is placed at
    // "<?", two bytes back.
    if (length == 3 && (pos_[0] | 0x20) == 'x' && (pos_[1] | 0x20) == 'm' &&
        (pos_[2] | 0x20) == 'l') {
        return refuse(pos_ - 2, "XML declaration not at the start of the input");
    }
    pos_ += length;
    // A lone '?' at the window's end may be the first half of "?>", so it is not called malformed
    // yet.
    if (*pos_ == '?' && end_ - pos_ < 2) {
        return cut("a processing instruction");
    }
    if (!at("?>") && !isSpace(*pos_)) {
        return refuse(pos_, "malformed processing instruction");
    }
    for (; pos_ < end_; ++pos_) {
        if (*pos_ == '\0') {
            return refuse(pos_, "zero byte in the input");
        }
        if (*pos_ == '?' && end_ - pos_ >= 2 && pos_[1] == '>') {
            pos_ += 2;
            return Step::done;
        }
    }
    return cut("a processing instruction");
}

// "<![CDATA[" ... "]]>", its bytes put in the scratch block, line ends
// normalised.
Tokenizer::Step Tokenizer::cdata() {
    // Steps over the nine bytes of "<![CDATA[", which the caller has already matched.
    pos_ += 9;
    for (;;) {
        const char *run = pos_;
        pos_ = findStop<kCdataStops>(pos_, end_);
        if (!append(run, pos_)) {
            return noMemory();
        }
        if (pos_ == end_) {
            return cut("a CDATA section");
        }
        switch (*pos_) {
            case '\0':
                return refuse(pos_, "zero byte in the input");
            case '\r':
                if (!put('\n')) {
                    return noMemory();
                }
                // If CR is the window's last byte, its LF may still follow. The loop then ends in
                // cut(), and the rescan discards the line end written here, so the pair never
                // yields two.
                pos_ += end_ - pos_ >= 2 && pos_[1] == '\n' ? 2 : 1;
                break;
            default:  // ']'
                if (at("]]>")) {
                    pos_ += 3;
                    return Step::done;
                }
                // Only one ']' is taken at a time, so in "a]]]>" the first is content and the next
                // two close the section, giving "a]". A "]]" cut by the window also lands here,
                // but is rescanned after the refill.
                if (!put(']')) {
                    return noMemory();
                }
                ++pos_;
                break;
        }
    }
}

// "<!" that starts no comment or CDATA section.
Tokenizer::Step Tokenizer::otherDeclarationMarkup() {
    if (at("<!DOCTYPE")) {
        return refuse(pos_, "document type declarations are not read");
    }
    // Too few bytes to tell, such as "<!DOC" or "<![CD", call for a refill; "<!x" fits none of the
    // three openings and is refused at once.
    if (cutDeclarationMarkup()) {
        return cut("markup");
    }
    return refuse(pos_, "malformed markup after '<!'");
}

}  // namespace zv::xml
