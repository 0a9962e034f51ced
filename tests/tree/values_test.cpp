// Setup, constructors and destruction of values.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "counting_hooks_fixture.h"
#include "tree_builders.h"
#include "zelqavalue.h"

namespace {

using zvtest::CountingHooks;

// Works only on a value whose data is a ZV_stringData, since the cast checks no type tag. The
// label is copied into a std::string, so the result stays usable after the value is destroyed.
std::string label(const ZV_value *value) {
    return static_cast<const ZV_stringData *>(value->data)->label;
}

// "%f" writes the whole integer part, so the longest finite case, -DBL_MAX, takes a sign, 309
// digits, a point and 6 decimals: 317 characters plus the zero byte, which fits in 512.
std::string printfFixed(double d) {
    char text[512];
    (void)std::snprintf(text, sizeof text, "%f", d);
    return text;
}

using Initialisation = CountingHooks;

TEST_F(Initialisation, NullNamesKeepTheInstalledOnesAndNullHooksMeanTheStandardOnes) {
    // Installs names that differ from the defaults first. Without this the label below could not
    // tell names that were kept from names that were reset.
    initZV(zvtest::countingMalloc, zvtest::countingRealloc, zvtest::countingFree, "latin-1",
           "fr_FR");
    initZV(nullptr, nullptr, nullptr, nullptr, nullptr);
    // Read after the second initZV, so a rise can only come from ZV_createString still going
    // through the counting hooks.
    const long before = log().allocations;
    ZV_value *value = ZV_createString(nullptr, nullptr, "x", 1);
    EXPECT_EQ(log().allocations, before) << "null hooks must mean malloc/realloc/free";
    EXPECT_EQ(label(value), "fr_FR:latin-1");
    ZVDestroy(value);
}

// A hook is a plain function pointer and can carry no state of its own, so the released blocks are
// kept in a function-local static that the hook and the test both reach. It outlives a single
// test, so a user has to clear it first.
std::vector<void *> &releasedThroughFree() {
    static std::vector<void *> released;
    return released;
}

void recordingFree(void *block) {
    releasedThroughFree().push_back(block);
    std::free(block);
}

// The value is made while the standard malloc is in place and destroyed after recordingFree has
// been installed. That works because recordingFree passes the block on to std::free, which matches
// the allocator that made it.
TEST_F(Initialisation, HooksInstalledLaterReleaseBlocksTheyDidNotAllocate) {
    initZV(nullptr, nullptr, nullptr, nullptr, nullptr);
    ZV_value *value = ZV_createNumber_int(1);
    // Saved now because value->data can't be read once the record has been released.
    void *text = value->data;
    releasedThroughFree().clear();
    initZV(zvtest::countingMalloc, zvtest::countingRealloc, recordingFree, nullptr, nullptr);
    EXPECT_EQ(ZVDestroy(value), 0);
    EXPECT_EQ(releasedThroughFree(), (std::vector<void *>{text, value}))
        << "both blocks go to the release hook installed at the time";
}

using Numbers = CountingHooks;

TEST_F(Numbers, IntegersMatchPrintf) {
    // The two limits are the longest texts: INT32_MIN gives 11 characters, and its magnitude does
    // not fit in an int32_t, so negating it before formatting would overflow.
    for (int32_t n : {0, 42, -42, 7, INT32_MAX, INT32_MIN}) {
        ZV_value *value = ZV_createNumber_int(n);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->type, static_cast<ZV_type>(ZV_NUMERIC));
        char expected[32];
        (void)std::snprintf(expected, sizeof expected, "%d", n);
        EXPECT_STREQ(static_cast<char *>(value->data), expected);
        ZVDestroy(value);
    }
}

TEST_F(Numbers, DoublesMatchPrintfWholeWhateverTheirLength) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    // Chosen for places where a hand-written formatter can differ from printf. -0.0 keeps its
    // sign; 5e-7, 2.5e-6 and 1.25e-5 lie next to a tie at the sixth decimal, so the exact binary
    // value decides the rounding; 1e15 + 0.3 is stored as 1e15 + 0.25; 9007199254740993 is 2^53 +
    // 1 and is stored as 2^53; 4.9e-324 prints as zero.
    const double cases[] = {1.5,
                            0.0,
                            -0.0,
                            0.1,
                            1e-7,
                            5e-7,
                            2.5e-6,
                            1.25e-5,
                            123.4565,
                            1e200,
                            -1e200,
                            DBL_MAX,
                            -DBL_MAX,
                            DBL_MIN,
                            4.9e-324,
                            1e15 + 0.3,
                            9007199254740993.0,
                            kInf,
                            -kInf,
                            kNan,
                            -kNan};
    for (double d : cases) {
        ZV_value *value = ZV_createNumber_dbl(d);
        ASSERT_NE(value, nullptr);
        const std::string expected = printfFixed(d);
        EXPECT_EQ(static_cast<char *>(value->data), expected) << "for %a " << std::hexfloat << d;
        // The first malloc is the text buffer. It has at least 128 bytes and grows when the text
        // needs more: DBL_MAX prints 316 characters, so its buffer must hold 317 or more.
        EXPECT_GE(log().mallocSizes.front(), std::max<std::size_t>(128, expected.size() + 1));
        ZVDestroy(value);
        // Emptied so that front() is the text buffer of the next number and not still that of the
        // first.
        log().mallocSizes.clear();
    }
}

