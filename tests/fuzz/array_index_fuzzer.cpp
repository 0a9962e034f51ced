// The key index of wide arrays against a model: the input is a program of
// appends (single items and chains), sets, removals (first match, and the
// N-th item with a key as a path removes it), lookups (first match, KEY#N
// and #N), copies and refused allocations over one array with few keys, so
// that it grows past the width at which it is indexed, keys repeat and
// items go. The model is a vector of keys and numbers, each with the item
// that stands for it; every lookup agrees with a scan of the model. After
// each step the items it touched and their neighbours are the model's
// (item, key, number, link); the whole list is the model and the index
// agrees with it once every as many steps as the list is long, and at the
// end, so that checking costs each step about as much as the step. A copy
// is taken once an eighth of the list's length in steps has passed since
// the last (a copy step before then does nothing), so that copies of a wide
// array cost each step some eight items, not the whole array every eighth
// step.
#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_hooks.h"
#include "tree/array_index.h"
#include "zelqavalue.h"

namespace {

using zvfuzz::check;

struct Entry {
    std::uint8_t key;  // names "k<key>"
    int number;
    ZV_item *item;  // the library's item for it
};

class Program {
public:
    Program(const std::uint8_t *data, std::size_t size) : p_(data), end_(data + size) {}

    [[nodiscard]] bool more() const { return p_ < end_; }

