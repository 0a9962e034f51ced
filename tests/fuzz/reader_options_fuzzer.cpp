// Read options, UTF-16 and the event reader, against the tree reader:
// strict reading and limits give the same outcome whole and in pieces; the
// event reader gives the events of the tree the tree reader reads (or the
// same error), at positions that are tags in the input; and a UTF-8 input
// transcoded to UTF-16 reads to the same tree (or the same message on the
// same line).
// Input: a control byte (bit 0 strict, bit 1 a depth limit, bit 2 a text
// limit, bit 3 a document limit, bits 4-5 none / UTF-16LE / UTF-16BE, bit 6
// events again with offsets only),
// a limit byte, a piece size byte, then the document. The document's bytes
// are also checked as XML characters against a model of that check.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "../counting_hooks.h"
#include "../event_trace.h"
#include "../utf16_text.h"
#include "fuzz_check.h"
#include "fuzz_hooks.h"
#include "zelqavalue.h"

namespace {

using zvfuzz::check;

struct Pieces {
    const char *text;
    std::size_t length;
    std::size_t size;
    std::size_t pos = 0;
};

int hand(void *context, char *buffer, size_t capacity, size_t *length) {
    auto *pieces = static_cast<Pieces *>(context);
    const std::size_t size = std::min({pieces->size, capacity, pieces->length - pieces->pos});
    std::memcpy(buffer, pieces->text + pieces->pos, size);
    pieces->pos += size;
    *length = size;
    return 0;
}

std::string failure(int status, const ZV_parseError &error) {
    return "refused " + std::to_string(status) + " " + std::to_string(error.offset) + " " +
           std::to_string(error.line) + ":" + std::to_string(error.column) + " " + error.message;
}

// The tree's event trace, or the error in full.
std::string treeOutcome(ZV_value *value, const ZV_parseError &error) {
    if (value == nullptr) {
        return failure(errno, error);
    }
    std::string trace = zvtest::traceOfTree(value);
    ZVDestroy(value);
    return trace;
}

struct Events {
    std::string trace;
    std::size_t lastOffset = 0;
    const char *text;  // the input, when offsets are its bytes (not transcoded)
    std::size_t length;
    std::string offsets;  // each event's offset
    bool lines = true;    // whether events have lines and columns (else 0)
    // Lines and columns counted here up to `counted`, when text has no CR
    // or byte order mark (the LFs alone end lines, each byte a column).
    bool countable = false;
    std::size_t counted = 0;
    std::uint32_t line = 1;
    std::size_t lineStart = 0;
};

bool countable(const char *text, std::size_t length) {
    return text != nullptr && std::memchr(text, '\r', length) == nullptr &&
           (length < 3 || std::memcmp(text, "\xEF\xBB\xBF", 3) != 0);
}

int onEvent(void *context, const ZV_event *event) {
    auto *events = static_cast<Events *>(context);
    check(event->offset >= events->lastOffset, "events come in the input's order");
    check(event->offset < events->length, "an event's offset is inside the input");
    check(events->text == nullptr || events->text[event->offset] == '<',
          "an event's offset is its tag's '<'");
    check(events->lines ? event->line > 0 && event->column > 0
                        : event->line == 0 && event->column == 0,
          "events have lines and columns unless only offsets are asked for");
    if (events->lines && events->countable) {
        for (; events->counted < event->offset; ++events->counted) {
            if (events->text[events->counted] == '\n') {
                ++events->line;
                events->lineStart = events->counted + 1;
            }
        }
        check(event->line == events->line && event->column == event->offset - events->lineStart + 1,
              "an event's line and column count the LFs and bytes before it");
    }
    events->lastOffset = event->offset;
    events->offsets += std::to_string(event->offset) + " ";
    return zvtest::traceEvent(&events->trace, event);
}

// Whether the reader takes text for UTF-8: not "<?" in 16-bit units or a
// UTF-16 byte order mark.
bool readAsUtf8(const char *text, std::size_t length) {
    const std::string head(text, std::min<std::size_t>(length, 4));
    return head.rfind("\xFF\xFE", 0) != 0 && head.rfind("\xFE\xFF", 0) != 0 &&
           head != std::string("<\0?\0", 4) && head != std::string("\0<\0?", 4);
}

// Whether text is well-formed UTF-8 (surrogates and all), for transcoding.
// A model of the UTF-8 check, character by character: the offset of the
// first byte not part of well-formed UTF-8 (with xmlOnly, of a character
// XML allows), or length.
std::size_t firstBadByte(const char *text, std::size_t length, bool xmlOnly) {
    for (std::size_t i = 0; i < length;) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t n = lead < 0x80                   ? 1
                              : lead >= 0xC2 && lead < 0xE0 ? 2
                              : lead >= 0xE0 && lead < 0xF0 ? 3
                              : lead >= 0xF0 && lead < 0xF5 ? 4
                                                            : 0;
        if (n == 0 || length - i < n) {
            return i;
        }
        std::uint32_t code = n == 1 ? lead : lead & (0x7FU >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return i;
            }
            code = (code << 6) | (next & 0x3FU);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return i;
        }
        if (xmlOnly && ((code < 0x20 && code != '\t' && code != '\n' && code != '\r') ||
                        code == 0xFFFE || code == 0xFFFF)) {
            return i;
        }
        i += n;
    }
    return length;
}