TEST_F(Numbers, FloatsAreWidenedThenMatchPrintf) {
    // 16777217 is 2^24 + 1, which a float can't hold, so it becomes 16777216 before the call. The
    // expected text is therefore made from the widened float and not from the literal.
    for (float f :
         {1.5F, 0.1F, -3.25F, FLT_MAX, -FLT_MAX, FLT_MIN, 16777217.0F,
          std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        ZV_value *value = ZV_createNumber_fp(f);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(static_cast<char *>(value->data), printfFixed(static_cast<double>(f)));
        ZVDestroy(value);
    }
}

// Pins the sizes and the order of both blocks. "-42" needs 4 bytes but still gets the minimum of
// 128. On release the text goes first, because the record holds the only pointer to it.
TEST_F(Numbers, TextBufferOf128BytesComesBeforeTheRecord) {
    ZV_value *value = ZV_createNumber_int(-42);
    ASSERT_EQ(log().mallocSizes.size(), 2U);
    EXPECT_EQ(log().mallocSizes[0], 128U);
    EXPECT_EQ(log().mallocSizes[1], sizeof(ZV_value));
    // Kept for the comparison below, as the record can't be read after ZVDestroy.
    void *buffer = value->data;
    ZVDestroy(value);
    ASSERT_EQ(log().releaseOrder.size(), 2U);
    EXPECT_EQ(log().releaseOrder[0], buffer);
    EXPECT_EQ(log().releaseOrder[1], static_cast<void *>(value));
}

using Strings = CountingHooks;

TEST_F(Strings, DefaultLabelAndNoticeOnStdout) {
    // The notice is written during creation, so the capture has to start before the call.
    testing::internal::CaptureStdout();
    // A length of 0 means the text is measured up to its zero byte, hence the len of 6 below. Null
    // names give the defaults en_EN and utf-8.
    ZV_value *value = ZV_createString(nullptr, nullptr, "wotrel", 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "String created: wotrel (en_EN:utf-8)\n");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->type, static_cast<ZV_type>(ZV_STRING));
    const auto *string = static_cast<const ZV_stringData *>(value->data);
    EXPECT_STREQ(string->label, "en_EN:utf-8");
    EXPECT_EQ(string->len, 6);
    EXPECT_STREQ(string->text, "wotrel");
    ZVDestroy(value);
}

// The 400-character text and the 300-character language would show a notice built in a small fixed
// buffer as cut off. In the first case the length is 5, yet the notice ends after "ab".
TEST_F(Strings, NoticeShowsTheTextUpToItsFirstZeroByteWhateverItsLength) {
    const std::string longText(400, 'w');
    const std::string longLang(300, 'l');
    struct Case {
        const char *lang;
        std::string text;
        std::string notice;
    };
    // The explicit 5 keeps "\0cd" in the std::string. Built from the bare literal, it would stop
    // at "ab" and the case would lose its point.
    const Case cases[] = {
        {nullptr, std::string("ab\0cd", 5), "String created: ab (en_EN:utf-8)\n"},
        {nullptr, longText, "String created: " + longText + " (en_EN:utf-8)\n"},
        {longLang.c_str(), "t", "String created: t (" + longLang + ":utf-8)\n"},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        ZV_value *value =
            ZV_createString(c.lang, nullptr, c.text.data(), static_cast<int32_t>(c.text.size()));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.notice);
        ZVDestroy(value);
    }
}

