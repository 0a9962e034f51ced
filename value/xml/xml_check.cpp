// ZV_checkXmlText and ZV_checkTree: the check of ZV_WRITE_CHECKED, for
// callers, on bytes and on a whole tree (saying where it fails).
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "tree/hook_stack.h"
#include "tree/value_making.h"
#include "xml/xml_syntax.h"
#include "zelqavalue.h"

namespace zv {
namespace {

using Chain = HookStack<const ZV_item *, 32, 4>;

// The keys of chain and then of last, joined by '/', into path (cut with
// "..." when they do not fit).
void writePath(Chain &chain, const ZV_item *last, char (&path)[256]) {
    constexpr std::size_t kRoom = sizeof path - 4;  // room for "..." and the zero byte
    std::size_t used = 0;
    bool cut = false;
    const auto add = [&](const char *bytes, std::size_t length) {
        const std::size_t fits = length < kRoom - used ? length : kRoom - used;
        std::memcpy(path + used, bytes, fits);
        used += fits;
        cut = cut || fits < length;
    };
    for (std::size_t i = 0; i <= chain.size(); ++i) {
        const ZV_item *item = i < chain.size() ? chain.at(i) : last;
        if (item == nullptr) {
            break;
        }
        if (i > 0) {
            add("/", 1);
        }
        add(item->key, std::strlen(item->key));
        if (used == kRoom && i < chain.size()) {
            cut = true;  // full, and keys are left
            break;
        }
    }
    if (cut) {
        std::memcpy(path + used, "...", 3);
        used += 3;
    }
    path[used] = '\0';
}

// Whether length bytes pass; if not, the fault is filled in.
bool passes(const char *bytes, std::size_t length, std::uint32_t part, Chain &chain,
            const ZV_item *item, ZV_checkFault *fault) {
    const std::size_t first = xml::firstNonXmlByte(bytes, length);
    if (first == length) {
        return true;
    }
    if (fault != nullptr) {
        fault->part = part;
        fault->item = item;
        fault->offset = first;
        fault->byte = static_cast<unsigned char>(bytes[first]);
        writePath(chain, item, fault->path);
    }
    return false;
}

// A string's label and text, as the writer checks them.
bool stringPasses(const ZV_value *value, Chain &chain, const ZV_item *item, ZV_checkFault *fault) {
    if (value->type != ZV_STRING) {
        return true;
    }
    const auto *string = static_cast<const ZV_stringData *>(value->data);
    return passes(string->label, std::strlen(string->label), ZV_PART_LABEL, chain, item, fault) &&
           passes(string->text, static_cast<std::size_t>(string->len), ZV_PART_TEXT, chain, item,
                  fault);
}

}  // namespace
}  // namespace zv

extern "C" {

int ZV_checkXmlText(const char *bytes, size_t length, size_t *offset) {
    const std::size_t first = zv::xml::firstNonXmlByte(bytes, length);
    if (first == length) {
        return 0;
    }
    if (offset != nullptr) {
        *offset = first;
    }
    return EILSEQ;
}

int ZV_checkTree(const ZV_value *value, ZV_checkFault *fault) {
    using namespace zv;
    if (value == nullptr) {
        return EINVAL;
    }
    Chain chain;  // the items from the root down to the one being checked
    if (!stringPasses(value, chain, nullptr, fault)) {
        return EILSEQ;
    }
    if (value->type != ZV_ARRAY) {
        return 0;
    }
    const auto *item = static_cast<const ZV_item *>(value->data);
    for (;;) {
        if (item == nullptr) {
            if (chain.empty()) {
                return 0;
            }
            item = chain.pop()->next;
            continue;
        }
        if (!passes(item->key, std::strlen(item->key), ZV_PART_KEY, chain, item, fault) ||
            !stringPasses(item->value, chain, item, fault)) {
            return EILSEQ;
        }
        if (item->value->type == ZV_ARRAY && item->value->data != nullptr) {
            if (!chain.push(item)) {
                return ENOMEM;
            }
            item = static_cast<const ZV_item *>(item->value->data);
            continue;
        }
        item = item->next;
    }
}

}  // extern "C"
