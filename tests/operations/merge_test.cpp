// Layering: an overlay merged into a base level by level, keys added in
// order, leaves replaced, keys deleted, repeated keys seen in turn, all or
// nothing under refused blocks, and depth without recursion.
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "counting_hooks_fixture.h"
#include "tree/array_index.h"
#include "tree_builders.h"
#include "zelqavalue.h"

namespace {

class Merge : public zvtest::QuietCountingHooks {
protected:
    static ZV_value *read(const std::string &text) {
        ZV_parseError error{};
        ZV_value *value = ZV_parseXmlStr(text.data(), text.size(), &error);
        EXPECT_NE(value, nullptr) << text << ": " << error.message;
        return value;
    }
    // base merged with overlay, written out (instances left out when 0).
    static std::string merged(const std::string &base, const std::string &overlay) {
        ZV_value *b = read(base);
        ZV_value *o = read(overlay);
        const int status = ZV_merge(b, o);
        std::string result = status == 0 ? xml(b) : "status " + std::to_string(status);
        ZVDestroy(b);
        ZVDestroy(o);
        return result;
    }
    // Merges overlay into the tree make() gives under every refused block
    // in turn. A refusal fails the merge with the base as it was, or (a
    // block the merge can do without, as a wide array's index) gives the
    // result `expected`; each attempt after a success starts from a new
    // base. `agrees` judges the base after each attempt.
    static void sweepMerge(const std::function<ZV_value *()> &make, const ZV_value *overlay,
                           const std::string &expected,
                           const std::function<bool(const ZV_value *)> &agrees) {
        ZV_value *b = make();
        const std::string before = xml(b);
        sweep(
            [&] {
                const int status = ZV_merge(b, overlay);
                if (status != 0) {
                    EXPECT_EQ(status, ENOMEM);
                    return false;
                }
                return true;
            },
            [&](bool merged) {
                EXPECT_TRUE(agrees(b));
                EXPECT_EQ(xml(b), merged ? expected : before)
                    << (merged ? "merged despite a refusal" : "the base changed on a refusal");
                if (merged) {
                    ZVDestroy(b);
                    b = make();
                }
            });
        ZVDestroy(b);
    }
};

using zvtest::text::array;
using zvtest::text::item;
using zvtest::text::num;
const std::string kDelete = "-2147483648";
// An overlay item removing key (its value is not looked at).
std::string del(const std::string &key) {
    return "<item key='" + key + "' instance='" + kDelete + "'><array/></item>";
}

TEST_F(Merge, LaysTheOverlayOverTheBaseLevelByLevel) {
    const std::string db = item("db", array(item("host", num(1)) + item("port", num(2))));
    const struct {
        const char *name;
        std::string base, overlay, expected;
    } cases[] = {
        {"leaf replaced, new key appended", array(item("a", num(1)) + item("b", num(2))),
         array(item("b", num(20)) + item("c", num(3))),
         array(item("a", num(1)) + item("b", num(20)) + item("c", num(3)))},
        {"arrays merge level by level", array(db), array(item("db", array(item("port", num(5))))),
         array(item("db", array(item("host", num(1)) + item("port", num(5)))))},
        {"an array replaces a leaf, a leaf an array", array(item("a", num(1)) + db),
         array(item("a", array("")) + item("db", num(0))),
         array(item("a", "<array/>") + item("db", num(0)))},
        {"first match of a repeated key", array(item("a", num(1)) + item("a", num(2))),
         array(item("a", num(9))), array(item("a", num(9)) + item("a", num(2)))},
        {"delete through the overlay", array(item("a", num(1)) + item("b", num(2))),
         "<array><item key='a' instance='" + kDelete + "'><array/></item></array>",
         array(item("b", num(2)))},
        {"delete a missing key: nothing", array(item("a", num(1))),
         "<array><item key='z' instance='" + kDelete + "'><array/></item></array>",
         array(item("a", num(1)))},
        {"delete the first of a repeated key, then match the next",
         array(item("a", num(1)) + item("a", num(2))),
         "<array><item key='a' instance='" + kDelete + "'><array/></item>" + item("a", num(7)) +
             "</array>",
         array(item("a", num(7)))},
        {"a key the overlay added, matched by its next item", array(""),
         array(item("n", array(item("x", num(1)))) + item("n", array(item("y", num(2))))),
         array(item("n", array(item("x", num(1)) + item("y", num(2)))))},
        {"added, then replaced, then deleted", array(item("k", num(0))),
         array(item("a", num(1)) + item("a", num(2))),
         array(item("k", num(0)) + item("a", num(2)))},
        {"instances kept", array(item("a", num(1), 3)), array(item("b", num(2), 4)),
         array(item("a", num(1), 3) + item("b", num(2), 4))},
        {"new keys appended in the overlay's order", array(item("a", num(1))),
         array(item("x", num(2)) + item("y", num(3)) + item("z", num(4))),
         array(item("a", num(1)) + item("x", num(2)) + item("y", num(3)) + item("z", num(4)))},
        {"one base array named twice, deleting in it twice",
         array(item("s", array(item("p", num(1))))),
         array(item("s", "<array>" + del("p") + "</array>") +
               item("s", "<array>" + del("p") + "</array>")),
         array(item("s", "<array/>"))},
        {"set, then deleted through a second naming", array(item("s", array(item("p", num(1))))),
         array(item("s", array(item("p", num(5)))) + item("s", "<array>" + del("p") + "</array>")),
         array(item("s", "<array/>"))},
        {"a repeated key's arrays applied in turn", array(item("s", array(item("p", num(1))))),
         array(item("s", array(item("p", num(10)))) + item("s", array(item("p", num(20))))),
         array(item("s", array(item("p", num(20)))))},
        {"added under what it deletes",
         array(item("s", array(item("p", num(1)))) + item("t", num(2))),
         "<array>" + del("s") + item("s", array(item("q", num(3)))) + "</array>",
         array(item("t", num(2)) + item("s", array(item("q", num(3)))))},
        {"planned into, then deleted",
         array(item("s", array(item("p", num(1)))) + item("t", num(2))),
         "<array>" + item("s", array(item("q", num(3)))) + del("s") + "</array>",
         array(item("t", num(2)))},
        {"deletes a key it added", array(item("k", num(0))),
         "<array>" + item("n", num(1)) + del("n") + "</array>", array(item("k", num(0)))},
        {"deletes inside an array it added", array(""),
         array(item("n", array(item("x", num(1)) + item("y", num(2)))) +
               item("n", "<array>" + del("x") + "</array>")),
         array(item("n", array(item("y", num(2)))))},
        {"deletes inside an array it put in place of a leaf", array(item("n", num(0))),
         array(item("n", array(item("x", num(1)) + item("y", num(2)))) +
               item("n", "<array>" + del("y") + item("x", num(3)) + "</array>")),
         array(item("n", array(item("x", num(3)))))},
        {"a planned array replaced, then planned again", array(item("a", num(1))),
         array(item("a", array(item("x", array(item("q", num(1)))))) +
               item("a", array(item("x", array(item("r", num(2)))))) + item("a", num(7)) +
               item("a", array(item("y", num(3))))),
         array(item("a", array(item("y", num(3)))))},
        {"markers in an added subtree are not copied", array(""),
         array(item("n", "<array>" + item("x", num(1)) + del("y") +
                             item("z", "<array>" + del("w") + "</array>") + "</array>")),
         array(item("n", array(item("x", num(1)) + item("z", "<array/>"))))},
        {"markers in a replacing subtree are not copied", array(item("a", num(1))),
         array(item("a", "<array>" + del("a") + item("b", num(2)) + "</array>")),
         array(item("a", array(item("b", num(2)))))},
        {"empty overlay", array(db), "<array/>", array(db)},
        {"the root must be arrays", num(1), array(""), "status 22"},
        {"the overlay must be an array", array(""), num(1), "status 22"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(merged(c.base, c.overlay), c.expected) << c.name;
    }
}

// JSON arrays (every item an element: the empty key, instance
// ZV_JSON_ELEMENT) are one value to a merge, as in JSON merge patches: the
// overlay's replaces the base's whole, on either side of an object, at any
// depth and at the root; objects still merge member by member.
// Narrow arrays get a plan of only the items the overlay names (past 16 of
// them, a key index): at base and overlay widths about those limits, with
// repeated keys, deletions, keys added then merged into or deleted, and an
// array named again and again, the merge gives what laying the overlay's
// items over the base one at a time gives, and stays all or nothing.
TEST_F(Merge, NarrowArraysAsOneItemAtATime) {
    unsigned seed = 12345;
    const auto next = [&seed](unsigned n) {
        seed = seed * 1103515245U + 12345U;
        return (seed >> 16U) % n;
    };
    const auto key = [&](const char *prefix, unsigned keys = 7) {
        return prefix + std::to_string(next(keys));
    };
    // An overlay item: a leaf, a deletion, an array merged in (into "s"
    // mostly, an array in every base) or replacing a leaf.
    const auto overlayItem = [&]() -> std::string {
        switch (next(6)) {
            case 0:
                return del(key("k"));
            case 1:
                return item(key("n", 12), num(static_cast<int>(next(100))));
            case 2:
                return item(key("k"), array(item(key("k"), num(7)) + del(key("k"))));
            case 3:
            case 4: {
                std::string inner;
                for (unsigned i = next(6); i > 0; --i) {
                    inner += next(3) == 0 ? del(key("i", 24))
                                          : item(key("i", 24), num(static_cast<int>(i)));
                }
                return item("s", array(inner));
            }
            default:
                return item(key("k"), num(-static_cast<int>(next(100))));
        }
    };
    for (const int width : {1, 2, 8, 15, 16, 17}) {
        std::string items = item("s", array(item("i0", num(0)) + item("i1", num(1))));
        for (int i = 1; i < width; ++i) {
            items += item("k" + std::to_string(i % 6), num(i));  // repeated past 6
        }
        const std::string base = array(items);
        for (const int named : {1, 3, 16, 17, 40}) {
            std::vector<std::string> overlayItems;
            std::string overlay;
            for (int i = 0; i < named; ++i) {
                overlayItems.push_back(overlayItem());
                overlay += overlayItems.back();
            }
            ZV_value *oneByOne = read(base);
            for (const std::string &one : overlayItems) {
                ZV_value *o = read(array(one));
                ASSERT_EQ(ZV_merge(oneByOne, o), 0);
                ZVDestroy(o);
            }
            const std::string expected = xml(oneByOne);
            ZVDestroy(oneByOne);
            const std::string name =
                "width " + std::to_string(width) + ", named " + std::to_string(named);
            EXPECT_EQ(merged(base, array(overlay)), expected) << name;
            if (width == 16 && (named == 17 || named == 40)) {
                ZV_value *o = read(array(overlay));
                sweepMerge([&] { return read(base); }, o, expected,
                           [](const ZV_value *) { return true; });
                ZVDestroy(o);
            }
        }
    }
    // Twenty namings of one narrow array, each adding a key: past sixteen
    // records its plan becomes a key index, which keeps what was planned.
    std::string overlay = item("s", array(item("i1", num(-1))));
    for (int i = 0; i < 20; ++i) {
        overlay += item("s", array(item("a" + std::to_string(i), num(i)) + del("i0")));
    }
    overlay += item("s", array(del("a3") + item("a5", num(-5))));
    EXPECT_EQ(
        merged(array(item("s", array(item("i0", num(0)) + item("i1", num(1))))), array(overlay)),
        array(item("s", array(item("i1", num(-1)) + [&] {
                       std::string all;
                       for (int i = 0; i < 20; ++i) {
                           if (i != 3) {
                               all += item("a" + std::to_string(i), num(i == 5 ? -5 : i));
                           }
                       }
                       return all;
                   }()))));
}

TEST_F(Merge, JsonArraysAreReplacedWhole) {
    const struct {
        const char *name, *base, *overlay, *expected;
    } cases[] = {
        {"a shorter array", R"({"list":[1,2,3]})", R"({"list":[7,8]})", R"({"list":[7,8]})"},
        {"a longer array", R"({"list":[1]})", R"({"list":[1,2,3]})", R"({"list":[1,2,3]})"},
        {"objects in an array are not merged", R"({"l":[{"a":1,"b":2}]})", R"({"l":[{"a":5}]})",
         R"({"l":[{"a":5}]})"},
        {"an object over an array", R"({"l":[1,2]})", R"({"l":{"a":1}})", R"({"l":{"a":1}})"},
        {"an array over an object", R"({"l":{"a":1}})", R"({"l":[1]})", R"({"l":[1]})"},
        {"the empty array over an array", R"({"l":[1]})", R"({"l":[]})", R"({"l":[]})"},
        {"arrays in arrays", R"({"l":[[1,2],[3]]})", R"({"l":[[4]]})", R"({"l":[[4]]})"},
        {"an array added", R"({"a":1})", R"({"l":[1,2]})", R"({"a":1,"l":[1,2]})"},
        {"objects still merge", R"({"o":{"a":1,"b":[1,2]},"c":3})", R"({"o":{"b":[5]}})",
         R"({"o":{"a":1,"b":[5]},"c":3})"},
        {"root arrays", "[1,2,3]", "[7,8]", "[7,8]"},
        {"an object over a root array", "[1,2]", R"({"a":1})", R"({"a":1})"},
        {"an array over a root object", R"({"a":1})", "[1]", "[1]"},
    };
    for (const auto &c : cases) {
        ZV_value *b = ZV_parseJsonStr(c.base, std::strlen(c.base), ZV_JSON_PLAIN, nullptr, nullptr);
        ZV_value *o =
            ZV_parseJsonStr(c.overlay, std::strlen(c.overlay), ZV_JSON_PLAIN, nullptr, nullptr);
        ASSERT_NE(b, nullptr) << c.name;
        ASSERT_NE(o, nullptr) << c.name;
        EXPECT_EQ(ZV_merge(b, o), 0) << c.name;
        char *text = ZV_toJsonStr(b, ZV_JSON_PLAIN, nullptr, nullptr);
        EXPECT_STREQ(text, c.expected) << c.name;
        ZV_releaseText(text);
        EXPECT_TRUE(zv::indexAgreesWithList(b)) << c.name;
        ZVDestroy(b);
        ZVDestroy(o);
    }
}

// The root's items replaced by a JSON array's, from a wide indexed base:
// all or nothing under every refused block, the result looked up afresh.
TEST_F(Merge, JsonArrayAtTheRootAllOrNothing) {
    std::string elements;
    for (int i = 0; i < 40; ++i) {
        elements += "<item key='' instance='-1'>" + num(i) + "</item>";
    }
    std::string keyed;
    for (int i = 0; i < 60; ++i) {
        keyed += item("k" + std::to_string(i), num(i));
    }
    ZV_value *o = read("<array>" + elements + "</array>");
    sweepMerge(
        [&] {
            ZV_value *b = read(array(keyed));
            (void)ZV_getItem(b, "k59");  // indexed
            return b;
        },
        o, "<array>" + elements + "</array>",
        [](const ZV_value *b) { return zv::indexAgreesWithList(b); });
    ZVDestroy(o);
}

// Enough new keys to grow the key index several times, then every base key
// replaced: a key lost from the index when it grows would be appended again.
TEST_F(Merge, KeysFoundAfterTheIndexGrows) {
    for (const int baseKeys : {3, 50, 300}) {
        std::string base;
        std::string added;
        std::string replaced;
        std::string expected;
        for (int i = 0; i < baseKeys; ++i) {
            base += item("b" + std::to_string(i), num(i));
            replaced += item("b" + std::to_string(i), num(-i));
            expected += item("b" + std::to_string(i), num(-i));
        }
        for (int i = 0; i < 4 * baseKeys; ++i) {
            added += item("n" + std::to_string(i), num(i));
        }
        EXPECT_EQ(merged(array(base), array(added + replaced)), array(expected + added))
            << baseKeys << " base keys";
    }
}

TEST_F(Merge, AllOrNothingUnderEveryRefusedBlock) {
    const std::string base =
        array(item("a", num(1)) + item("db", array(item("host", num(1)) + item("x", num(0)))) +
              item("z", num(26)));
    const std::string overlay =
        "<array>" + item("db", array(item("host", num(2)) + item("port", num(3)))) +
        "<item key='z' instance='" + kDelete + "'><array/></item>" + item("n", num(4)) +
        item("n", array(item("deep", num(5)))) + "</array>";
    ZV_value *b = read(base);
    ZV_value *o = read(overlay);
    const ZV_value *untouched = ZV_getPath(b, "a");
    const std::string before = xml(b);
    long points = sweep(
        [&] {
            const int status = ZV_merge(b, o);
            if (status != 0) {
                EXPECT_EQ(status, ENOMEM);
                EXPECT_EQ(xml(b), before) << "the base changed on a refusal";
                return false;
            }
            return true;
        },
        [](bool) {});
    EXPECT_GE(points, 5);  // the plans' blocks and the chunk the copies are carved from
    EXPECT_EQ(
        xml(b),
        array(item("a", num(1)) +
              item("db", array(item("host", num(2)) + item("x", num(0)) + item("port", num(3)))) +
              item("n", array(item("deep", num(5))))));
    EXPECT_EQ(ZV_getPath(b, "a"), untouched) << "values the overlay does not touch stay put";
    ZVDestroy(b);
    ZVDestroy(o);
}

// A base array wider than the index's first block of entries: a refusal
// while indexing it leaves every base item where it was. So does one while
// planning into more arrays, or copying in more arrays, than the merge's
// first blocks hold.
TEST_F(Merge, AllOrNothingWhileIndexingAWideBase) {
    std::string items;
    std::string arrays;
    std::string into;
    for (int i = 0; i < 20; ++i) {
        items += item("k" + std::to_string(i), num(i));
        arrays += item("a" + std::to_string(i), array(item("x", num(i))));
        into += item("a" + std::to_string(i), array(item("y", num(i))));
        into += item("k" + std::to_string(i), num(1)) + item("k" + std::to_string(i), num(2));
    }
    for (int i = 0; i < 60; ++i) {
        into += item("n" + std::to_string(i), num(i));  // the index grows
    }
    const std::string base = array(item("wide", array(items)) + items + arrays);
    ZV_value *o = read(array(item("wide", array(item("k3", num(-3)))) + item("k4", num(-4)) + into +
                             item("new", array(arrays))));
    ZV_value *b = read(base);
    ASSERT_EQ(ZV_merge(b, o), 0);
    sweepMerge([&] { return read(base); }, o, xml(b), zv::indexAgreesWithList);
    EXPECT_EQ(xml(ZV_getPath(b, "wide/k3")), num(-3));
    EXPECT_EQ(xml(ZV_getPath(b, "k4")), num(2));
    EXPECT_EQ(xml(ZV_getPath(b, "n59")), num(59));
    ZVDestroy(b);
    ZVDestroy(o);
}

// A base whose arrays keep an index (made by a keyed lookup before the
// merge): the merge plans only the keys the overlay names and goes through
// the index for them. Its result is the one an unindexed copy of the base
// gets; the index agrees with the list afterwards, appending still goes
// last, and every refused block leaves the base (and its index) as it was.
TEST_F(Merge, IntoIndexedArraysAsIntoUnindexedOnes) {
    std::string items;
    std::string inner;
    std::string added;  // more than the base's index has room for: it grows before applying
    for (int i = 0; i < 60; ++i) {
        items += item("k" + std::to_string(i % 40), num(i));  // k0..k19 twice
        inner += item("i" + std::to_string(i), num(i));
        added += item("n" + std::to_string(i), num(i)) + item("m" + std::to_string(i), num(i)) +
                 del("gone" + std::to_string(i)) +  // keys the base lacks
                 item("n" + std::to_string(i), num(-i));
    }
    const std::string base = array(items + item("wide", array(inner)) + item("k7", num(-7)));
    const std::string overlay =
        "<array>" + item("k3", num(300)) + del("k5") + item("k5", num(500)) + del("k6") +
        del("k6") + del("k6") + item("new", num(1)) + del("new") + item("new", num(2)) +
        item("wide", array(item("i2", num(-2)) + del("i30") + item("i99", array(del("x"))))) +
        item("wide", array(item("i2", num(-22)) + item("i99", num(99)))) + del("absent") +
        item("k7", array(item("z", num(1)))) + item("k7", array(item("z", num(2)))) + added +
        "</array>";
    ZV_value *plain = read(base);
    ZV_value *o = read(overlay);
    ASSERT_EQ(ZV_merge(plain, o), 0);
    ZV_value *b = read(base);
    const auto indexAll = [](ZV_value *root) {
        (void)ZV_getItem(root, "absent");
        (void)ZV_getItem(ZV_getItem(root, "wide"), "absent");
        return zv::hasIndex(root) && zv::hasIndex(ZV_getItem(root, "wide"));
    };
    ASSERT_TRUE(indexAll(b));
    const std::string before = xml(b);
    sweep(
        [&] {
            const int status = ZV_merge(b, o);
            if (status != 0) {
                EXPECT_EQ(status, ENOMEM);
                return false;
            }
            return true;
        },
        [&](bool merged) {
            EXPECT_TRUE(zv::indexAgreesWithList(b) &&
                        zv::indexAgreesWithList(ZV_getItem(b, "wide")));
            EXPECT_TRUE(zv::hasIndex(b)) << "the base's index kept (applying takes no block)";
            if (!merged) {
                EXPECT_EQ(xml(b), before) << "the base changed on a refusal";
            }
        });
    EXPECT_EQ(xml(b), xml(plain));
    EXPECT_EQ(xml(ZV_getPath(b, "k5")), num(500)) << "the first k5 deleted, the second replaced";
    EXPECT_EQ(ZV_getPath(b, "k5#1"), nullptr);
    EXPECT_EQ(ZV_getPath(b, "k6"), nullptr);
    EXPECT_EQ(xml(ZV_getPath(b, "wide/i2")), num(-22));
    EXPECT_EQ(xml(ZV_getPath(b, "wide/i99")), num(99));
    EXPECT_EQ(xml(ZV_getPath(b, "k7/z")), num(2)) << "the second k7 merges into the first";
    EXPECT_EQ(xml(ZV_getPath(b, "n59")), num(-59));
    ZV_value *wide = ZV_getItem(b, "wide");
    EXPECT_TRUE(zv::hasIndex(b) && zv::hasIndex(wide));
    EXPECT_TRUE(zv::indexAgreesWithList(b) && zv::indexAgreesWithList(wide));
    zvtest::append(b, "last", ZV_createNumber_int(1));
    zvtest::append(wide, "last", ZV_createNumber_int(2));
    EXPECT_TRUE(zv::indexAgreesWithList(b) && zv::indexAgreesWithList(wide));
    ZV_item *tail = static_cast<ZV_item *>(wide->data);
    while (tail->next != nullptr) {
        tail = tail->next;
    }
    EXPECT_STREQ(tail->key, "last");
    EXPECT_EQ(xml(ZV_getPath(b, "last")), num(1));
    ZVDestroy(plain);
    ZVDestroy(b);
    ZVDestroy(o);
}

// A wide unindexed array the overlay names little of is scanned once for
// the keys named, and no index is made: runs of removed items (the first,
// the last, consecutive ones), repeated keys deleted in turn and keys
// added give what the indexed base gets, under every refused block too.
TEST_F(Merge, SparseOverlaysIntoWideUnindexedArraysAsIntoIndexedOnes) {
    std::string items;
    for (int i = 0; i < 100; ++i) {
        items += item(i % 10 == 5 ? "r" : "k" + std::to_string(i), num(i));  // r ten times
    }
    const std::string base = array(items);
    const std::string overlay = "<array>" + del("k0") + del("k10") + del("k11") + del("k12") +
                                item("k13", num(-13)) + del("r") + del("r") + item("r", num(-5)) +
                                del("k99") + item("n", num(1)) + item("n", array("")) +
                                del("absent") + "</array>";
    ZV_value *o = read(overlay);
    ZV_value *indexed = read(base);
    (void)ZV_getItem(indexed, "absent");
    ASSERT_TRUE(zv::hasIndex(indexed));
    ASSERT_EQ(ZV_merge(indexed, o), 0);
    ZV_value *b = read(base);
    ASSERT_EQ(ZV_merge(b, o), 0);
    EXPECT_EQ(xml(b), xml(indexed));
    EXPECT_FALSE(zv::hasIndex(b)) << "no index made for what the overlay names";
    EXPECT_EQ(xml(ZV_getPath(b, "r")), num(-5)) << "the third r replaced";
    EXPECT_EQ(xml(ZV_getPath(b, "k13")), num(-13));
    EXPECT_EQ(ZV_getPath(b, "k11"), nullptr);
    zvtest::append(b, "last", ZV_createNumber_int(7));
    EXPECT_TRUE(zv::indexAgreesWithList(b)) << "appending goes last after removing the last";
    EXPECT_EQ(xml(ZV_getPath(b, "#94")), num(7));
    sweepMerge([&] { return read(base); }, o, xml(indexed), zv::indexAgreesWithList);
    ZVDestroy(b);
    ZVDestroy(indexed);
    ZVDestroy(o);
    // The same array named again by later overlay arrays, with keys the
    // first did not name: found by a walk, each once.
    const std::string nested = array(item("w", base));
    ZV_value *again =
        read("<array>" + item("w", array(item("k3", num(-3)) + del("k20"))) +
             item("w", array(item("k7", num(-7)) + del("k8") + del("r"))) +
             item("w", array(del("k9") + item("k3", num(-33)) + del("k21"))) + "</array>");
    ZV_value *plain = read(nested);
    ASSERT_EQ(ZV_merge(plain, again), 0);
    ZV_value *indexedAgain = read(nested);
    (void)ZV_getItem(ZV_getItem(indexedAgain, "w"), "absent");
    ASSERT_EQ(ZV_merge(indexedAgain, again), 0);
    EXPECT_EQ(xml(plain), xml(indexedAgain));
    EXPECT_EQ(xml(ZV_getPath(plain, "w/k7")), num(-7));
    EXPECT_EQ(xml(ZV_getPath(plain, "w/k3")), num(-33));
    EXPECT_EQ(ZV_getPath(plain, "w/k3#1"), nullptr);
    EXPECT_EQ(ZV_getPath(plain, "w/k9"), nullptr);
    sweepMerge([&] { return read(nested); }, again, xml(indexedAgain), zv::indexAgreesWithList);
    ZVDestroy(plain);
    ZVDestroy(indexedAgain);
    ZVDestroy(again);
}

// An overlay naming a quarter or more of an indexed array's items is
// planned by the index's entries: each key's repeats seen in turn as
// earlier overlay items delete them, an item the overlay added found by
// later ones once the base has none of its key left. The result is the one
// an unindexed copy gets (which the merge indexes, as it is wide), the
// index agrees with the list after every merge, and every refused block
// leaves the base as it was.
TEST_F(Merge, DenseOverlaysIntoIndexedArraysAsIntoUnindexedOnes) {
    std::string items;
    std::string many;  // names most of the base
    for (int i = 0; i < 40; ++i) {
        items += item(i % 3 == 0 ? "r" : "k" + std::to_string(i), num(i));  // r 14 times
        many += item("k" + std::to_string(i), num(-i));
    }
    const std::string base = array(items + item("sub", array(item("x", num(1)))));
    const struct {
        const char *name;
        std::string overlay;
    } cases[] = {
        {"repeats deleted in turn, the next replaced", many + del("r") + del("r") + del("r") +
                                                           item("r", num(100)) + del("k1") +
                                                           item("k1", num(1))},
        {"every repeat deleted, then the key added and found again",
         [] {
             std::string all;
             for (int i = 0; i < 16; ++i) {
                 all += del("r");
             }
             return all;
         }() +
             many + item("r", array(item("a", num(1)))) + item("r", array(item("b", num(2)))) +
             del("r") + item("r", num(3))},
        {"arrays merged into, new keys twice",
         many + item("sub", array(item("x", num(2)) + item("y", num(3)))) +
             item("n", array(item("a", num(1)))) + item("n", array(item("a", num(2)))) +
             item("sub", array(del("x")))},
    };
    for (const auto &c : cases) {
        const std::string overlay = "<array>" + c.overlay + "</array>";
        ZV_value *plain = read(base);
        ZV_value *o = read(overlay);
        ASSERT_EQ(ZV_merge(plain, o), 0) << c.name;
        ZV_value *b = read(base);
        (void)ZV_getItem(b, "absent");
        ASSERT_TRUE(zv::hasIndex(b)) << c.name;
        const std::string before = xml(b);
        sweep(
            [&] {
                const int status = ZV_merge(b, o);
                if (status != 0) {
                    EXPECT_EQ(status, ENOMEM) << c.name;
                    return false;
                }
                return true;
            },
            [&](bool merged) {
                EXPECT_TRUE(zv::hasIndex(b) && zv::indexAgreesWithList(b)) << c.name;
                if (!merged) {
                    EXPECT_EQ(xml(b), before) << c.name << ": the base changed on a refusal";
                }
            });
        EXPECT_EQ(xml(b), xml(plain)) << c.name;
        EXPECT_TRUE(zv::hasIndex(plain) && zv::indexAgreesWithList(plain))
            << c.name << ": a wide base is indexed by the merge, as by a lookup";
        // Into an unindexed base under every refused block: the index made
        // or not, the base as it was or merged.
        sweepMerge([&] { return read(base); }, o, xml(plain), zv::indexAgreesWithList);
        ZVDestroy(plain);
        ZVDestroy(o);
        ZVDestroy(b);
    }
}

// The copies a merge makes share its chunks, from small ones: merging one
// number in keeps a small chunk and the new item, not a 512-byte chunk.
TEST_F(Merge, AMergeOfOneValueKeepsLittleMoreThanItsRecords) {
    ZV_value *b = read(array(item("a", num(1))));
    ZV_value *o = read(array(item("n", num(4))));
    const std::size_t bytes = log().liveBytes;
    ASSERT_EQ(ZV_merge(b, o), 0);
    EXPECT_LE(log().liveBytes - bytes, 128 + sizeof(ZV_item) + 8);
    EXPECT_EQ(xml(b), array(item("a", num(1)) + item("n", num(4))));
    ZVDestroy(b);
    ZVDestroy(o);
}

TEST_F(Merge, AMillionLevelsAndAWideArray) {
    ZV_value *base = zvtest::makeChain(1000000);
    ZV_value *overlay = zvtest::makeChain(1000000);
    ASSERT_NE(base, nullptr);
    ASSERT_NE(overlay, nullptr);
    // The overlay's bottom number differs: replaced a million levels down.
    auto *last = static_cast<ZV_item *>(overlay->data);
    while (last->value->type == ZV_ARRAY) {
        last = static_cast<ZV_item *>(last->value->data);
    }
    ZVDestroy(last->value);
    last->value = ZV_createNumber_int(8);
    EXPECT_EQ(ZV_merge(base, overlay), 0);
    EXPECT_EQ(ZV_equals(base, overlay), 1);
    ZVDestroy(base);
    ZVDestroy(overlay);
    // 10^5 keys each way: linear (a quadratic match would take minutes).
    ZV_value *wide = ZV_createArray();
    ZV_value *over = ZV_createArray();
    for (int i = 0; i < 100000; ++i) {
        zvtest::append(wide, ("k" + std::to_string(i)).c_str(), ZV_createNumber_int(i));
        zvtest::append(over, ("k" + std::to_string(i * 2)).c_str(), ZV_createNumber_int(-i));
    }
    EXPECT_EQ(ZV_merge(wide, over), 0);
    EXPECT_EQ(xml(ZV_getPath(wide, "k99998")), num(-49999));
    EXPECT_EQ(xml(ZV_getPath(wide, "k199998")), num(-99999));
    ZVDestroy(wide);
    ZVDestroy(over);
}

}  // namespace
