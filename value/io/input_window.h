// The reader's view of its input: one run of UTF-8 bytes in memory. Over a
// caller's UTF-8 text it is that text, whole and final; over a read hook (or
// text that needs transcoding) it is a window of the input that refills as
// the reader moves on, keeping the bytes of the construct being read and
// what it counted of the bytes it let go (their number, their lines, where
// the last line began), so that positions are the same whatever the source.
//
// Faults found below the tokens (a byte strict reading refuses, the
// document limit, bytes that do not transcode) end the window where they
// stand: the bytes before them are read as usual, and refill() then says
// kRefused, with fault() saying why.
#pragma once

#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "io/input_encoding.h"
#include "zelqavalue.h"

namespace zv {

class InputWindow {
public:
    // The window a hook fills (and text in memory is transcoded into): held
    // in the window itself, on the reader's stack, not taken from the heap.
    // Any block of 1 KiB or more taken from glibc's heap consolidates its
    // fast bins, which hold the small blocks of the trees a caller released
    // before the read, and merging them costs the tree being read about 40 %
    // more instructions; a heap window below that size would call the hook
    // (a system call, for a descriptor) every kilobyte instead.
    static constexpr std::size_t kCapacity = std::size_t{16} << 10;
    // A window grown for a long construct is kept up to this size, so that
    // a run of long constructs does not shrink and regrow it for each.
    static constexpr std::size_t kKeptCapacity = std::size_t{64} << 10;

    // The whole input, already in memory.
    // cppcheck-suppress uninitMemberVar ; inline_ is filled before it is read
    InputWindow(const char *text, std::size_t length)
        : begin_(text), end_(text + length), filled_(end_), ended_(true), memoryEnd_(end_) {}

    // What a window over memory tells as it moves on: the bytes before
    // upTo are not needed again (the pages of a mapped file behind them can
    // be dropped; a byte read again after that must still read the same).
    using Release = void (*)(void *context, const char *upTo);
    // The whole input in memory (a mapped file), handed to the reader
    // `step` bytes at a time so that release hears of each step.
    // cppcheck-suppress uninitMemberVar ; inline_ is filled before it is read
    InputWindow(const char *text, std::size_t length, std::size_t step, Release release,
                void *releaseContext)
        : begin_(text),
          end_(text + length),
          filled_(end_),
          ended_(true),
          memoryEnd_(end_),
          step_(step > 0 ? step : 1),
          release_(release),
          releaseContext_(releaseContext) {}
    // How a window that one construct fills grows: doubling, or by one byte
    // at a time (for tests: with a tiny window, every construct is then cut
    // at each of its bytes and read again).
    enum class Growth : std::uint8_t { doubling, byteByByte };

    // An input that read fills, through a window of `capacity` bytes to
    // begin with.
    // cppcheck-suppress uninitMemberVar ; inline_ is filled before it is read
    InputWindow(ZV_readHook read, void *context, std::size_t capacity = kCapacity,
                Growth growth = Growth::doubling)
        : sourced_(true),
          hooked_(true),
          baseCapacity_(capacity > 0 ? capacity : 1),
          growth_(growth) {
        source_.fromHook(read, context, SIZE_MAX);
    }
    InputWindow(const InputWindow &) = delete;
    InputWindow &operator=(const InputWindow &) = delete;
    ~InputWindow();

    [[nodiscard]] const char *begin() const { return begin_; }
    [[nodiscard]] const char *end() const { return end_; }
    // Strict reading (only well-formed UTF-8 of XML characters) and the
    // most input bytes taken (SIZE_MAX: no limit); before anything is read.
    // 0 or ENOMEM.
    int setUp(bool strict, std::size_t maxBytes);

    // Whether end() is the end of the input.
    [[nodiscard]] bool ended() const { return ended_ && end_ == filled_ && !faulted_; }

    // The bytes from `from` on are in the declared encoding, not UTF-8
    // (ISO-8859-1 or US-ASCII, for input that has been read as UTF-8 so far):
    // they are read again, transcoded, and end() moves back to from.
    // 0 or ENOMEM.
    int declare(Encoding encoding, const char *from);
    // What the input is encoded in.
    [[nodiscard]] Encoding encoding() const {
        return sourced_ ? source_.encoding() : Encoding::utf8;
    }

    // Whether window offsets are input offsets (no transcoding that changes them).
    [[nodiscard]] bool bytesAreInput() const { return mapped_ == Encoding::utf8; }

