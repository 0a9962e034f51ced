// Reading what strangers send: UTF-16 and declared encodings, strict
// reading, limits, and the event reader against the tree reader. Every case
// is read from memory and through hooks that hand over 1, 3 and 4096 bytes a
// call, which must all agree.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "counting_hooks_fixture.h"
#include "event_trace.h"
#include "reader_cases.h"
#include "utf16_text.h"
#include "zelqavalue.h"

namespace {

using zvtest::traceEvent;
using zvtest::traceOfTree;
using zvtest::utf16;

// Spells an error as one string, so that a case's expected column can hold either a tree's text or
// a refusal. Status, offset, line, column and message must all match: refused(EINVAL, 20, 1, 10,
// m) gives "refused 22 at 20 1:10 " and then m.
std::string refused(int status, std::size_t offset, unsigned line, unsigned column,
                    const std::string &message) {
    return "refused " + std::to_string(status) + " at " + std::to_string(offset) + " " +
           std::to_string(line) + ":" + std::to_string(column) + " " + message;
}

// The state of one pass over an input. The text is borrowed and must outlive the reading; pos
// moves forward and is not rewound, so a second reading needs a new object.
struct Pieces {
    const std::string *text;
    std::size_t chunk;
    std::size_t pos = 0;
};

// Hands over the smallest of the chunk, the reader's room and what is left. At the end that is 0
// bytes with status 0, which tells the reader that the input is over: 5 bytes in chunks of 3 come
// as 3, 2 and 0.
int hand(void *context, char *buffer, size_t capacity, size_t *length) {
    auto *pieces = static_cast<Pieces *>(context);
    const std::size_t size =
        std::min({pieces->chunk, capacity, pieces->text->size() - pieces->pos});
    std::copy_n(pieces->text->data() + pieces->pos, size, buffer);
    pieces->pos += size;
    *length = size;
    return 0;
}

class ReadOptions : public zvtest::QuietCountingHooks {
protected:
    // Takes over the value and destroys it once its text is copied. For a null value it reads
    // errno, so it has to run directly after the reading call, and callers here clear errno before
    // that call.
    static std::string outcome(ZV_value *value, const ZV_parseError &error) {
        if (value == nullptr) {
            return refused(errno, error.offset, error.line, error.column, error.message);
        }
        std::string text = xml(value);
        ZVDestroy(value);
        return text;
    }

    // The tree's text or the error, read from memory; reading through each
    // hook must give the same.
    static std::string read(const std::string &input, const ZV_readOptions *options) {
        // The error is passed to outcome() by reference. Whichever argument is evaluated first,
        // its fields are looked at inside outcome(), after the reader has filled them.
        ZV_parseError error{};
        errno = 0;
        std::string whole =
            outcome(ZV_parseXmlStrWith(input.data(), input.size(), options, &error), error);
        // One byte a call splits multi-byte characters, UTF-16 units and tags at each place; 3
        // shifts the cuts against the units; 4096 gives short cases in a single call. Comparing
        // with the whole reading covers offsets, lines and messages as well as trees.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
            Pieces pieces{&input, chunk};
            ZV_parseError pieceError{};
            errno = 0;
            EXPECT_EQ(outcome(ZV_readXmlWith(hand, &pieces, options, &pieceError), pieceError),
                      whole)
                << "in pieces of " << chunk;
        }
        return whole;
    }
};

struct Case {
    const char *name;
    std::string input;
    std::string expected;  // the tree's text, or refused(...)
};

// Holds a character of two UTF-8 bytes, which is one UTF-16 unit, and one of four bytes, which is
// a surrogate pair. Its quotes and the missing instance are not the writer's spelling; kWritten
// below is the same tree as the writer puts it, with double quotes and instance='0' filled in.
const std::string kDocument =
    "<array><item key='k\xC3\xA9y' instance='0'><string encoding='UTF-8'>a\xF0\x9F\x98\x80"
    "z</string></item><item key='n'><numeric>1</numeric></item></array>";
const std::string kWritten =
    "<array><item key='k\xC3\xA9y' instance='0'><string encoding=\"UTF-8\">a\xF0\x9F\x98\x80"
    "z</string></item><item key='n' instance='0'><numeric>1</numeric></item></array>";