// The length cuts, measures or carries zero bytes: "wotrel" with 3 stores "wot", "abc" with 0
// stores all of "abc", and "a\0b\0c" with 5 stores all five bytes. A null name takes the default,
// while an empty one is kept as it is and gives ":ascii" or "de_DE:".
TEST_F(Strings, LengthAndNamesShapeTheStoredCopy) {
    struct Case {
        const char *lang;
        const char *encoding;
        const char *text;
        int32_t len;
        const char *label;
        std::string stored;
    };
    const Case cases[] = {
        {nullptr, nullptr, "wotrel", 3, "en_EN:utf-8", "wot"},
        {"", "ascii", "abc", 0, ":ascii", "abc"},
        {"de_DE", "", "abc", 0, "de_DE:", "abc"},
        {nullptr, nullptr, "", 0, "en_EN:utf-8", ""},
        {"x", "y", "a\0b\0c", 5, "x:y", std::string("a\0b\0c", 5)},
    };
    for (const Case &c : cases) {
        ZV_value *value = ZV_createString(c.lang, c.encoding, c.text, c.len);
        ASSERT_NE(value, nullptr);
        const auto *string = static_cast<const ZV_stringData *>(value->data);
        EXPECT_STREQ(string->label, c.label);
        ASSERT_EQ(string->len, static_cast<int32_t>(c.stored.size()));
        // Compared over the full length, because EXPECT_STREQ would stop at the first zero byte
        // and miss the rest of "a\0b\0c".
        EXPECT_EQ(std::string(string->text, c.stored.size()), c.stored);
        // The terminator sits just past len and is not counted in it, even where the text was cut
        // short from a longer one.
        EXPECT_EQ(string->text[string->len], '\0');
        EXPECT_NE(string->text, c.text) << "the text is copied";
        ZVDestroy(value);
    }
}

TEST_F(Strings, NegativeLengthIsRefusedWithoutAllocating) {
    EXPECT_EQ(ZV_createString(nullptr, nullptr, "abc", -1), nullptr);
    EXPECT_EQ(log().allocations, 0);
}

TEST_F(Strings, ReleasedLabelTextPayloadThenRecord) {
    ZV_value *value = ZV_createString(nullptr, nullptr, "ab", 2);
    auto *string = static_cast<ZV_stringData *>(value->data);
    // The addresses are gathered before the destroy, since the label and text pointers live in a
    // record that is released. The record must go after both of them, or they could no longer be
    // reached.
    const std::vector<void *> expected = {string->label, string->text, string, value};
    ZVDestroy(value);
    EXPECT_EQ(log().releaseOrder, expected);
}

using Objects = CountingHooks;

// Creating an object copies the payload's bytes but takes over the block its first word points to.
// After that the caller must not release the block: ZVDestroy does, before it releases the copy
// and the record.
TEST_F(Objects, CopyOwnsTheBlockNamedByItsFirstWord) {
    struct Payload {
        void *owned;
        // The 40-byte block comes from the counting malloc because ZVDestroy will hand it to the
        // matching release hook.
        std::int64_t extra;
    } payload{zvtest::countingMalloc(40), 99};
    ZV_value *value = ZV_createObject(&payload, sizeof payload);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->type, static_cast<ZV_type>(ZV_OBJECT));
    EXPECT_NE(value->data, static_cast<void *>(&payload));
    Payload copy{};
    std::memcpy(&copy, value->data, sizeof copy);
    EXPECT_EQ(copy.owned, payload.owned);
    EXPECT_EQ(copy.extra, payload.extra);
    // An object has no XML form, so writing it gives null.
    EXPECT_EQ(ZV_toXmlStr(value), nullptr);
    const long releases = log().releases;
    EXPECT_EQ(ZVDestroy(value), 0);
    EXPECT_EQ(log().releases - releases, 3) << "owned block, copy, record";
    // The count taken before the destroy is also the index of the first release made by it, which
    // must be the owned block.
    EXPECT_EQ(log().releaseOrder[static_cast<std::size_t>(releases)], payload.owned);
}

// The first word of an object is read as a pointer, so the data must hold at least one. With
// 8-byte pointers the lengths tried are -1, 0 and 7, and they are refused before anything is
// allocated.
TEST_F(Objects, LengthShorterThanAPointerIsRefused) {
    void *word = nullptr;
    for (int32_t len : {-1, 0, static_cast<int32_t>(sizeof word) - 1}) {
        EXPECT_EQ(ZV_createObject(&word, len), nullptr) << len;
    }
    EXPECT_EQ(log().allocations, 0);
}

using Items = CountingHooks;

TEST_F(Items, ItemCopiesItsKeyAndIgnoresTheSecondArgument) {
    char key[] = "alpha";
    ZV_value *value = ZV_createNumber_int(1);
    ZV_item *item = ZV_arrayItem(key, 12345, value);
    ASSERT_NE(item, nullptr);
    // Changed after the item was made: an item that kept the caller's pointer would now read
    // "Xlpha".
    key[0] = 'X';  // cppcheck-suppress unreadVariable ; the item must not see it
    EXPECT_STREQ(item->key, "alpha");
    EXPECT_EQ(item->instance, 0);
    EXPECT_EQ(item->value, value);
    EXPECT_EQ(item->next, nullptr);
    // The item owns its value, so this releases the number too, and destroying value separately
    // would release it twice.
    ZV_destroyItem(item);
}