    // Why the window ends early (after refill() said kRefused).
    [[nodiscard]] const InputFault &fault() const { return fault_; }
    // What a refill that returned `refilled` (not 0, not ENOMEM) failed
    // with, as the readers report it: the status and its message.
    [[nodiscard]] InputFault failureOf(int refilled) const;

    // Offset of a position in the input as it was given (bytes of UTF-16 or
    // ISO-8859-1 input, not of its UTF-8).
    [[nodiscard]] std::size_t inputOffsetOf(const char *at) const;

    // Absolute offset of a position in the window (in UTF-8 bytes).
    [[nodiscard]] std::size_t offsetOf(const char *at) const {
        return dropped_ + static_cast<std::size_t>(at - begin_);
    }
    // The position at an absolute offset, which must be in the window.
    [[nodiscard]] const char *at(std::size_t offset) const { return begin_ + (offset - dropped_); }
    // Line (1-based) and column (1-based, in bytes) of a position.
    void position(const char *at, std::uint32_t *line, std::uint32_t *column) const;

    // Positions asked for in the input's order (each event of a read):
    // each one counts only the bytes since the one before.
    struct Cursor {
        std::size_t utf8 = 0;  // absolute offset of the last position
        std::size_t input = 0;
        std::uint32_t lines = 0;
        std::size_t lineStart = 0;
    };
    // The input offset, line and column of at, at or after the cursor's
    // last position (or before the window, which it then starts from).
    // Inline, and LFs counted sixteen bytes at a time: positions are asked
    // for every value when a reader reports them.
    [[gnu::always_inline]] void locate(Cursor &cursor, const char *at, std::size_t *offset,
                                       std::uint32_t *line, std::uint32_t *column) const {
        if (cursor.utf8 < dropped_) {
            restart(cursor);
        }
        const char *from = this->at(cursor.utf8);
        const char *p = from;
#if defined(__SSE2__)
        // Blocks while the window holds them (the last one masked at at).
        const __m128i lf = _mm_set1_epi8('\n');
        for (; at - p >= 32; p += 32) {
            const __m128i low =
                _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), lf);
            const __m128i high =
                _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16)), lf);
            if (_mm_movemask_epi8(_mm_or_si128(low, high)) != 0) {
                countLfs(cursor, p, static_cast<unsigned>(_mm_movemask_epi8(low)));
                countLfs(cursor, p + 16, static_cast<unsigned>(_mm_movemask_epi8(high)));
            }
        }
        for (; p < at && filled_ - p >= 16; p += 16) {
            auto lfs = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), lf)));
            if (at - p < 16) {
                lfs &= (1U << (at - p)) - 1;
            }
            countLfs(cursor, p, lfs);
        }
        p = p < at ? p : at;
#endif
        for (; p < at; ++p) {
            if (*p == '\n') {
                ++cursor.lines;
                cursor.lineStart = offsetOf(p) + 1;
            }
        }
        const std::size_t to = offsetOf(at);
        if (mapped_ == Encoding::utf8 || to <= mapUtf8_) {
            cursor.input += to - cursor.utf8;
        } else if (to <= plainUntil_) {
            cursor.input = plainInput(to);
        } else {
            advanceMapped(cursor, from, at);
        }
        cursor.utf8 = to;
        *offset = cursor.input;
        *line = cursor.lines + 1;
        *column = static_cast<std::uint32_t>(to - cursor.lineStart + 1);
    }

    // The input begins with a byte order mark ending at after: its bytes
    // are let go, and no column counts them (the first line begins after it).
    void skipMark(const char *after);

    // The input offset of at, at or after the cursor's last position, as
    // locate() gives it but without counting lines (the cursor's lines are
    // then no longer counted: a cursor used one way only).
    [[gnu::always_inline]] std::size_t locateOffset(Cursor &cursor, const char *at) const {
        if (mapped_ == Encoding::utf8) {
            return offsetOf(at);
        }
        if (cursor.utf8 < dropped_) {
            restart(cursor);
        }
        const std::size_t to = offsetOf(at);
        if (to <= mapUtf8_) {
            cursor.input += to - cursor.utf8;
        } else if (to <= plainUntil_) {
            cursor.input = plainInput(to);
        } else {
            advanceMapped(cursor, this->at(cursor.utf8), at);
        }
        cursor.utf8 = to;
        return cursor.input;
    }

    // Lets go of the bytes before keep and reads more after the rest, growing
    // the window when keep is at its start (one construct fills it). Returns
    // 0, ENOMEM, the hook's status, EINVAL when the hook reported more
    // bytes than it was given room for, or InputSource::kRefused at a fault;
    // keep then moves to the same byte in the window, at *keep.
    int refill(const char **keep);
    // refill() ahead of need, while the bytes from *keep on fill at most half
    // the window (it does not grow) and the hook last handed over all it was
    // asked for (not input arriving, as from a pipe, where reading ahead
    // would wait for bytes the reader does not need yet; nor a hook's
    // UTF-16, whose transcoding waits for a full window). What stops the
    // input (a fault, the hook's failure) is not told here but by the next
    // refill, once the reader has read what the window held, with the same
    // error. *keep moves as for refill().
    void refillAhead(const char **keep);