TEST_F(ReadOptions, ReadsUtf16AndTheDeclaredEncodings) {
    // Nine units precede the é, so in UTF-16 with a mark it stands at byte 2 + 2 * 9 = 20 and in
    // column 10. The surrogate cases have one digit more before the fault: byte 2 + 2 * 10 = 22,
    // column 11.
    const std::string numericE = "<numeric>\xC3\xA9</numeric>";  // é is not a number
    const std::string latin1 = "<?xml version='1.0' encoding='ISO-8859-1'?>";
    const std::vector<Case> cases = {
        {"UTF-16LE, byte order mark", utf16(kDocument, true, true), kWritten},
        {"UTF-16BE, byte order mark", utf16(kDocument, false, true), kWritten},
        {"UTF-16LE, declared",
         utf16("<?xml version='1.0' encoding='utf-16'?>" + kDocument, true, false), kWritten},
        {"UTF-16BE, declaration without encoding",
         utf16("<?xml version='1.0'?>\n" + kDocument, false, false), kWritten},
        // Offsets count the input's bytes; columns the UTF-8 form's, from after the mark.
        {"UTF-16 fault", utf16(numericE, true, true),
         refused(EINVAL, 20, 1, 10, "numeric text '\xC3\xA9' is not a number")},
        {"unpaired high surrogate",
         utf16("<numeric>1", true, true) + std::string("\x00\xD8", 2) +
             utf16("</numeric>", true, false),
         refused(EINVAL, 22, 1, 11, "unpaired UTF-16 surrogate 0xD800")},
        {"unpaired low surrogate", utf16("<numeric>1", false, true) + std::string("\xDC\x00", 2),
         refused(EINVAL, 22, 1, 11, "unpaired UTF-16 surrogate 0xDC00")},
        {"high surrogate at the end", utf16("<numeric>1", false, true) + std::string("\xD8\x00", 2),
         refused(EINVAL, 22, 1, 11, "UTF-16 input ends inside a character")},
        {"odd last byte", utf16("<numeric>1</numeric>", true, true) + "x",
         refused(EINVAL, 42, 1, 21, "UTF-16 input ends inside a character")},
        {"UTF-8 declared in UTF-16",
         utf16("<?xml version='1.0' encoding='UTF-8'?><array/>", true, true),
         refused(EINVAL, 62, 1, 31, "encoding 'UTF-8' declared, but the input is UTF-16")},
        {"UTF-16 declared in UTF-8", "<?xml version='1.0' encoding='UTF-16'?><array/>",
         refused(EINVAL, 30, 1, 31, "encoding 'UTF-16' declared, but the input is not UTF-16")},
        {"ISO-8859-1", latin1 + "<string encoding='x'>caf\xE9</string>",
         "<string encoding=\"x\">caf\xC3\xA9</string>"},
        {"ISO-8859-1 fault: one byte a character, two columns",
         latin1 + "\n<numeric>\xE9\xE9</numeric>",
         refused(EINVAL, 53, 2, 10, "numeric text '\xC3\xA9\xC3\xA9' is not a number")},
        {"ISO-8859-1 after a fault's line", latin1 + "\n<array>\xE9</array>",
         refused(EINVAL, 51, 2, 8, "text between elements")},
        {"ISO-8859-1: a byte in the input, two columns",
         latin1 + "\n<string encoding='\xE9' x='1'/>",
         refused(EINVAL, 65, 2, 23, "unknown attribute 'x' on <string>")},
        {"latin1, any case", "<?xml version='1.0' encoding='latin1'?><string encoding='\xE9'/>",
         "<string encoding=\"\xC3\xA9\"></string>"},
        {"US-ASCII", "<?xml version='1.0' encoding='us-ascii'?><numeric>1</numeric>",
         "<numeric>1</numeric>"},
        {"US-ASCII refuses bytes above 0x7F",
         "<?xml version='1.0' encoding='US-ASCII'?><string encoding='x'>caf\xE9</string>",
         refused(EINVAL, 65, 1, 66, "byte 0xE9 is not US-ASCII")},
        {"UTF-8 declared", "<?xml version='1.0' encoding='utf-8'?>" + kDocument, kWritten},
        {"other encodings by name", "<?xml version='1.0' encoding='windows-1252'?><array/>",
         refused(EINVAL, 30, 1, 31,
                 "encoding 'windows-1252' is not read; convert the file to UTF-8")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(read(c.input, nullptr), c.expected) << c.name;
    }
}

TEST_F(ReadOptions, TranscodesACharacterAtEveryPlaceOfALongRun) {
    // UTF-16 is converted, and its ASCII runs found, a block of units at a
    // time: a character past a run of ASCII, at each place within and across
    // the blocks, is read as in UTF-8, and an unpaired surrogate before or
    // after it is refused where it stands in the input.
    const char *const characters[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x7F"};
    const std::string message = "unpaired UTF-16 surrogate 0xDC00";
    // The opening tag is 21 units, so the character's place runs from unit 21 to unit 93. These 73
    // places in a row meet each remainder of a block of up to 64 units.
    for (std::size_t run = 0; run <= 72; ++run) {
        const std::string before = "<string encoding='e'>" + std::string(run, 'a');
        const std::string bs(40, 'b');
        const std::string close = "</string>";
        for (const bool little : {true, false}) {
            // The length is given because one of the two bytes is zero and would end the literal,
            // in little endian before its first byte.
            const std::string lone =
                little ? std::string("\x00\xDC", 2) : std::string("\xDC\x00", 2);
            const std::string where =
                "after " + std::to_string(run) + " units, " + (little ? "LE" : "BE");
            for (const char *character : characters) {
                std::string text = before;
                text.append(character).append(bs);
                // The UTF-8 reading is the yardstick, so it has to be an accepted one; the
                // assertion below keeps two refusals from being compared with each other.
                const std::string expected = read(text + close, nullptr);
                ASSERT_EQ(expected.rfind("refused", 0), std::string::npos) << expected;
                EXPECT_EQ(read(utf16(text + close, little, true), nullptr), expected) << where;
                // Offsets in input bytes past the character, columns in UTF-8 bytes.
                const std::string wide = utf16(text, little, true);
                // The second part is made without a mark, since a mark belongs at the start alone.
                // For run 0 and é the text is 21 + 2 + 40 = 63 bytes but 62 units, so the lone
                // surrogate is at byte 2 + 2 * 62 = 126 and in column 64.
                EXPECT_EQ(read(wide + lone + utf16(close, little, false), nullptr),
                          refused(EINVAL, wide.size(), 1, static_cast<unsigned>(text.size() + 1),
                                  message))
                    << where << ", past " << character;
            }
            // With no wide character before it, units and UTF-8 bytes agree: for run 0 the offset
            // is 2 + 2 * 21 = 44 and the column 22.
            EXPECT_EQ(read(utf16(before, little, true) + lone + utf16(bs + close, little, false),
                           nullptr),
                      refused(EINVAL, 2 + 2 * before.size(), 1,
                              static_cast<unsigned>(before.size() + 1), message))
                << where;
        }
    }
}

TEST_F(ReadOptions, TranscodesCharactersJustPastAsciiAmongAsciiUnits) {
    // The blocks of a run are tested for units beyond ASCII together (their
    // units OR-ed lane by lane), so a character every eighth unit fills a
    // lane of every block with itself alone: U+0080, the first unit past
    // ASCII, must end the run as surely as U+00FF or U+0800 does (the
    // bounds of each UTF-8 length), and U+007F must not. Each from every
    // place of a long run, LE and BE.
    const struct {
        const char *name;
        const char *utf8;
    } characters[] = {{"U+007F", "\x7F"},     {"U+0080", "\xC2\x80"}, {"U+00FF", "\xC3\xBF"},
                      {"U+0100", "\xC4\x80"}, {"U+07FF", "\xDF\xBF"}, {"U+0800", "\xE0\xA0\x80"}};
    for (const auto &character : characters) {
        std::string among;
        // Seven letters and one character make 8 units, since all six characters are a single
        // UTF-16 unit although they take one to three bytes in UTF-8. Sixteen repeats give 128
        // units.
        for (int i = 0; i < 16; ++i) {
            among.append("abcdefg").append(character.utf8);
        }
        // Moves the characters to another lane with each step; 41 leads pass through all eight
        // lanes five times.
        for (std::size_t lead = 0; lead <= 40; ++lead) {
            const std::string text =
                "<string encoding='e'>" + std::string(lead, 'z') + among + "</string>";
            const std::string expected = read(text, nullptr);
            ASSERT_EQ(expected.rfind("refused", 0), std::string::npos) << expected;
            for (const bool little : {true, false}) {
                EXPECT_EQ(read(utf16(text, little, true), nullptr), expected)
                    << character.name << " after " << lead << " units, " << (little ? "LE" : "BE");
            }
        }
    }
}

TEST_F(ReadOptions, TranscodesWhatAHookHandedOverAtOnce) {
    // The bytes after a declaration, read as UTF-8 so far, are transcoded
    // again however many a hook handed over with them (more than the raw
    // block holds when it hands over much at once); UTF-16 handed over in
    // large pieces fills the raw block, whose end cuts surrogate pairs.
    std::string text;
    std::string written;
    std::string wideText;
    // Gives 15000 bytes of ISO-8859-1 text, which grow to 18000 in UTF-8 because é doubles. The
    // wide text takes 7 units a round, the last two a surrogate pair, and so 42000 bytes in
    // UTF-16.
    for (int i = 0; i < 3000; ++i) {
        text += "caf\xE9 ";
        written += "caf\xC3\xA9 ";
        wideText += "caf\xC3\xA9 \xF0\x9F\x98\x80";
    }
    const std::string latin1 =
        "<?xml version='1.0' encoding='ISO-8859-1'?><string encoding='x'>" + text + "</string>";
    const std::string expected = "<string encoding=\"x\">" + written + "</string>";
    const std::string wideExpected = "<string encoding=\"x\">" + wideText + "</string>";
    const std::string wide = utf16("<string encoding='x'>" + wideText + "</string>", false, true);
    for (const bool isWide : {false, true}) {
        const std::string &input = isWide ? wide : latin1;
        const std::string &want = isWide ? wideExpected : expected;
        EXPECT_EQ(read(input, nullptr), want);
        // A chunk of 1 << 20 is larger than either input, so the amount handed over is set by the
        // reader's own room; 5000 takes several calls. read() above has already tried the small
        // pieces.
        for (const std::size_t chunk : {std::size_t{5000}, std::size_t{1} << 20}) {
            Pieces pieces{&input, chunk};
            ZV_parseError error{};
            errno = 0;
            EXPECT_EQ(outcome(ZV_readXmlWith(hand, &pieces, nullptr, &error), error), want)
                << "in pieces of " << chunk;
        }
    }
}

TEST_F(ReadOptions, StrictReadingRefusesWhatIsNotXmlCharactersInUtf8) {
    // The numbers are the flags and then the limits on depth, on the length of a text and on the
    // length of the document, in the order the limits test uses them. A limit of 0 refuses nothing
    // here.
    const ZV_readOptions strict{ZV_READ_STRICT, 0, 0, 0, nullptr, nullptr};
    struct Strict {
        const char *name;
        std::string input;
        std::size_t at;  // of the refused byte; npos: accepted either way
    };
    // The tag is 21 bytes, so the text's first byte is at 21 and a byte after one letter at 22.
    // For a sequence of several bytes the place is that of its first byte, also where a later one
    // is at fault.
    const std::string text = "<string encoding='e'>";
    std::vector<Strict> cases = {
        {"0xFF in text", text + "a\xFF</string>", 22},
        {"control byte in text", text + "a\x01</string>", 22},
        {"overlong form", text + "\xC0\x80</string>", 21},
        {"surrogate", text + "\xED\xA0\x80</string>", 21},
        {"U+FFFE", text + "\xEF\xBF\xBE</string>", 21},
        {"in a key", "<array><item key='\xFF' instance='0'><array/></item></array>", 18},
        {"in a label", "<string encoding='\xF5'>x</string>", 18},
        {"in a comment", "<array><!-- \x80 --></array>", 12},
        {"cut short by the end tag", text + "a\xE2\x82</string>", 22},
        {"valid characters", text + "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\t\n</string>",
         std::string::npos},
    };
    // Runs of plain bytes are checked sixteen at a time, 64 a step while all
    // are in 0x20..0x7F: a control byte and a stray continuation byte at
    // each place of a 136-byte run (two steps, a block and a tail) that has
    // tabs in its blocks, and a character of two bytes at each place.
    std::string run(136, 'a');
    // A tab is an XML character but lies below 0x20, so blocks with a tab cannot be passed by the
    // plain range alone.
    for (const std::size_t tab : {std::size_t{5}, std::size_t{70}, std::size_t{100}}) {
        run[tab] = '\t';
    }
    cases.reserve(cases.size() + 3 * run.size());
    for (std::size_t i = 0; i < run.size(); ++i) {
        // 0x1F and 0x80 are the nearest values on either side of the plain range 0x20 to 0x7F, so
        // a bound that is off by one shows here.
        for (const char bad : {'\x1F', '\x80'}) {
            std::string marred = run;
            marred[i] = bad;
            cases.push_back(
                {"a byte in a run of plain bytes", text + marred + "</string>", text.size() + i});
        }
        cases.push_back({"a character in a run of plain bytes",
                         text + run.substr(0, i) + "\xC3\xA9" + run.substr(i) + "</string>",
                         std::string::npos});
    }
    for (const Strict &c : cases) {
        // Reading without the flag has to accept the same input; that proves the refusal below to
        // come from strictness and not from broken markup.
        const std::string lenient = read(c.input, nullptr);
        EXPECT_EQ(lenient.rfind("refused", 0), std::string::npos) << c.name << ": " << lenient;
        if (c.at == std::string::npos) {
            EXPECT_EQ(read(c.input, &strict), lenient) << c.name;
            continue;
        }
        // The cast keeps a byte above 0x7F from being sign-extended, which would print 0xFF as
        // 0xFFFFFFFF. The finished message is 50 characters long and fits.
        char message[80];
        (void)std::snprintf(message, sizeof message,
                            "byte 0x%02X is not part of an XML character in UTF-8",
                            static_cast<unsigned char>(c.input[c.at]));
        // What precedes the fault is ASCII on one line, so the column is the offset plus one.
        EXPECT_EQ(read(c.input, &strict),
                  refused(EINVAL, c.at, 1, static_cast<unsigned>(c.at + 1), message))
            << c.name;
        // The same check, as callers have it.
        std::size_t offset = 0;
        // The whole input can be passed, tags included, because its markup is ASCII and accepted
        // by the check. This function answers EILSEQ where the reader says EINVAL.
        EXPECT_EQ(ZV_checkXmlText(c.input.data(), c.input.size(), &offset), EILSEQ) << c.name;
        EXPECT_EQ(offset, c.at) << c.name;
    }
    // Transcoded input is checked as its UTF-8 form: a control character in
    // UTF-16 is refused where it stands in the input.
    EXPECT_EQ(read(utf16(text + "a\x01</string>", true, true), &strict),
              refused(EINVAL, 46, 1, 23, "byte 0x01 is not part of an XML character in UTF-8"));
    const ZV_readOptions unknown{8, 0, 0, 0, nullptr, nullptr};
    errno = 0;
    EXPECT_EQ(ZV_parseXmlStrWith("<array/>", 0, &unknown, nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(ReadOptions, RefusedOptionsSaySo) {
    // The message names just the unknown bits: STRICT | 12 is given and 0xC reported. Offset, line
    // and column are 0 since reading has not begun.
    const std::string flags =
        refused(EINVAL, 0, 0, 0, "unknown read flags 0xC (the known ones are 0x3)");
    const ZV_readOptions unknown{ZV_READ_STRICT | 12, 0, 0, 0, nullptr, nullptr};
    EXPECT_EQ(read("<array/>", &unknown), flags);
    ZV_parseError error{};
    // The event reader returns its status instead of setting errno, so the same string is built
    // from the return value.
    const int status = ZV_parseXmlEvents(
        "<array/>", 0, &unknown, [](void *, const ZV_event *) { return 0; }, nullptr, &error);
    EXPECT_EQ(refused(status, error.offset, error.line, error.column, error.message), flags);
    // Reset so that the message checked next must come from this call. Null options are accepted
    // here; it is the missing hook that is refused.
    error = ZV_parseError{};
    EXPECT_EQ(ZV_parseXmlEvents("<array/>", 0, nullptr, nullptr, nullptr, &error), EINVAL);
    EXPECT_STREQ(error.message, "no event hook");
}

// A refused call reads nothing: a stream stays where it stood, a regular
// file's and a pipe's alike.
TEST_F(ReadOptions, RefusedOptionsLeaveTheStreamUntouched) {
    const ZV_readOptions unknown{ZV_READ_STRICT | 12, 0, 0, 0, nullptr, nullptr};
    // Brings three readers of different shape to one signature that yields a status. Those
    // returning a tree have errno cleared and read, the event reader gives its status directly.
    // The lambdas capture nothing and so convert to function pointers.
    const struct {
        const char *name;
        int (*read)(FILE *, const ZV_readOptions *);  // the status
    } readers[] = {
        {"ZV_readXmlFileWith",
         [](FILE *stream, const ZV_readOptions *options) {
             errno = 0;
             return ZV_readXmlFileWith(stream, options, nullptr) == nullptr ? errno : 0;
         }},
        {"ZV_readXmlFileEvents",
         [](FILE *stream, const ZV_readOptions *options) {
             return ZV_readXmlFileEvents(
                 stream, options, [](void *, const ZV_event *) { return 0; }, nullptr, nullptr);
         }},
        {"ZV_readJsonFile",
         [](FILE *stream, const ZV_readOptions *options) {
             errno = 0;
             return ZV_readJsonFile(stream, ZV_JSON_PLAIN, options, nullptr) == nullptr ? errno : 0;
         }},
    };
    // Valid for either format at its place: JSON starts at byte 0, and after 4 + 2 bytes an XML
    // document starts at 6. A refusal therefore cannot be put down to the content.
    const std::string text = "[{}]  <array/>";
    for (const auto &reader : readers) {
        SCOPED_TRACE(reader.name);
        // A file just opened, and one positioned by fseek.
        char path[] = "/tmp/zv_refusedXXXXXX";
        // mkstemp writes the name it chose into path, which is why path is a writable array made
        // anew for each reader.
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        (void)close(fd);
        // The second position shows that a refused call leaves the stream where it was instead of
        // rewinding it to the start.
        for (const long at : {0L, 6L}) {
            FILE *file = std::fopen(path, "rb");
            ASSERT_NE(file, nullptr);
            ASSERT_EQ(std::fseek(file, at, SEEK_SET), 0);
            EXPECT_EQ(reader.read(file, &unknown), EINVAL);
            EXPECT_EQ(std::ftell(file), at) << "a regular file";
            (void)std::fclose(file);
        }
        (void)unlink(path);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        // The 14 bytes fit in the pipe's buffer, so writing does not block although nobody reads
        // yet. The writing end is closed next; otherwise fread below would wait for more instead
        // of seeing the end.
        ASSERT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        (void)close(ends[1]);
        FILE *stream = fdopen(ends[0], "r");
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(reader.read(stream, &unknown), EINVAL);
        // A pipe has no position to ask for, so what can still be read is the evidence. 32 bytes
        // are asked for and 14 are there, hence surplus input would show too.
        char rest[32] = {};
        EXPECT_EQ(std::string(rest, std::fread(rest, 1, sizeof rest, stream)), text) << "a pipe";
        (void)std::fclose(stream);
    }
}

TEST_F(ReadOptions, AnEmptyUtf16InputIsAnEmptyInput) {
    for (const bool little : {true, false}) {
        EXPECT_EQ(read(utf16("", little, true), nullptr),
                  refused(EINVAL, 2, 1, 1, "no value in the input"))
            << little;
        EXPECT_EQ(read(utf16("\n", little, true), nullptr),
                  refused(EINVAL, 4, 2, 1, "no value in the input"))
            << little;
    }
}

TEST_F(ReadOptions, StrictReadingWaitsForACharacterCutByTheWindow) {
    // Characters of two, three and four bytes across the 64 KiB window's
    // end, at each byte of them.
    const ZV_readOptions strict{ZV_READ_STRICT, 0, 0, 0, nullptr, nullptr};
    const std::string open = "<string encoding='e'>";
    for (std::size_t shift = 0; shift < 4; ++shift) {
        // Puts the first of the three characters at offset 65532 + shift, just before the 65536
        // bytes of the window are full. With shift 0 the three-byte character takes 65534 to 65536
        // and is cut after two bytes; with shift 1 it is cut after one; with shift 3 the two-byte
        // character is cut in its middle.
        std::string body(65536 - open.size() - 4 + shift, 'x');
        body += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
        const std::string input = open + body + "</string>";
        std::string expected = input;
        // The writer puts the label in double quotes; the tag is the one place where the text
        // written differs from the input.
        expected.replace(0, open.size(), "<string encoding=\"e\">");
        ZV_parseError error{};
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{4096}}) {
            Pieces pieces{&input, chunk};
            EXPECT_EQ(outcome(ZV_readXmlWith(hand, &pieces, &strict, &error), error), expected)
                << "shift " << shift << ", pieces of " << chunk;
        }
    }
}

TEST_F(ReadOptions, LimitsAreRefusedWhereTheyAreCrossedAndExactlyAllowed) {
    // This prefix is 34 bytes, the place of a value that follows it. Two of them give 68 for the
    // third array, and <numeric> after one gives 34 + 9 = 43 for the number's text.
    const std::string lane = "<array><item key='a' instance='0'>";
    const std::string two = "<array><item key='a' instance='0'><array/></item></array>";
    const std::string three =
        "<array><item key='a' instance='0'><array><item key='b' instance='0'><array/>"
        "</item></array></item></array>";
    // The same three arrays with double-quoted keys and no instance, which takes the reader's
    // other path. A level's tags are 21 bytes, so the third array starts at 42.
    const std::string threeByTokens =
        "<array><item key=\"a\"><array><item key=\"b\"><array></array></item></array></item>"
        "</array>";
    const std::string depth = "nesting deeper than the limit of 2 arrays";
    const std::string over3 = " longer than the limit of 3 bytes";
    struct Limit {
        const char *name;
        ZV_readOptions options;
        std::string input;
        std::string expected;
    };
    // A refusal points at the start of the array, text, key or label that is too long, and for a
    // document at the first character that does not fit. Lengths are of decoded text:
    // &amp;&lt;&gt; is 13 bytes of input but 3 of text. A document is measured in its own bytes:
    // 20 characters in UTF-16 are 2 + 40 = 42, and with a limit of 41 the last character, at byte
    // 40 and column 20, is cut.
    const std::vector<Limit> cases = {
        {"depth at the limit", {0, 2, 0, 0, nullptr, nullptr}, two, two},
        {"depth over, as written",
         {0, 2, 0, 0, nullptr, nullptr},
         three,
         refused(E2BIG, 68, 1, 69, depth)},
        {"depth over, by tokens",
         {0, 2, 0, 0, nullptr, nullptr},
         threeByTokens,
         refused(E2BIG, 42, 1, 43, depth)},
        {"depth of the root",
         {0, 1, 0, 0, nullptr, nullptr},
         two,
         refused(E2BIG, 34, 1, 35, "nesting deeper than the limit of 1 arrays")},
        {"text at the limit",
         {0, 0, 3, 0, nullptr, nullptr},
         lane + "<numeric>123</numeric></item></array>",
         lane + "<numeric>123</numeric></item></array>"},
        {"text over",
         {0, 0, 3, 0, nullptr, nullptr},
         lane + "<numeric>1234</numeric></item></array>",
         refused(E2BIG, 43, 1, 44, "text" + over3)},
        {"string text over, as written",
         {0, 0, 3, 0, nullptr, nullptr},
         lane + "<string encoding=\"e\">abcdef</string></item></array>",
         refused(E2BIG, 55, 1, 56, "text" + over3)},
        {"string text over, by tokens",
         {0, 0, 3, 0, nullptr, nullptr},
         "<string encoding=\"e\">abcd</string>",
         refused(E2BIG, 21, 1, 22, "text" + over3)},
        {"decoded text at the limit",
         {0, 0, 3, 0, nullptr, nullptr},
         "<string encoding='e'>&amp;&lt;&gt;</string>",
         "<string encoding=\"e\">&amp;&lt;&gt;</string>"},
        {"key over",
         {0, 0, 3, 0, nullptr, nullptr},
         "<array><item key='abcd' instance='0'><array/></item></array>",
         refused(E2BIG, 18, 1, 19, "key" + over3)},
        {"label over",
         {0, 0, 3, 0, nullptr, nullptr},
         "<string encoding='abcd'>x</string>",
         refused(E2BIG, 18, 1, 19, "label" + over3)},
        {"document at the limit",
         {0, 0, 0, 20, nullptr, nullptr},
         "<numeric>1</numeric>",
         "<numeric>1</numeric>"},
        {"document over",
         {0, 0, 0, 20, nullptr, nullptr},
         "<numeric>12</numeric>",
         refused(E2BIG, 20, 1, 21, "input longer than the limit of 20 bytes")},
        {"UTF-16 document: bytes as given",
         {0, 0, 0, 42, nullptr, nullptr},
         utf16("<numeric>1</numeric>", true, true),
         "<numeric>1</numeric>"},
        {"UTF-16 document over",
         {0, 0, 0, 41, nullptr, nullptr},
         utf16("<numeric>1</numeric>", true, true),
         refused(E2BIG, 40, 1, 20, "input longer than the limit of 41 bytes")},
    };
    for (const Limit &c : cases) {
        EXPECT_EQ(read(c.input, &c.options), c.expected) << c.name;
    }
}

// ---- the event reader ----

std::string eventOutcome(int status, const std::string &trace, const ZV_parseError &error) {
    // The trace is dropped on failure: events before the fault have already reached the hook,
    // while the tree reader it is compared with returns nothing but its error.
    if (status != 0) {
        return refused(status, error.offset, error.line, error.column, error.message);
    }
    return trace;
}

TEST_F(ReadOptions, EventsAreTheTreesValuesOrItsError) {
    for (const zvtest::Accepted &c : zvtest::acceptedDocuments()) {
        ZV_value *tree = ZV_parseXmlStr(c.input.data(), c.input.size(), nullptr);
        ASSERT_NE(tree, nullptr) << c.input;
        // The expected trace is derived from the finished tree, so the two readers are held to the
        // same values without a list of events written by hand.
        const std::string expected = traceOfTree(tree);
        ZVDestroy(tree);
        std::string trace;
        ZV_parseError error{};
        EXPECT_EQ(eventOutcome(ZV_parseXmlEvents(c.input.data(), c.input.size(), nullptr,
                                                 traceEvent, &trace, &error),
                               trace, error),
                  expected)
            << c.input;
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{4096}}) {
            Pieces pieces{&c.input, chunk};
            // A fresh string for each reading, since the hook adds to the one it is given.
            std::string pieceTrace;
            EXPECT_EQ(eventOutcome(
                          ZV_readXmlEvents(hand, &pieces, nullptr, traceEvent, &pieceTrace, &error),
                          pieceTrace, error),
                      expected)
                << c.input << " in pieces of " << chunk;
        }
    }
    for (const zvtest::Refused &c : zvtest::refusedDocuments()) {
        ZV_parseError treeError{};
        errno = 0;
        ASSERT_EQ(ZV_parseXmlStr(c.input.data(), c.input.size(), &treeError), nullptr);
        // Built before the event reader runs, because errno has to be the one left by the tree
        // reader.
        const std::string expected =
            refused(errno, treeError.offset, treeError.line, treeError.column, treeError.message);
        std::string trace;
        ZV_parseError error{};
        EXPECT_EQ(eventOutcome(ZV_parseXmlEvents(c.input.data(), c.input.size(), nullptr,
                                                 traceEvent, &trace, &error),
                               trace, error),
                  expected)
            << c.input;
    }
}

TEST_F(ReadOptions, EventsSayWhereEachTagBegins) {
    const std::string input =
        "<?xml version='1.0'?><array>\n  <item key='a' instance='0'><numeric>1</numeric></item>\n"
        "  <item key=\"b\">\n    <string encoding='e'>x&amp;y</string>\n  </item>\n"
        "  <item key='c' instance='0'><array/></item>\n</array>\n";
    struct Seen {
        std::uint32_t kind;
        std::size_t offset;
        std::uint32_t line;
        std::uint32_t column;
    };
    std::vector<Seen> seen;
    // Copies four plain numbers out of the event, so nothing seen later points into it.
    const auto record = [](void *context, const ZV_event *event) {
        static_cast<std::vector<Seen> *>(context)->push_back(
            {event->kind, event->offset, event->line, event->column});
        return 0;
    };
    // Where each event is, by counting the input's LFs before it.
    const auto expectCounted = [&](const std::string &text, bool wide) {
        // Recomputes each place from the text alone. In UTF-16 the offset is halved, which works
        // because these inputs carry no mark and are ASCII; for the same reason characters, units
        // and columns agree.
        for (const Seen &s : seen) {
            const std::size_t at = wide ? s.offset / 2 : s.offset;
            EXPECT_EQ(text[at], '<') << "event " << s.kind << " at " << s.offset;
            // At offset 0, at - 1 would wrap around to npos and rfind would search the whole text,
            // finding a later line feed.
            const std::size_t lineStart = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
            const auto lines = static_cast<std::uint32_t>(
                std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
            EXPECT_EQ(s.line, lines + 1) << "event " << s.kind << " at " << s.offset;
            // With no line feed before it the line starts at 0; otherwise one past the line feed.
            // With a feed at index 28, a tag at 31 is in column 31 - 29 + 1 = 3.
            EXPECT_EQ(s.column, at - (lineStart == std::string::npos ? 0 : lineStart + 1) + 1)
                << "event " << s.kind << " at " << s.offset;
        }
    };
    // Items as the writer spells them, end to end (read without tokens),
    // one string holding an LF.
    const std::string written =
        "<?xml version='1.0'?><array>\n<item key='a' instance='0'><numeric>1</numeric></item><item "
        "key='b' "
        "instance='0'><string encoding=\"e\">x\ny</string></item><item key='c' "
        "instance='0'><array/></item><item key='d' instance='0'><array><item key='e' "
        "instance='0'><numeric>2</numeric></item></array></item></array>";
    for (const bool wide : {false, true}) {
        seen.clear();
        const std::string given = wide ? utf16(written, true, false) : written;
        ASSERT_EQ(ZV_parseXmlEvents(given.data(), given.size(), nullptr, record, &seen, nullptr),
                  0);
        // Arrays and items give a start and an end event, numbers and strings one. Four arrays and
        // five items make 18 less 0 for a, b, c, d and e, and <array/> counts twice like the
        // others; see the indexed events below for the order.
        ASSERT_EQ(seen.size(), 19U);
        expectCounted(written, wide);
        EXPECT_EQ(seen[5].kind, static_cast<std::uint32_t>(ZV_EVENT_STRING));
        EXPECT_EQ(seen[6].line, 3U) << "the end of the item holding the LF";
    }
    for (const bool wide : {false, true}) {
        seen.clear();
        const std::string given = wide ? utf16(input, true, false) : input;
        ASSERT_EQ(ZV_parseXmlEvents(given.data(), given.size(), nullptr, record, &seen, nullptr),
                  0);
        ASSERT_EQ(seen.size(), 12U);
        expectCounted(input, wide);  // in UTF-16, two bytes a character
        EXPECT_EQ(seen[0].kind, static_cast<std::uint32_t>(ZV_EVENT_ARRAY_START));
        EXPECT_EQ(seen[2].kind, static_cast<std::uint32_t>(ZV_EVENT_NUMBER));
        EXPECT_EQ(input.compare(seen[2].offset / (wide ? 2 : 1), 9, "<numeric>"), 0);
    }
    // Offsets only: the same offsets, lines and columns 0; from memory, a
    // hook and UTF-16.
    ZV_readOptions offsetsOnly{};
    offsetsOnly.flags = ZV_READ_OFFSETS_ONLY;
    for (const auto &[text, wide] : {std::pair{&input, false}, std::pair{&input, true},
                                     std::pair{&written, false}, std::pair{&written, true}}) {
        const std::string given = wide ? utf16(*text, false, true) : *text;
        seen.clear();
        ASSERT_EQ(ZV_parseXmlEvents(given.data(), given.size(), nullptr, record, &seen, nullptr),
                  0);
        // The reading with lines and columns is the yardstick for kinds and offsets; it is copied
        // because seen is emptied and used again below.
        const std::vector<Seen> full = seen;
        // 0 stands for reading from memory, as a hook with that chunk would hand over nothing. 7
        // is odd and so also cuts UTF-16 units in half.
        for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
            seen.clear();
            Pieces pieces{&given, chunk};
            ASSERT_EQ(chunk == 0
                          ? ZV_parseXmlEvents(given.data(), given.size(), &offsetsOnly, record,
                                              &seen, nullptr)
                          : ZV_readXmlEvents(hand, &pieces, &offsetsOnly, record, &seen, nullptr),
                      0);
            ASSERT_EQ(seen.size(), full.size());
            for (std::size_t i = 0; i < seen.size(); ++i) {
                EXPECT_EQ(seen[i].kind, full[i].kind);
                EXPECT_EQ(seen[i].offset, full[i].offset)
                    << "event " << i << ", pieces of " << chunk;
                EXPECT_EQ(seen[i].line, 0U);
                EXPECT_EQ(seen[i].column, 0U);
            }
        }
    }
    // After a byte order mark: offsets count it, columns do not.
    const std::string marked[] = {"\xEF\xBB\xBF<array/>", utf16("<array/>", true, true),
                                  utf16("<array/>", false, true)};
    for (const std::string &given : marked) {
        seen.clear();
        ASSERT_EQ(ZV_parseXmlEvents(given.data(), given.size(), nullptr, record, &seen, nullptr),
                  0);
        ASSERT_EQ(seen.size(), 2U);
        // Tells the marks apart by size: 3 + 8 = 11 bytes in UTF-8, 2 + 16 = 18 in UTF-16. The
        // first tag follows the mark directly.
        EXPECT_EQ(seen[0].offset, given.size() > 12 ? 2U : 3U);
        EXPECT_EQ(seen[0].line, 1U);
        EXPECT_EQ(seen[0].column, 1U);
    }
}

TEST_F(ReadOptions, AnEventHookStopsReadingAtOnce) {
    std::string deep;
    for (int i = 0; i < 10000; ++i) {
        deep += "<array><item key='k' instance='0'>";
    }
    deep += "<string encoding='label'>text</string>";
    for (int i = 0; i < 10000; ++i) {
        deep += "</item></array>";
    }
    struct Stop {
        long after;
        long seen = 0;
    };
    const auto stopAfter = [](void *context, const ZV_event *) {
        auto *stop = static_cast<Stop *>(context);
        // Counts first and then compares, so the event that brings the count to after is itself
        // the one answered with 42.
        return ++stop->seen == stop->after ? 42 : 0;
    };
    // A level gives four events and the string one, 40001 in all. 1 stops at the root, 2 at its
    // item, 20001 at the string after 2 * 10000 starts, and 40000 one event before the end, so
    // frames are open at different depths when reading stops.
    for (const long after : {1L, 2L, 20001L, 40000L}) {
        Stop stop{after};
        ZV_parseError error{};
        // A stop asked for by the hook is no fault of the input: the status is the hook's own, and
        // the error has to keep what it held.
        std::strcpy(error.message, "untouched");
        EXPECT_EQ(ZV_parseXmlEvents(deep.data(), deep.size(), nullptr, stopAfter, &stop, &error),
                  42);
        EXPECT_EQ(stop.seen, after);
        EXPECT_STREQ(error.message, "untouched");
    }
    // The count starts at 0 and rises, so it does not meet -1 and the document is read to its end.
    Stop never{-1};
    EXPECT_EQ(ZV_parseXmlEvents(deep.data(), deep.size(), nullptr, stopAfter, &never, nullptr), 0);
    EXPECT_EQ(never.seen, 4 * 10000 + 1);
    EXPECT_EQ(ZV_parseXmlEvents(deep.data(), deep.size(), nullptr, nullptr, nullptr, nullptr),
              EINVAL);
}

TEST_F(ReadOptions, EventReadingAllocatesNothingPerValue) {
    // The window, the frames and the kept key and label: as many blocks for
    // ten thousand items as for ten.
    const auto allocationsFor = [](int items) {
        std::string input = "<array>";
        for (int i = 0; i < items; ++i) {
            // Double-quoted keys, no instance and an &amp; in the text keep the items away from
            // the writer's spelling and make the reader decode.
            input += "<item key='k" + std::to_string(i) + "'><string encoding=\"e\">t&amp;" +
                     std::to_string(i) + "</string></item>";
        }
        input += "</array>";
        Pieces pieces{&input, 4096};
        const auto ignore = [](void *, const ZV_event *) { return 0; };
        // Counting starts once the input is built. The peak is set to what is live now, or the
        // larger peak of an earlier call would be measured again.
        log().allocations = 0;
        log().peakBytes = log().liveBytes;
        EXPECT_EQ(ZV_readXmlEvents(hand, &pieces, nullptr, ignore, nullptr, nullptr), 0);
        // Memory is the window and a few small blocks, whatever the input's size.
        EXPECT_LE(log().peakBytes, (std::size_t{64} << 10) + 1024) << items << " items";
        return log().allocations;
    };
    EXPECT_EQ(allocationsFor(10000), allocationsFor(10));
}

TEST_F(ReadOptions, RefusedBlocksLeaveNothingWhateverTheOptions) {
    const std::string input =
        "<?xml version='1.0' encoding='latin1'?><array><item key=\"k&amp;\"><array>"
        "<item key='s'><string encoding=\"l\xE9\">t&lt;</string></item></array></item></array>";
    // Strict, with limits well above what the document needs, so the limit checks run without
    // refusing and a failed attempt in the sweeps comes from a refused block. The plain reading
    // below confirms that the document is accepted.
    const ZV_readOptions options{ZV_READ_STRICT, 8, 64, 4096, nullptr, nullptr};
    const std::string expected = read(input, &options);
    ASSERT_EQ(expected.rfind("refused", 0), std::string::npos) << expected;
    // The declaration is cut off, as it names latin1 and would contradict UTF-16. The single byte
    // é becomes its two UTF-8 bytes because utf16() is given UTF-8 here.
    std::string utf8 = input.substr(input.find("?>") + 2);
    utf8.replace(utf8.find('\xE9'), 1, "\xC3\xA9");
    const std::string wide = utf16(utf8, false, true);
    sweep(
        [&] {
            // Made inside the attempt, so that each one starts again at the input's first byte.
            Pieces pieces{&input, 7};
            ZV_value *value = ZV_readXmlWith(hand, &pieces, &options, nullptr);
            ZVDestroy(value);
            return value != nullptr;
        },
        [](bool) {});
    sweep(
        [&] {
            ZV_value *value = ZV_parseXmlStrWith(wide.data(), wide.size(), &options, nullptr);
            ZVDestroy(value);
            return value != nullptr;
        },
        [](bool) {});
    sweep(
        [&] {
            std::string trace;
            Pieces pieces{&wide, 5};
            // Pieces of 5 bytes split UTF-16 units, so a refusal can also fall while half a unit
            // is waiting.
            return ZV_readXmlEvents(hand, &pieces, &options, traceEvent, &trace, nullptr) == 0;
        },
        [](bool) {});
}

}  // namespace