using Destroy = CountingHooks;

// With no items data stays null, so the array record is the one block to allocate and release.
TEST_F(Destroy, EmptyArrayIsOneBlock) {
    ZV_value *array = ZV_createArray();
    EXPECT_EQ(log().allocations, 1);
    EXPECT_EQ(array->data, nullptr);
    EXPECT_EQ(ZVDestroy(array), 0);
    EXPECT_EQ(log().releases, 1);
}

// Release runs depth first. For an item the value goes first, then its key, then the item itself,
// and an inner array is released after its own items and before the item that holds it.
TEST_F(Destroy, NestedArraysReleaseInnerBlocksBeforeOuterOnes) {
    ZV_value *root = ZV_createArray();
    ZV_value *inner = ZV_createArray();
    ZV_value *leaf = ZV_createNumber_int(3);
    zvtest::append(inner, "leaf", leaf);
    zvtest::append(root, "inner", inner);
    zvtest::append(root, "after", ZV_createNumber_int(4));
    auto *innerItem = static_cast<ZV_item *>(root->data);
    auto *leafItem = static_cast<ZV_item *>(inner->data);
    void *leafText = leaf->data;
    // The expected order is read out of the tree while it still stands. The key and value pointers
    // are held in items that the destroy releases.
    const std::vector<void *> firstReleases = {leafText, leaf,           leafItem->key, leafItem,
                                               inner,    innerItem->key, innerItem};
    EXPECT_EQ(ZVDestroy(root), 0);
    ASSERT_GE(log().releaseOrder.size(), firstReleases.size());
    // Only the first seven releases are compared. The blocks of "after" come next and their order
    // is left open, apart from the check that root is last.
    EXPECT_EQ(
        std::vector<void *>(log().releaseOrder.begin(),
                            log().releaseOrder.begin() + static_cast<long>(firstReleases.size())),
        firstReleases);
    EXPECT_EQ(log().releaseOrder.back(), static_cast<void *>(root));
}

TEST_F(Destroy, ReleasingNothingDoesNothing) {
    EXPECT_EQ(ZVDestroy(nullptr), 0);
    ZV_destroyItem(nullptr);
    EXPECT_EQ(log().releases, 0);
}

// Needs no fixture, as it makes no values. The parts start at -1 so that one left unwritten can't
// pass for a real version number, and the last call shows that null outputs are accepted.
TEST(Version, LinkedLibraryIsTheHeadersVersion) {
    int major = -1;
    int minor = -1;
    int patch = -1;
    EXPECT_STREQ(ZV_getVersion(&major, &minor, &patch), ZV_VERSION_STRING);
    EXPECT_EQ(major, ZV_VERSION_MAJOR);
    EXPECT_EQ(minor, ZV_VERSION_MINOR);
    EXPECT_EQ(patch, ZV_VERSION_PATCH);
    EXPECT_EQ(std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch),
              ZV_VERSION_STRING);
    EXPECT_STREQ(ZV_getVersion(nullptr, nullptr, nullptr), ZV_VERSION_STRING);
}

TEST_F(Destroy, UnknownTypeTagReleasesNothing) {
    // The record is on the stack, so a destroy that released it in spite of the unknown tag 77
    // would hand the hook an address that never came from malloc.
    ZV_value stray{77, nullptr};
    EXPECT_EQ(ZVDestroy(&stray), 0);
    EXPECT_EQ(log().releases, 0);
}

// The chain is a million arrays deep with a number at the bottom. A destroy that called itself
// once per level would need about as many stack frames and run out of stack.
TEST_F(Destroy, ChainOfAMillionArraysNeedsNoCallStack) {
    ZV_value *root = zvtest::makeChain(1'000'000);
    ASSERT_NE(root, nullptr);
    const long allocations = log().allocations;
    EXPECT_EQ(ZVDestroy(root), 0);
    // A work list kept on the heap would show up here, so the walk has to manage with the memory
    // of the tree itself.
    EXPECT_EQ(log().allocations, allocations) << "destruction allocates nothing";
}

