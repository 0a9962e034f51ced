// Replacing a setting, copying and comparing whole trees.
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "counting_hooks_fixture.h"
#include "tree_builders.h"
#include "zelqavalue.h"

namespace {

using zvtest::append;

// Fixture whose sample tree feeds the copy and comparison tests. They reach into it by position,
// port first and name second, so a new item belongs at the end.
class ValueOperations : public zvtest::QuietCountingHooks {
protected:
    // A small tree with every kind of value that can be copied.
    static ZV_value *sample() {
        ZV_value *root = ZV_createArray();
        append(root, "port", ZV_createNumber_int(80));
        // The explicit length 3 brings in the zero byte and the "b" after it; a measured length
        // would stop at "a".
        append(root, "name", ZV_createString("fr", "latin-1", "a\0b", 3));
        ZV_value *inner = ZV_createArray();
        append(inner, "x", ZV_createNumber_dblExact(0.5));
        append(inner, "empty", ZV_createArray());
        append(root, "inner", inner);
        // Appended items start with instance 0, so without this a copy that dropped the instance
        // would go unnoticed.
        static_cast<ZV_item *>(root->data)->instance = 3;
        return root;
    }
};

// Only the value of the first match changes: the item keeps its instance 9 and its place, and the
// second "k" keeps its 2. A key that is not there is appended with instance 0.
TEST_F(ValueOperations, SetItemReplacesTheFirstValueOrAppends) {
    ZV_value *array = ZV_createArray();
    append(array, "k", ZV_createNumber_int(1));
    append(array, "k", ZV_createNumber_int(2));
    auto *first = static_cast<ZV_item *>(array->data);
    first->instance = 9;
    EXPECT_EQ(ZV_setItem(array, "k", ZV_createNumber_int(3)), 0);
    EXPECT_EQ(ZV_setItem(array, "new", ZV_createArray()), 0);
    EXPECT_EQ(xml(array),
              "<array><item key='k' instance='9'><numeric>3</numeric></item>"
              "<item key='k' instance='0'><numeric>2</numeric></item>"
              "<item key='new' instance='0'><array/></item></array>");
    // Passing the value already held must change nothing. Releasing the old value before storing
    // the new one would leave the item pointing at freed memory here.
    ZV_value *same = first->value;
    EXPECT_EQ(ZV_setItem(array, "k", same), 0) << "setting the value already there";
    EXPECT_EQ(first->value, same);
    const long releases = log().releases;
    EXPECT_EQ(ZV_setItem(array, "k", ZV_createNumber_int(4)), 0);
    EXPECT_EQ(log().releases - releases, 2) << "the old value's text and record";
    // The append after a replacement still lands at the end, in O(1).
    EXPECT_EQ(ZV_setItem(array, "last", ZV_createNumber_int(5)), 0);
    const std::string text = xml(array);
    // The expected tail is exactly 65 characters long; a change to the key, the number or the
    // markup needs a new count.
    EXPECT_EQ(text.substr(text.size() - 65),
              "<item key='last' instance='0'><numeric>5</numeric></item></array>");
    ZVDestroy(array);
}

// On failure the caller keeps the value, which is why one value can be passed to call after call
// here. Only the last call succeeds, and from then on the array owns it, so it is not destroyed
// separately.
TEST_F(ValueOperations, SetItemLeavesTheValueToTheCallerOnEveryFailure) {
    ZV_value *array = ZV_createArray();
    ZV_value *number = ZV_createNumber_int(1);
    ZV_value *value = ZV_createNumber_int(2);
    EXPECT_EQ(ZV_setItem(nullptr, "k", value), EINVAL);
    EXPECT_EQ(ZV_setItem(number, "k", value), EINVAL);
    EXPECT_EQ(ZV_setItem(array, nullptr, value), EINVAL);
    EXPECT_EQ(ZV_setItem(array, "k", nullptr), EINVAL);
    for (long k = 1; k <= 1; ++k) {  // the item, one block with its key
        // The count restarts so that failAt means the k-th allocation of this call, not one made
        // while building the values. Setting failAt back to 0 turns the failures off.
        log().allocations = 0;
        log().failAt = k;
        EXPECT_EQ(ZV_setItem(array, "k", value), ENOMEM);
        log().failAt = 0;
        EXPECT_EQ(array->data, nullptr);
    }
    EXPECT_EQ(xml(value), "<numeric>2</numeric>") << "still the caller's, whole";
    EXPECT_EQ(ZV_setItem(array, "k", value), 0);
    ZVDestroy(number);
    ZVDestroy(array);
}

TEST_F(ValueOperations, CopyIsEqualIndependentAndQuiet) {
    std::vector<std::string> notices;
    ZV_value *original = sample();
    // Installed only after sample() has run, as creating its string may itself raise a notice. The
    // lambda captures nothing, so that it converts to a plain function pointer; the vector travels
    // as the context.
    ZV_setNoticeHook(
        [](void *context, const char *line, size_t length) {
            static_cast<std::vector<std::string> *>(context)->emplace_back(line, length);
        },
        &notices);
    ZV_value *copy = ZV_copy(original);
    ZV_setNoticeHook(nullptr, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(ZV_equals(original, copy), 1);
    EXPECT_EQ(xml(copy), xml(original));
    const auto *text =
        static_cast<const ZV_stringData *>(static_cast<ZV_item *>(copy->data)->next->value->data);
    // Both strings are built with length 3, so the comparison goes past the zero byte.
    EXPECT_EQ(std::string(text->text, 3), std::string("a\0b", 3)) << "all len bytes";
    // The original goes first, so the copy must share no memory with it when it is changed and
    // destroyed afterwards.
    ZVDestroy(original);
    EXPECT_EQ(ZV_setItem(copy, "port", ZV_createNumber_int(81)), 0) << "the copy lives on";
    ZVDestroy(copy);
}

// The object sits one level down and behind a number, so a check of the top value alone would not
// find it. One such value makes the whole copy fail.
TEST_F(ValueOperations, CopyRefusesObjectsAndUnknownTags) {
    ZV_value *array = ZV_createArray();
    ZV_value *inner = ZV_createArray();
    append(inner, "n", ZV_createNumber_int(1));
    void *owned = zvtest::countingMalloc(4);
    append(inner, "o", ZV_createObject(&owned, sizeof owned));
    append(array, "inner", inner);
    errno = 0;
    EXPECT_EQ(ZV_copy(array), nullptr);
    EXPECT_EQ(errno, EINVAL);
    ZV_value unknown{7, nullptr};
    EXPECT_EQ(ZV_copy(&unknown), nullptr);
    EXPECT_EQ(ZV_copy(nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    ZVDestroy(array);
}

TEST_F(ValueOperations, EqualsComparesEveryPart) {
    ZV_value *a = sample();
    // Changes one thing in a fresh copy and compares in both directions; the sum is 0 only if both
    // calls say unequal. The sample itself is never changed, so each case starts from an equal
    // pair.
    const auto differs = [&](void (*change)(ZV_value *)) {
        ZV_value *b = ZV_copy(a);
        change(b);
        const int result = ZV_equals(a, b) + ZV_equals(b, a);
        ZVDestroy(b);
        return result == 0;
    };
    EXPECT_TRUE(differs([](ZV_value *b) { static_cast<ZV_item *>(b->data)->instance = 0; }));
    EXPECT_TRUE(differs([](ZV_value *b) { static_cast<ZV_item *>(b->data)->key[0] = 'P'; }));
    // Turns "80" into "81" in place, leaving the length as it was.
    EXPECT_TRUE(differs([](ZV_value *b) {
        static_cast<char *>(static_cast<ZV_item *>(b->data)->value->data)[1] = '1';
    }));
    EXPECT_TRUE(differs([](ZV_value *b) {
        ZV_setItem(b, "port", ZV_createNumber_text("80.0", 0));
    })) << "numbers compare as texts";
    EXPECT_TRUE(differs([](ZV_value *b) {
        static_cast<ZV_stringData *>(static_cast<ZV_item *>(b->data)->next->value->data)->text[2] =
            'c';
    })) << "bytes after a zero byte count";
    EXPECT_TRUE(differs([](ZV_value *b) {
        static_cast<ZV_stringData *>(static_cast<ZV_item *>(b->data)->next->value->data)->label[0] =
            'e';
    }));
    EXPECT_TRUE(differs([](ZV_value *b) { ZV_delItem(b, "inner"); }));
    // One tree is now a prefix of the other, so a walk that stopped at the end of the shorter list
    // would call them equal.
    EXPECT_TRUE(differs([](ZV_value *b) { append(b, "more", ZV_createArray()); }));
    // Falls back to the outer array if "empty" is not found in the inner one; nothing has that key
    // there, so the copy would stay equal and the check would fail.
    EXPECT_TRUE(differs([](ZV_value *b) {
        ZV_value *inner = ZV_getItem(b, "inner");
        ZV_delItem(ZV_getItem(inner, "empty") != nullptr ? inner : b, "empty");
    })) << "a difference one level down";
    EXPECT_TRUE(differs([](ZV_value *b) {
        ZV_setItem(b, "port", ZV_createString(nullptr, nullptr, "80", 0));
    })) << "types differ";
    EXPECT_EQ(ZV_equals(nullptr, nullptr), 1);
    EXPECT_EQ(ZV_equals(a, nullptr), 0);
    EXPECT_EQ(ZV_equals(nullptr, a), 0);
    void *owned1 = zvtest::countingMalloc(4);
    void *owned2 = zvtest::countingMalloc(4);
    ZV_value *o1 = ZV_createObject(&owned1, sizeof owned1);
    ZV_value *o2 = ZV_createObject(&owned2, sizeof owned2);
    EXPECT_EQ(ZV_equals(o1, o1), 1);
    EXPECT_EQ(ZV_equals(o1, o2), 0) << "an object equals only itself";
    ZVDestroy(o1);
    ZVDestroy(o2);
    ZVDestroy(a);
}

// Copying, comparing and destroying must not recurse once per level, since a million nested calls
// could exhaust the thread's stack.
TEST_F(ValueOperations, CopyAndEqualsHandleAMillionLevels) {
    ZV_value *chain = zvtest::makeChain(1'000'000);
    ASSERT_NE(chain, nullptr);
    ZV_value *copy = ZV_copy(chain);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(ZV_equals(chain, copy), 1);
    ZV_value *bottom = copy;
    // Relies on each array in the chain having an item; an empty one would give a null pointer
    // here.
    while (bottom->type == ZV_ARRAY) {
        bottom = static_cast<ZV_item *>(bottom->data)->value;
    }
    // The only difference lies at the very bottom, so the comparison has to go through all the
    // levels to find it.
    static_cast<char *>(bottom->data)[0] = '8';
    EXPECT_EQ(ZV_equals(chain, copy), 0);
    ZVDestroy(copy);
    ZVDestroy(chain);
}

// A result of 0 can mean unequal or out of memory, and only errno tells them apart, so callers
// must clear it first. The second comparison, with failures off, shows that the trees were equal
// all along.
TEST_F(ValueOperations, EqualsOnDeepTreesReportsARefusedStack) {
    ZV_value *a = zvtest::makeChain(100);
    ZV_value *b = zvtest::makeChain(100);
    log().allocations = 0;
    log().failAt = 1;
    errno = 0;
    EXPECT_EQ(ZV_equals(a, b), 0);
    EXPECT_EQ(errno, ENOMEM);
    log().failAt = 0;
    EXPECT_EQ(ZV_equals(a, b), 1);
    ZVDestroy(a);
    ZVDestroy(b);
}

}  // namespace
