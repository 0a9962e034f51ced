// The library's tree operations against the model (tree_model.h) on one
// case made from bytes: two trees from a small alphabet (repeated and empty
// keys, keys to escape, delete markers, nested and wide arrays), paths that
// are well formed or not, then every item's path, get, set and delete by
// path, differences, and a merge with one allocation refused. Shared by the
// fuzz target and the randomised suite test; needs the counting hooks.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "counting_hooks.h"
#include "tree_model.h"
#include "zelqavalue.h"

namespace zvmodel {

// The bytes of a case, one at a time; zeros once they run out.
class Bytes {
public:
    Bytes(const std::uint8_t *data, std::size_t size) : at_(data), end_(data + size) {}
    std::uint8_t next() { return at_ < end_ ? *at_++ : 0; }

private:
    const std::uint8_t *at_;
    const std::uint8_t *end_;
};

// Mostly three keys (so that keys repeat, in an array and across the two
// trees), now and then one to escape, or one of 48 (wide arrays).
inline std::string keyFrom(std::uint8_t byte) {
    static const char *const kCommon[] = {"a", "b", ""};
    static const char *const kEscaped[] = {"a/b", "~e", "#", "c~"};
    if (byte < 160) {
        return kCommon[byte % 3];
    }
    return byte < 200 ? kEscaped[byte % 4] : "k" + std::to_string(byte % 48);
}

// An array of up to 4 items (now and then up to 39), depth below 5; `wide`
// items first (k0 .. k19, repeated past 20), so that keyed use indexes it.
inline ZV_value *makeTree(Bytes &in, int depth, int wide = 0) {
    ZV_value *array = ZV_createArray();
    for (int i = 0; i < wide; ++i) {
        (void)ZV_addItem(
            array, ZV_arrayItem(("k" + std::to_string(i % 20)).c_str(), 0, ZV_createNumber_int(i)));
    }
    const std::uint8_t size = in.next();
    const int count = size < 224 ? size % 5 : 8 + size % 32;
    for (int i = 0; i < count; ++i) {
        const std::string key = keyFrom(in.next());
        const std::uint8_t instance = in.next();
        const std::uint8_t kind = in.next();
        ZV_value *value = nullptr;
        if (kind % 4 >= 2 && depth < 4) {
            value = makeTree(in, depth + 1);
        } else if (kind % 4 == 1) {
            const std::string text = "s" + std::to_string(kind / 16);
            value = ZV_createString("en", "utf-8", text.c_str(),
                                    static_cast<std::int32_t>(text.size()));
        } else {
            value = ZV_createNumber_int(kind / 4);
        }
        ZV_item *item = ZV_arrayItem(key.c_str(), 0, value);
        item->instance = instance % 6 == 0 ? ZV_MERGE_DELETE : instance % 6 == 1 ? 1 : 0;
        (void)ZV_addItem(array, item);
    }
    return array;
}

// Up to three segments, some malformed.
inline std::string makePath(Bytes &in) {
    static const char *const kSegments[] = {
        "a",   "b",   "~e",   "a~1b", "~0e", "~2",   "#0",  "#1",
        "a#1", "b#0", "",     "~3",   "#01", "a#",   "c~0", "#99999999999999999999999",
        "k3",  "#2",  "~e#1", "k5#1", "k19", "k7#2", "#30"};
    const int count = in.next() % 4;
    std::string path;
    for (int s = 0; s < count; ++s) {
        path += (s > 0 ? "/" : "") + std::string(kSegments[in.next() % 23]);
    }
    return path;
}

// A short text of a node, for failure messages: {key#instance:value ...}.
inline std::string show(const Node &node) {
    if (node.type != ZV_ARRAY) {
        return node.text;
    }
    std::string text = "{";
    for (const Item &item : node.items) {
        text += "'" + item.key + "'" +
                (item.instance != 0 ? "#" + std::to_string(item.instance) : "") + ":" +
                show(item.value) + " ";
    }
    return text + "}";
}

inline std::string describe(const std::vector<Difference> &differences) {
    std::string text;
    for (const Difference &d : differences) {
        text += std::to_string(d.kind) + " '" + d.path + "'; ";
    }
    return text;
}

inline int collect(void *context, std::uint32_t kind, const char *path, const ZV_value *before,
                   const ZV_value *after) {
    auto *out = static_cast<std::vector<Difference> *>(context);
    Difference d{kind, path, std::nullopt, std::nullopt};
    if (before != nullptr) {
        d.before = fromValue(before);
    }
    if (after != nullptr) {
        d.after = fromValue(after);
    }
    out->push_back(d);
    return 0;
}

// ZV_pathOf searches the tree for its item, so asking it of every item of a
// large tree costs the square of its size: it is asked of every item of a
// tree of up to this many, and of this many spread over a larger one.
inline constexpr std::size_t kPathsAskedOf = 64;

// Every item's path from the model leads back to the item, and ZV_pathOf
// gives it (for a large tree, for kPathsAskedOf items through it, their
// places shifted by the tree's size so that mutations move them).
inline std::string checkPathsOf(const ZV_value *tree, const Node &model) {
    std::vector<std::string> expected;
    allPaths(model, "", &expected);
    std::vector<const ZV_item *> items;
    // Depth first, in order, as allPaths.
    std::vector<const ZV_item *> open{
        tree->type == ZV_ARRAY ? static_cast<const ZV_item *>(tree->data) : nullptr};
    while (!open.empty()) {
        const ZV_item *item = open.back();
        open.pop_back();
        if (item == nullptr) {
            continue;
        }
        items.push_back(item);
        open.push_back(item->next);
        if (item->value->type == ZV_ARRAY) {
            open.push_back(static_cast<const ZV_item *>(item->value->data));
        }
    }
    if (items.size() != expected.size()) {
        return "the trees differ in size";
    }
    const std::size_t stride = (items.size() + kPathsAskedOf - 1) / kPathsAskedOf;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (ZV_getPathItem(tree, expected[i].c_str(), nullptr) != items[i]) {
            return "ZV_getPathItem('" + expected[i] + "') is not the item";
        }
        if (i % stride != items.size() % stride) {
            continue;
        }
        char *path = ZV_pathOf(tree, items[i]);
        const std::string got = path != nullptr ? path : "(none)";
        ZV_releaseText(path);
        if (got != expected[i]) {
            return "ZV_pathOf gives '" + got + "', the model '" + expected[i] + "'";
        }
    }
    return "";
}

