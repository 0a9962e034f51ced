// The JSON reader: JSON's tokens over the XML readers' input window (so
// hooks, limits, positions and errors work as theirs do), and the tree
// built without recursion on a stack of open objects and arrays. With the
// exact mapping, an object whose first name is a tag is turned into the
// value it stands for when it closes, in place: its blocks are relinked,
// not copied, so that the turn needs no allocation but for $number's text.
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "io/file_reading.h"
#include "io/input_window.h"
#include "io/read_call.h"
#include "json/json_mapping.h"
#include "json/json_name_counts.h"
#include "tree/array_index.h"
#include "tree/distinct_hashes.h"
#include "tree/growing_text.h"
#include "tree/hook_stack.h"
#include "tree/message_text.h"
#include "tree/number_text.h"
#include "tree/value_making.h"
#include "zelqavalue.h"

namespace zv::json {
namespace {

enum class Token : std::uint8_t {
    beginObject,
    endObject,
    beginArray,
    endArray,
    colon,
    comma,
    string,
    number,
    literal,
    end,
    invalid
};

struct Read {
    Token kind = Token::end;
    const char *at = nullptr;    // its first byte, in the window
    const char *text = nullptr;  // strings decoded, numbers and literals as written
    std::size_t length = 0;
    bool decoded = false;  // a string with escapes (only such a one can hold U+0000)
};

// For each byte: whether a string's plain run stops at it (the quote, the
// backslash, a control byte).
constexpr std::array<bool, 256> makeStops() {
    std::array<bool, 256> stops{};
    for (std::size_t c = 0; c < 0x20; ++c) {
        stops[c] = true;
    }
    stops['"'] = true;
    stops['\\'] = true;
    return stops;
}
constexpr std::array<bool, 256> kStops = makeStops();

// The bytes of the UTF-8 character whose lead byte is c (1 for a byte that
// leads none).
inline std::size_t characterLength(char c) {
    const auto lead = static_cast<unsigned char>(c);
    return lead < 0xC0 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
}

inline bool isBlank(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// The first byte from p on (before end) that is not a blank, p at a blank:
// sixteen bytes a step. Out of line, so that the token scanner it would be
// inlined into stays small where there are no blanks.
[[gnu::noinline]] inline const char *skipBlankRun(const char *p, const char *end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i blanks =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
                                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))),
                         _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')),
                                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))));
        const auto others = ~static_cast<unsigned>(_mm_movemask_epi8(blanks)) & 0xFFFFU;
        if (others != 0) {
            return p + __builtin_ctz(others);
        }
        p += 16;
    }
#endif
    while (p < end && isBlank(*p)) {
        ++p;
    }
    return p;
}

// The first byte from p on (before end) that is not a blank: none or one
// (as after a name's colon) at once, a longer run (indentation) by
// skipBlankRun.
[[gnu::always_inline]] inline const char *skipBlanks(const char *p, const char *end) {
    if (p == end || !isBlank(*p)) {
        return p;
    }
    if (end - p >= 2 && !isBlank(p[1])) {
        return p + 1;
    }
    return skipBlankRun(p, end);
}