namespace {

// What a position hook was told, as text, one line each.
struct Told {
    std::string lines;
    long calls = 0;
    long stopAt = 0;  // the call that stops reading (0: none)
};

int tell(void *context, const ZV_value *value, const ZV_item *item, const ZV_position *where) {
    auto *told = static_cast<Told *>(context);
    told->lines += (item != nullptr ? std::string("item ") + item->key : "value") + " " +
                   std::to_string(value->type) + " @" + std::to_string(where->offset) + " " +
                   std::to_string(where->line) + ":" + std::to_string(where->column) + "\n";
    // Calls are counted from 1, so a stopAt of 0 matches none. 5 is an arbitrary status that has
    // to come back through errno.
    return ++told->calls == told->stopAt ? 5 : 0;
}

TEST_F(ReadOptions, PositionsOfEveryValueAndItemAsTheyAreMade) {
    // The writer's spelling (read by the fast lane) and others (by the tokens).
    const std::string input =
        "<array>\n <item key='n' instance='0'><numeric>1</numeric></item>\n"
        " <item key=\"s\"><string encoding='e'>a&amp;b</string></item>\n"
        " <item key='a' instance='0'><array><item key='e' instance='0'><array/></item></array>"
        "</item>\n <item key='t'>\n  <array></array></item></array>";
    Told told;
    ZV_readOptions options{};
    options.onPosition = tell;
    options.positionContext = &told;
    ZV_value *tree = ZV_parseXmlStrWith(input.data(), input.size(), &options, nullptr);
    ASSERT_NE(tree, nullptr);
    ZVDestroy(tree);
    // Each at its start tag: values as made, then their item.
    const std::vector<std::string> tags = {"<array>\n",       "<numeric",        "<item key='n'",
                                           "<string",         "<item key=\"s\"", "<array><item",
                                           "<array/>",        "<item key='e'",   "<item key='a'",
                                           "<array></array>", "<item key='t'"};
    std::vector<std::size_t> offsets;
    // Picks the offset out of each line: it stands after the @, and stoul stops at the blank
    // behind it. This relies on keys without an @, which the input keeps to.
    for (std::size_t at = 0, line = 0; (line = told.lines.find('@', at)) != std::string::npos;
         at = line + 1) {
        offsets.push_back(std::stoul(told.lines.substr(line + 1)));
    }
    ASSERT_EQ(offsets.size(), tags.size()) << told.lines;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        EXPECT_EQ(input.compare(offsets[i], tags[i].size(), tags[i]), 0)
            << "call " << i << ": " << tags[i] << "\n"
            << told.lines;
    }
    // An array is told when its start tag is read, before its contents, but an item after its
    // value is complete. The item a therefore comes after the whole of e, although its tag stands
    // earlier in the input.
    EXPECT_EQ(told.lines.rfind("value 2 @0 1:1\n", 0), 0U) << told.lines;  // the root, first
    // The same through a hook in pieces, and in UTF-16 (offsets twice over,
    // the mark's two bytes first).
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{4096}}) {
        Told again;
        // The options are shared by the readings, so the context has to be pointed at the new
        // record, or the lines would be added to the old one.
        options.positionContext = &again;
        Pieces pieces{&input, chunk};
        ZVDestroy(ZV_readXmlWith(hand, &pieces, &options, nullptr));
        EXPECT_EQ(again.lines, told.lines) << "pieces of " << chunk;
    }
    Told wide;
    options.positionContext = &wide;
    const std::string utf16Input = utf16(input, true, true);
    ZVDestroy(ZV_parseXmlStrWith(utf16Input.data(), utf16Input.size(), &options, nullptr));
    // Index 2 is the item n, after the root and the number. Its tag is at byte 9 of the UTF-8
    // input and so at 2 + 2 * 9 = 20 here.
    EXPECT_NE(wide.lines.find("item n 0 @" + std::to_string(2 + 2 * offsets[2])), std::string::npos)
        << wide.lines;
    // A hook that stops reading: its status, and nothing left.
    for (const long stopAt : {1L, 4L, 11L}) {
        Told stopping;
        stopping.stopAt = stopAt;
        options.positionContext = &stopping;
        errno = 0;
        EXPECT_EQ(ZV_parseXmlStrWith(input.data(), input.size(), &options, nullptr), nullptr);
        EXPECT_EQ(errno, 5);
        EXPECT_EQ(stopping.calls, stopAt);
    }
}

}  // namespace