// ZV_merge of y into x, first with the allocation `refuse` names refused
// (then x as it was), then without: the model's merge of b into a.
inline std::string checkMerge(ZV_value *x, const ZV_value *y, Node &a, const Node &b,
                              std::uint8_t refuse) {
    zvtest::HookLog &log = zvtest::hookLog();
    log.failed = 0;
    log.failAt = refuse % 2 == 0 && refuse != 0 ? log.allocations + refuse / 2 : 0;
    int status = ZV_merge(x, y);
    log.failAt = 0;
    if (status == ENOMEM && log.failed != 0) {
        if (!matches(x, a)) {
            return "a refused merge changed the base";
        }
        status = ZV_merge(x, y);
    }
    const Node before = a;
    merge(a, b);
    if (status != 0 || !matches(x, a)) {
        return "ZV_merge differs from the model (status " + std::to_string(status) +
               "): " + show(before) + " merged with " + show(b) + " gives " + show(fromValue(x)) +
               ", the model " + show(a);
    }
    if (!matches(y, b)) {
        return "ZV_merge changed the overlay";
    }
    return checkPathsOf(x, a);
}

// The case the bytes make; "" when the library agrees with the model, else
// what differs. A first byte from 240 on makes wide roots (25 to 40 items
// before the bytes' own, keys repeated), x's indexed by a first lookup, so
// that paths, set, delete, differences and merge go through its index.
inline std::string checkTreeOperations(const std::uint8_t *data, std::size_t size) {
    Bytes in(data, size);
    const std::uint8_t refuse = in.next();
    const int wide = refuse >= 240 ? 25 + refuse % 16 : 0;
    ZV_value *x = makeTree(in, 0, wide);
    ZV_value *y = makeTree(in, 0, wide != 0 ? wide / 4 : 0);
    if (wide != 0) {
        (void)ZV_getItem(x, "absent");
    }
    Node a = fromValue(x);
    const Node b = fromValue(y);
    std::string failure = checkPathsOf(x, a);
    for (int p = 0; p < 3 && failure.empty(); ++p) {
        const std::string path = makePath(in);
        errno = 0;
        const ZV_value *got = ZV_getPath(x, path.c_str());
        const int gotStatus = got != nullptr ? 0 : errno;
        Node *expected = nullptr;
        const int expectedStatus = getPath(a, path, &expected);
        if (gotStatus != expectedStatus || (got != nullptr && !matches(got, *expected))) {
            failure = "ZV_getPath('" + path + "') gives " + std::to_string(gotStatus) +
                      ", the model " + std::to_string(expectedStatus);
            break;
        }
        const std::uint8_t operation = in.next() % 3;
        if (operation == 0) {
            ZV_value *value = ZV_createNumber_int(7);
            const int status = ZV_setPath(x, path.c_str(), value);
            if (status != 0) {
                ZVDestroy(value);
            }
            Node seven;
            seven.type = ZV_NUMERIC;
            seven.text = "7";
            if (status != setPath(a, path, seven) || !matches(x, a)) {
                failure = "ZV_setPath('" + path + "') differs from the model";
            }
        } else if (operation == 1) {
            if (ZV_delPath(x, path.c_str()) != delPath(a, path) || !matches(x, a)) {
                failure = "ZV_delPath('" + path + "') differs from the model";
            }
        }
    }
    if (failure.empty()) {
        std::vector<Difference> got;
        const int status = ZV_diff(x, y, collect, &got);
        const std::vector<Difference> expected = diff(a, b);
        if (status != 0 || got != expected) {
            failure = "ZV_diff gives " + describe(got) + "the model " + describe(expected);
        } else if ((ZV_equals(x, y) != 0) != got.empty() || got.empty() != (a == b)) {
            failure = "no differences, but not equal (or the other way)";
        }
    }
    if (failure.empty()) {
        failure = checkMerge(x, y, a, b, refuse);
    }
    ZVDestroy(x);
    ZVDestroy(y);
    return failure;
}

}  // namespace zvmodel