// The first byte from p on (before end) where a string's plain run stops
// (kStops): sixteen bytes a step.
[[gnu::always_inline]] inline const char *skipPlain(const char *p, const char *end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i control =
            _mm_cmpeq_epi8(_mm_max_epu8(bytes, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
        const __m128i stops =
            _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                               _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
        const auto found = static_cast<unsigned>(_mm_movemask_epi8(stops));
        if (found != 0) {
            return p + __builtin_ctz(found);
        }
        p += 16;
    }
#endif
    while (p < end && !kStops[static_cast<unsigned char>(*p)]) {
        ++p;
    }
    return p;
}

inline int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The four hex digits at p as a number, or -1.
inline long hex4(const char *p) {
    long value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexDigit(p[i]);
        if (digit < 0) {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

struct Limits {
    bool lines = true;  // events: with their lines and columns
    std::uint32_t depth = UINT32_MAX;
    std::size_t text = SIZE_MAX;
    ZV_positionHook positions = nullptr;
    void *positionContext = nullptr;
};

// JSON's tokens over the window: each token is read whole from the window,
// which is refilled (keeping the token's bytes) when it ends inside one.
class Tokens {
public:
    Tokens(InputWindow &input, ZV_parseError *error, bool strict)
        : input_(input), pos_(input.begin()), end_(input.end()), error_(error), strict_(strict) {}

    // Inlined into the reader's loop, as one of its steps.
    [[gnu::always_inline]] bool next(Read &token) {
        for (;;) {
            start_ = pos_;
            const Step step = scan(token);
            if (step == Step::done) {
                return true;
            }
            if (step == Step::failed || !refill()) {
                return false;
            }
        }
    }

    // Consumes c when it is the next byte but blanks in the window (the
    // usual ':' after a name, ',' after a value), with no token; else
    // leaves the window as it was, for next().
    bool take(char c) {
        const char *p = skipBlanks(pos_, end_);
        if (p < end_ && *p == c) {
            pos_ = p + 1;
            return true;
        }
        return false;
    }

    // NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, checked by the format attribute
    bool fail(const char *at, const char *format, ...) __attribute__((format(printf, 3, 4))) {
        status_ = EINVAL;
        va_list arguments;
        va_start(arguments, format);
        report(at, format, arguments);
        va_end(arguments);
        return false;
    }
    // A fault at a place read earlier, located then.
    // NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, checked by the format attribute
    bool failAt(const ZV_position &where, const char *format, ...)
        __attribute__((format(printf, 3, 4))) {
        status_ = EINVAL;
        if (error_ != nullptr) {
            error_->offset = where.offset;
            error_->line = where.line;
            error_->column = where.column;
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
    void setStatus(int status) { status_ = status; }
    [[nodiscard]] int status() const { return status_; }

    // Where at (at or after the last place asked for) is.
    ZV_position locate(const char *at) {
        ZV_position where{};
        input_.locate(cursor_, at, &where.offset, &where.line, &where.column);
        return where;
    }

    // The input offset of at, as locate() gives it, without lines.
    std::size_t locateOffset(const char *at) { return input_.locateOffset(cursor_, at); }

    // The byte after the token read last.
    [[nodiscard]] const char *after() const { return pos_; }

    // What a message shows of the token at at.
    [[nodiscard]] Quoted show(const char *at) const {
        if (at >= end_) {
            return quoted("end of input", 12);
        }
        // A well-formed character whole, else its one byte.
        const std::size_t length = characterLength(*at);
        const bool whole =
            length <= static_cast<std::size_t>(end_ - at) && firstNonUtf8Byte(at, length) == length;
        return quoted(at, whole ? length : 1);
    }

private:
    enum class Step : std::uint8_t { done, partial, failed };

    void report(const char *at, const char *format, va_list arguments)
        __attribute__((format(printf, 3, 0))) {
        if (error_ == nullptr) {
            return;
        }
        error_->offset = input_.inputOffsetOf(at);
        input_.position(at, &error_->line, &error_->column);
        (void)std::vsnprintf(error_->message, sizeof error_->message, format, arguments);
    }

    // NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, checked by the format attribute
    Step refuse(const char *at, const char *format, ...) __attribute__((format(printf, 3, 4))) {
        status_ = EINVAL;
        va_list arguments;
        va_start(arguments, format);
        report(at, format, arguments);
        va_end(arguments);
        return Step::failed;
    }

    // The window ends inside the token: more bytes, or at the end a fault.
    Step cut(const char *what) {
        if (!input_.ended()) {
            return Step::partial;
        }
        return refuse(end_, "unexpected end of input in %s", what);
    }

    bool refill() {
        const char *kept = start_;
        const std::size_t startOffset = input_.offsetOf(start_);
        const int refilled = input_.refill(&kept);
        end_ = input_.end();
        if (refilled == 0) {
            start_ = pos_ = input_.at(startOffset);
            return true;
        }
        status_ = refilled;
        if (refilled != ENOMEM) {
            const InputFault failure = input_.failureOf(refilled);
            (void)fail(end_, "%s", failure.message);
            status_ = failure.status;
        }
        return false;
    }

    Step scan(Read &token) {
        if (!started_) {
            static constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
            const auto left = static_cast<std::size_t>(end_ - pos_);
            if (left < 3 && !input_.ended() &&
                (left == 0 || std::memcmp(pos_, kByteOrderMark, left) == 0)) {
                return Step::partial;
            }
            // The window reads UTF-16 told by its byte order mark (for XML);
            // JSON text is UTF-8 alone.
            if (input_.encoding() != Encoding::utf8) {
                return refuse(pos_, "JSON text is UTF-8, not UTF-16");
            }
            if (left >= 3 && std::memcmp(pos_, kByteOrderMark, 3) == 0) {
                pos_ += 3;
                input_.skipMark(pos_);  // columns begin after it
            }
            started_ = true;
        }
        pos_ = skipBlanks(pos_, end_);
        start_ = pos_;
        token.at = pos_;
        if (pos_ == end_) {
            if (!input_.ended()) {
                return Step::partial;
            }
            token.kind = Token::end;
            return Step::done;
        }
        switch (*pos_) {
            case '{':
                return punctuation(token, Token::beginObject);
            case '}':
                return punctuation(token, Token::endObject);
            case '[':
                return punctuation(token, Token::beginArray);
            case ']':
                return punctuation(token, Token::endArray);
            case ':':
                return punctuation(token, Token::colon);
            case ',':
                return punctuation(token, Token::comma);
            case '"':
                return string(token);
            case 't':
                return literal(token, "true");
            case 'f':
                return literal(token, "false");
            case 'n':
                return literal(token, "null");
            default:
                if (*pos_ == '-' || (*pos_ >= '0' && *pos_ <= '9')) {
                    return number(token);
                }
                // The whole character is in the window, for the message to
                // quote it as a whole read does.
                if (static_cast<std::size_t>(end_ - pos_) < characterLength(*pos_) &&
                    !input_.ended()) {
                    return Step::partial;
                }
                token.kind = Token::invalid;
                return Step::done;
        }
    }

    Step punctuation(Read &token, Token kind) {
        token.kind = kind;
        ++pos_;
        return Step::done;
    }

    Step literal(Read &token, std::string_view word) {
        const auto left = static_cast<std::size_t>(end_ - pos_);
        if (left < word.size()) {
            if (std::memcmp(pos_, word.data(), left) == 0 && !input_.ended()) {
                return Step::partial;
            }
            token.kind = Token::invalid;
            return Step::done;
        }
        if (std::memcmp(pos_, word.data(), word.size()) != 0) {
            token.kind = Token::invalid;
            return Step::done;
        }
        token.kind = Token::literal;
        token.text = pos_;
        token.length = word.size();
        pos_ += word.size();
        return Step::done;
    }

    // A number: the run of the bytes numbers are made of, all of it one
    // JSON number. The number is read first (numberSpan stops where the
    // run ends); the run goes on past it only when it is malformed.
    [[gnu::always_inline]] Step number(Read &token) {
        const auto numberByte = [](char c) {
            return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' ||
                   c == 'E';
        };
        const std::size_t span = numberSpan(pos_, end_);
        const char *p = pos_ + span;
        // Where the number ends the run ends too, but for malformed numbers.
        if (p < end_ && numberByte(*p)) {
            while (p < end_ && numberByte(*p)) {
                ++p;
            }
        }
        if (p == end_ && !input_.ended()) {
            return Step::partial;
        }
        const auto run = static_cast<std::size_t>(p - pos_);
        if (span != run) {
            return refuse(pos_, "malformed number %s", quoted(pos_, run).text);
        }
        token.kind = Token::number;
        token.text = pos_;
        token.length = run;
        pos_ = p;
        return Step::done;
    }

    Step badByte(const char *at) {
        return refuse(at, "byte 0x%02X in a string is not UTF-8",
                      static_cast<unsigned>(static_cast<unsigned char>(*at)));
    }

    [[gnu::always_inline]] Step string(Read &token) {
        const char *p = skipPlain(pos_ + 1, end_);
        if (p == end_) {
            return cut("a string");
        }
        if (*p == '"') {
            token.text = pos_ + 1;
            token.length = static_cast<std::size_t>(p - token.text);
            token.decoded = false;
            if (strict_) {
                const std::size_t good = firstNonUtf8Byte(token.text, token.length);
                if (good != token.length) {
                    return badByte(token.text + good);
                }
            }
            token.kind = Token::string;
            pos_ = p + 1;
            return Step::done;
        }
        return escapedString(token, p);
    }

    // A string with escapes (or a control byte) from p on: decoded into the
    // scratch text.
    Step escapedString(Read &token, const char *p) {
        const char *run = pos_ + 1;
        scratch_.cut(0);
        for (;;) {
            p = skipPlain(p, end_);
            if (p == end_) {
                return cut("a string");
            }
            if (strict_) {
                const auto length = static_cast<std::size_t>(p - run);
                const std::size_t good = firstNonUtf8Byte(run, length);
                if (good != length) {
                    return badByte(run + good);
                }
            }
            if (!scratch_.add(run, static_cast<std::size_t>(p - run))) {
                return noMemory();
            }
            if (*p == '"') {
                break;
            }
            if (*p != '\\') {
                return refuse(p, "control byte 0x%02X in a string (JSON escapes it)",
                              static_cast<unsigned>(static_cast<unsigned char>(*p)));
            }
            if (end_ - p < 2) {
                return cut("an escape");
            }
            char decoded[4];
            std::size_t length = 1;
            switch (p[1]) {
                case '"':
                case '\\':
                case '/':
                    decoded[0] = p[1];
                    break;
                case 'b':
                    decoded[0] = '\b';
                    break;
                case 'f':
                    decoded[0] = '\f';
                    break;
                case 'n':
                    decoded[0] = '\n';
                    break;
                case 'r':
                    decoded[0] = '\r';
                    break;
                case 't':
                    decoded[0] = '\t';
                    break;
                case 'u': {
                    const Step step = unicode(p, decoded, &length);
                    if (step != Step::done) {
                        return step;
                    }
                    break;
                }
                default:
                    return refuse(p, "unknown escape \\%s", quoted(p + 1, 1).text);
            }
            if (!scratch_.add(decoded, length)) {
                return noMemory();
            }
            p += p[1] == 'u' ? (length == 4 ? 12 : 6) : 2;
            run = p;
        }
        token.kind = Token::string;
        token.decoded = true;
        token.text = scratch_.text();
        token.length = scratch_.size();
        pos_ = p + 1;
        return Step::done;
    }

    // \uXXXX at p (and the low half of a surrogate pair after it) as UTF-8.
    Step unicode(const char *p, char *out, std::size_t *length) {
        if (end_ - p < 6) {
            return cut("an escape");
        }
        const long unit = hex4(p + 2);
        if (unit < 0) {
            return refuse(p, "malformed escape \\%s", quoted(p + 1, 5).text);
        }
        long code = unit;
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return refuse(p, "lone surrogate %.6s", p);  // six ASCII bytes
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (end_ - p < 12 && !input_.ended()) {
                return Step::partial;
            }
            const long low = end_ - p >= 12 && p[6] == '\\' && p[7] == 'u' ? hex4(p + 8) : -1;
            if (low < 0xDC00 || low > 0xDFFF) {
                return refuse(p, "lone surrogate %.6s", p);  // six ASCII bytes
            }
            code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        const auto c = static_cast<unsigned long>(code);
        if (c < 0x80) {
            out[0] = static_cast<char>(c);
            *length = 1;
        } else if (c < 0x800) {
            out[0] = static_cast<char>(0xC0 | (c >> 6));
            out[1] = static_cast<char>(0x80 | (c & 0x3F));
            *length = 2;
        } else if (c < 0x10000) {
            out[0] = static_cast<char>(0xE0 | (c >> 12));
            out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[2] = static_cast<char>(0x80 | (c & 0x3F));
            *length = 3;
        } else {
            out[0] = static_cast<char>(0xF0 | (c >> 18));
            out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[3] = static_cast<char>(0x80 | (c & 0x3F));
            *length = 4;
        }
        return Step::done;
    }

    Step noMemory() {
        status_ = ENOMEM;
        return Step::failed;
    }

    InputWindow &input_;
    const char *pos_;
    const char *end_;
    const char *start_ = nullptr;
    ZV_parseError *error_;
    bool strict_;
    bool started_ = false;
    int status_ = 0;
    GrowingText scratch_;
    InputWindow::Cursor cursor_;
};

// What the event reader keeps of an object or array being read.
struct EventFrame {
    // cppcheck-suppress unusedStructMember ; used by the Reader template
    bool pending;           // its start not yet handed over
    std::int32_t instance;  // of the name read
    // cppcheck-suppress unusedStructMember ; used by the Reader template
    NameCounts *counts;  // the names of its members so far (objects)
};
struct NoEventFrame {};

// One object or array being read.
template <bool kEvents>
struct Frame {
    ZV_value *array;
    ZV_item *last;
    std::size_t count;
    char *key;  // objects: the name read, owned until its item is made
    bool list;
    Tag tag;
    bool entries;               // the list of an exact $items tag: each value an entry
    ZV_position start;          // of its '{' or '[' (exact mapping and positions)
    ZV_position name;           // of the name read (positions)
    std::size_t logStart;       // objects: where their names' hashes start in the log
    std::size_t keyLength = 0;  // of the name read
    std::uint64_t keyHash = 0;  // of the name read
    [[no_unique_address]] std::conditional_t<kEvents, EventFrame, NoEventFrame> events;
};

// The value of an item, given back with the item's own blocks released.
ZV_value *takeValue(ZV_item *item) {
    ZV_value *value = item->value;
    releaseItemBlocks(item);
    return value;
}

// Where the event reader's events go.
struct EventHook {
    // cppcheck-suppress unusedStructMember ; used by the Reader template
    ZV_eventHook hook;
    // cppcheck-suppress unusedStructMember ; used by the Reader template
    void *context;
};

// The reader, built two ways over one syntax: kEvents false builds the
// tree; true hands each value over as events as it is read (the tree
// builder's calls made events), building a tree only for what an exact tag
// stands for, which is known once the tag's object is complete.
template <bool kEvents>
class Reader {
    using Frame = json::Frame<kEvents>;

public:
    Reader(InputWindow &input, ZV_parseError *error, const Limits &limits, bool exact, bool strict,
           EventHook events = {})
        : tokens_(input, error, strict),
          limits_(limits),
          exact_(exact),
          langLength_(std::strlen(glo_lang)),
          encodingLength_(std::strlen(glo_encoding)),
          events_(events) {}
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    ~Reader() {
        while (!frames_.empty()) {
            Frame frame = frames_.pop();
            if (frame.key != nullptr) {
                releaseItemKey(frame.key);
            }
            if constexpr (kEvents) {
                releaseCounts(frame.events.counts);
                if (frame.array == nullptr) {
                    continue;
                }
            }
            releaseValue(frame.array);
        }
        if (root_ != nullptr) {
            releaseValue(root_);
        }
    }

    ZV_value *read() {
        if (!run()) {
            errno = tokens_.status();
            return nullptr;
        }
        ZV_value *root = root_;
        root_ = nullptr;
        return root;
    }

    // Events: 0, or the status that stopped the read.
    int readEvents() {
        if (!defaultLabel_.add(glo_lang, langLength_) || !defaultLabel_.add(":", 1) ||
            !defaultLabel_.add(glo_encoding, encodingLength_)) {
            return ENOMEM;
        }
        return run() ? 0 : tokens_.status();
    }

private:
    enum class Expect : std::uint8_t { value, valueOrEnd, nameOrEnd, name, colon, next, end };

    // Out of line: the loop is compiled for itself, as it is the read.
    [[gnu::noinline]] bool run() {
        Read token;
        Expect expect = Expect::value;
        for (;;) {
            if (!tokens_.next(token)) {
                return false;
            }
            switch (expect) {
                case Expect::value:
                case Expect::valueOrEnd:
                    if (token.kind == Token::endArray && expect == Expect::valueOrEnd) {
                        if (!closeFrame(token, &expect)) {
                            return false;
                        }
                        break;
                    }
                    if (!readValue(token, &expect)) {
                        return false;
                    }
                    break;
                case Expect::nameOrEnd:
                case Expect::name:
                    if (token.kind == Token::endObject && expect == Expect::nameOrEnd) {
                        if (!closeFrame(token, &expect)) {
                            return false;
                        }
                        break;
                    }
                    if (token.kind != Token::string) {
                        return tokens_.fail(token.at, "expected a name (a string)%s, found %s",
                                            expect == Expect::nameOrEnd ? " or }" : "",
                                            tokens_.show(token.at).text);
                    }
                    if (!name(token)) {
                        return false;
                    }
                    expect = tokens_.take(':') ? Expect::value : Expect::colon;
                    break;
                case Expect::colon:
                    if (token.kind != Token::colon) {
                        return tokens_.fail(token.at, "expected : after a name, found %s",
                                            tokens_.show(token.at).text);
                    }
                    expect = Expect::value;
                    break;
                case Expect::next: {
                    const bool list = frames_.top().list;
                    if (token.kind == Token::comma) {
                        expect = list ? Expect::value : Expect::name;
                    } else if (token.kind == (list ? Token::endArray : Token::endObject)) {
                        if (!closeFrame(token, &expect)) {
                            return false;
                        }
                    } else {
                        return tokens_.fail(token.at, "expected , or %s, found %s",
                                            list ? "]" : "}", tokens_.show(token.at).text);
                    }
                    break;
                }
                case Expect::end:
                    if (token.kind != Token::end) {
                        return tokens_.fail(token.at,
                                            "expected the end after the JSON value, "
                                            "found %s",
                                            tokens_.show(token.at).text);
                    }
                    return true;
            }
            if (expect == Expect::next && tokens_.take(',')) {
                expect = frames_.top().list ? Expect::value : Expect::name;
            }
        }
    }

    bool overLimit(const char *at, const char *what) {
        (void)tokens_.fail(at, "%s longer than the limit of %zu bytes", what, limits_.text);
        tokens_.setStatus(E2BIG);
        return false;
    }

    bool name(const Read &token) {
        if (token.length > limits_.text) {
            return overLimit(token.at, "name");
        }
        if (token.decoded && std::memchr(token.text, '\0', token.length) != nullptr) {
            return tokens_.fail(token.at, "a name holding U+0000 cannot be a key");
        }
        Frame &top = frames_.top();
        if constexpr (kEvents) {
            if (top.array == nullptr) {
                if (!exact_ || top.count != 0 || tagNamed(token.text, token.length) == Tag::none) {
                    return eventName(token, top);
                }
                // A tag: its object is built, and told once it is complete.
                top.array = makeArray(&slab_);
                if (top.array == nullptr) {
                    return tokens_.outOfMemory();
                }
            }
        }
        top.key = makeItemKey(token.text, token.length, &slab_);
        top.keyLength = token.length;
        top.keyHash = scanKey(token.text, token.length).hash;
        if (top.key == nullptr) {
            return tokens_.outOfMemory();
        }
        if (top.count == 0 && exact_) {
            top.tag = tagNamed(token.text, token.length);
            openTags_ += top.tag != Tag::none ? 1 : 0;
        }
        if (limits_.positions != nullptr) {
            top.name = tokens_.locate(token.at);
        }
        return true;
    }

    ZV_value *makeString(const char *text, std::size_t length, bool literal) {
        return literal ? makeStringFitted("json", 4, text, length, &slab_, "literal", 7)
                       : makeStringFitted(glo_lang, langLength_, text, length, &slab_, glo_encoding,
                                          encodingLength_);
    }

    bool readValue(const Read &token, Expect *expect) {
        if constexpr (kEvents) {
            if (!building()) {
                return readEvent(token, expect);
            }
        }
        ZV_value *made = nullptr;
        switch (token.kind) {
            case Token::beginObject:
            case Token::beginArray:
                return open(token, expect);
            case Token::string:
                if (!stringFits(token)) {
                    return false;
                }
                made = makeString(token.text, token.length, false);
                break;
            case Token::literal:
                made = makeString(token.text, token.length, true);
                break;
            case Token::number:
                if (token.length > limits_.text) {
                    return overLimit(token.at, "number");
                }
                made = makeNumericFitted(token.text, token.length, &slab_);
                break;
            default:
                return tokens_.fail(token.at, "expected a value, found %s",
                                    tokens_.show(token.at).text);
        }
        if (made == nullptr) {
            return tokens_.outOfMemory();
        }
        const ZV_position where =
            limits_.positions != nullptr || (exact_ && !frames_.empty() && frames_.top().entries)
                ? tokens_.locate(token.at)
                : ZV_position{};
        return deliver(made, where, expect);
    }

    bool open(const Read &token, Expect *expect) {
        if (frames_.size() >= limits_.depth) {
            (void)tokens_.fail(token.at, "nesting deeper than the limit of %u objects and arrays",
                               static_cast<unsigned>(limits_.depth));
            tokens_.setStatus(E2BIG);
            return false;
        }
        const bool list = token.kind == Token::beginArray;
        if constexpr (kEvents) {
            if (!building()) {
                if (list && tokens_.take(']')) {
                    return beginItem(token.at) &&
                           sendString(kLiteralLabel, "[]", 2, placeOf(token.at)) &&
                           endItem(tokens_.after(), expect);
                }
                return beginItem(token.at) && push(token, nullptr, list, expect);
            }
        }
        // [] reads as the literal "[]", as closeFrame makes it of an empty
        // list: at once when its ']' follows in the window.
        if (list && tokens_.take(']')) {
            ZV_value *literal = makeString("[]", 2, true);
            if (literal == nullptr) {
                return tokens_.outOfMemory();
            }
            const ZV_position where =
                exact_ || limits_.positions != nullptr ? tokens_.locate(token.at) : ZV_position{};
            return deliver(literal, where, expect);
        }
        ZV_value *array = makeArray(&slab_);
        if (array == nullptr) {
            return tokens_.outOfMemory();
        }
        return push(token, array, list, expect);
    }

    // A frame for the object or array whose '{' or '[' token is, holding
    // array (events: NULL, nothing built).
    bool push(const Read &token, ZV_value *array, bool list, Expect *expect) {
        const bool entries = list && inItemsTag();
        const ZV_position start = kEvents ? placeOf(token.at)
                                  : exact_ || limits_.positions != nullptr
                                      ? tokens_.locate(token.at)
                                      : ZV_position{};
        // Filled in place, field by field: a frame built whole and copied
        // costs a block clear and a copy of its bytes at every '{' and '['.
        Frame *frame = frames_.emplace();
        if (frame == nullptr) {
            if (array != nullptr) {
                releaseValue(array);
            }
            return tokens_.outOfMemory();
        }
        frame->array = array;
        frame->last = nullptr;
        frame->count = 0;
        frame->key = nullptr;
        frame->list = list;
        frame->tag = Tag::none;
        frame->entries = entries;
        frame->start = start;
        frame->logStart = hashes_.size();
        if constexpr (kEvents) {
            frame->events = EventFrame{true, 0, nullptr};
        }
        *expect = list ? Expect::valueOrEnd : Expect::nameOrEnd;
        return true;
    }

    bool tell(const ZV_value *value, const ZV_item *item, const ZV_position &where) {
        const int status = limits_.positions(limits_.positionContext, value, item, &where);
        if (status != 0) {
            tokens_.setStatus(status);
            return false;
        }
        return true;
    }

    // A value read whole goes to the object or array it is in, or is the root.
    bool deliver(ZV_value *value, const ZV_position &where, Expect *expect) {
        // What lies inside a tag is not the tree's: only the tag's value is.
        const bool told = limits_.positions != nullptr && openTags_ == 0;
        if (frames_.empty()) {
            root_ = value;
            *expect = Expect::end;
            return !told || tell(value, nullptr, where);
        }
        Frame &top = frames_.top();
        if (top.entries && !checkEntry(value, where)) {
            return false;
        }
        ZV_item *item = nullptr;
        if (top.list) {
            item = makeItem("", 0, ZV_JSON_ELEMENT, value, &slab_);
        } else {
            item = adoptItemKey(top.key, 0, value);
            top.key = nullptr;
        }
        if (item == nullptr) {
            releaseValue(value);
            return tokens_.outOfMemory();
        }
        if (top.last == nullptr) {
            top.array->data = item;
        } else {
            top.last->next = item;
        }
        top.last = item;
        ++top.count;
        if (!top.list && !hashes_.push(top.keyHash)) {
            return tokens_.outOfMemory();
        }
        *expect = Expect::next;
        if (told) {
            return tell(value, nullptr, where) && tell(value, item, top.list ? where : top.name);
        }
        return true;
    }

    // An $items entry read whole, checked where it stands: false (the value
    // released, the fault told) when it is none. Out of line: only exact
    // reading's tags have entries.
    [[gnu::noinline]] bool checkEntry(ZV_value *value, const ZV_position &where) {
        std::int32_t instance = 0;
        if (isEntry(value, &instance)) {
            return true;
        }
        releaseValue(value);
        return tokens_.failAt(where, "%s", kItemsShape);
    }

    bool closeFrame(const Read &token, Expect *expect) {
        if constexpr (kEvents) {
            if (frames_.top().array == nullptr) {
                return closeEvents(token, expect);
            }
        }
        // Off the stack, read where it lies (a frame is large to copy): its
        // slot stays as it is until a frame is pushed, which nothing below does.
        const Frame &frame = frames_.top();
        frames_.truncate(frames_.size() - 1);
        arrayRecord(frame.array)->tail = frame.last;
        ZV_value *value = frame.array;
        if (frame.list && frame.count == 0) {
            releaseValue(frame.array);
            value = makeString("[]", 2, true);
            if (value == nullptr) {
                return tokens_.outOfMemory();
            }
        } else if (!frame.list && !numberNames(frame)) {
            releaseValue(frame.array);
            return tokens_.outOfMemory();
        }
        if (frame.tag != Tag::none) {
            --openTags_;
            value = untag(frame, frame.array);
            if (value == nullptr) {
                return false;
            }
        }
        if constexpr (kEvents) {
            if (!building()) {  // the outermost of a tag's: its value told as events
                const bool sent = sendTree(value, frame.start);
                releaseValue(value);
                return sent && endItem(token.at + 1, expect);
            }
        }
        return deliver(value, frame.start, expect);
    }

    // Each member's instance: how many earlier members have its name. Made
    // 0 (as they are) when the names' hashes prove them all different;
    // else the names are counted.
    bool numberNames(const Frame &frame) {
        if (hashes_.distinct(frame.logStart)) {
            return true;
        }
        const std::size_t from = names_.size();
        for (auto *item = static_cast<ZV_item *>(frame.array->data); item != nullptr;
             item = item->next) {
            if (!names_.push(item)) {
                (void)names_.count(from, [](ZV_item *, std::int32_t) { return false; });
                return false;
            }
        }
        return names_.count(from, [](ZV_item *item, std::int32_t n) {
            item->instance = n;
            return true;
        });
    }

    // ---- the exact mapping's tags ----

    // A string as plain JSON reads it (the default label), or NULL.
    ZV_stringData *plainString(const ZV_value *value) const {
        if (value->type != ZV_STRING) {
            return nullptr;
        }
        auto *string = static_cast<ZV_stringData *>(value->data);
        return defaults_.is(string->label) ? string : nullptr;
    }

    static ZV_item *itemAt(ZV_value *array, std::size_t index) {
        auto *item = static_cast<ZV_item *>(array->data);
        for (; item != nullptr && index > 0; --index) {
            item = item->next;
        }
        return item;
    }

    // The value the tag object stands for, made from its blocks; NULL when
    // it is not of the tag's shape (reported; the object is released).
    ZV_value *untag(const Frame &frame, ZV_value *array) {
        ZV_value *value = nullptr;
        const char *fault = nullptr;
        switch (frame.tag) {
            case Tag::number:
                fault = untagNumber(array, frame.count, &value);
                break;
            case Tag::bytes:
                fault = untagBytes(array, frame.count, &value);
                break;
            case Tag::string:
                fault = untagString(array, frame.count, &value);
                break;
            case Tag::items:
                fault = untagItems(array, frame.count, &value);
                break;
            case Tag::none:
                return array;
        }
        if (value != nullptr) {
            return value;
        }
        releaseValue(array);
        if (fault == nullptr) {
            (void)tokens_.outOfMemory();
        } else {
            (void)tokens_.failAt(frame.start, "%s", fault);
        }
        return nullptr;
    }

    const char *untagNumber(ZV_value *array, std::size_t count, ZV_value **value) {
        const ZV_stringData *text = count == 1 ? plainString(itemAt(array, 0)->value) : nullptr;
        if (text == nullptr || !isNumberText(text->text, static_cast<std::size_t>(text->len))) {
            return "a $number tag is {\"$number\": \"TEXT\"}, TEXT a number";
        }
        *value = makeNumericFitted(text->text, static_cast<std::size_t>(text->len), &slab_);
        if (*value != nullptr) {
            releaseValue(array);
        }
        return nullptr;
    }

    const char *untagBytes(ZV_value *array, std::size_t count, ZV_value **value) {
        constexpr const char *kShape = "a $bytes tag is {\"$bytes\": \"HEX\"}, two digits a byte";
        ZV_stringData *text = count == 1 ? plainString(itemAt(array, 0)->value) : nullptr;
        if (text == nullptr || text->len % 2 != 0) {
            return kShape;
        }
        for (std::int32_t i = 0; i < text->len; ++i) {
            if (hexDigit(text->text[i]) < 0) {
                return kShape;
            }
        }
        // Decoded in place: the bytes are half as many as the digits.
        const std::int32_t length = text->len / 2;
        for (std::int32_t i = 0; i < length; ++i) {
            const auto at = static_cast<std::size_t>(i) * 2;
            text->text[i] =
                static_cast<char>(hexDigit(text->text[at]) * 16 + hexDigit(text->text[at + 1]));
        }
        text->text[length] = '\0';
        text->len = length;
        *value = takeValue(static_cast<ZV_item *>(array->data));
        array->data = nullptr;
        releaseValue(array);
        return nullptr;
    }

    const char *untagString(ZV_value *array, std::size_t count, ZV_value **value) {
        constexpr const char *kShape =
            "a $string tag is {\"$string\": TEXT, \"$label\": LABEL}, each a string";
        // The label is not optional: a default-labelled string is plain JSON's
        // string, and the tag stands only for what plain cannot show.
        ZV_item *textItem = itemAt(array, 0);
        ZV_item *labelItem = count == 2 ? textItem->next : nullptr;
        if (labelItem == nullptr || plainString(textItem->value) == nullptr) {
            return kShape;
        }
        const ZV_stringData *label = plainString(labelItem->value);
        if (label == nullptr || std::strcmp(labelItem->key, kLabelName.data()) != 0 ||
            std::strlen(label->text) != static_cast<std::size_t>(label->len)) {
            return kShape;
        }
        // The string is made again, labelled with the label's text.
        const auto *string = static_cast<const ZV_stringData *>(textItem->value->data);
        ZV_value *relabelled =
            makeStringFitted(label->text, static_cast<std::size_t>(label->len), string->text,
                             static_cast<std::size_t>(string->len), &slab_);
        if (relabelled == nullptr) {
            return nullptr;  // *value stays NULL: out of memory
        }
        releaseValue(textItem->value);
        textItem->value = relabelled;
        array->data = textItem->next;
        *value = takeValue(textItem);
        releaseValue(array);
        return nullptr;
    }

    // Whether the value is an entry of $items: [KEY, VALUE] or [KEY,
    // INSTANCE, VALUE] (a JSON array), KEY a string without zero bytes,
    // INSTANCE a whole number in int32_t's range.
    bool isEntry(const ZV_value *entry, std::int32_t *instance) const {
        if (entry->type != ZV_ARRAY || entry->data == nullptr) {
            return false;
        }
        const auto *key = static_cast<const ZV_item *>(entry->data);
        std::size_t count = 0;
        for (const ZV_item *item = key; item != nullptr; item = item->next) {
            if (item->instance != ZV_JSON_ELEMENT || item->key[0] != '\0') {
                return false;
            }
            ++count;
        }
        const ZV_stringData *text = plainString(key->value);
        if ((count != 2 && count != 3) || text == nullptr ||
            std::strlen(text->text) != static_cast<std::size_t>(text->len)) {
            return false;
        }
        *instance = 0;
        if (count == 3) {
            const ZV_value *number = key->next->value;
            std::int64_t n = 0;
            const auto *digits = static_cast<const char *>(number->data);
            if (number->type != ZV_NUMERIC || std::strpbrk(digits, ".eE") != nullptr ||
                ZV_getInt64(number, &n) != 0 || n < INT32_MIN || n > INT32_MAX) {
                return false;
            }
            *instance = static_cast<std::int32_t>(n);
        }
        return true;
    }

    static constexpr const char *kItemsShape =
        "an $items tag is {\"$items\": [[KEY, VALUE] or [KEY, INSTANCE, VALUE], ...]}";

    // Whether the value being read is an exact $items tag's list (its first
    // member's).
    [[nodiscard]] bool inItemsTag() {
        return exact_ && !frames_.empty() && frames_.top().tag == Tag::items &&
               frames_.top().count == 0;
    }

    const char *untagItems(ZV_value *array, std::size_t count, ZV_value **value) {
        constexpr const char *kShape = kItemsShape;
        ZV_value *list = count == 1 ? itemAt(array, 0)->value : nullptr;
        if (list == nullptr) {
            return kShape;
        }
        if (list->type == ZV_STRING) {  // [], as read
            const auto *literal = static_cast<const ZV_stringData *>(list->data);
            if (!isLiteral(literal) || std::strcmp(literal->text, "[]") != 0) {
                return kShape;
            }
            *value = makeArray(&slab_);
            if (*value != nullptr) {
                releaseValue(array);
            }
            return nullptr;
        }
        if (list->type != ZV_ARRAY || list->data == nullptr) {  // {} is no JSON array
            return kShape;
        }
        std::int32_t instance = 0;
        for (auto *entry = static_cast<ZV_item *>(list->data); entry != nullptr;
             entry = entry->next) {
            if (entry->instance != ZV_JSON_ELEMENT || !isEntry(entry->value, &instance)) {
                return kShape;
            }
        }
        // Each entry becomes the item it stands for, in its place: a new item
        // with the key string's text as its key and the entry's value moved
        // over; the entry and its array released. A refused block leaves a
        // list of items and entries that is released whole.
        ZV_item *previous = nullptr;
        for (auto *entry = static_cast<ZV_item *>(list->data); entry != nullptr;) {
            ZV_value *parts = entry->value;
            (void)isEntry(parts, &instance);
            auto *key = static_cast<ZV_item *>(parts->data);
            ZV_item *last = key->next->next != nullptr ? key->next->next : key->next;
            const auto *text = static_cast<const ZV_stringData *>(key->value->data);
            ZV_item *made = makeItem(text->text, static_cast<std::size_t>(text->len), instance,
                                     last->value, &slab_);
            if (made == nullptr) {
                return nullptr;  // *value stays NULL: out of memory
            }
            made->next = entry->next;
            if (previous == nullptr) {
                list->data = made;
            } else {
                previous->next = made;
            }
            if (made->next == nullptr) {
                arrayRecord(list)->tail = made;
            }
            ZV_item *beforeLast = key->next == last ? key : key->next;
            beforeLast->next = nullptr;
            releaseItemBlocks(last);  // its value is made's now
            releaseValue(parts);
            releaseItemBlocks(entry);
            previous = made;
            entry = made->next;
        }
        *value = takeValue(static_cast<ZV_item *>(array->data));
        array->data = nullptr;
        releaseValue(array);
        return nullptr;
    }

    // ---- events ----

    static constexpr std::string_view kLiteralLabel = "json:literal";

    // Events: whether the value being read is built (it is in an exact tag).
    bool building() { return !frames_.empty() && frames_.top().array != nullptr; }

    // Where at is: without its line and column when they are not asked for
    // (but for the exact mapping, whose faults in tags are told later at
    // places found earlier). JSON is UTF-8, so an offset alone leaves the
    // cursor as it is.
    ZV_position placeOf(const char *at) {
        if constexpr (kEvents) {
            if (!limits_.lines && !exact_) {
                ZV_position only{};
                only.offset = tokens_.locateOffset(at);
                return only;
            }
        }
        return tokens_.locate(at);
    }

    bool send(ZV_event &event, const ZV_position &at) {
        event.offset = at.offset;
        event.line = at.line;
        event.column = at.column;
        const int status = events_.hook(events_.context, &event);
        if (status != 0) {
            tokens_.setStatus(status);
            return false;
        }
        return true;
    }

    bool sendPlain(std::uint32_t kind, const ZV_position &at) {
        ZV_event event{};
        event.kind = kind;
        return send(event, at);
    }

    bool sendString(std::string_view label, const char *text, std::size_t length,
                    const ZV_position &at) {
        ZV_event event{};
        event.kind = ZV_EVENT_STRING;
        event.label = label.data();
        event.labelLength = label.size();
        event.text = text;
        event.textLength = length;
        return send(event, at);
    }

    [[nodiscard]] std::string_view defaultLabel() const {
        return {defaultLabel_.text(), defaultLabel_.size()};
    }

    // A value begins at at: its item, if it is in an object or array (and
    // that one's start, if not yet told).
    bool beginItem(const char *at) {
        if (frames_.empty()) {
            return true;
        }
        Frame &top = frames_.top();
        if (top.events.pending) {
            top.events.pending = false;
            if (!sendPlain(ZV_EVENT_ARRAY_START, top.start)) {
                return false;
            }
        }
        ZV_event event{};
        event.kind = ZV_EVENT_ITEM;
        if (top.list) {
            event.key = "";
            event.instance = ZV_JSON_ELEMENT;
            return send(event, placeOf(at));
        }
        event.key = key_.text();
        event.keyLength = key_.size();
        event.instance = top.events.instance;
        return send(event, top.name);
    }

    // A value ended before after: its item's end, if it has one.
    bool endItem(const char *after, Expect *expect) {
        if (frames_.empty()) {
            *expect = Expect::end;
            return true;
        }
        ++frames_.top().count;
        *expect = Expect::next;
        return sendPlain(ZV_EVENT_ITEM_END, placeOf(after));
    }

    // Whether a string's text is within the text limit and what a value can
    // hold; else the read is refused there.
    bool stringFits(const Read &token) {
        if (token.length > limits_.text) {
            return overLimit(token.at, "string");
        }
        if (token.length > INT32_MAX) {
            (void)tokens_.fail(token.at, "string longer than 2147483647 bytes");
            tokens_.setStatus(E2BIG);
            return false;
        }
        return true;
    }

    // A string, literal or number, told.
    bool readEvent(const Read &token, Expect *expect) {
        ZV_event event{};
        event.text = token.text;
        event.textLength = token.length;
        switch (token.kind) {
            case Token::beginObject:
            case Token::beginArray:
                return open(token, expect);
            case Token::string:
                if (!stringFits(token)) {
                    return false;
                }
                event.kind = ZV_EVENT_STRING;
                event.label = defaultLabel_.text();
                event.labelLength = defaultLabel_.size();
                break;
            case Token::literal:
                event.kind = ZV_EVENT_STRING;
                event.label = kLiteralLabel.data();
                event.labelLength = kLiteralLabel.size();
                break;
            case Token::number:
                if (token.length > limits_.text) {
                    return overLimit(token.at, "number");
                }
                event.kind = ZV_EVENT_NUMBER;
                break;
            default:
                return tokens_.fail(token.at, "expected a value, found %s",
                                    tokens_.show(token.at).text);
        }
        const char *after = tokens_.after();
        return beginItem(token.at) && send(event, placeOf(token.at)) && endItem(after, expect);
    }

    // A member's name in an object told as events: numbered, and kept
    // until its value begins.
    bool eventName(const Read &token, Frame &top) {
        if (top.events.counts == nullptr) {
            void *block = _xmalloc(sizeof(NameCounts));
            if (block == nullptr) {
                return tokens_.outOfMemory();
            }
            top.events.counts = new (block) NameCounts;
        }
        const std::int64_t instance = top.events.counts->count(
            token.text, token.length, scanKey(token.text, token.length).hash);
        key_.cut(0);
        if (instance < 0 || !key_.add(token.text, token.length)) {
            return tokens_.outOfMemory();
        }
        top.events.instance = static_cast<std::int32_t>(instance);
        top.name = placeOf(token.at);
        return true;
    }

    static void releaseCounts(NameCounts *counts) {
        if (counts != nullptr) {
            counts->~NameCounts();
            _xfree(counts);
        }
    }

    // An object or array told as events ends at token.
    bool closeEvents(const Read &token, Expect *expect) {
        const Frame &top = frames_.top();
        const ZV_position start = top.start;
        const bool pending = top.events.pending;
        const bool list = top.list;
        releaseCounts(top.events.counts);
        frames_.truncate(frames_.size() - 1);
        bool sent = false;
        if (pending && list) {  // [] (its blanks across pieces of input)
            sent = sendString(kLiteralLabel, "[]", 2, start);
        } else {
            sent = (!pending || sendPlain(ZV_EVENT_ARRAY_START, start)) &&
                   sendPlain(ZV_EVENT_ARRAY_END, placeOf(token.at));
        }
        return sent && endItem(token.at + 1, expect);
    }

    // The events of a value built whole (what an exact tag stands for), all
    // at the tag's place; without recursion.
    bool sendTree(const ZV_value *value, const ZV_position &at) {
        struct Walk {
            const ZV_value *value;
            const ZV_item *next;  // arrays: the item to go on with
            bool started;
        };
        HookStack<Walk, 8, 4> walks;
        if (!walks.push({value, nullptr, false})) {
            return tokens_.outOfMemory();
        }
        while (!walks.empty()) {
            Walk &walk = walks.top();
            if (walk.value->type == ZV_ARRAY) {
                if (!walk.started) {
                    walk.started = true;
                    walk.next = static_cast<const ZV_item *>(walk.value->data);
                    if (!sendPlain(ZV_EVENT_ARRAY_START, at)) {
                        return false;
                    }
                }
                if (walk.next != nullptr) {
                    const ZV_item *item = walk.next;
                    walk.next = item->next;
                    ZV_event event{};
                    event.kind = ZV_EVENT_ITEM;
                    event.key = item->key;
                    event.keyLength = std::strlen(item->key);
                    event.instance = item->instance;
                    if (!send(event, at)) {
                        return false;
                    }
                    if (!walks.push({item->value, nullptr, false})) {
                        return tokens_.outOfMemory();
                    }
                    continue;
                }
                if (!sendPlain(ZV_EVENT_ARRAY_END, at)) {
                    return false;
                }
            } else if (walk.value->type == ZV_NUMERIC) {
                ZV_event event{};
                event.kind = ZV_EVENT_NUMBER;
                event.text = static_cast<const char *>(walk.value->data);
                event.textLength = std::strlen(event.text);
                if (!send(event, at)) {
                    return false;
                }
            } else {
                const auto *string = static_cast<const ZV_stringData *>(walk.value->data);
                if (!sendString(string->label, string->text, static_cast<std::size_t>(string->len),
                                at)) {
                    return false;
                }
            }
            walks.truncate(walks.size() - 1);
            if (!walks.empty() && !sendPlain(ZV_EVENT_ITEM_END, at)) {
                return false;
            }
        }
        return true;
    }

    Tokens tokens_;
    Limits limits_;
    bool exact_;
    std::size_t langLength_;  // of the default label's two names
    std::size_t encodingLength_;
    DefaultLabel defaults_;
    DistinctHashes hashes_;
    NameLog<ZV_item> names_;
    HookStack<Frame, 32, 4> frames_;
    std::size_t openTags_ = 0;  // frames that are exact tags
    ZV_value *root_ = nullptr;
    Slab slab_;  // the tree's records are carved from it
    EventHook events_;
    GrowingText defaultLabel_;  // events: the default label, "lang:encoding"
    GrowingText key_;           // events: the name read, until its value begins
};

// The mapping and options checked, and the window set up for them; false
// (errno set, and *error) when they are not ones.
bool setUp(InputWindow &input, std::uint32_t mapping, const ZV_readOptions *options, Limits *limits,
           bool *strict, ZV_parseError *error) {
    if (mapping != ZV_JSON_PLAIN && mapping != ZV_JSON_EXACT) {
        char message[sizeof error->message];
        (void)std::snprintf(message, sizeof message,
                            "unknown JSON mapping %u (the known ones are 0, plain, and 1, exact)",
                            static_cast<unsigned>(mapping));
        refuseCall(error, EINVAL, message);
        return false;
    }
    if (!knownReadFlags(options, error)) {
        return false;
    }
    std::size_t maxBytes = SIZE_MAX;
    *strict = false;
    if (options != nullptr) {
        *strict = (options->flags & ZV_READ_STRICT) != 0;
        limits->lines = (options->flags & ZV_READ_OFFSETS_ONLY) == 0;
        limits->depth = options->maxDepth != 0 ? options->maxDepth : UINT32_MAX;
        limits->text = options->maxTextBytes != 0 ? options->maxTextBytes : SIZE_MAX;
        limits->positions = options->onPosition;
        limits->positionContext = options->positionContext;
        maxBytes = options->maxDocumentBytes != 0 ? options->maxDocumentBytes : SIZE_MAX;
    }
    // The window's own strict check is XML's; JSON's is made on strings.
    if (input.setUp(false, maxBytes) != 0) {
        refuseCall(error, ENOMEM, "out of memory");
        return false;
    }
    return true;
}

ZV_value *readTree(InputWindow &input, std::uint32_t mapping, const ZV_readOptions *options,
                   ZV_parseError *error) {
    Limits limits;
    bool strict = false;
    if (!setUp(input, mapping, options, &limits, &strict, error)) {
        return nullptr;
    }
    Reader<false> reader(input, error, limits, mapping == ZV_JSON_EXACT, strict);
    return reader.read();
}

int readEvents(InputWindow &input, std::uint32_t mapping, const ZV_readOptions *options,
               ZV_eventHook onEvent, void *context, ZV_parseError *error) {
    if (onEvent == nullptr) {
        refuseCall(error, EINVAL, "no event hook");
        return EINVAL;
    }
    Limits limits;
    bool strict = false;
    if (!setUp(input, mapping, options, &limits, &strict, error)) {
        return errno;
    }
    limits.positions = nullptr;  // the tree readers' alone
    Reader<true> reader(input, error, limits, mapping == ZV_JSON_EXACT, strict,
                        EventHook{onEvent, context});
    return reader.readEvents();
}

}  // namespace
}  // namespace zv::json

extern "C" {

ZV_value *ZV_parseJsonStr(const char *text, size_t length, uint32_t mapping,
                          const ZV_readOptions *options, ZV_parseError *error) {
    if (length == 0) {
        length = std::strlen(text);
    }
    zv::InputWindow input(text, length);
    return zv::json::readTree(input, mapping, options, error);
}

ZV_value *ZV_readJson(ZV_readHook read, void *context, uint32_t mapping,
                      const ZV_readOptions *options, ZV_parseError *error) {
    if (read == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    zv::InputWindow input(read, context);
    return zv::json::readTree(input, mapping, options, error);
}

ZV_value *ZV_readJsonFile(FILE *stream, uint32_t mapping, const ZV_readOptions *options,
                          ZV_parseError *error) {
    if (stream == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    zv::StreamInput source(stream);
    return ZV_readJson(zv::StreamInput::read, &source, mapping, options, error);
}

int ZV_parseJsonEvents(const char *text, size_t length, uint32_t mapping,
                       const ZV_readOptions *options, ZV_eventHook onEvent, void *context,
                       ZV_parseError *error) {
    if (length == 0) {
        length = std::strlen(text);
    }
    zv::InputWindow input(text, length);
    return zv::json::readEvents(input, mapping, options, onEvent, context, error);
}

int ZV_readJsonEvents(ZV_readHook read, void *readContext, uint32_t mapping,
                      const ZV_readOptions *options, ZV_eventHook onEvent, void *context,
                      ZV_parseError *error) {
    if (read == nullptr) {
        return EINVAL;
    }
    zv::InputWindow input(read, readContext);
    return zv::json::readEvents(input, mapping, options, onEvent, context, error);
}

int ZV_readJsonFileEvents(FILE *stream, uint32_t mapping, const ZV_readOptions *options,
                          ZV_eventHook onEvent, void *context, ZV_parseError *error) {
    if (stream == nullptr) {
        return EINVAL;
    }
    zv::StreamInput source(stream);
    return ZV_readJsonEvents(zv::StreamInput::read, &source, mapping, options, onEvent, context,
                             error);
}

}  // extern "C"
