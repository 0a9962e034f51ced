// ZV_diff: two trees walked side by side without recursion, items matched
// by key and occurrence (the N-th item with a key in one, with the N-th in
// the other), each difference handed over with its path.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "hook_stack.h"
#include "json_elements.h"
#include "key_index.h"
#include "paths.h"
#include "value_making.h"

namespace zv {
namespace {

// A pair of arrays being compared, each indexed; a's entries walked in
// order, then the entries of b nothing in a matched.
using Index = KeyIndex<NoPlan>;
using IndexEntry = Entry<NoPlan>;

struct Level {
    Index *a;
    Index *b;
    std::size_t next;        // a's entry to go on with
    std::size_t pathLength;  // of the path to the pair
    std::size_t lastMatch;   // b's entry the last matched item of a matched
    bool reordered;          // a later item of a matched an earlier one of b
};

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
            if (top.next == top.a->size()) {
                const Level done = levels_.pop();
                const int status = ended(done);
                release(done);
                if (status != 0) {
                    return status;
                }
                continue;
            }
            const IndexEntry entry = top.a->at(top.next++);
            if (const int status = compare(top, entry)) {
                return status;
            }
        }
        return 0;
    }

private:
    static Index *newIndex(const ZV_value *array) {
        void *block = _xmalloc(sizeof(Index));
        if (block == nullptr) {
            return nullptr;
        }
        auto *index = new (block) Index();
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): only read
        if (!index->build(const_cast<ZV_value *>(array))) {
            releaseIndex(index);
            return nullptr;
        }
        return index;
    }
    static void releaseIndex(Index *index) {
        if (index != nullptr) {
            index->~Index();
            _xfree(index);
        }
    }
    static void release(const Level &level) {
        releaseIndex(level.a);
        releaseIndex(level.b);
    }

    int enter(const ZV_value *a, const ZV_value *b) {
        const Level level{newIndex(a), newIndex(b), 0, path_.size(), 0, false};
        if (level.a == nullptr || level.b == nullptr || !levels_.push(level)) {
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
        const std::size_t match = level.b->find(item->key);
        if (match == kNone) {
            return report(ZV_DIFF_REMOVED, item->value, nullptr);
        }
        const ZV_item *other = level.b->at(match).item;
        level.b->remove(match);  // matched: the next with the key is next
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
            if (const int status = report(ZV_DIFF_REORDERED, level.a->array(), level.b->array())) {
                return status;
            }
        }
        for (std::size_t e = 0; e < level.b->size(); ++e) {
            const IndexEntry &entry = level.b->at(e);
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
    HookStack<Level, 16, 4> levels_;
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
