// A reference model of the tree operations (paths, set and delete by path,
// merge, differences, the path of an item), written for clarity over plain
// vectors and recursion: the checks compare the library with it.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zelqavalue.h"

namespace zvmodel {

// Trees are copied out of library values into Nodes that own their text and children, or compared
// with such values in place. Path text is parsed into segments that are followed down from the
// root; get, set and delete share this step and answer EINVAL for a malformed path, ENOENT for one
// that leads nowhere. Going the other way, an item's place is turned into an escaped key and an
// occurrence number, so that a written path reads back to the same item. Merge edits its base in
// place, while differences are gathered in a list whose order is part of the result.
struct Item;

// A value: a leaf (numeric or string: its text and label) or an array.
struct Node {
    ZV_type type = ZV_ARRAY;
    std::string text;
    std::string label;
    // An array's children in order; order counts in comparisons, and keys may repeat.
    std::vector<Item> items;
    bool operator==(const Node &other) const;
};

struct Item {
    std::string key;
    std::int32_t instance = 0;
    Node value;
    bool operator==(const Item &other) const = default;
};

// Defined after Item because comparing the vectors needs the complete type; it recurses through
// Item's defaulted comparison.
inline bool Node::operator==(const Node &other) const {
    return type == other.type && text == other.text && label == other.label && items == other.items;
}

inline Node fromValue(const ZV_value *value) {
    Node node;
    node.type = value->type;
    if (value->type == ZV_NUMERIC) {
        node.text = static_cast<const char *>(value->data);
    } else if (value->type == ZV_STRING) {
        const auto *data = static_cast<const ZV_stringData *>(value->data);
        // The length is passed, so a text with a zero byte inside is copied whole, while the
        // number text above and the label below end at their first zero byte.
        node.text.assign(data->text, static_cast<std::size_t>(data->len));
        node.label = data->label;
    } else if (value->type == ZV_ARRAY) {
        // The children are a linked list, and a null data pointer is an empty array.
        for (auto *item = static_cast<const ZV_item *>(value->data); item != nullptr;
             item = item->next) {
            node.items.push_back(Item{item->key, item->instance, fromValue(item->value)});
        }
    }
    return node;
}

// Whether value is node (fromValue(value) == node, without making the copy).
inline bool matches(const ZV_value *value, const Node &node) {
    if (value->type != node.type) {
        return false;
    }
    if (value->type == ZV_NUMERIC) {
        return node.text == static_cast<const char *>(value->data);
    }
    if (value->type == ZV_STRING) {
        const auto *data = static_cast<const ZV_stringData *>(value->data);
        // Sizes are compared first, so the byte comparison reads exactly len bytes of the
        // library's text.
        return node.text.size() == static_cast<std::size_t>(data->len) &&
               node.text.compare(0, node.text.size(), data->text, node.text.size()) == 0 &&
               node.label == data->label;
    }
    // fromValue fills text and label for numbers and strings alone, so a node of another type that
    // has either cannot equal a copy of the value.
    if (!node.text.empty() || !node.label.empty()) {
        return false;
    }
    if (value->type != ZV_ARRAY) {
        return node.items.empty();
    }
    const auto *item = static_cast<const ZV_item *>(value->data);
    for (const Item &expected : node.items) {
        // The null test comes first because the library's list may be shorter than the expected
        // one.
        if (item == nullptr || expected.key != item->key || expected.instance != item->instance ||
            !matches(item->value, expected.value)) {
            return false;
        }
        item = item->next;
    }
    // Items left over in the library's list mean that it is longer than the model's.
    return item == nullptr;
}

// ---- paths ----

struct Segment {
    // When set, index counts all items of the array and key is unused; otherwise index counts the
    // items with this key, from 0.
    bool byPosition = false;  // #N
    std::string key;
    std::size_t index = 0;  // SIZE_MAX when too large to count
};

// The number at text[from, to): digits, no leading zero but "0" itself.
inline bool readNumber(const std::string &text, std::size_t from, std::size_t to,
                       std::size_t *number) {
    // Refuses "a#", which has no digits, and "#01"; "#0" passes.
    if (from == to || (text[from] == '0' && to - from > 1)) {
        return false;
    }
    *number = 0;
    for (std::size_t i = from; i < to; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        // The limit is tested before multiplying, so the number sticks at SIZE_MAX instead of
        // wrapping round to a small index that might exist. Later characters are still checked to
        // be digits.
        const auto digit = static_cast<std::size_t>(text[i] - '0');
        *number = *number > (SIZE_MAX - digit) / 10 ? SIZE_MAX : *number * 10 + digit;
    }
    return true;
}

// One segment (between slashes); nullopt when malformed.
inline std::optional<Segment> readSegment(const std::string &part) {
    Segment segment;
    if (part.empty()) {
        return std::nullopt;
    }
    // The first '#' ends the key, since one inside a key is written "~2"; a second '#' then fails
    // as a digit.
    const std::size_t hash = part.find('#');
    const std::size_t keyEnd = hash == std::string::npos ? part.size() : hash;
    if (keyEnd == 0) {
        // The comparison covers the whole key part, so "~e" alone is the empty key. A key that
        // really is "~e" is written "~0e", and "~ea" is malformed.
        segment.byPosition = true;
    } else if (part.compare(0, keyEnd, "~e") == 0) {
        segment.key = "";
    } else {
        for (std::size_t i = 0; i < keyEnd; ++i) {
            if (part[i] != '~') {
                segment.key += part[i];
                continue;
            }
            // A '~' at the end of the key part has no code, even when '#' follows it: "c~#1" gets
            // '\0' here and is refused.
            const char code = i + 1 < keyEnd ? part[i + 1] : '\0';
            if (code == '0') {
                segment.key += '~';
            } else if (code == '1') {
                segment.key += '/';
            } else if (code == '2') {
                segment.key += '#';
            } else {
                return std::nullopt;
            }
            // Steps over the code character, so "a~1b" gives "a/b".
            ++i;
        }
    }
    // Without a '#' the index stays 0, which names the first item with the key.
    if (hash != std::string::npos && !readNumber(part, hash + 1, part.size(), &segment.index)) {
        return std::nullopt;
    }
    return segment;
}

// The segments of path ("" has none); nullopt when malformed.
inline std::optional<std::vector<Segment>> readPath(const std::string &path) {
    std::vector<Segment> segments;
    if (path.empty()) {
        return segments;
    }
    std::size_t from = 0;
    while (true) {
        const std::size_t slash = path.find('/', from);
        const std::size_t to = slash == std::string::npos ? path.size() : slash;
        // A doubled or trailing slash gives an empty part here, which readSegment refuses, so
        // "a//b" and "a/" are malformed.
        const auto segment = readSegment(path.substr(from, to - from));
        if (!segment) {
            return std::nullopt;
        }
        segments.push_back(*segment);
        if (slash == std::string::npos) {
            return segments;
        }
        from = slash + 1;
    }
}

// The position in array of the item segment names, or nullopt.
inline std::optional<std::size_t> positionOf(const Node &array, const Segment &segment) {
    // Counts the candidates passed so far. With keys a, b, a the segment "a#1" skips position 0,
    // passes over b and returns 2; by position every item is a candidate, so "#1" returns 1.
    std::size_t seen = 0;
    for (std::size_t i = 0; i < array.items.size(); ++i) {
        if (segment.byPosition || array.items[i].key == segment.key) {
            if (seen == segment.index) {
                return i;
            }
            ++seen;
        }
    }
    return std::nullopt;
}

// The node segments[0, count) lead to from root, or nullptr.
inline Node *follow(Node &root, const std::vector<Segment> &segments, std::size_t count) {
    // With a count of 0 the root itself is returned. The pointer leads into the parent's vector,
    // so it holds until that vector changes.
    Node *node = &root;
    for (std::size_t s = 0; s < count; ++s) {
        // Checked before each step down, so a leaf may end the path but not stand in its middle.
        if (node->type != ZV_ARRAY) {
            return nullptr;
        }
        const auto position = positionOf(*node, segments[s]);
        if (!position) {
            return nullptr;
        }
        node = &node->items[*position].value;
    }
    return node;
}

// ZV_getPath: 0 and the node, ENOENT or EINVAL.
inline int getPath(Node &root, const std::string &path, Node **found) {
    const auto segments = readPath(path);
    if (!segments) {
        return EINVAL;
    }
    *found = follow(root, *segments, segments->size());
    return *found != nullptr ? 0 : ENOENT;
}

// ZV_setPath.
inline int setPath(Node &root, const std::string &path, const Node &value) {
    const auto segments = readPath(path);
    // The empty path names the root, which is no item of an array and so can be neither set nor,
    // in delPath, deleted.
    if (!segments || segments->empty()) {
        return EINVAL;
    }
    Node *parent = follow(root, *segments, segments->size() - 1);
    // follow does not check the type of the node it ends at, so a leaf as parent is caught here.
    if (parent == nullptr || parent->type != ZV_ARRAY) {
        return ENOENT;
    }
    const Segment &last = segments->back();
    if (const auto position = positionOf(*parent, last)) {
        // Replaces the value alone: the item keeps its key, instance and place.
        parent->items[*position].value = value;
        return 0;
    }
    // An absent item is added just for a key with index 0. "#5" gives no key to add, and "a#1"
    // would have to skip an occurrence, so both are ENOENT.
    if (last.byPosition || last.index != 0) {
        return ENOENT;
    }
    parent->items.push_back(Item{last.key, 0, value});
    return 0;
}

// ZV_delPath.
inline int delPath(Node &root, const std::string &path) {
    const auto segments = readPath(path);
    if (!segments || segments->empty()) {
        return EINVAL;
    }
    Node *parent = follow(root, *segments, segments->size() - 1);
    if (parent == nullptr || parent->type != ZV_ARRAY) {
        return ENOENT;
    }
    const auto position = positionOf(*parent, segments->back());
    if (!position) {
        return ENOENT;
    }
    // Later items move down by one, so paths with a number may name other items afterwards.
    parent->items.erase(parent->items.begin() + static_cast<std::ptrdiff_t>(*position));
    return 0;
}

// How many items before position in array have its key.
inline std::size_t occurrenceAt(const Node &array, std::size_t position) {
    // The inverse of the count in positionOf: for keys a, b, a the item at position 2 has one
    // earlier, and so is "a#1".
    std::size_t earlier = 0;
    for (std::size_t i = 0; i < position; ++i) {
        if (array.items[i].key == array.items[position].key) {
            ++earlier;
        }
    }
    return earlier;
}

// The segment naming the item at position in array.
inline std::string segmentOf(const Node &array, std::size_t position) {
    const std::string &key = array.items[position].key;
    // An empty key needs "~e" because an empty segment is malformed.
    std::string segment = key.empty() ? "~e" : "";
    for (const char c : key) {
        // Each character of the key is escaped once, so the '~' of an escape is not escaped again.
        // The second item with key "a/b" becomes "a~1b#1".
        segment += c == '~' ? "~0" : c == '/' ? "~1" : c == '#' ? "~2" : std::string(1, c);
    }
    const std::size_t earlier = occurrenceAt(array, position);
    return earlier == 0 ? segment : segment + "#" + std::to_string(earlier);
}

// A segment is not empty, so an empty path can stand for the root, whose items get no leading
// slash.
inline std::string joined(const std::string &path, const std::string &segment) {
    return path.empty() ? segment : path + "/" + segment;
}

// The path of every item of root, depth first in order.
inline void allPaths(const Node &root, const std::string &path, std::vector<std::string> *paths) {
    // Leaves have no items, which ends the recursion.
    for (std::size_t i = 0; i < root.items.size(); ++i) {
        const std::string own = joined(path, segmentOf(root, i));
        paths->push_back(own);
        allPaths(root.items[i].value, own, paths);
    }
}

// ---- merge ----

// A copy of an overlay value for the result: no delete markers below it.
inline Node withoutMarkers(const Node &node) {
    Node copy = node;
    copy.items.clear();
    for (const Item &item : node.items) {
        // A marker is dropped with everything below it; kept, it would become an ordinary item of
        // the result.
        if (item.instance != ZV_MERGE_DELETE) {
            copy.items.push_back(Item{item.key, item.instance, withoutMarkers(item.value)});
        }
    }
    return copy;
}

// ZV_merge of two arrays, one overlay item at a time.
inline void merge(Node &base, const Node &overlay) {
    for (const Item &item : overlay.items) {
        std::optional<std::size_t> match;
        // Stops at the first item with the key. The search runs anew for each overlay item and
        // sees earlier changes: overlay a:1, a:2 on an empty base appends a:1, then replaces it
        // with a:2.
        for (std::size_t i = 0; i < base.items.size() && !match; ++i) {
            if (base.items[i].key == item.key) {
                match = i;
            }
        }
        // The marker's value is ignored, and deleting an absent key does nothing.
        if (item.instance == ZV_MERGE_DELETE) {
            if (match) {
                base.items.erase(base.items.begin() + static_cast<std::ptrdiff_t>(*match));
            }
        } else if (!match) {
            base.items.push_back(Item{item.key, item.instance, withoutMarkers(item.value)});
        } else if (base.items[*match].value.type == ZV_ARRAY && item.value.type == ZV_ARRAY) {
            // Merged in place, so base items that the overlay does not name stay.
            merge(base.items[*match].value, item.value);
        } else {
            // The base item keeps its own instance, not the overlay's.
            base.items[*match].value = withoutMarkers(item.value);
        }
    }
}

// ---- differences ----

struct Difference {
    std::uint32_t kind;
    std::string path;
    // Empty for an added item, as after is for a removed one; a reordering holds both whole
    // arrays.
    std::optional<Node> before;
    std::optional<Node> after;
    bool operator==(const Difference &other) const = default;
};

// The position in array of the occurrence-th item with key, or nullopt.
inline std::optional<std::size_t> occurrenceOf(const Node &array, const std::string &key,
                                               std::size_t occurrence) {
    Segment segment;
    // byPosition stays false, so the index counts items with this key.
    segment.key = key;
    segment.index = occurrence;
    return positionOf(array, segment);
}

inline void diffArrays(const Node &a, const Node &b, const std::string &path,
                       std::vector<Difference> *out) {
    // Marks the items of b that have a partner in a; the rest are reported as added.
    std::vector<bool> matched(b.items.size(), false);
    bool reordered = false;
    std::size_t last = 0;
    for (std::size_t i = 0; i < a.items.size(); ++i) {
        const Item &x = a.items[i];
        const std::string here = joined(path, segmentOf(a, i));
        // Pairs the n-th item with a key in a with the n-th in b, so no item of b is paired twice.
        // From k:1, k:2 to k:2, "k" is changed and "k#1" removed.
        const auto j = occurrenceOf(b, x.key, occurrenceAt(a, i));
        if (!j) {
            out->push_back(Difference{ZV_DIFF_REMOVED, here, x.value, std::nullopt});
            continue;
        }
        matched[*j] = true;
        // Partners must come in rising positions. For x, y, z against z, x, y they are 1, 2, 0,
        // and the 0 after 2 marks a reordering; removed items leave last alone.
        reordered = reordered || *j < last;
        last = *j;
        const Item &y = b.items[*j];
        // Arrays whose instances differ are reported as one change, without looking inside.
        if (x.instance == y.instance && x.value.type == ZV_ARRAY && y.value.type == ZV_ARRAY) {
            diffArrays(x.value, y.value, here, out);
        } else if (x.instance != y.instance || !(x.value == y.value)) {
            out->push_back(Difference{ZV_DIFF_CHANGED, here, x.value, y.value});
        }
    }
    // Reported once per array, after the differences of a's items and before the added ones;
    // comparing lists depends on this order.
    if (reordered) {
        out->push_back(Difference{ZV_DIFF_REORDERED, path, a, b});
    }
    for (std::size_t j = 0; j < b.items.size(); ++j) {
        if (!matched[j]) {
            // Numbered by the occurrences in b, since the item has no place in a.
            out->push_back(Difference{ZV_DIFF_ADDED, joined(path, segmentOf(b, j)), std::nullopt,
                                      b.items[j].value});
        }
    }
}

// ZV_diff.
inline std::vector<Difference> diff(const Node &a, const Node &b) {
    std::vector<Difference> out;
    if (a.type == ZV_ARRAY && b.type == ZV_ARRAY) {
        diffArrays(a, b, "", &out);
    } else if (!(a == b)) {
        // A leaf on either side makes the whole root one change, at the empty path.
        out.push_back(Difference{ZV_DIFF_CHANGED, "", a, b});
    }
    return out;
}

}  // namespace zvmodel