// What the library makes on its own is carved from chunks of 512, 1024,
// 2048, ... bytes: this tree's records (an array of 24 bytes, per pair of
// leaves two items of 40, a number of 24 and a string of 56; 4,024 bytes)
// take four, and so does its copy; ZVDestroy releases exactly those.
TEST_F(Destroy, ReadAndCopiedTreesAreTheirChunks) {
    std::string text = "<array>";
    for (int i = 0; i < 50; ++i) {
        text += i % 2 == 0 ? "<item key='n" + std::to_string(i) + "' instance='0'><numeric>" +
                                 std::to_string(i) + "</numeric></item>"
                           : "<item key='s" + std::to_string(i) +
                                 "'><string encoding='en:x'>text</string></item>";
    }
    text += "</array>";
    constexpr std::size_t kChunks = 4;
    // The first three chunks come to 3,584 bytes, less than the 4,024 the records need, so a
    // fourth of 4,096 is opened and the total is 7,680.
    constexpr std::size_t kChunkBytes = 512 + 1024 + 2048 + 4096;
    ZV_value *read = ZV_parseXmlStr(text.c_str(), 0, nullptr);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(log().live.size(), kChunks);
    EXPECT_EQ(log().liveBytes, kChunkBytes);
    ZV_value *copy = ZV_copy(read);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(log().live.size(), 2 * kChunks);
    EXPECT_EQ(log().liveBytes, 2 * kChunkBytes);
    const long releases = log().releases;
    // The read tree goes first while the copy is still held. Exactly the copy's four chunks must
    // stay live, so the two trees share none.
    EXPECT_EQ(ZVDestroy(read), 0);
    EXPECT_EQ(log().releases - releases, static_cast<long>(kChunks));
    EXPECT_EQ(log().live.size(), kChunks);
    EXPECT_EQ(ZVDestroy(copy), 0);
}

// A lone value's copy (a leaf, an empty array) is one block of just its
// size, not a chunk: copying many small values one by one stays small.
TEST_F(Destroy, CopiesOfLoneValuesAreBlocksOfTheirOwnSize) {
    ZV_value *read = ZV_parseXmlStr(
        "<array><item key='n'><numeric>12</numeric></item>"
        "<item key='s'><string encoding='en:x'>text</string></item>"
        "<item key='a'><array/></item></array>",
        0, nullptr);
    ASSERT_NE(read, nullptr);
    // The sizes added to the records are texts with their zero bytes: "12" takes 3, the label
    // "en:x" takes 5 and "text" takes 5.
    const struct {
        const char *key;
        std::size_t bytes;
    } cases[] = {
        {"n", sizeof(ZV_value) + 3},
        {"s", sizeof(ZV_value) + sizeof(ZV_stringData) + 5 + 5},
        {"a", 0},  // an array's record: checked below to be under a chunk
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        const std::size_t blocks = log().live.size();
        const std::size_t bytes = log().liveBytes;
        ZV_value *copy = ZV_copy(ZV_getItem(read, c.key));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(log().live.size(), blocks + 1);
        // A size of 0 marks the case that is checked against an upper bound of 64 bytes instead of
        // an exact size.
        if (c.bytes != 0) {
            EXPECT_EQ(log().liveBytes - bytes, c.bytes);
        } else {
            EXPECT_LT(log().liveBytes - bytes, 64U);
        }
        EXPECT_EQ(ZVDestroy(copy), 0);
        EXPECT_EQ(log().live.size(), blocks);
    }
    EXPECT_EQ(ZVDestroy(read), 0);
}