private:
    // The LFs of a block at p, as the bits of lfs.
    void countLfs(Cursor &cursor, const char *p, unsigned lfs) const {
        if (lfs != 0) {
            cursor.lines += static_cast<std::uint32_t>(__builtin_popcount(lfs));
            cursor.lineStart = offsetOf(p) + 32 - static_cast<std::size_t>(__builtin_clz(lfs));
        }
    }
    // The cursor at the window's start.
    void restart(Cursor &cursor) const;
    // Transcoded input: the input offset of an absolute UTF-8 offset in
    // [mapUtf8_, plainUntil_], where every character was one input unit.
    [[nodiscard]] std::size_t plainInput(std::size_t utf8) const {
        return mapInput_ + (utf8 - mapUtf8_) * (mapped_ == Encoding::latin1 ? 1 : 2);
    }
    // Sets plainUntil_: how far the window's bytes from mapUtf8_ on are
    // ASCII (so that offsets there are counted, not scanned, once a refill).
    void findPlain();
    // Adds the input bytes of [from, at) to the cursor, for transcoded input.
    void advanceMapped(Cursor &cursor, const char *from, const char *at) const;
    // Checks [checked_, filled_) for strict reading and sets end_.
    void checkStrictly();
    // Memory handed over a step at a time: the next step after keep.
    int advance(const char **keep);
    // The fault of input longer than limit_, at end_.
    void overLimit();
    // What the UTF-8 bytes [from, to) were in the input.
    [[nodiscard]] std::size_t inputBytes(const char *from, const char *to) const;
    // Adds the LFs in [from, to) to *lines, and where the last one ends
    // (an absolute offset) to *lineStart.
    void countLines(const char *from, const char *to, std::uint32_t *lines,
                    std::size_t *lineStart) const;

    const char *begin_ = nullptr;
    const char *end_ = nullptr;     // what the reader may read
    const char *filled_ = nullptr;  // what the window holds: end_, or more after a fault or
                                    // a character cut by the window's end (strict)
    bool ended_ = false;            // the source has no more bytes
    bool faulted_ = false;          // fault_ stands at end_
    int failed_ = 0;                // a refill's status, told again by each refill after
    std::size_t failedEnd_ = 0;     // refillAhead's failure: where the bytes it had got end
    bool arriving_ = false;         // the hook handed over what had arrived: no reading ahead
    bool strict_ = false;
    bool sourced_ = false;  // filled from source_ (else the caller's text, whole)
    bool hooked_ = false;   // source_ is a read hook
    InputSource source_;
    bool sniffed_ = false;
    InputFault fault_;
    std::size_t checked_ = 0;  // absolute offset up to which strict reading has checked
    // Offsets in the input as given, for transcoded UTF-16 or ISO-8859-1:
    // the input offset of an absolute UTF-8 offset in the window or at its
    // start, from which the rest is counted.
    Encoding mapped_ = Encoding::utf8;
    std::size_t mapUtf8_ = 0;
    std::size_t mapInput_ = 0;
    std::size_t plainUntil_ = 0;       // [mapUtf8_, plainUntil_): ASCII, one input unit each
    const char *memoryEnd_ = nullptr;  // the caller's text, whole
    const char *stopAt_ = nullptr;     // memory in steps: where its bytes stop (the limit)
    std::size_t step_ = 0;             // memory in steps: bytes a step; 0: whole
    Release release_ = nullptr;
    void *releaseContext_ = nullptr;
    std::size_t limit_ = SIZE_MAX;
    char *buffer_ = nullptr;  // when filled by a hook: inline_, or owned
    std::size_t capacity_ = 0;
    std::size_t baseCapacity_ = kCapacity;  // what it starts at
    Growth growth_ = Growth::doubling;
    std::size_t dropped_ = 0;         // bytes let go before begin_
    std::uint32_t droppedLines_ = 0;  // LFs among them
    std::size_t lineStart_ = 0;       // absolute offset where the line at begin_ starts
    char inline_[kCapacity];          // the window, until one construct outgrows it
};

}  // namespace zv
