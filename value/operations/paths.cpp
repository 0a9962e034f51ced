// Paths: reading them, following them through a tree, and the path of an
// item (the walk without recursion).
#include "operations/paths.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tree/array_items.h"
#include "tree/hook_stack.h"
#include "tree/value_making.h"

namespace zv {

// ---- segments: writing and reading one ----

bool addKeySegment(GrowingText &text, const char *key, std::size_t occurrence) {
    if (*key == '\0' && !text.add("~e", 2)) {
        return false;
    }
    for (const char *p = key; *p != '\0'; ++p) {
        const char *escape = *p == '~' ? "~0" : *p == '/' ? "~1" : *p == '#' ? "~2" : nullptr;
        if (escape != nullptr ? !text.add(escape, 2) : !text.add(p, 1)) {
            return false;
        }
    }
    if (occurrence == 0) {
        return true;
    }
    char index[24];
    const int length = std::snprintf(index, sizeof index, "#%zu", occurrence);
    return text.add(index, static_cast<std::size_t>(length));
}

bool readSegment(const char *p, Segment *segment) {
    *segment = Segment{};
    if (*p != '#') {
        segment->key = p;
        std::size_t length = 0;
        for (; *p != '\0' && *p != '/' && *p != '#'; ++p) {
            if (*p == '~') {
                segment->escaped = true;
                const char code = p[1];
                if (code == 'e' && p == segment->key &&
                    (p[2] == '\0' || p[2] == '/' || p[2] == '#')) {
                    ++p;
                    continue;  // the empty key: nothing
                }
                if (code != '0' && code != '1' && code != '2') {
                    return false;
                }
                ++p;
            }
            ++length;
        }
        segment->keyEnd = p;
        segment->keyLength = length;
        if (p == segment->key) {
            return false;  // an empty segment
        }
    } else {
        segment->byPosition = true;
    }
    if (*p == '#') {
        ++p;
        if (*p < '0' || *p > '9' || (*p == '0' && p[1] >= '0' && p[1] <= '9')) {
            return false;
        }
        // Too large for size_t: SIZE_MAX, which no array reaches (ENOENT).
        std::size_t index = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            const auto digit = static_cast<std::size_t>(*p - '0');
            index = index > (SIZE_MAX - digit) / 10 ? SIZE_MAX : index * 10 + digit;
        }
        segment->index = index;
    }
    if (*p != '\0' && *p != '/') {
        return false;
    }
    if (*p == '/') {
        ++p;
        if (*p == '\0') {
            return false;  // a trailing '/': an empty last segment
        }
    }
    segment->next = p;
    return true;
}