// Chunks double from 512 bytes to 64 KiB and stay there; a record over
// 16 KiB (here a string of 20,000 bytes) is a block of its own, of just its
// size (value, string record, label and text with their zero bytes).
TEST_F(Destroy, ReadChunksDoubleTo64KiBAndLargeRecordsStandAlone) {
    std::string text = "<array><item key='big'><string encoding='l'>" + std::string(20000, 'x') +
                       "</string></item>";
    for (int i = 0; i < 20000; ++i) {
        text += "<item key='k'><numeric>" + std::to_string(i) + "</numeric></item>";
    }
    text += "</array>";
    // From here the list holds just the allocations made by the read, in order, so it can be
    // compared with the chunk sizes from the first entry on.
    log().mallocSizes.clear();
    ZV_value *read = ZV_parseXmlStr(text.c_str(), 0, nullptr);
    ASSERT_NE(read, nullptr);
    // The label "l" takes 2 bytes and the text 20,001. The sum lies between 16,384 and 32,768, so
    // it can't be mistaken for a chunk size when the list is filtered below.
    const std::size_t bigString = sizeof(ZV_value) + sizeof(ZV_stringData) + 2 + 20001;
    std::vector<std::size_t> expected{512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
    std::vector<std::size_t> sizes;
    for (std::size_t size : log().mallocSizes) {
        if (size != bigString) {
            sizes.push_back(size);
        }
    }
    EXPECT_EQ(log().mallocSizes.size() - sizes.size(), 1U) << "the big string on its own";
    // There must be more chunks than the eight doubling sizes, or nothing would show that the size
    // stays at 64 KiB once it gets there.
    ASSERT_GT(sizes.size(), expected.size());
    // Whatever follows the eight doubling sizes is expected to be 65,536, so the check does not
    // depend on how many chunks the items need.
    for (std::size_t i = expected.size(); i < sizes.size(); ++i) {
        expected.push_back(65536);
    }
    EXPECT_EQ(sizes, expected);
    // As many blocks are live as were allocated, so the read leaves none of them released and used
    // no temporary ones.
    EXPECT_EQ(log().live.size(), log().mallocSizes.size());
    EXPECT_EQ(ZVDestroy(read), 0);
}

// Items of a read tree released one by one in a shuffled order: a chunk
// goes with its last record, so blocks never grow, one leaf kept keeps
// only its own chunks, and once only the root is left only its chunk is.
// (Groups of 15, below the width that makes a key index.)
TEST_F(Destroy, ItemsOfAReadTreeGoInAnyOrder) {
    constexpr int kGroups = 20;
    constexpr int kPerGroup = 15;
    std::string text = "<array>";
    for (int g = 0; g < kGroups; ++g) {
        text += "<item key='g" + std::to_string(g) + "'><array>";
        for (int i = 0; i < kPerGroup; ++i) {
            text += "<item key='k" + std::to_string(i) + "'>" +
                    (i % 3 == 0   ? "<numeric>" + std::to_string(i) + "</numeric>"
                     : i % 3 == 1 ? std::string("<string encoding='l'>some text</string>")
                                  : std::string("<array><item key='x'><numeric>1</numeric>"
                                                "</item></array>")) +
                    "</item>";
        }
        text += "</array></item>";
    }
    text += "</array>";
    // A Fisher-Yates shuffle from the end, driven by a small linear congruential generator, so a
    // seed gives the same order on each run and a failure can be repeated. The shift by 8 drops
    // the low bits, which repeat after short periods. The list must not be empty, as size() - 1
    // would wrap around; here it holds 300 or 19 paths.
    auto shuffled = [](std::vector<std::string> paths, unsigned state) {
        for (std::size_t i = paths.size() - 1; i > 0; --i) {
            state = state * 1103515245U + 12345U;
            std::swap(paths[i], paths[(state >> 8) % (i + 1)]);
        }
        return paths;
    };
    for (unsigned seed = 1; seed <= 5; ++seed) {
        ZV_value *read = ZV_parseXmlStr(text.c_str(), 0, nullptr);
        ASSERT_NE(read, nullptr);
        std::size_t blocks = log().live.size();
        // The tree has to start with more than four chunks, or the later bound of four would hold
        // without anything being released.
        ASSERT_GT(blocks, 4U);
        std::vector<std::string> leaves;
        for (int g = 0; g < kGroups; ++g) {
            for (int i = 0; i < kPerGroup; ++i) {
                leaves.push_back("g" + std::to_string(g) + "/k" + std::to_string(i));
            }
        }
        leaves = shuffled(leaves, seed);
        // Whichever leaf the shuffle puts last is kept, so each seed can leave a different one.
        // The other 299 are deleted in the shuffled order.
        const std::string kept = leaves.back();
        leaves.pop_back();
        for (const std::string &path : leaves) {
            ASSERT_EQ(ZV_delPath(read, path.c_str()), 0);
            EXPECT_LE(log().live.size(), blocks) << path;
            // The bound moves down with the count, so a deletion may release chunks or leave them
            // alone but can never add a block.
            blocks = log().live.size();
        }
        // Takes the part before the slash, so "g7/k3" gives "g7". This group must outlive the
        // other 19, since deleting it would take the kept leaf along.
        const std::string keptGroup = kept.substr(0, kept.find('/'));
        std::vector<std::string> groups;
        for (int g = 0; g < kGroups; ++g) {
            if ("g" + std::to_string(g) != keptGroup) {
                groups.push_back("g" + std::to_string(g));
            }
        }
        for (const std::string &path : shuffled(groups, seed + 100)) {
            ASSERT_EQ(ZV_delPath(read, path.c_str()), 0);
        }
        // The root's chunk, and those of the kept leaf and its group.
        EXPECT_LE(log().live.size(), 4U);
        EXPECT_NE(ZV_getPath(read, kept.c_str()), nullptr);
        // Deleting the group also deletes the kept leaf under it, which leaves the root without
        // items.
        ASSERT_EQ(ZV_delPath(read, keptGroup.c_str()), 0);
        EXPECT_EQ(log().live.size(), 1U) << "the root's chunk alone";
        EXPECT_EQ(ZVDestroy(read), 0);
        EXPECT_EQ(log().live.size(), 0U);
    }
}

// Carved records beside the constructors' blocks: a read tree's values
// replaced by built ones (a string set in place), built items added to it,
// read items moved into a built tree and destroyed after the read tree is
// gone, and a read item unlinked and destroyed on its own.
TEST_F(Destroy, CarvedAndBuiltBlocksMixInAnyOrder) {
    std::string text = "<array>";
    for (int i = 0; i < 60; ++i) {
        text += "<item key='k" + std::to_string(i) + "'><string encoding='l'>t" +
                std::to_string(i) + "</string></item>";
    }
    text += "</array>";
    ZV_value *read = ZV_parseXmlStr(text.c_str(), 0, nullptr);
    ASSERT_NE(read, nullptr);
    testing::internal::CaptureStdout();
    // Creating a string prints a notice, so stdout is captured around this call to keep it out of
    // the test's output.
    EXPECT_EQ(ZV_setItem(read, "k3", ZV_createString(nullptr, nullptr, "built", 0)), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ZV_setItem(read, "k7", ZV_createNumber_int(7)), 0);
    EXPECT_EQ(ZV_setItem(read, "new", ZV_createNumber_int(8)), 0);
    // The first item taken out by hand (the library walks when it finds
    // the list changed) and released on its own.
    auto *first = static_cast<ZV_item *>(read->data);
    read->data = first->next;
    // Cuts the item off from the list. Otherwise it would still point at the next item of read,
    // which is destroyed before this one is.
    first->next = nullptr;
    // Read values moved into a built array: each item's value swapped for
    // a built one.
    ZV_value *built = ZV_createArray();
    for (const char *key : {"k10", "k40", "k59"}) {
        ZV_item *item = ZV_getPathItem(read, key, nullptr);
        ASSERT_NE(item, nullptr);
        ZV_value *moved = item->value;
        // The item stays in read and needs a value of its own. If it kept the moved one, both
        // trees would own that value and it would be released twice.
        item->value = ZV_createNumber_int(0);
        zvtest::append(built, key, moved);
    }
    ZV_value *copy = ZV_copy(read);
    ASSERT_NE(copy, nullptr);
    // Goes before built is written and before first is destroyed, so the chunks behind the moved
    // records must outlive the tree they were read into.
    EXPECT_EQ(ZVDestroy(read), 0);
    EXPECT_EQ(xml(built),
              "<array><item key='k10' instance='0'><string encoding=\"l\">t10</string></item>"
              "<item key='k40' instance='0'><string encoding=\"l\">t40</string></item>"
              "<item key='k59' instance='0'><string encoding=\"l\">t59</string></item></array>");
    ZV_destroyItem(first);
    EXPECT_EQ(ZVDestroy(copy), 0);
    EXPECT_EQ(ZVDestroy(built), 0);
}

// Trees that mix both kinds: read items moved into built arrays and built
// items into read ones, values set, items removed, copies: every block is
// released once (the fixture fails on a double or foreign release and on a
// leak), and a payload or key the caller swapped in goes too.
TEST_F(Destroy, MixedTreesReleaseEveryBlockOnce) {
    const char *text =
        "<array><item key='a'><numeric>1</numeric></item><item key='b'><string "
        "encoding='l:e'>x</string></item><item key='c'><array><item key='d'><numeric>2</"
        "numeric></item></array></item></array>";
    ZV_value *read = ZV_parseXmlStr(text, 0, nullptr);
    ASSERT_NE(read, nullptr);
    ZV_value *built = ZV_createArray();
    testing::internal::CaptureStdout();
    zvtest::append(built, "s", ZV_createString(nullptr, nullptr, "built", 0));
    testing::internal::GetCapturedStdout();
    zvtest::append(built, "n", ZV_createNumber_int(5));
    auto *first = static_cast<ZV_item *>(read->data);  // a read item, moved to built
    read->data = first->next;
    first->next = nullptr;
    EXPECT_EQ(ZV_addItem(built, first), 0);
    // The copy is taken while built holds "s", "n" and "a", and it becomes the value of a new item
    // at the end of read. Deleting "s" from built later does not touch it.
    EXPECT_EQ(ZV_addItem(read, ZV_arrayItem("e", 0, ZV_copy(built))), 0);
    EXPECT_EQ(ZV_setItem(read, "b", ZV_createNumber_int(7)), 0);
    EXPECT_EQ(ZV_setItem(built, "new", ZV_parseXmlStr("<numeric>3</numeric>", 0, nullptr)), 0);
    // Leaves "n", "a" and "new" in built, which is why the item after the first is "a".
    EXPECT_EQ(ZV_delItem(built, "s"), 0);
    // A read item's key replaced by the caller's own block, and a read
    // number's text: each goes with its item or value.
    auto *moved = static_cast<ZV_item *>(built->data)->next;  // "a"
    ASSERT_STREQ(moved->key, "a");
    // The old key is simply dropped: it is part of a carved record and goes with its chunk. The
    // new one must come from the hooks, as it is released as a block of its own.
    moved->key = static_cast<char *>(zvtest::countingMalloc(2));
    std::memcpy(moved->key, "A", 2);
    ZV_value *number = moved->value;
    number->data = zvtest::countingMalloc(4);
    std::memcpy(number->data, "9.5", 4);
    EXPECT_EQ(xml(built),
              "<array><item key='n' instance='0'><numeric>5</numeric></item><item "
              "key='A' instance='0'><numeric>9.5</numeric></item><item key='new' "
              "instance='0'><numeric>3</numeric></item></array>");
    EXPECT_EQ(ZVDestroy(read), 0);
    EXPECT_EQ(ZVDestroy(built), 0);
}

// A block of the hooks holding text, as a caller makes a payload.
char *callersText(const char *text) {
    const std::size_t size = std::strlen(text) + 1;
    auto *block = static_cast<char *>(zvtest::countingMalloc(size));
    std::memcpy(block, text, size);
    return block;
}

// Only a leaf's payload replaced, its item (key and all) still carved: a
// number's text and a string's record (label and text) the caller made go
// with the tree, whether it was read (XML, JSON) or copied.
TEST_F(Destroy, PayloadsSwappedIntoCarvedLeavesGoWithTheTree) {
    const std::string xml =
        "<array><item key='n'><numeric>12</numeric></item><item key='s'><string "
        "encoding='l:e'>text</string></item><item key='in'><array><item key='n'><numeric>3</"
        "numeric></item><item key='s'><string encoding='l:e'>t</string></item></array></item>"
        "</array>";
    const std::string json = R"({"n": 12, "s": "text", "in": {"n": 3, "s": "t"}})";
    // Lambdas without captures convert to plain function pointers, so both texts are passed to
    // each maker even though it uses just one of them.
    const struct {
        const char *name;
        ZV_value *(*make)(const std::string &xml, const std::string &json);
    } kTrees[] = {{"read from XML",
                   [](const std::string &x, const std::string &) {
                       return ZV_parseXmlStr(x.data(), x.size(), nullptr);
                   }},
                  {"read from JSON",
                   [](const std::string &, const std::string &j) {
                       return ZV_parseJsonStr(j.data(), j.size(), ZV_JSON_PLAIN, nullptr, nullptr);
                   }},
                  {"copied", [](const std::string &x, const std::string &) {
                       ZV_value *read = ZV_parseXmlStr(x.data(), x.size(), nullptr);
                       ZV_value *copy = ZV_copy(read);
                       // The source goes before the copy is returned, so the blocks counted
                       // afterwards belong to the copy alone.
                       ZVDestroy(read);
                       return copy;
                   }}};
    for (const auto &tree : kTrees) {
        SCOPED_TRACE(tree.name);
        const std::size_t liveBefore = log().live.size();
        ZV_value *root = tree.make(xml, json);
        ASSERT_NE(root, nullptr);
        const std::size_t treeBlocks = log().live.size();
        for (const char *path : {"n", "in/n"}) {
            ZV_value *number = ZV_getPath(root, path);
            ASSERT_TRUE(number != nullptr && number->type == ZV_NUMERIC) << path;
            // The old text is overwritten without being released, as it lies inside a chunk. The
            // destroy has to notice that data no longer points to the carved text and release the
            // new block.
            number->data = callersText("9.5");
        }
        for (const char *path : {"s", "in/s"}) {
            ZV_value *string = ZV_getPath(root, path);
            ASSERT_TRUE(string != nullptr && string->type == ZV_STRING) << path;
            auto *payload =
                static_cast<ZV_stringData *>(zvtest::countingMalloc(sizeof(ZV_stringData)));
            payload->label = callersText("l:e");
            payload->text = callersText("swapped");
            // The length of "swapped" without its zero byte.
            payload->len = 7;
            string->data = payload;
        }
        constexpr std::size_t kCallersBlocks = 8;  // two texts; two records, each with two texts
        EXPECT_EQ(log().live.size(), treeBlocks + kCallersBlocks);
        EXPECT_EQ(ZVDestroy(root), 0);
        EXPECT_EQ(log().live.size(), liveBefore) << "a swapped-in payload was not released";
        EXPECT_FALSE(log().badRelease);
    }
}
}  // namespace
