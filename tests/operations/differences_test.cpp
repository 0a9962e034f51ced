// Differences: what ZV_diff reports for two trees (added, removed, changed,
// with paths that name them), repeated and escaped keys, depth without
// recursion, refused blocks and a hook that stops.
#include <cerrno>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "counting_hooks_fixture.h"
#include "tree_builders.h"
#include "zelqavalue.h"

namespace {

// Runs ZV_diff on pairs of trees and compares what its hook is told with what is expected. The
// class supplies a hook that turns each report into one line, and a helper that parses two XML
// texts, diffs them and frees both trees. The table test pins exact lines, paths and their order;
// the random test checks that narrow and wide arrays report alike; the last test covers depth,
// size, a hook that stops and refused memory. Hooks get their state through the context pointer,
// and a nonzero return from one ends the diff with that value.
class Differences : public zvtest::QuietCountingHooks {
protected:
    // Appends one line: kind, path, the value before, the value after. A missing side is null and
    // shown as -, before for an added item and after for a removed one. At the root the path is
    // empty, which leaves two spaces after the kind in the expected lines.
    static int record(void *context, std::uint32_t kind, const char *path, const ZV_value *before,
                      const ZV_value *after) {
        auto *lines = static_cast<std::string *>(context);
        // Indexed by the kind, so the order here must follow the kinds' numbers.
        const char *names[] = {"?", "added", "removed", "changed", "reordered"};
        *lines += std::string(names[kind]) + " " + path + " " +
                  (before != nullptr ? xml(before) : "-") + " " +
                  (after != nullptr ? xml(after) : "-") + "\n";
        return 0;
    }
    // Returns the reported lines, or "status N" when ZV_diff fails, so that a failure shows up as
    // a mismatch in the caller's comparison. The lines are copies and outlive the two trees
    // destroyed here.
    static std::string diff(const std::string &a, const std::string &b) {
        ZV_value *x = ZV_parseXmlStr(a.data(), a.size(), nullptr);
        ZV_value *y = ZV_parseXmlStr(b.data(), b.size(), nullptr);
        EXPECT_NE(x, nullptr) << a;
        EXPECT_NE(y, nullptr) << b;
        std::string lines;
        const int status = ZV_diff(x, y, record, &lines);
        ZVDestroy(x);
        ZVDestroy(y);
        return status == 0 ? lines : "status " + std::to_string(status);
    }
};

using zvtest::text::array;
using zvtest::text::item;
using zvtest::text::num;
// A JSON array's element holding the number n.
std::string element(int n) {
    // The empty key alone does not make an element, the instance of -1 is needed too: item("",
    // ...) in the table below is an ordinary member with the path ~e.
    return "<item key='' instance='-1'>" + num(n) + "</item>";
}

// Paths join keys with /, write a / inside a key as ~1, the empty key as ~e and a repeated key's
// second occurrence as #1. Within an array, the first tree's items come first in their own order,
// changed or removed, then a reordered line for the array, then the added items. So a=1, b=2
// against a=5, c=3 gives changed a, removed b, added c.
TEST_F(Differences, ReportsEachDifferenceWithItsPath) {
    const struct {
        const char *name;
        std::string a, b, expected;
    } cases[] = {
        {"equal", array(item("a", num(1))), array(item("a", num(1))), ""},
        {"changed, removed, added", array(item("a", num(1)) + item("b", num(2))),
         array(item("a", num(5)) + item("c", num(3))),
         "changed a " + num(1) + " " + num(5) + "\nremoved b " + num(2) + " -\nadded c - " +
             num(3) + "\n"},
        {"nested, with the path down", array(item("db", array(item("host", num(1))))),
         array(item("db", array(item("host", num(2)) + item("port", num(3))))),
         "changed db/host " + num(1) + " " + num(2) + "\nadded db/port - " + num(3) + "\n"},
        {"repeated keys by occurrence", array(item("a", num(1)) + item("a", num(2))),
         array(item("a", num(1)) + item("a", num(3)) + item("a", num(4))),
         "changed a#1 " + num(2) + " " + num(3) + "\nadded a#2 - " + num(4) + "\n"},
        {"escaped keys", array(item("x/y", num(1))), array(""), "removed x~1y " + num(1) + " -\n"},
        {"the empty key", array(item("", num(1))), array(item("", num(2))),
         "changed ~e " + num(1) + " " + num(2) + "\n"},
        {"an array against a leaf", array(item("a", array(""))), array(item("a", num(1))),
         "changed a <array/> " + num(1) + "\n"},
        {"instances differ", array(item("a", num(1), 1)), array(item("a", num(1), 2)),
         "changed a " + num(1) + " " + num(1) + "\n"},
        {"order alone: the arrays reordered", array(item("x", num(1)) + item("y", num(2))),
         array(item("y", num(2)) + item("x", num(1))),
         "reordered  " + array(item("x", num(1)) + item("y", num(2))) + " " +
             array(item("y", num(2)) + item("x", num(1))) + "\n"},
        {"order alone, nested", array(item("d", array(item("x", num(1)) + item("y", num(2))))),
         array(item("d", array(item("y", num(2)) + item("x", num(1))))),
         "reordered d " + array(item("x", num(1)) + item("y", num(2))) + " " +
             array(item("y", num(2)) + item("x", num(1))) + "\n"},
        {"reordered after the items' differences, before what was added",
         array(item("x", num(1)) + item("y", num(2))),
         array(item("y", num(3)) + item("x", num(1)) + item("z", num(4))),
         "changed y " + num(2) + " " + num(3) + "\nreordered  " +
             array(item("x", num(1)) + item("y", num(2))) + " " +
             array(item("y", num(3)) + item("x", num(1)) + item("z", num(4))) + "\nadded z - " +
             num(4) + "\n"},
        {"repeated keys reordered",
         array(item("a", num(1)) + item("b", num(2)) + item("a", num(1))),
         array(item("a", num(1)) + item("a", num(1)) + item("b", num(2))),
         "reordered  " + array(item("a", num(1)) + item("b", num(2)) + item("a", num(1))) + " " +
             array(item("a", num(1)) + item("a", num(1)) + item("b", num(2))) + "\n"},
        {"shared items in the same order: no reorder",
         array(item("a", num(1)) + item("b", num(2)) + item("c", num(3))),
         array(item("a", num(1)) + item("c", num(3)) + item("d", num(4))),
         "removed b " + num(2) + " -\nadded d - " + num(4) + "\n"},
        {"roots that are not arrays", num(1), num(2), "changed  " + num(1) + " " + num(2) + "\n"},
        {"equal roots that are not arrays", num(1), num(1), ""},
        // JSON arrays (every item an element) are one value, as merge has them.
        {"a JSON array changed whole", array(item("l", array(element(1) + element(2)))),
         array(item("l", array(element(1) + element(3)))),
         "changed l " + array(element(1) + element(2)) + " " + array(element(1) + element(3)) +
             "\n"},
        {"a JSON array against an object", array(item("l", array(element(1)))),
         array(item("l", array(item("a", num(1))))),
         "changed l " + array(element(1)) + " " + array(item("a", num(1))) + "\n"},
        {"equal JSON arrays", array(item("l", array(element(1)))),
         array(item("l", array(element(1)))), ""},
        {"JSON arrays at the root", array(element(1) + element(2)), array(element(2)),
         "changed  " + array(element(1) + element(2)) + " " + array(element(2)) + "\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(diff(c.a, c.b), c.expected) << c.name;
    }
}

// Narrow pairs are matched by scanning, wide ones through indexes: random
// arrays of few keys (so that they repeat) report the same kinds at the
// same paths either way, the wide ones made so by nine equal items first.
TEST_F(Differences, NarrowAndWidePairsReportAlike) {
    // Values are left out because a reordered line at the root shows the whole array, and the
    // padding would make the wide report differ from the narrow one.
    const auto kindsAndPaths = [](void *context, std::uint32_t kind, const char *path,
                                  const ZV_value *, const ZV_value *) {
        *static_cast<std::string *>(context) += std::to_string(kind) + " " + path + "\n";
        return 0;
    };
    std::mt19937 random(36);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same cases every run
    // Keys are k0 to k2, so four or more items are sure to repeat one. About one value in four is
    // an array holding x, so that some pairs differ a level further down.
    const auto randomItems = [&random](int count) {
        std::string items;
        for (int i = 0; i < count; ++i) {
            const std::string key = "k" + std::to_string(random() % 3);
            items += random() % 4 == 0 ? item(key, array(item("x", num(int(random() % 2)))))
                                       : item(key, num(int(random() % 2)));
        }
        return items;
    };
    // These items stand first and are equal on both sides, so they add no difference and no
    // reordering, and their keys p0 to p8 leave the k keys' occurrence numbers alone.
    std::string padding;
    for (int i = 0; i < 9; ++i) {
        padding += item("p" + std::to_string(i), num(i));
    }
    for (int round = 0; round < 300; ++round) {
        const std::string a = randomItems(int(random() % 9));
        const std::string b = randomItems(int(random() % 9));
        std::string reports[2];
        // The same two texts are diffed bare, with 0 to 8 items a side, then padded to 9 to 17.
        for (int wide = 0; wide < 2; ++wide) {
            const std::string pad = wide != 0 ? padding : "";
            ZV_value *x = ZV_parseXmlStr(array(pad + a).c_str(), 0, nullptr);
            ZV_value *y = ZV_parseXmlStr(array(pad + b).c_str(), 0, nullptr);
            ASSERT_NE(x, nullptr);
            ASSERT_NE(y, nullptr);
            EXPECT_EQ(ZV_diff(x, y, kindsAndPaths, &reports[wide]), 0);
            ZVDestroy(x);
            ZVDestroy(y);
        }
        EXPECT_EQ(reports[0], reports[1]) << array(a) << " against " << array(b);
    }
}

TEST_F(Differences, DeepWideRefusedAndStopped) {
    // A million nested levels would overflow an ordinary stack if the diff called itself for each
    // one. The chains are equal, so no line is expected.
    ZV_value *a = zvtest::makeChain(1000000);
    ZV_value *b = zvtest::makeChain(1000000);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::string lines;
    EXPECT_EQ(ZV_diff(a, b, record, &lines), 0);
    EXPECT_EQ(lines, "");
    ZVDestroy(a);
    ZVDestroy(b);
    // 10^5 keys each, half of them shared: linear.
    ZV_value *x = ZV_createArray();
    ZV_value *y = ZV_createArray();
    for (int i = 0; i < 100000; ++i) {
        // x holds k0 to k99999 and y holds k50000 to k149999. A shared key has different values on
        // the two sides: k50000 is 50000 in x and 0 in y. That gives 50000 removed, 50000 changed
        // and 50000 added.
        zvtest::append(x, ("k" + std::to_string(i)).c_str(), ZV_createNumber_int(i));
        zvtest::append(y, ("k" + std::to_string(i + 50000)).c_str(), ZV_createNumber_int(i));
    }
    long counts[5] = {};
    const auto count = [](void *context, std::uint32_t kind, const char *, const ZV_value *,
                          const ZV_value *) {
        ++static_cast<long *>(context)[kind];
        return 0;
    };
    EXPECT_EQ(ZV_diff(x, y, count, counts), 0);
    EXPECT_EQ(counts[ZV_DIFF_ADDED], 50000);
    EXPECT_EQ(counts[ZV_DIFF_REMOVED], 50000);
    EXPECT_EQ(counts[ZV_DIFF_CHANGED], 50000);
    // A hook that stops: its status at once.
    long seen = 0;
    // Counts its calls and returns 9 on the third; seen staying at 3 shows that no call follows a
    // stop.
    const auto stop = [](void *context, std::uint32_t, const char *, const ZV_value *,
                         const ZV_value *) { return ++*static_cast<long *>(context) == 3 ? 9 : 0; };
    EXPECT_EQ(ZV_diff(x, y, stop, &seen), 9);
    EXPECT_EQ(seen, 3);
    ZVDestroy(x);
    ZVDestroy(y);
    EXPECT_EQ(ZV_diff(nullptr, nullptr, stop, &seen), EINVAL);
    // A hook that stops at an order change.
    const std::string xy = array(item("x", num(1)) + item("y", num(2)));
    const std::string yx = array(item("y", num(2)) + item("x", num(1)));
    ZV_value *ordered = ZV_parseXmlStr(xy.data(), xy.size(), nullptr);
    ZV_value *swapped = ZV_parseXmlStr(yx.data(), yx.size(), nullptr);
    // Starting at 2 makes the first report, the order change, the call that stops.
    seen = 2;
    EXPECT_EQ(ZV_diff(ordered, swapped, stop, &seen), 9);
    ZVDestroy(ordered);
    ZVDestroy(swapped);
    // Refused blocks: ENOMEM, nothing left; arrays wide enough to index in
    // blocks of their own, reordered, a long key added.
    std::string wide;
    for (int i = 0; i < 12; ++i) {
        wide += item("w" + std::to_string(i), num(i));
    }
    const std::string one =
        array(item("db", array(item("host", num(1)) + item("h", num(0)))) + wide);
    // Against the first tree this changes db/host, drops db/h and adds n and a key of 200
    // characters, so reports come from two levels and one has a long path.
    const std::string two = array(item("db", array(item("host", num(2)))) + item("n", num(3)) +
                                  item(std::string(200, 'k'), num(4)) + wide);
    ZV_value *p = ZV_parseXmlStr(one.data(), one.size(), nullptr);
    ZV_value *q = ZV_parseXmlStr(two.data(), two.size(), nullptr);
    // Each attempt must end in success or ENOMEM, and the lambda's result tells sweep which. The
    // two trees are built once and shared by the attempts, while found is new each time, so lines
    // from a refused attempt are dropped.
    sweep(
        [&] {
            std::string found;
            const int status = ZV_diff(p, q, record, &found);
            EXPECT_TRUE(status == 0 || status == ENOMEM);
            return status == 0;
        },
        [](bool) {});
    ZVDestroy(p);
    ZVDestroy(q);
}

}  // namespace