namespace {

// ---- a whole path: checked, unescaped, followed through a tree, made ----

bool wellFormed(const char *path) {
    Segment segment;
    for (const char *p = path; *p != '\0'; p = segment.next) {
        if (!readSegment(p, &segment)) {
            return false;
        }
    }
    return true;
}

// The key of a well-formed segment, unescaped, into key (keyLength + 1 bytes).
void unescape(const Segment &segment, char *key) {
    std::size_t n = 0;
    for (const char *p = segment.key; p != nullptr && p < segment.keyEnd; ++p) {
        char c = *p;
        if (c == '~') {
            ++p;
            if (*p == 'e') {
                continue;
            }
            c = *p == '0' ? '~' : *p == '1' ? '/' : '#';
        }
        key[n++] = c;
    }
    key[n] = '\0';
}

// The key of a well-formed KEY segment, unescaped into a new text.
char *unescapedKey(const Segment &segment) {
    auto *key = static_cast<char *>(_xmalloc(segment.keyLength + 1));
    if (key != nullptr) {
        unescape(segment, key);
    }
    return key;
}

// The item segment names in array (and, when previous is not NULL, the
// one before it), or NULL. Through the array's index: a keyed segment's key
// unescaped on the stack (a long one into a block; when that is refused,
// the list is scanned: the same item).
ZV_item *itemIn(const ZV_value *array, const Segment &segment, ZV_item **previous) {
    if (segment.byPosition) {
        return itemAt(array, segment.index, previous);
    }
    constexpr std::size_t kKeyRoom = 128;
    if (segment.keyLength < kKeyRoom) {
        char key[kKeyRoom];
        unescape(segment, key);
        return findItem(array, key, segment.index, previous);
    }
    if (char *key = unescapedKey(segment)) {
        ZV_item *item = findItem(array, key, segment.index, previous);
        _xfree(key);
        return item;
    }
    std::size_t seen = 0;
    ZV_item *before = nullptr;
    for (auto *item = static_cast<ZV_item *>(array->data); item != nullptr;
         before = item, item = item->next) {
        if (keyIs(item->key, segment)) {
            if (seen == segment.index) {
                if (previous != nullptr) {
                    *previous = before;
                }
                return item;
            }
            ++seen;
        }
    }
    return nullptr;
}

// Follows a well-formed path: the last item, the array holding it and the
// item before it there; or the deepest array reached when the item is
// missing in it (*array set, NULL returned, *last the missing segment).
ZV_item *follow(const ZV_value *root, const char *path, ZV_value **array, ZV_item **previous,
                Segment *last) {
    const ZV_value *value = root;
    ZV_item *item = nullptr;
    *array = nullptr;
    for (const char *p = path; *p != '\0'; p = last->next) {
        (void)readSegment(p, last);
        if (value->type != ZV_ARRAY) {
            *array = nullptr;
            return nullptr;
        }
        *array = const_cast<ZV_value *>(
            value);  // NOLINT(cppcoreguidelines-pro-type-const-cast): the caller's to change
        item = itemIn(value, *last, previous);
        if (item == nullptr) {
            if (*last->next != '\0') {
                *array = nullptr;  // missing before the last segment
            }
            return nullptr;
        }
        value = item->value;
    }
    return item;
}

// The segment naming item in array: its key escaped, and #N after it when
// an earlier item there has the same key.
bool addSegment(GrowingText &text, const ZV_value *array, const ZV_item *item) {
    std::size_t earlier = 0;
    for (const auto *other = static_cast<const ZV_item *>(array->data); other != item;
         other = other->next) {
        earlier += std::strcmp(other->key, item->key) == 0 ? 1 : 0;
    }
    return addKeySegment(text, item->key, earlier);
}

// Where a path (not "") leads: the item, the array holding it and the item
// before it there; or, when the item is missing, the array it would be in
// (if that exists) and the missing segment.
struct Found {
    ZV_item *item = nullptr;
    ZV_value *array = nullptr;
    ZV_item *previous = nullptr;
    Segment last;
};

// 0, ENOENT (found filled as far as it goes) or EINVAL.
int findPath(const ZV_value *root, const char *path, Found *found) {
    if (root == nullptr || path == nullptr || *path == '\0' || !wellFormed(path)) {
        return EINVAL;
    }
    found->item = follow(root, path, &found->array, &found->previous, &found->last);
    return found->item != nullptr ? 0 : ENOENT;
}

// One step of the search for an item: an array and the item to go on with.
struct Step {
    const ZV_value *array;
    const ZV_item *item;
};

}  // namespace
}  // namespace zv

using namespace zv;

