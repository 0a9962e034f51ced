// The key index of wide arrays against a model: the input is a program of
// appends (single items and chains), sets, removals (first match, and the
// N-th item with a key as a path removes it), lookups (first match, KEY#N
// and #N), copies and refused allocations over one array with few keys, so
// that it grows past the width at which it is indexed, keys repeat and
// items go. After each step the list equals the model (a vector of keys
// and numbers), every lookup agrees with a scan of the model, and the
// index agrees with the list.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "array_index.h"
#include "fuzz_hooks.h"
#include "zelqavalue.h"

namespace {

using zvfuzz::check;

struct Entry {
    std::string key;
    int number;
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

std::string keyOf(std::uint8_t byte) {
    return "k" + std::to_string(byte % 48);
}

int numberOf(const ZV_value *value) {
    std::int64_t n = 0;
    check(ZV_getInt64(value, &n) == 0, "a number in the array");
    return static_cast<int>(n);
}

// The n-th model entry with key, or -1.
long modelFind(const std::vector<Entry> &model, const std::string &key, std::size_t n) {
    for (std::size_t i = 0; i < model.size(); ++i) {
        if (model[i].key == key && n-- == 0) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

void checkList(const ZV_value *array, const std::vector<Entry> &model) {
    std::size_t i = 0;
    for (const auto *item = static_cast<const ZV_item *>(array->data); item != nullptr;
         item = item->next, ++i) {
        check(i < model.size() && model[i].key == item->key &&
                  model[i].number == numberOf(item->value),
              "the list is the model");
    }
    check(i == model.size(), "the list is as long as the model");
    check(zv::indexAgreesWithList(array), "the index agrees with the list");
}

ZV_item *itemAt(const ZV_value *array, long position) {
    auto *item = static_cast<ZV_item *>(array->data);
    for (; position > 0; --position) {
        item = item->next;
    }
    return item;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    zvfuzz::startInput();
    Program program(data, size);
    ZV_value *array = ZV_createArray();
    std::vector<Entry> model;
    int counter = 0;
    while (program.more()) {
        const std::uint8_t op = program.next();
        const std::string key = keyOf(program.next());
        switch (op % 8) {
            case 0:
            case 1: {  // append one item, or a chain of up to four
                const int length = op % 8 == 0 ? 1 : 1 + program.next() % 4;
                ZV_item *chain = nullptr;
                ZV_item *last = nullptr;
                for (int i = 0; i < length; ++i) {
                    const std::string name = i == 0 ? key : keyOf(program.next());
                    ZV_item *item = ZV_arrayItem(name.c_str(), 0, ZV_createNumber_int(counter));
                    check(item != nullptr, "an item without refusals");
                    (last != nullptr ? last->next : chain) = item;
                    last = item;
                    model.push_back(Entry{name, counter++});
                }
                check(ZV_addItem(array, chain) == 0, "appending to an array");
                break;
            }
            case 2: {  // set
                const long at = modelFind(model, key, 0);
                check(ZV_setItem(array, key.c_str(), ZV_createNumber_int(counter)) == 0, "set");
                if (at >= 0) {
                    model[static_cast<std::size_t>(at)].number = counter;
                } else {
                    model.push_back(Entry{key, counter});
                }
                ++counter;
                break;
            }
            case 3: {  // remove the first match
                const long at = modelFind(model, key, 0);
                check(ZV_delItem(array, key.c_str()) == (at >= 0 ? 0 : ENOENT), "removal status");
                if (at >= 0) {
                    model.erase(model.begin() + at);
                }
                break;
            }
            case 4: {  // remove KEY#N as a path does: find it, unlink it
                const std::size_t n = program.next() % 4;
                const long at = modelFind(model, key, n);
                ZV_item *previous = nullptr;
                ZV_item *item = zv::findItem(array, key.c_str(), n, &previous);
                check(item == (at >= 0 ? itemAt(array, at) : nullptr), "KEY#N is the model's");
                if (item != nullptr) {
                    check(previous == (at > 0 ? itemAt(array, at - 1) : nullptr),
                          "the item before KEY#N");
                    zv::unlinkItem(array, previous, item);
                    ZV_destroyItem(item);
                    model.erase(model.begin() + at);
                }
                break;
            }
            case 5: {  // look up, first match and KEY#N
                const std::size_t n = program.next() % 4;
                const long first = modelFind(model, key, 0);
                errno = 0;
                const ZV_value *value = ZV_getItem(array, key.c_str());
                check(first >= 0
                          ? value != nullptr &&
                                numberOf(value) == model[static_cast<std::size_t>(first)].number
                          : value == nullptr && errno == (model.empty() ? EBADF : ENOENT),
                      "the first match is the model's");
                const long at = modelFind(model, key, n);
                check(zv::findItem(array, key.c_str(), n, nullptr) ==
                          (at >= 0 ? itemAt(array, at) : nullptr),
                      "KEY#N is the model's");
                if (at >= 0) {  // #N of the same item, and the one before it
                    ZV_item *before = nullptr;
                    check(zv::itemAt(array, static_cast<std::size_t>(at), &before) ==
                                  itemAt(array, at) &&
                              before == (at > 0 ? itemAt(array, at - 1) : nullptr),
                          "#N is the model's");
                }
                check(zv::itemAt(array, model.size(), nullptr) == nullptr, "#N past the end");
                break;
            }
            case 6: {  // the next few allocations refused: lookups and appends still right
                zvtest::hookLog().allocations = 0;
                zvtest::hookLog().failAt = 1 + program.next() % 4;
                ZV_item *item = ZV_arrayItem(key.c_str(), 0, nullptr);
                if (item != nullptr) {  // made before the refusal: appended, value added after
                    item->value = ZV_createNumber_int(counter);
                    if (item->value == nullptr) {
                        ZV_destroyItem(item);
                        break;
                    }
                    check(ZV_addItem(array, item) == 0, "appending while refusing");
                    model.push_back(Entry{key, counter++});
                }
                const long at = modelFind(model, key, 0);
                const ZV_value *value = ZV_getItem(array, key.c_str());
                check(at >= 0 ? value != nullptr : value == nullptr, "a refused index still finds");
                zvtest::hookLog().failAt = 0;
                break;
            }
            default: {  // a copy is equal, and its own index agrees
                ZV_value *copy = ZV_copy(array);
                check(copy != nullptr && ZV_equals(copy, array) == 1, "the copy is equal");
                (void)ZV_getItem(copy, key.c_str());
                checkList(copy, model);
                ZVDestroy(copy);
                break;
            }
        }
        checkList(array, model);
    }
    ZVDestroy(array);
    zvfuzz::finishInput();
    return 0;
}
