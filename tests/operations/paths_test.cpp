// Paths: the syntax (escapes, repeated and empty keys, positions), finding,
// putting and removing by path, the path of an item as the inverse, and
// malformed paths refused before the tree is looked at.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "counting_hooks_fixture.h"
#include "tree/array_index.h"
#include "tree_builders.h"
#include "zelqavalue.h"

namespace {

class Paths : public zvtest::QuietCountingHooks {
protected:
    // <array> a:1, "a/b":2, a:3, "":4, "~#":5, servers:[ {port:80}, {port:81} ], n:"t" </array>
    void SetUp() override {
        QuietCountingHooks::SetUp();
        const std::string text =
            "<array><item key='a'><numeric>1</numeric></item>"
            "<item key='a/b'><numeric>2</numeric></item>"
            "<item key='a'><numeric>3</numeric></item>"
            "<item key=''><numeric>4</numeric></item>"
            "<item key='~#'><numeric>5</numeric></item>"
            "<item key='servers'><array>"
            "<item key='s'><array><item key='port'><numeric>80</numeric></item></array></item>"
            "<item key='s'><array><item key='port'><numeric>81</numeric></item></array></item>"
            "</array></item>"
            "<item key='n'><string encoding='e'>t</string></item></array>";
        tree_ = ZV_parseXmlStr(text.data(), text.size(), nullptr);
        ASSERT_NE(tree_, nullptr);
    }
    void TearDown() override {
        ZVDestroy(tree_);
        QuietCountingHooks::TearDown();
    }

    // The text of the value at path, or "ENOENT" / "EINVAL".
    std::string at(const char *path) const {
        errno = 0;
        const ZV_value *value = ZV_getPath(tree_, path);
        if (value == nullptr) {
            return errno == ENOENT ? "ENOENT" : errno == EINVAL ? "EINVAL" : "errno?";
        }
        return xml(value);
    }

