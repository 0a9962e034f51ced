// Appending, looking up and removing array items by key.
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "counting_hooks_fixture.h"
#include "paged_hooks.h"
#include "tree/array_index.h"
#include "tree_builders.h"
#include "zelqavalue.h"

namespace {

using zvtest::append;
using zvtest::CountingHooks;

// The keys of an array, walked through the public links.
std::vector<std::string> keys(const ZV_value *array) {
    std::vector<std::string> found;
    for (auto *item = static_cast<const ZV_item *>(array->data); item != nullptr;
         item = item->next) {
        found.emplace_back(item->key);
    }
    return found;
}

// An array with integer items keyed by `names`, the integer being the index.
class ArrayItems : public CountingHooks {
protected:
    void fill(const std::vector<std::string> &names) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            append(array_, names[i].c_str(), ZV_createNumber_int(static_cast<int32_t>(i)));
        }
    }

    void SetUp() override {
        CountingHooks::SetUp();
        array_ = ZV_createArray();
    }

    void TearDown() override {
        ZVDestroy(array_);
        CountingHooks::TearDown();
    }

    static std::string number(const ZV_value *value) {
        return value != nullptr ? static_cast<const char *>(value->data) : "(null)";
    }

    ZV_value *array_ = nullptr;
};

TEST_F(ArrayItems, AppendKeepsOrderFromEmpty) {
    ZV_item *first = ZV_arrayItem("a", 0, ZV_createNumber_int(1));
    EXPECT_EQ(ZV_addItem(array_, first), 0);
    EXPECT_EQ(array_->data, first);
    EXPECT_EQ(ZV_addItem(array_, ZV_arrayItem("b", 0, ZV_createNumber_int(2))), 0);
    EXPECT_EQ(keys(array_), (std::vector<std::string>{"a", "b"}));
}

