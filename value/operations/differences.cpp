// ZV_diff: two trees walked side by side without recursion, items matched
// by key and occurrence (the N-th item with a key in one, with the N-th in
// the other), each difference handed over with its path.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "operations/paths.h"
#include "tree/hook_stack.h"
#include "tree/json_elements.h"
#include "tree/key_index.h"
#include "tree/value_making.h"

namespace zv {
namespace {

// A pair of arrays being compared: a's items walked in order, then the
// items of b nothing in a matched. A wide pair is indexed; a narrow one
// (neither over kNarrow items, as most are, and every level of a deep
// chain) is matched by scanning, so that a level costs this record alone.
using Index = KeyIndex<NoPlan>;
using IndexEntry = Entry<NoPlan>;

constexpr std::size_t kNarrow = 8;

struct Level {
    const ZV_value *arrayA;
    const ZV_value *arrayB;
    Index *indexes;  // a's, then b's, in one block; NULL for a narrow pair
    union {
        std::size_t next;     // wide: a's entry to go on with
        const ZV_item *item;  // narrow: a's item to go on with
    };
    std::uint32_t matched;   // narrow: b's items matched, a bit by place
    bool reordered;          // a later item of a matched an earlier one of b
    std::size_t pathLength;  // of the path to the pair
    std::size_t lastMatch;   // b's entry (narrow: place) the last matched item of a matched

    [[nodiscard]] Index *a() const { return indexes; }
    [[nodiscard]] Index *b() const { return indexes + 1; }
};

// Whether array has at most kNarrow items.
bool narrow(const ZV_value *array) {
    std::size_t count = 0;
    for (const auto *item = static_cast<const ZV_item *>(array->data); item != nullptr;
         item = item->next) {
        if (++count > kNarrow) {
            return false;
        }
    }
    return true;
}

// How many items before item in array have its key.
std::size_t occurrenceOf(const ZV_value *array, const ZV_item *item) {
    std::size_t earlier = 0;
    for (const auto *other = static_cast<const ZV_item *>(array->data); other != item;
         other = other->next) {
        earlier += std::strcmp(other->key, item->key) == 0 ? 1 : 0;
    }
    return earlier;
}

class Diff {
public:
    Diff(ZV_diffHook hook, void *context) : hook_(hook), context_(context) {}
    Diff(const Diff &) = delete;
    Diff &operator=(const Diff &) = delete;
    ~Diff() {
        while (!levels_.empty()) {
            release(levels_.pop());
        }
    }

    int run(const ZV_value *a, const ZV_value *b) {
        if (!mergedItemByItem(a, b)) {
            errno = 0;
            if (ZV_equals(a, b) != 0) {
                return 0;
            }
            return errno == ENOMEM ? ENOMEM : report(ZV_DIFF_CHANGED, a, b);
        }
        if (const int status = enter(a, b)) {
            return status;
        }
        while (!levels_.empty()) {
            Level &top = levels_.top();
            if (top.indexes == nullptr) {
                if (top.item == nullptr) {
                    const Level done = levels_.pop();
                    if (const int status = ended(done)) {
                        return status;
                    }
                    continue;
                }
                const ZV_item *item = top.item;
                top.item = item->next;
                if (const int status = compareNarrow(top, item)) {
                    return status;
                }
                continue;
            }
            if (top.next == top.a()->size()) {
                const Level done = levels_.pop();
                const int status = ended(done);
                release(done);
                if (status != 0) {
                    return status;
                }
                continue;
            }
            const IndexEntry entry = top.a()->at(top.next++);
            if (const int status = compare(top, entry)) {
                return status;
            }
        }
        return 0;
    }

private:
    // Both arrays indexed, in one block; NULL when a block is refused.
    static Index *newIndexes(const ZV_value *a, const ZV_value *b) {
        void *block = _xmalloc(2 * sizeof(Index));
        if (block == nullptr) {
            return nullptr;
        }
        auto *indexes = static_cast<Index *>(block);
        new (indexes) Index();
        new (indexes + 1) Index();
        // NOLINTBEGIN(cppcoreguidelines-pro-type-const-cast): only read
        const bool built = indexes[0].build(const_cast<ZV_value *>(a)) &&
                           indexes[1].build(const_cast<ZV_value *>(b));
        // NOLINTEND(cppcoreguidelines-pro-type-const-cast)
        if (!built) {
            releaseIndexes(indexes);
            return nullptr;
        }
        return indexes;
    }
    static void releaseIndexes(Index *indexes) {
        if (indexes != nullptr) {
            indexes[0].~Index();
            indexes[1].~Index();
            _xfree(indexes);
        }
    }
    static void release(const Level &level) { releaseIndexes(level.indexes); }

