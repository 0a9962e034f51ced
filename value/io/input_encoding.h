// Where the reader's bytes come from when they are not the caller's UTF-8
// text as it stands: a read hook (or text in memory) whose bytes count
// against the document limit, transcoded to UTF-8 when the input is UTF-16,
// ISO-8859-1 or US-ASCII. Bytes that cannot be transcoded, and bytes past
// the limit, end what it hands over with a fault that stands where they
// begin.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "zelqavalue.h"

namespace zv {

enum class Encoding : std::uint8_t { utf8, utf16le, utf16be, latin1, ascii };

// What the first bytes of an input say it is: UTF-16 by its byte order
// mark or by "<?" in 16-bit units; anything else is read as UTF-8. Four
// bytes decide (fewer at the input's end).
Encoding sniffEncoding(const unsigned char *bytes, std::size_t length);

// A fault below the tokens, in words for the error's message.
struct InputFault {
    int status = EINVAL;  // E2BIG for the document limit
    char message[96] = {};
};

class InputSource {
public:
    // A status of read(): the input stops at a fault (see fault()).
    static constexpr int kRefused = -1;

    // cppcheck-suppress uninitMemberVar ; inline_ is filled before it is read
    InputSource() = default;
    InputSource(const InputSource &) = delete;
    InputSource &operator=(const InputSource &) = delete;
    ~InputSource();

    // Bytes from a hook, or from memory; limit: the most bytes taken before
    // a fault (SIZE_MAX: no limit).
    void fromHook(ZV_readHook hook, void *context, std::size_t limit);
    void fromMemory(const char *text, std::size_t length, std::size_t limit);
    void setLimit(std::size_t limit) { limit_ = limitTotal_ = limit; }

    // From the next read on, bytes are transcoded from encoding (utf8: as
    // they are), and the n bytes at pending (raw input, taken from the
    // window) come before what the source has not handed over yet. ENOMEM or 0.
    int transcode(Encoding encoding, const char *pending, std::size_t n);
    // What a source of unknown encoding is: sniffed from its first bytes.
    int sniff();

    [[nodiscard]] Encoding encoding() const { return encoding_; }
    // Where the bytes not yet transcoded begin, for text in memory (else NULL).
    [[nodiscard]] const char *rawPosition() const {
        return borrowed_ ? reinterpret_cast<const char *>(raw_ + rawStart_) : nullptr;
    }
    [[nodiscard]] const InputFault &fault() const { return fault_; }

    // Fills up to capacity bytes of UTF-8 at out; *got 0: the input ended.
    // Returns 0, the hook's status, ENOMEM, EINVAL (a hook reporting more
    // bytes than its room), or kRefused once the bytes before a fault have
    // been handed over.
    int read(char *out, std::size_t capacity, std::size_t *got);

private:
    int pull(char *out, std::size_t capacity, std::size_t *got);
    // Raw bytes: from memory or the hook, at most up to the limit.
    int readRaw(char *out, std::size_t capacity, std::size_t *got);
    // Tops the raw block up to at least `want` bytes (fewer at the end).
    int fillRaw(std::size_t want);
    void refuse(const char *format, ...) __attribute__((format(printf, 2, 3)));
    std::size_t convert(char *out, std::size_t capacity);
    char *convertUtf16(const unsigned char *&p, const unsigned char *end, char *o,
                       const char *oEnd);

    ZV_readHook read_ = nullptr;
    void *context_ = nullptr;
    std::size_t limit_ = SIZE_MAX;  // raw bytes that may still be taken
    std::size_t limitTotal_ = SIZE_MAX;
    bool limitFault_ = false;  // more bytes followed the limit
    bool rawEnded_ = false;
    Encoding encoding_ = Encoding::utf8;
    unsigned char *raw_ = nullptr;  // raw bytes not yet transcoded, [rawStart_, rawEnd_)
    bool borrowed_ = false;         // raw_ is the caller's text
    std::size_t rawStart_ = 0;
    std::size_t rawEnd_ = 0;
    std::size_t rawCapacity_ = 0;
    // The first bytes, that say what the input is.
    char head_[4] = {};
    std::size_t headStart_ = 0;
    std::size_t headEnd_ = 0;
    // A character converted whole for a caller's room of under four bytes,
    // handed over in parts.
    char spill_[4] = {};
    std::size_t spillStart_ = 0;
    std::size_t spillEnd_ = 0;
    bool faultAhead_ = false;  // convert() stopped at a fault
    bool refused_ = false;     // and read() has said so
    InputFault fault_;
    // The raw block of a hook's input, until bytes handed back outgrow it:
    // held here, not taken from the heap, where a block of 1 KiB or more
    // consolidates glibc's fast bins (see InputWindow::kCapacity); 4 KiB a
    // hook call rather than under 1 KiB.
    unsigned char inline_[4096];
};

}  // namespace zv