TEST_F(ArrayItems, AppendedChainJoinsInOrderAndLaterAppendsFollowIt) {
    fill({"a"});
    ZV_item *head = ZV_arrayItem("b", 0, ZV_createNumber_int(1));
    head->next = ZV_arrayItem("c", 0, ZV_createNumber_int(2));
    EXPECT_EQ(ZV_addItem(array_, head), 0);
    append(array_, "d", ZV_createNumber_int(3));
    EXPECT_EQ(keys(array_), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(ArrayItems, AppendToANonArrayChangesNothing) {
    ZV_value *number = ZV_createNumber_int(5);
    void *text = number->data;
    ZV_item *item = ZV_arrayItem("k", 0, ZV_createNumber_int(6));
    EXPECT_EQ(ZV_addItem(number, item), EINVAL);
    EXPECT_EQ(number->type, static_cast<ZV_type>(ZV_NUMERIC));
    EXPECT_EQ(number->data, text);
    EXPECT_EQ(item->next, nullptr);
    ZV_destroyItem(item);
    ZVDestroy(number);
}

TEST_F(ArrayItems, LookupFindsTheFirstMatchAndLeavesErrnoAlone) {
    fill({"x", "dup", "y", "dup"});
    errno = 1234;
    EXPECT_EQ(number(ZV_getItem(array_, "dup")), "1");
    EXPECT_EQ(errno, 1234);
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
    fill({"Key", ""});
    const Case cases[] = {
        {"string value", string, "Key", EINVAL},
        {"array without items", empty, "Key", EBADF},
        {"key differing in case", array_, "key", ENOENT},
        {"longer key", array_, "Key2", ENOENT},
    };
    for (const Case &c : cases) {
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
        ZVDestroy(array_);
        array_ = ZV_createArray();
        fill(c.before);
        const long releases = log().releases;
        ASSERT_EQ(ZV_delItem(array_, c.removed), 0);
        EXPECT_EQ(log().releases - releases, 4) << "number text, record, key, item";
        if (c.before.size() == 1) {
            EXPECT_EQ(array_->data, nullptr);
        }
        append(array_, "new", ZV_createNumber_int(9));
        EXPECT_EQ(keys(array_), c.after) << "removing " << c.removed;
    }
}

TEST_F(ArrayItems, LookedUpValueStaysOwnedByTheArray) {
    ZV_value *inner = ZV_createArray();
    append(inner, "deep", ZV_createString(nullptr, nullptr, "v", 0));
    append(array_, "inner", inner);
    EXPECT_EQ(ZV_getItem(array_, "inner"), inner);
    ZV_value *deep = ZV_getItem(ZV_getItem(array_, "inner"), "deep");
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->type, static_cast<ZV_type>(ZV_STRING));
    // TearDown destroys the array and checks that nothing is left.
}

TEST_F(ArrayItems, BuiltTreeSerialisesExactly) {
    ZV_value *inner = ZV_createArray();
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
    EXPECT_EQ(log().live.size(), static_cast<std::size_t>(4 * kItems + 1));
    const long releases = log().releases;
    ZVDestroy(array_);
    EXPECT_EQ(log().releases - releases, 4 * kItems + 1);
    array_ = ZV_createArray();
}

TEST_F(ArrayItems, ListLinkedThroughPublicFieldsStillAppends) {
    ZV_item *linked = ZV_arrayItem("manual", 0, ZV_createNumber_int(1));
    linked->next = ZV_arrayItem("second", 0, ZV_createNumber_int(3));
    array_->data = linked;
    append(array_, "after", ZV_createNumber_int(2));
    append(array_, "last", ZV_createNumber_int(4));
    EXPECT_EQ(keys(array_), (std::vector<std::string>{"manual", "second", "after", "last"}));
}

TEST(AppendCost, AppendingNeverWalksTheList) {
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

// The n-th item with key, by a scan of the public links: the oracle.
ZV_item *scanFor(const ZV_value *array, const char *key, std::size_t n, ZV_item **previous) {
    ZV_item *before = nullptr;
    for (auto *item = static_cast<ZV_item *>(array->data); item != nullptr; item = item->next) {
        if (std::strcmp(item->key, key) == 0 && n-- == 0) {
            *previous = before;
            return item;
        }
        before = item;
    }
    return nullptr;
}

// Random appends, sets, deletes and lookups on arrays wide enough to be
// indexed, with few keys (so that most repeat): after every operation the
// index agrees with the list, and every lookup (first match, KEY#N and #N)
// agrees with a scan.
TEST_F(ArrayItems, IndexAgreesWithAScanAfterEveryLinkAndUnlink) {
    std::mt19937 random(28);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same cases every run
    for (const unsigned keyCount : {3U, 40U, 400U}) {
        ZV_value *array = ZV_createArray();
        const auto key = [&] { return "k" + std::to_string(random() % keyCount); };
        for (int step = 0; step < 3000; ++step) {
            const std::string name = key();
            switch (random() % 5) {
                case 0:
                    ASSERT_EQ(
                        ZV_addItem(array, ZV_arrayItem(name.c_str(), 0, ZV_createNumber_int(step))),
                        0);
                    break;
                case 1:
                    ASSERT_EQ(ZV_setItem(array, name.c_str(), ZV_createNumber_int(step)), 0);
                    break;
                case 2: {
                    ZV_item *previous = nullptr;
                    const bool present = scanFor(array, name.c_str(), 0, &previous) != nullptr;
                    ASSERT_EQ(ZV_delItem(array, name.c_str()), present ? 0 : ENOENT);
                    break;
                }
                default: {
                    const std::size_t n = random() % 4;
                    ZV_item *expectedPrevious = nullptr;
                    ZV_item *previous = nullptr;
                    ZV_item *expected = scanFor(array, name.c_str(), n, &expectedPrevious);
                    ASSERT_EQ(zv::findItem(array, name.c_str(), n, &previous), expected)
                        << name << "#" << n;
                    if (expected != nullptr) {
                        ASSERT_EQ(previous, expectedPrevious);
                    }
                    const ZV_item *first = scanFor(array, name.c_str(), 0, &previous);
                    ASSERT_EQ(ZV_getItem(array, name.c_str()),
                              first != nullptr ? first->value : nullptr);
                    // #N, through the index while it has no gaps
                    const std::size_t position = random() % (keys(array).size() + 2);
                    ZV_item *at = static_cast<ZV_item *>(array->data);
                    ZV_item *before = nullptr;
                    for (std::size_t i = 0; i < position && at != nullptr; ++i) {
                        before = at;
                        at = at->next;
                    }
                    ASSERT_EQ(zv::itemAt(array, position, &previous), at) << "#" << position;
                    if (at != nullptr) {
                        ASSERT_EQ(previous, before);
                    }
                }
            }
            ASSERT_TRUE(zv::indexAgreesWithList(array)) << "after step " << step;
        }
        EXPECT_TRUE(zv::hasIndex(array)) << keyCount << " keys";
        ZVDestroy(array);
    }
}

// A chain brought by one ZV_addItem and items removed down to none and
// added again keep the index right; so does ZV_copy's array (made without
// one) once it is looked up.
TEST_F(ArrayItems, IndexFollowsChainsEmptyingAndCopies) {
    fill(std::vector<std::string>(50, "same"));
    ASSERT_EQ(ZV_getItem(array_, "missing"), nullptr);
    ASSERT_TRUE(zv::hasIndex(array_));
    ZV_item *chain = ZV_arrayItem("c", 0, ZV_createNumber_int(1));
    chain->next = ZV_arrayItem("c", 0, ZV_createNumber_int(2));
    ASSERT_EQ(ZV_addItem(array_, chain), 0);
    EXPECT_TRUE(zv::indexAgreesWithList(array_));
    ZV_item *previous = nullptr;
    EXPECT_EQ(zv::findItem(array_, "c", 1, &previous), chain->next);
    EXPECT_EQ(previous, chain);
    ZV_value *copy = ZV_copy(array_);
    EXPECT_FALSE(zv::hasIndex(copy));
    EXPECT_EQ(number(ZV_getItem(copy, "c")), "1");
    EXPECT_TRUE(zv::hasIndex(copy));
    EXPECT_TRUE(zv::indexAgreesWithList(copy));
    ZVDestroy(copy);
    while (ZV_delItem(array_, "same") == 0) {
        ASSERT_TRUE(zv::indexAgreesWithList(array_));
    }
    ASSERT_EQ(ZV_delItem(array_, "c"), 0);
    ASSERT_EQ(ZV_delItem(array_, "c"), 0);
    EXPECT_EQ(array_->data, nullptr);
    append(array_, "again", ZV_createNumber_int(3));
    EXPECT_TRUE(zv::indexAgreesWithList(array_));
    EXPECT_EQ(number(ZV_getItem(array_, "again")), "3");
    EXPECT_EQ(keys(array_), (std::vector<std::string>{"again"}));
}

// The item before an item: from the index, by a walk without one, and by a
// walk when the list was relinked behind the index's back.
TEST_F(ArrayItems, ItemBeforeWithAndWithoutTheIndex) {
    std::vector<std::string> names;
    names.reserve(40);
    for (int i = 0; i < 40; ++i) {
        names.push_back("k" + std::to_string(i % 30));
    }
    fill(names);
    const auto nth = [&](int n) {
        auto *item = static_cast<ZV_item *>(array_->data);
        for (; n > 0; --n) {
            item = item->next;
        }
        return item;
    };
    for (const bool indexed : {false, true}) {
        if (indexed) {
            ASSERT_EQ(ZV_getItem(array_, "missing"), nullptr);
            ASSERT_TRUE(zv::hasIndex(array_));
        }
        EXPECT_EQ(zv::itemBefore(array_, nth(0)), nullptr) << indexed;
        EXPECT_EQ(zv::itemBefore(array_, nth(35)), nth(34)) << indexed;
        EXPECT_EQ(zv::itemBefore(array_, nth(39)), nth(38)) << indexed;
    }
    // Item 2 moved to the front through the public fields: the index's
    // neighbours are wrong now, and the walk answers.
    ZV_item *moved = nth(2);
    nth(1)->next = moved->next;
    moved->next = nth(0);
    array_->data = moved;
    EXPECT_EQ(zv::itemBefore(array_, nth(1)), nth(0));
    EXPECT_EQ(zv::itemBefore(array_, nth(0)), nullptr);
}

// Narrow arrays are scanned: no index, no block for one.
TEST_F(ArrayItems, NarrowArraysGetNoIndex) {
    fill(std::vector<std::string>(zv::kIndexedWidth, "k"));
    const long before = log().allocations;
    EXPECT_EQ(ZV_getItem(array_, "missing"), nullptr);
    EXPECT_EQ(ZV_delItem(array_, "missing"), ENOENT);
    EXPECT_FALSE(zv::hasIndex(array_));
    EXPECT_EQ(log().allocations, before);
}

// Every block of the index refused in turn, during its making and its
// growth: each operation still gives its documented result (lookups scan
// instead), and the index, where kept, agrees with the list.
TEST_F(ArrayItems, RefusedIndexBlocksLeaveEveryResultIntact) {
    for (long k = 1; k <= 4; ++k) {
        ZV_value *array = ZV_createArray();
        for (int i = 0; i < 200; ++i) {
            const std::string name = "k" + std::to_string(i % 70);
            ZV_item *item = ZV_arrayItem(name.c_str(), 0, ZV_createNumber_int(i));
            ASSERT_NE(item, nullptr);
            log().failAt = i % 3 == 0 ? log().allocations + 1 : 0;  // the index's growth refused
            ASSERT_EQ(ZV_addItem(array, item), 0);
            log().failAt = 0;
            if (i == 30 || i == 150) {  // the index made here, its k-th block refused
                log().failAt = log().allocations + k;
                EXPECT_EQ(number(ZV_getItem(array, "k29")), "29");
                log().failAt = 0;
            }
            ASSERT_TRUE(zv::indexAgreesWithList(array));
        }
        log().failAt = log().allocations + k;
        EXPECT_EQ(number(ZV_getItem(array, "k69")), "69");
        EXPECT_EQ(ZV_delItem(array, "k5"), 0);
        EXPECT_EQ(number(ZV_getItem(array, "k5")), "75");
        log().failAt = 0;
        ASSERT_TRUE(zv::indexAgreesWithList(array));
        ZVDestroy(array);
    }
}

// Removing an item from a wide array touches only the item, the one
// before it and the index: every other item is made unreadable.
TEST(DeleteCost, RemovalNeverWalksTheList) {
    EXPECT_EXIT(
        {
            initZV(zvtest::pagedMalloc, zvtest::pagedRealloc, zvtest::pagedFree, nullptr, nullptr);
            ZV_value *array = ZV_createArray();
            std::vector<ZV_item *> items;
            for (int i = 0; i < 100; ++i) {
                items.push_back(
                    ZV_arrayItem(("k" + std::to_string(i)).c_str(), 0, ZV_createNumber_int(i)));
                ZV_addItem(array, items.back());
            }
            if (ZV_getItem(array, "k99") == nullptr) {  // the index is made
                std::_Exit(2);
            }
            for (int i = 0; i < 100; ++i) {
                if (i != 70 && i != 71) {
                    zvtest::setReadable(items[static_cast<std::size_t>(i)], false);
                }
            }
            std::_Exit(ZV_delItem(array, "k71") == 0 && items[70]->next == items[72] ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// #N in an indexed array reads the N-th item and the one before it, no
// other: a loop by #i over an array is linear. After a removal (a gap in
// the index) #N walks until the next append closes the gaps.
TEST(PositionCost, PositionsNeverWalkTheList) {
    EXPECT_EXIT(
        {
            initZV(zvtest::pagedMalloc, zvtest::pagedRealloc, zvtest::pagedFree, nullptr, nullptr);
            ZV_value *array = ZV_createArray();
            std::vector<ZV_item *> items;
            for (int i = 0; i < 100; ++i) {
                items.push_back(
                    ZV_arrayItem(("k" + std::to_string(i)).c_str(), 0, ZV_createNumber_int(i)));
                ZV_addItem(array, items.back());
            }
            if (ZV_getPath(array, "#99") == nullptr) {  // the walk makes the index
                std::_Exit(2);
            }
            for (int i = 0; i < 100; ++i) {
                if (i != 69 && i != 70) {
                    zvtest::setReadable(items[static_cast<std::size_t>(i)], false);
                }
            }
            ZV_value *array70 = nullptr;
            const ZV_item *found = ZV_getPathItem(array, "#70", &array70);
            std::_Exit(found == items[70] && array70 == array ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// #N after removals and after the append that closes the index's gaps.
TEST_F(ArrayItems, PositionsAfterRemovalsAndAppends) {
    std::vector<std::string> names;
    names.reserve(200);
    for (int i = 0; i < 200; ++i) {
        names.push_back("k" + std::to_string(i));
    }
    fill(names);
    const auto positionsAgree = [this] {
        const std::vector<std::string> listed = keys(array_);
        for (std::size_t n = 0; n <= listed.size(); ++n) {
            ZV_item *previous = nullptr;
            const ZV_item *item = zv::itemAt(array_, n, &previous);
            if (n == listed.size()
                    ? item != nullptr
                    : item == nullptr || listed[n] != item->key ||
                          (n == 0 ? previous != nullptr
                                  : previous == nullptr || listed[n - 1] != previous->key)) {
                return false;
            }
        }
        return zv::indexAgreesWithList(array_);
    };
    ASSERT_NE(ZV_getPath(array_, "#150"), nullptr);
    ASSERT_TRUE(zv::hasIndex(array_));
    EXPECT_TRUE(positionsAgree());
    for (int i = 0; i < 200; i += 3) {  // a third gone: gaps
        ASSERT_EQ(ZV_delItem(array_, names[static_cast<std::size_t>(i)].c_str()), 0);
    }
    EXPECT_TRUE(positionsAgree());
    for (int i = 1; i < 200; i += 3) {  // more gaps than items: the next append closes them
        ASSERT_EQ(ZV_delItem(array_, names[static_cast<std::size_t>(i)].c_str()), 0);
    }
    EXPECT_TRUE(positionsAgree());
    append(array_, "new", ZV_createNumber_int(500));
    EXPECT_TRUE(positionsAgree());
    EXPECT_EQ(number(ZV_getPath(array_, "#66")), "500");
    EXPECT_EQ(number(ZV_getPath(array_, "k200")), "(null)");
    EXPECT_EQ(number(ZV_getPath(array_, "k2")), "2");
}

// Items linked or unlinked by hand behind an indexed array (what the header
// forbids) are noticed where the library can tell: the next append finds
// the last item no longer last, a removal finds the item before it not
// linked to it; the index goes and the list is scanned.
TEST_F(ArrayItems, IndexNoticesListsChangedBehindItsBack) {
    std::vector<std::string> names;
    names.reserve(40);
    for (int i = 0; i < 40; ++i) {
        names.push_back("k" + std::to_string(i));
    }
    fill(names);
    ASSERT_NE(ZV_getItem(array_, "k39"), nullptr);
    ASSERT_TRUE(zv::hasIndex(array_));
    auto *last = static_cast<ZV_item *>(array_->data);
    while (last->next != nullptr) {
        last = last->next;
    }
    last->next = ZV_arrayItem("by hand", 0, ZV_createNumber_int(100));
    append(array_, "after", ZV_createNumber_int(101));
    EXPECT_EQ(number(ZV_getItem(array_, "by hand")), "100");
    EXPECT_EQ(number(ZV_getItem(array_, "after")), "101");
    EXPECT_TRUE(zv::indexAgreesWithList(array_));
    // k10 unlinked by hand (the caller keeps it): removing k11 must not
    // write into it.
    auto *k9 = static_cast<ZV_item *>(array_->data);
    for (int i = 0; i < 9; ++i) {
        k9 = k9->next;
    }
    ZV_item *k10 = k9->next;
    k9->next = k10->next;
    k10->next = nullptr;
    EXPECT_EQ(ZV_delItem(array_, "k11"), 0);
    EXPECT_EQ(k10->next, nullptr);
    EXPECT_EQ(k9->next->key, std::string("k12"));
    EXPECT_TRUE(zv::indexAgreesWithList(array_));
    ZV_destroyItem(k10);
}
}  // namespace
