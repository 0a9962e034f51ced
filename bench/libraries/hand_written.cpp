// Floors. A hand-written single pass that appends exactly this library's
// bytes from the plain event list; and a memcpy of the finished output.
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../library.h"

namespace bench {
namespace {

// A growing byte buffer on malloc and realloc that owns its block. Appending moves the block when
// it is full; clear frees it and returns to the empty state, from which put can start again.
class Buffer {
public:
    ~Buffer() { std::free(data_); }
    void put(const char *bytes, std::size_t n) {
        if (size_ + n > capacity_) {
            // Doubling keeps the copying low over many small puts, and the second term covers a
            // put larger than the doubled size. The first put of the 7 bytes of "<array>" gives
            // max(0, 263) = 263. With data_ still null, realloc acts as malloc.
            capacity_ = std::max(capacity_ * 2, size_ + n + 256);
            data_ = static_cast<char *>(std::realloc(data_, capacity_));
        }
        std::memcpy(data_ + size_, bytes, n);
        size_ += n;
    }
    template <std::size_t N>
    void put(const char (&literal)[N]) {
        // N includes the terminating NUL, which must not reach the output: "&lt;" has N = 5 and
        // adds 4 bytes. A partly filled char array needs the overload with a length instead.
        put(literal, N - 1);
    }
    void put(const std::string &s) { put(s.data(), s.size()); }
    void putEscaped(const std::string &s, char quote) {
        // A quote of 0 means element text, anything else an attribute value in that quote. Each
        // set must contain every byte the switch below replaces in that mode, or this shortcut
        // would let it through unescaped.
        if (s.find_first_of(quote != 0 ? "&<>\r\t\n'\"" : "&<>\r") == std::string::npos) {
            put(s);  // the common case: nothing to escape
            return;
        }
        for (char c : s) {
            switch (c) {
                case '&':
                    put("&amp;");
                    break;
                case '<':
                    put("&lt;");
                    break;
                case '>':
                    put("&gt;");
                    break;
                case '\r':
                    // XML parsers turn a literal carriage return into a newline, so it is written
                    // as a reference in texts and attributes alike.
                    put("&#13;");
                    break;
                case '"':
                    // Only the quote that delimits the attribute is replaced. With quote ' the key
                    // a'b"c becomes a&apos;b"c.
                    quote == '"' ? put("&quot;") : put(&c, 1);
                    break;
                case '\'':
                    quote == '\'' ? put("&apos;") : put(&c, 1);
                    break;
                case '\t':
                    // In an attribute a parser would normalise a literal tab or newline to a
                    // space; in element text both survive as they are.
                    quote != 0 ? put("&#9;") : put(&c, 1);
                    break;
                case '\n':
                    quote != 0 ? put("&#10;") : put(&c, 1);
                    break;
                default:
                    put(&c, 1);
            }
        }
    }
    // Valid only until the next put or clear, since either may move or free the block.
    std::string_view view() const { return {data_, size_}; }
    void clear() {
        std::free(data_);
        data_ = nullptr;
        size_ = capacity_ = 0;
    }

private:
    char *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Needs no stack, because each open event writes an item and an array start, and its close event
// writes both ends. The list must be balanced; the root array is not in it and is written here.
void write(Buffer &out, const Workload &workload) {
    if (workload.events.empty()) {
        out.put("<array/>");
        return;
    }
    out.put("<array>");
    for (const Event &event : workload.events) {
        if (event.kind == Event::close) {
            out.put("</array></item>");
            continue;
        }
        out.put("<item key='");
        out.putEscaped(event.key, '\'');
        out.put("' instance='0'>");
        switch (event.kind) {
            case Event::integer: {
                char text[16];
                const char *end = std::to_chars(text, text + sizeof text, event.integerValue).ptr;
                out.put("<numeric>");
                out.put(text, static_cast<std::size_t>(end - text));
                out.put("</numeric></item>");
                break;
            }
            case Event::real: {
                // Fixed notation writes all digits: the largest double has 309 before the point,
                // and with sign, point and 6 decimals that makes 317 characters.
                char text[400];
                const char *end = std::to_chars(text, text + sizeof text, event.realValue,
                                                std::chars_format::fixed, 6)
                                      .ptr;
                out.put("<numeric>");
                // to_chars writes no NUL, so the length comes from the end pointer. 0.25 is
                // written as 0.250000, 8 bytes.
                out.put(text, static_cast<std::size_t>(end - text));
                out.put("</numeric></item>");
                break;
            }
            case Event::text:
                out.put("<string encoding=\"");
                out.put(kLabel);
                out.put("\">");
                out.putEscaped(event.value, 0);
                out.put("</string></item>");
                break;
            default:
                out.put("<array>");
                break;
        }
    }
    out.put("</array>");
}

// Formats straight from the events, so build and destroy have nothing to do. Since write appends
// to out_, releaseOutput must run between two calls of serialise, or the second view would hold
// both outputs.
class HandWritten final : public Library {
public:
    void build(const Workload &) override {}
    std::string_view serialise(const Workload &workload) override {
        write(out_, workload);
        return out_.view();
    }
    void releaseOutput() override { out_.clear(); }
    void destroy() override {}
    [[nodiscard]] bool hasTree() const override { return false; }

private:
    Buffer out_;
};

class MemcpyFloor final : public Library {
public:
    void build(const Workload &workload) override {
        // The reference is made in the first build and kept through later ones, so one object
        // belongs to one workload.
        if (reference_.empty()) {
            Buffer out;
            write(out, workload);
            reference_ = out.view();
        }
    }
    std::string_view serialise(const Workload &) override {
        // A new block for each call, so the cost of fresh memory is part of the floor. The
        // caller's view points into it until releaseOutput.
        copy_ = static_cast<char *>(std::malloc(reference_.size()));
        std::memcpy(copy_, reference_.data(), reference_.size());
        return {copy_, reference_.size()};
    }
    void releaseOutput() override {
        std::free(copy_);
        copy_ = nullptr;
    }
    void destroy() override {}
    [[nodiscard]] bool hasTree() const override { return false; }

private:
    std::string reference_;
    char *copy_ = nullptr;
};

}  // namespace

std::unique_ptr<Library> makeHandWritten() {
    return std::make_unique<HandWritten>();
}
std::unique_ptr<Library> makeMemcpyFloor() {
    return std::make_unique<MemcpyFloor>();
}

namespace {

// The reading floor: looking at every byte once, as a scan for '<' does.
class ScanFloor final : public ReaderOnly {
public:
    bool read(std::string_view text, const Workload &) override {
        long tags = 0;
        const char *p = text.data();
        const char *end = p + text.size();
        // After a hit p moves one past the '<', so the next search starts behind it; "<a></a>"
        // counts 2. A hit on the last byte leaves length 0, for which memchr returns null and the
        // loop ends.
        while ((p = static_cast<const char *>(
                    std::memchr(p, '<', static_cast<std::size_t>(end - p)))) != nullptr) {
            ++tags;
            ++p;
        }
        tags_ = tags;
        return tags > 0;
    }

private:
    long tags_ = 0;
};

}  // namespace

std::unique_ptr<Library> makeScanFloor() {
    return std::make_unique<ScanFloor>();
}

}  // namespace bench
