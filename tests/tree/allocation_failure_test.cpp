// Every allocation of every operation is refused in turn: the operation must
// report failure, release what it took, and leave its inputs usable.
#include <functional>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "counting_hooks_fixture.h"
#include "tree/array_index.h"
#include "tree_builders.h"
#include "zelqavalue.h"

namespace {

using zvtest::CountingHooks;

// Adds nothing to CountingHooks; it gives these tests a suite name of their own. The sweep, log,
// xml and releaseText helpers used below without qualification come through it.
class AllocationFailure : public CountingHooks {
protected:
};

TEST_F(AllocationFailure, ConstructorsReturnNullAndLeakNothing) {
    // Declared outside the lambdas because the string constructor captures it by reference and is
    // called many times while the array is swept.
    const std::string text(300, 'x');
    const std::function<ZV_value *()> constructors[] = {
        [] { return ZV_createNumber_int(-5); },
        [] { return ZV_createNumber_fp(2.5F); },
        [] { return ZV_createNumber_dbl(1e300); },
        [] { return ZV_createNumber_int64(INT64_MIN); },
        [] { return ZV_createNumber_dblExact(0.1); },
        [] { return ZV_createNumber_text("1e5", 0); },
        [&text] { return ZV_createString("en", "ascii", text.c_str(), 0); },
        [] { return ZV_createArray(); },
        [] {
            // The payload handed over is the pointer itself, not the 16 bytes it points at. This
            // block goes through the counting allocator too, so it is one of the three refusal
            // points expected for this entry.
            void *owned = zvtest::countingMalloc(16);
            if (owned == nullptr) {
                // The cast gives every return in the lambda the same type; a bare nullptr would
                // make the deduced return types conflict.
                return static_cast<ZV_value *>(nullptr);
            }
            ZV_value *object = ZV_createObject(&owned, sizeof owned);
            if (object == nullptr) {
                // When the object is refused, the payload still belongs to this lambda and has to
                // be released here, or the failed attempt would leave a live block behind.
                zvtest::countingFree(owned);
            }
            return object;
        },
    };
    long points = 0;
    for (const auto &construct : constructors) {
        ZV_value *made = nullptr;
        points += sweep(
            [&] {
                testing::internal::CaptureStdout();  // creation notices
                made = construct();
                // Ends the capture before returning on either outcome, since GoogleTest allows
                // only one stdout capture at a time and the next attempt starts another.
                testing::internal::GetCapturedStdout();
                return made != nullptr;
            },
            [&](bool succeeded) {
                // Reads as an implication: a constructor that succeeded must not have met a
                // refusal, so it may not swallow one and hand back a partly built value.
                EXPECT_TRUE(!succeeded || log().failed == 0)
                    << "a refusal must fail the constructor";
                if (succeeded) {
                    ZVDestroy(made);
                }
            });
    }
    // The terms follow the order of the table: six numbers at 2 blocks each, the string 4, the
    // array 1 and the object 3 (its payload plus two more), 20 in all.
    EXPECT_EQ(points, 2 + 2 + 2 + 2 + 2 + 2 + 4 + 1 + 3);
}

TEST_F(AllocationFailure, RefusedItemLeavesTheValueToTheCaller) {
    ZV_value *value = ZV_createNumber_int(1);
    ZV_item *item = nullptr;
    // The same value is offered on every attempt, so a refused call that released it would leave
    // the next attempt with freed memory. Reading its text after each refusal checks that it is
    // still intact.
    const long points = sweep([&] { return (item = ZV_arrayItem("key", 0, value)) != nullptr; },
                              [&](bool succeeded) {
                                  if (!succeeded) {
                                      EXPECT_STREQ(static_cast<char *>(value->data), "1");
                                  }
                              });
    EXPECT_EQ(points, 2);
    // Releases the value as well, because the item made by the final attempt took it over; that is
    // why there is no separate ZVDestroy.
    ZV_destroyItem(item);
}

TEST_F(AllocationFailure, SerialisationReturnsNullAndKeepsTheTree) {
    struct Scenario {
        const char *name;
        std::function<ZV_value *()> build;
    };
    // The shapes range from a single value through escaping and width to a chain 100000 deep. Each
    // tree is built before its sweep, so refusals hit only the writing.
    const Scenario scenarios[] = {
        {"number", [] { return ZV_createNumber_dbl(-1e100); }},
        {"escaped string", [] { return ZV_createString("a&b", "c", "<x>", 0); }},
        {"empty array", [] { return ZV_createArray(); }},
        {"nested arrays",
         [] {
             ZV_value *root = ZV_createArray();
             for (int i = 0; i < 40; ++i) {
                 ZV_value *inner = ZV_createArray();
                 zvtest::append(inner, "s", ZV_createString(nullptr, nullptr, "text & more", 0));
                 zvtest::append(inner, "n", ZV_createNumber_int(i));
                 zvtest::append(root, std::to_string(i).c_str(), inner);
             }
             return root;
         }},
        {"deep chain", [] { return zvtest::makeChain(100000); }},
    };
    for (const Scenario &scenario : scenarios) {
        testing::internal::CaptureStdout();  // creation notices
        ZV_value *tree = scenario.build();
        testing::internal::GetCapturedStdout();
        ASSERT_NE(tree, nullptr);
        // Written with nothing refused, as the reference. The text that finally succeeds comes
        // after all the refused attempts on the same tree, so a difference would show that one of
        // them had altered it.
        char *expected = ZV_toXmlStr(tree);
        char *text = nullptr;
        const long points = sweep([&] { return (text = ZV_toXmlStr(tree)) != nullptr; },
                                  [&](bool succeeded) {
                                      if (succeeded) {
                                          EXPECT_STREQ(text, expected) << scenario.name;
                                          releaseText(text);
                                      }
                                  });
        // Only a lower bound, unlike the exact counts in the other tests: the number of blocks a
        // text takes is left open.
        EXPECT_GE(points, 1) << scenario.name;
        releaseText(expected);
        ZVDestroy(tree);
    }
}

TEST_F(AllocationFailure, AppendIntoNestedArraysLeavesTheTreeAsItWas) {
    testing::internal::CaptureStdout();  // creation notices
    ZV_value *root = ZV_createArray();
    for (const char *key : {"a", "b"}) {
        ZV_value *inner = ZV_createArray();
        zvtest::append(inner, "deep", zvtest::makeChain(3));
        zvtest::append(root, key, inner);
    }
    testing::internal::GetCapturedStdout();
    char *before = ZV_toXmlStr(root);
    // The target sits two levels below the root, so comparing the text of the whole root also
    // covers the arrays around it.
    ZV_value *target = ZV_getItem(ZV_getItem(root, "b"), "deep");
    ASSERT_NE(target, nullptr);
    const long points = sweep(
        [&] {
            testing::internal::CaptureStdout();  // creation notice
            ZV_item *item = zvtest::stringItem("new", "new <leaf>");
            testing::internal::GetCapturedStdout();
            if (item == nullptr) {
                return false;
            }
            return ZV_addItem(target, item) == 0;
        },
        [&](bool succeeded) {
            if (succeeded) {
                EXPECT_NE(ZV_getItem(target, "new"), nullptr);
                // Takes the new item out again, so that the comparison with the text from before
                // holds after the successful attempt as well as after the refused ones.
                EXPECT_EQ(ZV_delItem(target, "new"), 0);
            }
            char *after = ZV_toXmlStr(root);
            EXPECT_STREQ(after, before) << "the tree changed";
            releaseText(after);
        });
    // Four blocks for the string and two for its item, which leaves none for ZV_addItem: linking
    // the item in allocates nothing.
    EXPECT_EQ(points, 4 + 2);
    releaseText(before);
    ZVDestroy(root);
}

TEST_F(AllocationFailure, BuildingATreeFailsCleanlyAtEveryStep) {
    ZV_value *tree = nullptr;
    const long points = sweep(
        [&] {
            tree = zvtest::makeChain(3);
            if (tree == nullptr) {
                return false;
            }
            testing::internal::CaptureStdout();  // creation notice
            ZV_item *item = zvtest::stringItem("s", "leaf");
            testing::internal::GetCapturedStdout();
            if (item == nullptr) {
                // The chain was already complete when the item was refused, so this attempt must
                // release it; the check below destroys the tree only after success.
                ZVDestroy(tree);
                return false;
            }
            // Appends to the array held by the root's first item, one level down, rather than to
            // the root itself.
            return ZV_addItem(static_cast<ZV_item *>(tree->data)->value, item) == 0;
        },
        [&](bool succeeded) {
            if (succeeded) {
                ZVDestroy(tree);
            }
        });
    // The last 4 + 2 are the string and its item, as in the append test; the 11 before them belong
    // to makeChain(3).
    EXPECT_EQ(points, 1 + 3 * 3 + 1 + 4 + 2);
}

// A copy refused at any block is released whole; the original, compared
// with every partial attempt's final copy, stays as it was.
TEST_F(AllocationFailure, CopyOfATreeFailsCleanlyAtEveryBlock) {
    ZV_value *tree = zvtest::makeChain(200);  // deeper than the walk's local stack
    ZV_value *top = ZV_createArray();
    testing::internal::CaptureStdout();
    zvtest::append(top, "s", ZV_createString("l", "e", "text", 0));
    testing::internal::GetCapturedStdout();
    zvtest::append(top, "n", ZV_createNumber_int(1));
    zvtest::append(top, "chain", tree);
    ZV_value *copy = nullptr;
    const long points = sweep(
        [&] {
            // Cleared on each attempt so that an ENOMEM left by an earlier refusal cannot pass for
            // one set by this call.
            errno = 0;
            copy = ZV_copy(top);
            EXPECT_TRUE(copy != nullptr || errno == ENOMEM);
            return copy != nullptr;
        },
        [&](bool succeeded) {
            if (succeeded) {
                EXPECT_EQ(ZV_equals(copy, top), 1);
                ZVDestroy(copy);
            }
        });
    // The copy's records (about 13 KB) carved from five chunks of 512 to
    // 8192 bytes, and the walk's stack from the heap past 32 levels, grown
    // once.
    EXPECT_EQ(points, 5 + 2);
    // The chain was appended to top and goes with it, so tree needs no release of its own.
    ZVDestroy(top);
}

// The keyed operations on a wide array, every block refused in turn: the
// index's making and growth (the lookup still finds, by a scan; the set
// still succeeds) and the new item's block (ENOMEM, nothing changed, the
// value still the caller's).
TEST_F(AllocationFailure, KeyedOperationsOnAWideArrayFailCleanlyAtEveryBlock) {
    ZV_value *array = ZV_createArray();
    for (int i = 0; i < 40; ++i) {
        zvtest::append(array, ("k" + std::to_string(i)).c_str(), ZV_createNumber_int(i));
    }
    const long lookups = sweep(
        [&] {
            // Drops the index so that each lookup has to make it afresh; one kept from an earlier
            // attempt would leave no allocation to refuse.
            zv::releaseIndex(array);
            const ZV_value *found = ZV_getItem(array, "k39");
            EXPECT_TRUE(found != nullptr &&
                        std::string(static_cast<const char *>(found->data)) == "39");
            // True even after a refusal, because a lookup without an index still has to find its
            // key. The check therefore ignores the flag and only compares index and list.
            return true;
        },
        [&](bool) { EXPECT_TRUE(zv::indexAgreesWithList(array)); });
    EXPECT_EQ(lookups, 4) << "the index, its entries' items and links, and its key slots";
    long refusedGrowth = 0;
    for (int i = 0; i < 300; ++i) {  // past the index's first growth of both blocks
        const std::string key = "new" + std::to_string(i);
        // Refuses the k-th allocation of the set, moving k on after each ENOMEM. Once k passes the
        // last allocation nothing is refused and the set succeeds; a refused index growth also
        // ends the loop, as the set succeeds despite it.
        for (long k = 1;; ++k) {
            const std::string before = xml(array);
            ZV_value *value = ZV_createNumber_int(i);
            // Counted after the value is made, so its own blocks are included: a failed set must
            // neither release them nor leave others behind.
            const std::size_t live = log().live.size();
            // Restarted here so that k counts from the set's first allocation, not from those made
            // for the value or the text above.
            log().allocations = 0;
            log().failed = 0;
            log().failAt = k;
            const int status = ZV_setItem(array, key.c_str(), value);
            // Refusals stop before the checks, since the lookup and the text below may allocate
            // too.
            log().failAt = 0;
            ASSERT_TRUE(zv::indexAgreesWithList(array));
            if (status == 0) {
                EXPECT_EQ(ZV_getItem(array, key.c_str()), value);
                refusedGrowth += log().failed;  // refused, yet set: the index was let go
                break;
            }
            ASSERT_EQ(status, ENOMEM);
            EXPECT_EQ(log().live.size(), live);
            EXPECT_EQ(xml(array), before);
            // A failed set leaves the value with the caller, and the next attempt makes a new one.
            ZVDestroy(value);
        }
    }
    // Guards the test itself: without this floor it could pass having met only refusals of the new
    // item's block.
    EXPECT_GE(refusedGrowth, 3) << "the entries' (items, links) and the slots' growth refused";
    ZVDestroy(array);
}

}  // namespace
