// Appending, looking up and removing array items by key.
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "counting_hooks_fixture.h"
#include "paged_hooks.h"
#include "tree_builders.h"
#include "zelqavalue.h"

namespace {

using zvtest::append;
using zvtest::CountingHooks;

// The keys of an array, walked through the public links.
std::vector<std::string> keys(const ZV_value *array) {
    // Each key is copied into a string of its own, so the result stays usable after the items are
    // changed or destroyed.
    std::vector<std::string> found;
    // An array's data is its first item, or null when it has none. An array without items
    // therefore gives an empty vector.
    for (auto *item = static_cast<const ZV_item *>(array->data); item != nullptr;
         item = item->next) {
        found.emplace_back(item->key);
    }
    return found;
}

// An array with integer items keyed by `names`, the integer being the index.
class ArrayItems : public CountingHooks {
protected:
    // Because the number is the index, items that share a key can still be told apart: {"x",
    // "dup", "y", "dup"} gives the two "dup" items the texts "1" and "3".
    void fill(const std::vector<std::string> &names) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            append(array_, names[i].c_str(), ZV_createNumber_int(static_cast<int32_t>(i)));
        }
    }

    // The base set-up must run first so that the array's record is allocated through the counting
    // hooks and is tracked as live.
    void SetUp() override {
        CountingHooks::SetUp();
        array_ = ZV_createArray();
    }

    // The array goes while the counting hooks are still installed. The base then puts back the
    // default hooks and checks the live table, where an array not yet destroyed would count as
    // outstanding.
    void TearDown() override {
        ZVDestroy(array_);
        CountingHooks::TearDown();
    }

    // Reads the number through its stored text. Mapping null to "(null)" turns a failed lookup
    // into an ordinary mismatch, as a std::string must not be built from a null pointer.
    static std::string number(const ZV_value *value) {
        return value != nullptr ? static_cast<const char *>(value->data) : "(null)";
    }

    // TearDown destroys this unconditionally, so a test that destroys the array itself has to
    // store a fresh one here.
    ZV_value *array_ = nullptr;
};

TEST_F(ArrayItems, AppendKeepsOrderFromEmpty) {
    ZV_item *first = ZV_arrayItem("a", 0, ZV_createNumber_int(1));
    EXPECT_EQ(ZV_addItem(array_, first), 0);
    // The first append makes the item itself the head of the list; it is linked in, not copied.
    EXPECT_EQ(array_->data, first);
    EXPECT_EQ(ZV_addItem(array_, ZV_arrayItem("b", 0, ZV_createNumber_int(2))), 0);
    EXPECT_EQ(keys(array_), (std::vector<std::string>{"a", "b"}));
}