    std::uint8_t next() { return p_ < end_ ? *p_++ : 0; }

private:
    const std::uint8_t *p_;
    const std::uint8_t *end_;
};

constexpr std::uint8_t kKeys = 48;

const std::string &keyName(std::uint8_t key) {
    static const std::array<std::string, kKeys> names = [] {
        std::array<std::string, kKeys> made;
        for (std::size_t k = 0; k < kKeys; ++k) {
            made[k] = "k" + std::to_string(k);
        }
        return made;
    }();
    return names[key];
}

// Whether value is the number the model has: its text, as ZV_createNumber_int writes it.
bool holds(const ZV_value *value, int number) {
    char text[16];
    *std::to_chars(text, text + sizeof text - 1, number).ptr = '\0';
    return value != nullptr && value->type == ZV_NUMERIC &&
           std::strcmp(static_cast<const char *>(value->data), text) == 0;
}

// The n-th model entry with key, or -1.
long modelFind(const std::vector<Entry> &model, std::uint8_t key, std::size_t n) {
    for (std::size_t i = 0; i < model.size(); ++i) {
        if (model[i].key == key && n-- == 0) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

ZV_item *firstItem(const ZV_value *array) {
    return static_cast<ZV_item *>(array->data);
}

// The model's entries from `from` to `to` (clamped) are the list's there:
// the same items, keys and numbers, each linked to the next (the last to
// none), the first at the list's head.
void checkAt(const ZV_value *array, const std::vector<Entry> &model, long from, long to) {
    const long size = static_cast<long>(model.size());
    from = from < 0 ? 0 : from;
    to = to >= size ? size - 1 : to;
    if (from == 0) {
        check(firstItem(array) == (model.empty() ? nullptr : model[0].item), "the list's head");
    }
    for (long i = from; i <= to; ++i) {
        const Entry &entry = model[static_cast<std::size_t>(i)];
        check(entry.item->key == keyName(entry.key) && holds(entry.item->value, entry.number),
              "the item is the model's");
        check(entry.item->next ==
                  (i + 1 < size ? model[static_cast<std::size_t>(i + 1)].item : nullptr),
              "the item's next is the model's");
    }
}

// The whole list is the model (keys and numbers; the items too unless a
// copy) and the index agrees with the list.
void checkList(const ZV_value *array, const std::vector<Entry> &model, bool copy) {
    std::size_t i = 0;
    for (const auto *item = firstItem(array); item != nullptr; item = item->next, ++i) {
        check(i < model.size() && (copy || model[i].item == item) &&
                  item->key == keyName(model[i].key) && holds(item->value, model[i].number),
              "the list is the model");
    }
    check(i == model.size(), "the list is as long as the model");
    check(zv::indexAgreesWithList(array), "the index agrees with the list");
}

// A new item for key and number, as the model's entry.
Entry makeEntry(std::uint8_t key, int number) {
    ZV_item *item = ZV_arrayItem(keyName(key).c_str(), 0, ZV_createNumber_int(number));
    check(item != nullptr && item->value != nullptr, "an item without refusals");
    return Entry{key, number, item};
}

// Takes the entry at `at` out of the model and checks the link across the gap.
void removeEntry(const ZV_value *array, std::vector<Entry> &model, long at) {
    model.erase(model.begin() + at);
    checkAt(array, model, at - 1, at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    zvfuzz::startInput();
    Program program(data, size);
    ZV_value *array = ZV_createArray();
    std::vector<Entry> model;
    int counter = 0;
    std::size_t sinceFullCheck = 0;
    std::size_t sinceCopy = 0;
    while (program.more()) {
        const std::uint8_t op = program.next();
        const auto key = static_cast<std::uint8_t>(program.next() % kKeys);
        const std::string &name = keyName(key);
        switch (op % 8) {
            case 0:
            case 1: {  // append one item, or a chain of up to four
                const int length = op % 8 == 0 ? 1 : 1 + program.next() % 4;
                const long start = static_cast<long>(model.size());
                ZV_item *chain = nullptr;
                for (int i = 0; i < length; ++i) {
                    const auto itemKey =
                        i == 0 ? key : static_cast<std::uint8_t>(program.next() % kKeys);
                    const Entry entry = makeEntry(itemKey, counter++);
                    if (chain == nullptr) {
                        chain = entry.item;
                    } else {
                        model.back().item->next = entry.item;
                    }
                    model.push_back(entry);
                }
                check(ZV_addItem(array, chain) == 0, "appending to an array");
                checkAt(array, model, start - 1, static_cast<long>(model.size()));
                break;
            }
            case 2: {  // set
                const long at = modelFind(model, key, 0);
                check(ZV_setItem(array, name.c_str(), ZV_createNumber_int(counter)) == 0, "set");
                if (at >= 0) {
                    model[static_cast<std::size_t>(at)].number = counter;
                    checkAt(array, model, at, at);
                } else {
                    ZV_item *last = model.empty() ? nullptr : model.back().item;
                    ZV_item *added = last != nullptr ? last->next : firstItem(array);
                    check(added != nullptr, "set appends an item");
                    model.push_back(Entry{key, counter, added});
                    checkAt(array, model, static_cast<long>(model.size()) - 2,
                            static_cast<long>(model.size()));
                }
                ++counter;
                break;
            }
            case 3: {  // remove the first match
                const long at = modelFind(model, key, 0);
                check(ZV_delItem(array, name.c_str()) == (at >= 0 ? 0 : ENOENT), "removal status");
                if (at >= 0) {
                    removeEntry(array, model, at);
                }
                break;
            }
            case 4: {  // remove KEY#N as a path does: find it, unlink it
                const std::size_t n = program.next() % 4;
                const long at = modelFind(model, key, n);
                ZV_item *previous = nullptr;
                ZV_item *item = zv::findItem(array, name.c_str(), n, &previous);
                check(item == (at >= 0 ? model[static_cast<std::size_t>(at)].item : nullptr),
                      "KEY#N is the model's");
                if (item != nullptr) {
                    check(previous ==
                              (at > 0 ? model[static_cast<std::size_t>(at - 1)].item : nullptr),
                          "the item before KEY#N");
                    zv::unlinkItem(array, previous, item);
                    check(item->next == nullptr, "an unlinked item is alone");
                    ZV_destroyItem(item);
                    removeEntry(array, model, at);
                }
                break;
            }
            case 5: {  // look up, first match and KEY#N
                const std::size_t n = program.next() % 4;
                const long first = modelFind(model, key, 0);
                errno = 0;
                const ZV_value *value = ZV_getItem(array, name.c_str());
                check(first >= 0 ? value == model[static_cast<std::size_t>(first)].item->value
                                 : value == nullptr && errno == (model.empty() ? EBADF : ENOENT),
                      "the first match is the model's");
                const long at = modelFind(model, key, n);
                check(zv::findItem(array, name.c_str(), n, nullptr) ==
                          (at >= 0 ? model[static_cast<std::size_t>(at)].item : nullptr),
                      "KEY#N is the model's");
                if (at >= 0) {  // #N of the same item, and the one before it
                    ZV_item *before = nullptr;
                    check(zv::itemAt(array, static_cast<std::size_t>(at), &before) ==
                                  model[static_cast<std::size_t>(at)].item &&
                              before ==
                                  (at > 0 ? model[static_cast<std::size_t>(at - 1)].item : nullptr),
                          "#N is the model's");
                }
                check(zv::itemAt(array, model.size(), nullptr) == nullptr, "#N past the end");
                break;
            }
            case 6: {  // the next few allocations refused: lookups and appends still right
                zvtest::hookLog().allocations = 0;
                zvtest::hookLog().failAt = 1 + program.next() % 4;
                ZV_item *item = ZV_arrayItem(name.c_str(), 0, nullptr);
                if (item != nullptr) {  // made before the refusal: appended, value added after
                    item->value = ZV_createNumber_int(counter);
                    if (item->value == nullptr) {
                        ZV_destroyItem(item);
                        zvtest::hookLog().failAt = 0;
                        break;
                    }
                    check(ZV_addItem(array, item) == 0, "appending while refusing");
                    model.push_back(Entry{key, counter++, item});
                }
                const long at = modelFind(model, key, 0);
                const ZV_value *value = ZV_getItem(array, name.c_str());
                check(at >= 0 ? value == model[static_cast<std::size_t>(at)].item->value
                              : value == nullptr,
                      "a refused index still finds");
                zvtest::hookLog().failAt = 0;
                checkAt(array, model, static_cast<long>(model.size()) - 2,
                        static_cast<long>(model.size()));
                break;
            }
            default: {  // a copy is equal, and its own index agrees
                if (sinceCopy * 8 < model.size()) {
                    break;
                }
                sinceCopy = 0;
                ZV_value *copy = ZV_copy(array);
                check(copy != nullptr && ZV_equals(copy, array) == 1, "the copy is equal");
                (void)ZV_getItem(copy, name.c_str());
                checkList(copy, model, true);
                ZVDestroy(copy);
                break;
            }
        }
        ++sinceCopy;
        // A full check costs the list's length: one every length steps.
        if (++sinceFullCheck >= model.size()) {
            checkList(array, model, false);
            sinceFullCheck = 0;
        }
    }
    checkList(array, model, false);
    ZVDestroy(array);
    zvfuzz::finishInput();
    return 0;
}
