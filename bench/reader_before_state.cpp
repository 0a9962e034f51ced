// What the earlier revision's reader (zv_reader_ab_bench) calls besides the
// public interface, for a revision from before value_making.cpp (which
// brings these itself): its module state and the constructors it shares
// with the library, made as that revision made them, with the standard
// hooks (compiled into namespace zv_before).
#if __has_include("construction.h")
#include <cstdlib>
#include <cstring>

#include "construction.h"
#include "module_state.h"

namespace zv {

void *(*_xmalloc)(std::size_t) = std::malloc;
void *(*_xrealloc)(void *, std::size_t) = std::realloc;
void (*_xfree)(void *) = std::free;

ZV_value *newNumericFitted(const char *text, std::size_t length) {
    auto *buffer = static_cast<char *>(std::malloc(length + 1));
    auto *value =
        static_cast<ZV_value *>(buffer != nullptr ? std::malloc(sizeof(ZV_value)) : nullptr);
    if (value == nullptr) {
        std::free(buffer);
        return nullptr;
    }
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    value->type = ZV_NUMERIC;
    value->data = buffer;
    return value;
}

ZV_value *commitQuietString(ZV_stringData *string, char *label, char *text, std::size_t length) {
    string->label = label;
    string->len = static_cast<int32_t>(length);
    string->text = text;
    auto *value = static_cast<ZV_value *>(std::malloc(sizeof(ZV_value)));
    if (value == nullptr) {
        std::free(text);
        std::free(label);
        std::free(string);
        return nullptr;
    }
    value->type = ZV_STRING;
    value->data = string;
    return value;
}

ZV_item *adoptItem(char *key, std::int32_t instance, ZV_value *value) {
    auto *item = static_cast<ZV_item *>(std::malloc(sizeof(ZV_item)));
    if (item != nullptr) {
        item->key = key;
        item->instance = instance;
        item->value = value;
        item->next = nullptr;
    }
    return item;
}

}  // namespace zv

#endif