bool wellFormedUtf8(const char *text, std::size_t length) {
    return firstBadByte(text, length, false) == length;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    ZV_setNoticeHook(nullptr, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) {
        return 0;
    }
    const std::uint8_t control = data[0];
    const std::uint8_t limit = data[1];
    const std::size_t pieceSize = data[2] % 8 + 1;
    const auto *text = reinterpret_cast<const char *>(data + 3);
    const std::size_t length = size - 3;
    ZV_readOptions options{};
    options.flags = (control & 1) != 0 ? std::uint32_t{ZV_READ_STRICT} : 0U;
    options.maxDepth = (control & 2) != 0 ? limit % 8 + 1U : 0U;
    options.maxTextBytes = (control & 4) != 0 ? limit % 16 + 1U : 0U;
    options.maxDocumentBytes = (control & 8) != 0 ? length - limit % (length + 1) + 1 : 0U;
    const unsigned wide = (control >> 4) & 3;

    zvfuzz::startInput();
    // The check strict reading makes, against the model.
    std::size_t bad = 0;
    const int checked = ZV_checkXmlText(text, length, &bad);
    const std::size_t modelled = firstBadByte(text, length, true);
    check(modelled == length ? checked == 0 : checked == EILSEQ && bad == modelled,
          "the XML character check stops where the model does");
    ZV_parseError error{};
    errno = 0;
    const std::string tree = treeOutcome(ZV_parseXmlStrWith(text, length, &options, &error), error);

    Pieces pieces{text, length, pieceSize};
    ZV_parseError pieceError{};
    errno = 0;
    check(treeOutcome(ZV_readXmlWith(hand, &pieces, &options, &pieceError), pieceError) == tree,
          "options read the same whole and in pieces");

    // Offsets are the input's bytes unless it is UTF-16 or declares an encoding.
    const bool ownBytes =
        readAsUtf8(text, length) && std::string(text, length).find("encoding") == std::string::npos;
    Events events{"", 0, ownBytes ? text : nullptr, length, "", true};
    events.countable = countable(events.text, length);
    ZV_parseError eventError{};
    int status = ZV_parseXmlEvents(text, length, &options, onEvent, &events, &eventError);
    check((status == 0 ? events.trace : failure(status, eventError)) == tree,
          "events are the tree's, or its error");
    Pieces eventPieces{text, length, pieceSize};
    Events piecewise{"", 0, events.text, length, "", true};
    piecewise.countable = events.countable;
    status = ZV_readXmlEvents(hand, &eventPieces, &options, onEvent, &piecewise, &eventError);
    check((status == 0 ? piecewise.trace : failure(status, eventError)) == tree,
          "events in pieces are the tree's, or its error");
    if ((control & 0x40) != 0) {
        // Offsets only: the same events at the same offsets, and the same error.
        ZV_readOptions offsetsOnly = options;
        offsetsOnly.flags |= ZV_READ_OFFSETS_ONLY;
        Pieces offsetPieces{text, length, pieceSize};
        Events bare{"", 0, events.text, length, "", false};
        ZV_parseError bareError{};
        status = ZV_readXmlEvents(hand, &offsetPieces, &offsetsOnly, onEvent, &bare, &bareError);
        check((status == 0 ? bare.trace : failure(status, bareError)) == tree &&
                  bare.offsets == piecewise.offsets,
              "events with offsets only are the same, at the same offsets");
    }

    if (wide != 0 && options.maxDocumentBytes == 0 && ownBytes && wellFormedUtf8(text, length) &&
        (length < 3 || std::memcmp(text, "\xEF\xBB\xBF", 3) != 0)) {
        const std::string transcoded = zvtest::utf16(std::string(text, length), wide == 1, true);
        ZV_parseError wideError{};
        errno = 0;
        const std::string read = treeOutcome(
            ZV_parseXmlStrWith(transcoded.data(), transcoded.size(), &options, &wideError),
            wideError);
        if (tree.rfind("refused", 0) != 0) {
            check(read == tree, "UTF-16 reads to the same tree");
        } else {
            check(read.rfind("refused", 0) == 0 && wideError.line == error.line &&
                      std::strcmp(wideError.message, error.message) == 0,
                  "UTF-16 is refused with the same message on the same line");
        }
    }
    zvfuzz::finishInput();
    return 0;
}