    ZV_value *tree_ = nullptr;
};

TEST_F(Paths, FindValuesByKeyRepeatedKeyAndPosition) {
    const struct {
        const char *path;
        std::string found;
    } cases[] = {
        {"a", "<numeric>1</numeric>"},
        {"a#0", "<numeric>1</numeric>"},
        {"a#1", "<numeric>3</numeric>"},
        {"a#2", "ENOENT"},
        {"a~1b", "<numeric>2</numeric>"},
        {"~e", "<numeric>4</numeric>"},
        {"~0~2", "<numeric>5</numeric>"},
        {"#0", "<numeric>1</numeric>"},
        {"#3", "<numeric>4</numeric>"},
        {"#7", "ENOENT"},
        {"servers/s/port", "<numeric>80</numeric>"},
        {"servers/s#1/port", "<numeric>81</numeric>"},
        {"servers/#1/port", "<numeric>81</numeric>"},
        {"servers/#1/#0", "<numeric>81</numeric>"},
        {"", "(root)"},
        {"b", "ENOENT"},
        {"a/x", "ENOENT"},  // below a number
        {"n/x", "ENOENT"},  // below a string
        {"a/", "EINVAL"},   // an empty last segment
        {"/a", "EINVAL"},
        {"servers//s", "EINVAL"},
        {"a~", "EINVAL"},
        {"a~3", "EINVAL"},
        {"a~eb", "EINVAL"},  // ~e is a whole key only
        {"a#", "EINVAL"},
        {"a#01", "EINVAL"},
        {"a#-1", "EINVAL"},
        {"a#1x", "EINVAL"},
        {"#", "EINVAL"},
        {"a#99999999999999999999999", "ENOENT"},  // past any end, as #7
        {"#99999999999999999999999", "ENOENT"},
        {"a#18446744073709551615", "ENOENT"},
        {"a#18446744073709551616/x", "ENOENT"},
        {"b/a~", "EINVAL"},  // malformed beats missing
    };
    for (const auto &c : cases) {
        const std::string expected = c.found == "(root)" ? xml(tree_) : c.found;
        EXPECT_EQ(at(c.path), expected) << c.path;
    }
    errno = 0;
    EXPECT_EQ(ZV_getPath(tree_, nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

// A malformed path is refused before the tree is looked at: the root here
// is an array whose first item has no key, which a walk would read.
TEST_F(Paths, MalformedPathsRefusedBeforeTheTreeIsLookedAt) {
    ZV_item trap{nullptr, 0, nullptr, nullptr};
    const ZV_value root{ZV_ARRAY, &trap};
    for (const char *path : {"a//b", "a/~3", "n/#01", "a/b/", "a/b#", "x/y/~"}) {
        errno = 0;
        EXPECT_EQ(ZV_getPath(&root, path), nullptr) << path;
        EXPECT_EQ(errno, EINVAL) << path;
        EXPECT_EQ(ZV_getPathItem(&root, path, nullptr), nullptr) << path;
        EXPECT_EQ(errno, EINVAL) << path;
        EXPECT_EQ(ZV_delPath(const_cast<ZV_value *>(&root), path), EINVAL) << path;
    }
}

TEST_F(Paths, ThePathOfEachItemFindsItAgain) {
    // Every item of the tree: its path, and that path back to the item.
    std::vector<const ZV_item *> items;
    std::vector<const ZV_value *> arrays{tree_};
    while (!arrays.empty()) {
        const ZV_value *array = arrays.back();
        arrays.pop_back();
        for (auto *item = static_cast<const ZV_item *>(array->data); item != nullptr;
             item = item->next) {
            items.push_back(item);
            if (item->value->type == ZV_ARRAY) {
                arrays.push_back(item->value);
            }
        }
    }
    ASSERT_EQ(items.size(), 11U);
    std::vector<std::string> paths;
    for (const ZV_item *item : items) {
        char *path = ZV_pathOf(tree_, item);
        ASSERT_NE(path, nullptr);
        paths.emplace_back(path);
        EXPECT_EQ(ZV_getPathItem(tree_, path, nullptr), item) << path;
        releaseText(path);
    }
    const std::vector<std::string> expected = {"a",
                                               "a~1b",
                                               "a#1",
                                               "~e",
                                               "~0~2",
                                               "servers",
                                               "n",
                                               "servers/s",
                                               "servers/s#1",
                                               "servers/s#1/port",
                                               "servers/s/port"};
    for (const std::string &path : expected) {
        EXPECT_NE(std::find(paths.begin(), paths.end(), path), paths.end()) << path;
    }
    const ZV_item *outside = zvtest::stringItem("x", "y");
    errno = 0;
    EXPECT_EQ(ZV_pathOf(tree_, outside), nullptr);
    EXPECT_EQ(errno, ENOENT);
    ZV_destroyItem(const_cast<ZV_item *>(outside));
}

TEST_F(Paths, PathsOfAMillionLevelsAndRefusedBlocks) {
    ZV_value *chain = zvtest::makeChain(1000000);
    ASSERT_NE(chain, nullptr);
    const ZV_value *deepest = chain;
    const ZV_item *last = nullptr;
    while (deepest->type == ZV_ARRAY) {
        last = static_cast<const ZV_item *>(deepest->data);
        deepest = last->value;
    }
    char *path = ZV_pathOf(chain, last);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::strlen(path), 2 * 1000000 - 1U);
    EXPECT_EQ(ZV_getPath(chain, path), deepest);
    releaseText(path);
    ZVDestroy(chain);
    // Every refused block of the walk and the text: NULL, ENOMEM, nothing
    // left; for an item below arrays, one with the empty key, and one deeper
    // than the walk's first block of steps.
    ZV_value *holding = nullptr;
    const auto *port = ZV_getPathItem(tree_, "servers/s#1/port", &holding);
    EXPECT_EQ(holding, ZV_getPath(tree_, "servers/s#1"));
    errno = 0;
    EXPECT_EQ(ZV_pathOf(nullptr, port), nullptr);
    EXPECT_EQ(errno, EINVAL);
    ZV_value *forty = zvtest::makeChain(40);
    ASSERT_NE(forty, nullptr);
    const ZV_item *bottom = static_cast<const ZV_item *>(forty->data);
    while (bottom->value->type == ZV_ARRAY) {
        bottom = static_cast<const ZV_item *>(bottom->value->data);
    }
    using Wanted = std::pair<const ZV_value *, const ZV_item *>;
    for (const Wanted &wanted :
         {Wanted{tree_, port}, Wanted{tree_, ZV_getPathItem(tree_, "~e", nullptr)},
          Wanted{forty, bottom}}) {
        sweep(
            [&] {
                char *found = ZV_pathOf(wanted.first, wanted.second);
                const bool made = found != nullptr;
                EXPECT_TRUE(made || errno == ENOMEM);
                if (made) {
                    releaseText(found);
                }
                return made;
            },
            [](bool) {});
    }
    ZVDestroy(forty);
}

TEST_F(Paths, SetAndDeleteByPathChangeOnlyWhatTheyName) {
    EXPECT_EQ(ZV_setPath(tree_, "a#1", ZV_createNumber_int(30)), 0);
    EXPECT_EQ(at("a#1"), "<numeric>30</numeric>");
    EXPECT_EQ(ZV_setPath(tree_, "servers/s#1/host", ZV_createNumber_int(9)), 0);  // appended
    EXPECT_EQ(at("servers/#1/#1"), "<numeric>9</numeric>");
    EXPECT_EQ(ZV_setPath(tree_, "new~1key", ZV_createNumber_int(1)), 0);
    EXPECT_EQ(at("new~1key"), "<numeric>1</numeric>");
    const std::string before = xml(tree_);
    ZV_value *spare = ZV_createNumber_int(5);
    // Refused, and the tree and value untouched: missing parent, KEY#N or #N
    // missing, below a number, malformed, the root.
    for (const char *path :
         {"nope/x", "a#5", "#40", "a/x", "a~x", "", "servers//x", "a#99999999999999999999999"}) {
        const int status = ZV_setPath(tree_, path, spare);
        EXPECT_NE(status, 0) << path;
        EXPECT_TRUE(status == ENOENT || status == EINVAL) << path;
    }
    EXPECT_EQ(xml(tree_), before);
    ZVDestroy(spare);
    EXPECT_EQ(ZV_delPath(tree_, "a"), 0);
    EXPECT_EQ(at("a"), "<numeric>30</numeric>");  // the next 'a' is the first now
    EXPECT_EQ(ZV_delPath(tree_, "servers/#1/host"), 0);
    EXPECT_EQ(ZV_delPath(tree_, "servers/#1/host"), ENOENT);
    EXPECT_EQ(ZV_delPath(tree_, "n"), 0);  // the last item: appending still works after it
    EXPECT_EQ(ZV_setPath(tree_, "z", ZV_createNumber_int(26)), 0);
    EXPECT_EQ(at("#5"), "<numeric>1</numeric>");
    EXPECT_EQ(at("#6"), "<numeric>26</numeric>");
    EXPECT_EQ(ZV_delPath(tree_, "x~"), EINVAL);
    // A refused block while appending: ENOMEM and nothing changed.
    const std::string now = xml(tree_);
    sweep(
        [&] {
            ZV_value *value = ZV_createNumber_int(1);
            if (value == nullptr) {
                return false;
            }
            const int status = ZV_setPath(tree_, "added", value);
            if (status != 0) {
                EXPECT_EQ(status, ENOMEM);
                EXPECT_EQ(xml(tree_), now);
                ZVDestroy(value);
                return false;
            }
            EXPECT_EQ(ZV_delPath(tree_, "added"), 0);
            return true;
        },
        [](bool) {});
}

// Paths into a wide array, which keyed segments look up through its index:
// a seeded run of gets, sets and deletes by KEY#N (escaped keys, the empty
// key, repeated keys) and appends, against a list of (key, number) pairs.
// After every step the index agrees with the list.
TEST_F(Paths, ThroughTheIndexOfAWideArrayAsByAScan) {
    using zvtest::text::num;
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"a/b", "a~1b"}, {"x#y", "x~2y"}, {"~", "~0"}, {"", "~e"}, {"k", "k"}};
    std::vector<std::pair<std::string, int>> model;
    ZV_value *array = ZV_createArray();
    ZV_value *root = ZV_createArray();
    zvtest::append(root, "w", array);
    // NOLINTNEXTLINE(cert-msc32-c,cert-msc51-cpp): a fixed seed, so that a failure repeats
    std::mt19937 random(28);
    const auto keyOf = [&](std::size_t k) {
        return k < keys.size() ? keys.at(k)
                               : std::pair{"k" + std::to_string(k), "k" + std::to_string(k)};
    };
    for (int i = 0; i < 80; ++i) {  // wide, and two of each key
        const auto key = keyOf(static_cast<std::size_t>(i % 40));
        zvtest::append(array, key.first.c_str(), ZV_createNumber_int(i));
        model.emplace_back(key.first, i);
    }
    (void)ZV_getItem(array, "absent");
    ASSERT_TRUE(zv::hasIndex(array));
    for (int step = 0; step < 2000; ++step) {
        const auto key = keyOf(random() % 45);  // some keys never there
        const std::size_t n = random() % 3;
        const std::string path = "w/" + key.second + (n != 0 ? "#" + std::to_string(n) : "");
        // The model's item for the path.
        std::size_t found = model.size();
        for (std::size_t i = 0, seen = 0; i < model.size(); ++i) {
            if (model[i].first == key.first && seen++ == n) {
                found = i;
                break;
            }
        }
        const unsigned op = random() % 4;
        if (op == 0) {
            const ZV_value *value = ZV_getPath(root, path.c_str());
            ASSERT_EQ(value != nullptr, found < model.size()) << path;
            if (value != nullptr) {
                ASSERT_EQ(xml(value), num(model[found].second)) << path;
            }
        } else if (op == 1) {
            ZV_value *value = ZV_createNumber_int(step);
            const int status = ZV_setPath(root, path.c_str(), value);
            if (found < model.size()) {
                ASSERT_EQ(status, 0) << path;
                model[found].second = step;
            } else if (n == 0) {
                ASSERT_EQ(status, 0) << path;
                model.emplace_back(key.first, step);
            } else {
                ASSERT_EQ(status, ENOENT) << path;
                ZVDestroy(value);
            }
        } else if (op == 2) {
            ASSERT_EQ(ZV_delPath(root, path.c_str()), found < model.size() ? 0 : ENOENT) << path;
            if (found < model.size()) {
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(found));
            }
        } else {
            zvtest::append(array, key.first.c_str(), ZV_createNumber_int(step));
            model.emplace_back(key.first, step);
        }
        ASSERT_TRUE(zv::indexAgreesWithList(array)) << "after " << path;
    }
    EXPECT_TRUE(zv::hasIndex(array));
    std::size_t i = 0;
    for (const auto *item = static_cast<const ZV_item *>(array->data); item != nullptr;
         item = item->next, ++i) {
        ASSERT_LT(i, model.size());
        EXPECT_EQ(item->key, model[i].first);
        EXPECT_EQ(xml(item->value), num(model[i].second));
    }
    EXPECT_EQ(i, model.size());
    // A key longer than the lookup unescapes on the stack: the same item
    // through a block, and by a scan when that block is refused.
    const std::string longKey = std::string(150, 'x') + "/" + std::string(50, 'y');
    const std::string longPath = "w/" + std::string(150, 'x') + "~1" + std::string(50, 'y');
    zvtest::append(array, longKey.c_str(), ZV_createNumber_int(1));
    zvtest::append(array, longKey.c_str(), ZV_createNumber_int(2));
    EXPECT_EQ(xml(ZV_getPath(root, (longPath + "#1").c_str())), num(2));
    log().failAt = log().allocations + 1;
    EXPECT_EQ(xml(ZV_getPath(root, longPath.c_str())), num(1));
    log().failAt = 0;
    EXPECT_EQ(ZV_delPath(root, longPath.c_str()), 0);
    EXPECT_EQ(xml(ZV_getPath(root, longPath.c_str())), num(2));
    EXPECT_TRUE(zv::hasIndex(array) && zv::indexAgreesWithList(array));
    ZVDestroy(root);
}