extern "C" {

// ---- the public operations ----

ZV_value *ZV_getPath(const ZV_value *root, const char *path) {
    if (root == nullptr || path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // The whole path read before the tree is looked at; its first segments
    // kept, so that a short path is read once.
    constexpr std::size_t kKept = 8;
    struct Kept {
        Kept() {}  // NOLINT(modernize-use-equals-default): left unset, each filled before use
        union {
            Segment at[kKept];
        };
    } kept;
    std::size_t count = 0;
    Segment segment;
    for (const char *p = path; *p != '\0'; p = segment.next) {
        if (!readSegment(p, &segment)) {
            errno = EINVAL;
            return nullptr;
        }
        if (count < kKept) {
            kept.at[count] = segment;
        }
        ++count;
    }
    const ZV_value *value = root;
    const char *p = path;
    for (std::size_t s = 0; s < count; ++s, p = segment.next) {
        if (s < kKept) {
            segment = kept.at[s];
        } else {
            (void)readSegment(p, &segment);
        }
        const ZV_item *item = value->type == ZV_ARRAY ? itemIn(value, segment, nullptr) : nullptr;
        if (item == nullptr) {
            errno = ENOENT;
            return nullptr;
        }
        value = item->value;
    }
    return const_cast<ZV_value *>(
        value);  // NOLINT(cppcoreguidelines-pro-type-const-cast): as ZV_getItem
}

ZV_item *ZV_getPathItem(const ZV_value *root, const char *path, ZV_value **array) {
    Found found;
    const int status = findPath(root, path, &found);
    if (status != 0) {
        errno = status;
        return nullptr;
    }
    if (array != nullptr) {
        *array = found.array;
    }
    return found.item;
}

int ZV_setPath(ZV_value *root, const char *path, ZV_value *value) {
    Found found;
    const int status = value == nullptr ? EINVAL : findPath(root, path, &found);
    if (status == 0) {
        if (found.item->value != value) {
            ZVDestroy(found.item->value);
            found.item->value = value;
        }
        return 0;
    }
    if (status != ENOENT || found.array == nullptr || found.last.byPosition ||
        found.last.index != 0) {
        return status;
    }
    char *key = unescapedKey(found.last);
    ZV_item *made = key != nullptr ? adoptItem(key, 0, value) : nullptr;
    if (made == nullptr) {
        if (key != nullptr) {
            _xfree(key);
        }
        return ENOMEM;
    }
    return ZV_addItem(found.array, made);
}

int ZV_delPath(ZV_value *root, const char *path) {
    Found found;
    const int status = findPath(root, path, &found);
    if (status != 0) {
        return status;
    }
    unlinkItem(found.array, found.previous, found.item);
    ZV_destroyItem(found.item);
    return 0;
}

char *ZV_pathOf(const ZV_value *root, const ZV_item *item) {
    if (root == nullptr || item == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // Depth first, each array's items in turn; the stack is the chain of
    // items down to where the search is.
    HookStack<Step, 32, 4> steps;
    const auto *first = root->type == ZV_ARRAY ? static_cast<const ZV_item *>(root->data) : nullptr;
    (void)steps.push(Step{root, first});  // within the stack's own first block: cannot be refused
    while (!steps.empty()) {
        Step &top = steps.top();
        if (top.item == nullptr) {
            (void)steps.pop();
            if (!steps.empty()) {
                steps.top().item = steps.top().item->next;
            }
            continue;
        }
        if (top.item == item) {
            GrowingText text;
            for (std::size_t i = 0; i < steps.size(); ++i) {
                if ((i > 0 && !text.add("/", 1)) ||
                    !addSegment(text, steps.at(i).array, steps.at(i).item)) {
                    errno = ENOMEM;
                    return nullptr;
                }
            }
            return text.release();  // holds a segment: its block is there already
        }
        const ZV_value *value = top.item->value;
        if (value != nullptr && value->type == ZV_ARRAY) {
            if (!steps.push(Step{value, static_cast<const ZV_item *>(value->data)})) {
                errno = ENOMEM;
                return nullptr;
            }
            continue;
        }
        top.item = top.item->next;
    }
    errno = ENOENT;
    return nullptr;
}

int ZV_readPathSegment(const char *path, ZV_pathSegment *segment, char *key, size_t capacity) {
    Segment read;
    if (path == nullptr || segment == nullptr || !readSegment(path, &read)) {
        return EINVAL;
    }
    segment->length = static_cast<std::size_t>(read.next - path);
    segment->keyLength = read.keyLength;
    segment->index = read.index;
    segment->byPosition = read.byPosition ? 1 : 0;
    if (read.keyLength + 1 > capacity || key == nullptr) {
        return ERANGE;
    }
    unescape(read, key);
    return 0;
}

}  // extern "C"