TEST_F(ArrayItems, AppendedChainJoinsInOrderAndLaterAppendsFollowIt) {
    fill({"a"});
    ZV_item *head = ZV_arrayItem("b", 0, ZV_createNumber_int(1));
    // The two items are linked by hand before the append, so one call adds both. The later "d"
    // shows that the end of the list is then "c", not the "b" that was passed in.
    head->next = ZV_arrayItem("c", 0, ZV_createNumber_int(2));
    EXPECT_EQ(ZV_addItem(array_, head), 0);
    append(array_, "d", ZV_createNumber_int(3));
    EXPECT_EQ(keys(array_), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(ArrayItems, AppendToANonArrayChangesNothing) {
    ZV_value *number = ZV_createNumber_int(5);
    // The pointer is kept to show that the refused append did not overwrite the number's text with
    // an item.
    void *text = number->data;
    ZV_item *item = ZV_arrayItem("k", 0, ZV_createNumber_int(6));
    EXPECT_EQ(ZV_addItem(number, item), EINVAL);
    EXPECT_EQ(number->type, static_cast<ZV_type>(ZV_NUMERIC));
    EXPECT_EQ(number->data, text);
    EXPECT_EQ(item->next, nullptr);
    // A refused item still belongs to the caller, so it needs its own release here or its blocks
    // would be outstanding in TearDown.
    ZV_destroyItem(item);
    ZVDestroy(number);
}

TEST_F(ArrayItems, LookupFindsTheFirstMatchAndLeavesErrnoAlone) {
    fill({"x", "dup", "y", "dup"});
    // An arbitrary value that a successful lookup has to leave untouched.
    errno = 1234;
    EXPECT_EQ(number(ZV_getItem(array_, "dup")), "1");
    EXPECT_EQ(errno, 1234);
    // Only the first "dup", holding 1, is removed, so the next lookup reaches the one holding 3.
    EXPECT_EQ(ZV_delItem(array_, "dup"), 0);
    EXPECT_EQ(number(ZV_getItem(array_, "dup")), "3");
    EXPECT_EQ(keys(array_), (std::vector<std::string>{"x", "y", "dup"}));
}

TEST_F(ArrayItems, LookupErrors) {
    struct Case {
        const char *name;
        ZV_value *target;
        const char *key;
        int error;
    };
    ZV_value *empty = ZV_createArray();
    ZV_value *string = ZV_createString(nullptr, nullptr, "s", 0);
    // "Key" holds 0 and the empty key holds 1. "Key2" below begins with a key that is present, so
    // a comparison that stopped at the stored key's end would match it by mistake.
    fill({"Key", ""});
    const Case cases[] = {
        {"string value", string, "Key", EINVAL},
        {"array without items", empty, "Key", EBADF},
        {"key differing in case", array_, "key", ENOENT},
        {"longer key", array_, "Key2", ENOENT},
    };
    for (const Case &c : cases) {
        // Cleared for each case so that an error left by the case before cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(ZV_getItem(c.target, c.key), nullptr) << c.name;
        EXPECT_EQ(errno, c.error) << c.name;
    }
    EXPECT_EQ(number(ZV_getItem(array_, "")), "1") << "an empty key is a key";
    ZVDestroy(empty);
    ZVDestroy(string);
}

TEST_F(ArrayItems, RemovalErrorsChangeNothing) {
    ZV_value *empty = ZV_createArray();
    ZV_value *number = ZV_createNumber_int(1);
    fill({"a"});
    const long releases = log().releases;
    // Removing from an array without items reports ENOENT, whereas looking up in one reports
    // EBADF.
    EXPECT_EQ(ZV_delItem(empty, "a"), ENOENT);
    EXPECT_EQ(ZV_delItem(number, "a"), EINVAL);
    EXPECT_EQ(ZV_delItem(array_, "A"), ENOENT);
    EXPECT_EQ(log().releases, releases);
    EXPECT_EQ(keys(array_), std::vector<std::string>{"a"});
    ZVDestroy(empty);
    ZVDestroy(number);
}

TEST_F(ArrayItems, RemovalAtEachPositionRelinksAndAppendsStillGoLast) {
    struct Case {
        std::vector<std::string> before;
        const char *removed;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {{"a", "b", "c"}, "a", {"b", "c", "new"}},
        {{"a", "b", "c"}, "b", {"a", "c", "new"}},
        {{"a", "b", "c"}, "c", {"a", "b", "new"}},
        {{"a"}, "a", {"new"}},
    };
    for (const Case &c : cases) {
        // Each case starts from a new array, and the one left by SetUp or the previous case is
        // released first.
        ZVDestroy(array_);
        array_ = ZV_createArray();
        fill(c.before);
        // Taken after the old array is destroyed and the new one filled, so the difference counts
        // the removal alone.
        const long releases = log().releases;
        ASSERT_EQ(ZV_delItem(array_, c.removed), 0);
        EXPECT_EQ(log().releases - releases, 4) << "number text, record, key, item";
        if (c.before.size() == 1) {
            EXPECT_EQ(array_->data, nullptr);
        }
        // This append matters most when the last item was removed: it must follow the new last
        // item, or become the head when none is left.
        append(array_, "new", ZV_createNumber_int(9));
        EXPECT_EQ(keys(array_), c.after) << "removing " << c.removed;
    }
}

TEST_F(ArrayItems, LookedUpValueStaysOwnedByTheArray) {
    ZV_value *inner = ZV_createArray();
    append(inner, "deep", ZV_createString(nullptr, nullptr, "v", 0));
    append(array_, "inner", inner);
    EXPECT_EQ(ZV_getItem(array_, "inner"), inner);
    // Both lookups return borrowed pointers, so neither the inner array nor the string is
    // destroyed here.
    ZV_value *deep = ZV_getItem(ZV_getItem(array_, "inner"), "deep");
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->type, static_cast<ZV_type>(ZV_STRING));
    // TearDown destroys the array and checks that nothing is left.
}

TEST_F(ArrayItems, BuiltTreeSerialisesExactly) {
    ZV_value *inner = ZV_createArray();
    // The double is written with six decimals, so 3.25 is expected as 3.250000 in the text below.
    append(inner, "pi", ZV_createNumber_dbl(3.25));
    append(inner, "drop", ZV_createNumber_int(0));
    append(inner, "name", ZV_createString("en", "ascii", "Ada", 0));
    append(array_, "n", ZV_createNumber_int(-1));
    append(array_, "inner", inner);
    append(array_, "none", ZV_createArray());
    ASSERT_EQ(ZV_delItem(inner, "drop"), 0);
    char *text = ZV_toXmlStr(array_);
    EXPECT_STREQ(text,
                 "<array><item key='n' instance='0'><numeric>-1</numeric></item>"
                 "<item key='inner' instance='0'><array>"
                 "<item key='pi' instance='0'><numeric>3.250000</numeric></item>"
                 "<item key='name' instance='0'><string encoding=\"en:ascii\">Ada</string></item>"
                 "</array></item>"
                 "<item key='none' instance='0'><array/></item></array>");
    // The text was allocated by the counting hooks and has to go back through them, or it would
    // stay in the live table.
    releaseText(text);
}

TEST_F(ArrayItems, AppendingCostsOnlyTheBlocksOfEachItem) {
    constexpr long kItems = 10'000;
    const long before = log().allocations;
    for (long i = 0; i < kItems; ++i) {
        ZV_value *value = ZV_createNumber_int(static_cast<int32_t>(i));
        ASSERT_EQ(ZV_addItem(array_, ZV_arrayItem("key", 0, value)), 0);
    }
    EXPECT_EQ(log().allocations - before, 4 * kItems) << "text, record, key, item each";
    // The extra block is the array's own record: 4 * 10,000 + 1 = 40,001 live blocks, and
    // destroying the array must release the same number.
    EXPECT_EQ(log().live.size(), static_cast<std::size_t>(4 * kItems + 1));
    const long releases = log().releases;
    ZVDestroy(array_);
    EXPECT_EQ(log().releases - releases, 4 * kItems + 1);
    array_ = ZV_createArray();
}

TEST_F(ArrayItems, ListLinkedThroughPublicFieldsStillAppends) {
    ZV_item *linked = ZV_arrayItem("manual", 0, ZV_createNumber_int(1));
    linked->next = ZV_arrayItem("second", 0, ZV_createNumber_int(3));
    // The list is set without ZV_addItem, so the append that follows has to find "second" as the
    // last item from the links themselves.
    array_->data = linked;
    append(array_, "after", ZV_createNumber_int(2));
    append(array_, "last", ZV_createNumber_int(4));
    EXPECT_EQ(keys(array_), (std::vector<std::string>{"manual", "second", "after", "last"}));
}

TEST(AppendCost, AppendingNeverWalksTheList) {
    // The block runs in a child process, so the paged hooks it installs do not reach other tests.
    // The test passes only if the child exits with code 0. Returning from the block counts as a
    // failure, so the helper called last has to end the process.
    EXPECT_EXIT(
        {
            initZV(zvtest::pagedMalloc, zvtest::pagedRealloc, zvtest::pagedFree, nullptr, nullptr);
            ZV_value *array = ZV_createArray();
            for (int i = 0; i < 3; ++i) {
                append(array, "early", ZV_createNumber_int(i));
            }
            zvtest::appendWhileEarlierItemsAreUnreadable(array, 5);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