TEST_F(Paths, SegmentsReadOneAtATime) {
    char key[8];
    ZV_pathSegment segment{};
    EXPECT_EQ(ZV_readPathSegment("a~1b#2/rest", &segment, key, sizeof key), 0);
    EXPECT_STREQ(key, "a/b");
    EXPECT_EQ(segment.length, 7U);
    EXPECT_EQ(segment.index, 2U);
    EXPECT_EQ(segment.byPosition, 0);
    EXPECT_EQ(ZV_readPathSegment("#12", &segment, key, sizeof key), 0);
    EXPECT_EQ(segment.byPosition, 1);
    EXPECT_EQ(segment.index, 12U);
    EXPECT_STREQ(key, "");
    EXPECT_EQ(ZV_readPathSegment("~e", &segment, key, sizeof key), 0);
    EXPECT_STREQ(key, "");
    EXPECT_EQ(segment.length, 2U);
    EXPECT_EQ(ZV_readPathSegment("longer-than-8", &segment, key, sizeof key), ERANGE);
    EXPECT_EQ(segment.keyLength, 13U);
    EXPECT_EQ(ZV_readPathSegment("", &segment, key, sizeof key), EINVAL);
    EXPECT_EQ(ZV_readPathSegment("a~9", &segment, key, sizeof key), EINVAL);
    EXPECT_EQ(ZV_readPathSegment("a#99999999999999999999999/b", &segment, key, sizeof key), 0);
    EXPECT_EQ(segment.index, SIZE_MAX);  // too large for size_t: past any array's end
    EXPECT_EQ(segment.length, 26U);
}

}  // namespace