    int enter(const ZV_value *a, const ZV_value *b) {
        Level level{};
        level.arrayA = a;
        level.arrayB = b;
        level.pathLength = path_.size();
        if (narrow(a) && narrow(b)) {
            level.item = static_cast<const ZV_item *>(a->data);
            return levels_.push(level) ? 0 : ENOMEM;
        }
        level.next = 0;
        level.indexes = newIndexes(a, b);
        if (level.indexes == nullptr || !levels_.push(level)) {
            release(level);
            return ENOMEM;
        }
        return 0;
    }

    // The path to the pair, and the segment of the occurrence-th item with key.
    bool pathTo(const Level &level, const char *key, std::size_t occurrence) {
        path_.cut(level.pathLength);
        return (level.pathLength == 0 || path_.add("/", 1)) &&
               addKeySegment(path_, key, occurrence);
    }

    // a's item against b's item with its key and occurrence.
    int compare(Level &level, const IndexEntry &entry) {
        const ZV_item *item = entry.item;
        if (!pathTo(level, item->key, entry.occurrence)) {
            return ENOMEM;
        }
        const std::size_t match = level.b()->find(item->key);
        if (match == kNone) {
            return report(ZV_DIFF_REMOVED, item->value, nullptr);
        }
        const ZV_item *other = level.b()->at(match).item;
        level.b()->remove(match);  // matched: the next with the key is next
        return matched(level, item, other, match);
    }

    // The same for a narrow pair, by scanning: b's first item with the key
    // not matched yet.
    int compareNarrow(Level &level, const ZV_item *item) {
        if (!pathTo(level, item->key, occurrenceOf(level.arrayA, item))) {
            return ENOMEM;
        }
        std::size_t place = 0;
        const auto *other = static_cast<const ZV_item *>(level.arrayB->data);
        for (; other != nullptr; other = other->next, ++place) {
            if ((level.matched & (1U << place)) == 0 && std::strcmp(other->key, item->key) == 0) {
                break;
            }
        }
        if (other == nullptr) {
            return report(ZV_DIFF_REMOVED, item->value, nullptr);
        }
        level.matched |= 1U << place;
        return matched(level, item, other, place);
    }

    // item of a matched other of b, at match (b's entry or place).
    int matched(Level &level, const ZV_item *item, const ZV_item *other, std::size_t match) {
        level.reordered = level.reordered || match < level.lastMatch;
        level.lastMatch = match;
        if (item->instance == other->instance && mergedItemByItem(item->value, other->value)) {
            return enter(item->value, other->value);
        }
        if (item->instance != other->instance) {
            return report(ZV_DIFF_CHANGED, item->value, other->value);
        }
        errno = 0;
        if (ZV_equals(item->value, other->value) != 0) {
            return 0;
        }
        return errno == ENOMEM ? ENOMEM : report(ZV_DIFF_CHANGED, item->value, other->value);
    }

    // A pair walked: REORDERED when the items they share are not in the same
    // order, then the items of b that no item of a matched, in b's order.
    int ended(const Level &level) {
        if (level.reordered) {
            path_.cut(level.pathLength);
            if (const int status = report(ZV_DIFF_REORDERED, level.arrayA, level.arrayB)) {
                return status;
            }
        }
        if (level.indexes == nullptr) {
            std::size_t place = 0;
            for (const auto *item = static_cast<const ZV_item *>(level.arrayB->data);
                 item != nullptr; item = item->next, ++place) {
                if ((level.matched & (1U << place)) != 0) {
                    continue;
                }
                if (!pathTo(level, item->key, occurrenceOf(level.arrayB, item))) {
                    return ENOMEM;
                }
                if (const int status = report(ZV_DIFF_ADDED, nullptr, item->value)) {
                    return status;
                }
            }
            return 0;
        }
        for (std::size_t e = 0; e < level.b()->size(); ++e) {
            const IndexEntry &entry = level.b()->at(e);
            if (entry.removed) {
                continue;
            }
            if (!pathTo(level, entry.item->key, entry.occurrence)) {
                return ENOMEM;
            }
            if (const int status = report(ZV_DIFF_ADDED, nullptr, entry.item->value)) {
                return status;
            }
        }
        return 0;
    }

    int report(std::uint32_t kind, const ZV_value *before, const ZV_value *after) {
        return hook_(context_, kind, path_.text(), before, after);
    }

    ZV_diffHook hook_;
    void *context_;
    GrowingText path_;
    HookStack<Level, 16, 2> levels_;  // doubling: a deep chain's levels cost what they hold
};

}  // namespace
}  // namespace zv

extern "C" int ZV_diff(const ZV_value *a, const ZV_value *b, ZV_diffHook hook, void *context) {
    if (a == nullptr || b == nullptr || hook == nullptr) {
        return EINVAL;
    }
    zv::Diff diff(hook, context);
    return diff.run(a, b);
}
