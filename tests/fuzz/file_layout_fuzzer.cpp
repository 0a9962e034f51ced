// zv's edits as splices (tools/zv/xml_splice.h, json_splice.h). The
// input's first byte chooses a form (encoding, line ends, declaration, byte
// order mark) the rest is put in (JSON, when it begins with '{', only its
// line ends), and an edit of the tree the reader reads from it: an item
// removed, a value replaced by a number, an array or a string no encoding
// but Unicode holds, or a new key added. The oracle is the whole-tree edit
// (ZV_setPath, ZV_delPath on the tree read): the file spliced must read back
// as that tree (JSON: up to the instances its reader numbers duplicate
// names with), in the same encoding, or both refuse alike.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../utf16_text.h"
#include "file_layout.h"
#include "fuzz_check.h"
#include "json_splice.h"
#include "path_steps.h"
#include "xml_splice.h"
#include "zelqavalue.h"

namespace {

// The text in the form the first byte names; false when it has none.
bool inForm(unsigned form, std::string &text) {
    if ((form & 4U) != 0) {
        std::string lines;
        for (const char c : text) {
            lines += c == '\n' ? "\r\n" : std::string(1, c);
        }
        text = lines;
    }
    if (!text.empty() && text[0] == '{') {
        return true;  // JSON, in UTF-8
    }
    const std::string declaration = (form & 8U) != 0 ? "<?xml version=\"1.0\"?>\n" : "";
    switch (form & 3U) {
        case 0:
            text = ((form & 16U) != 0 ? "\xEF\xBB\xBF" : "") + declaration + text;
            return true;
        case 1:
        case 2:
            if (ZV_checkXmlText(text.data(), text.size(), nullptr) != 0) {
                return false;  // UTF-16 is made from well-formed UTF-8
            }
            text = zvtest::utf16(declaration + text, (form & 3U) == 1, true);
            return true;
        default:
            text = ((form & 16U) != 0 ? "<?xml version='1.0' encoding='US-ASCII'?>"
                                      : "<?xml version='1.0' encoding='ISO-8859-1'?>") +
                   text;
            return true;
    }
}

class TextBytes final : public zv::tool::Bytes {
public:
    explicit TextBytes(const std::string &text) : text_(text) {}
    std::size_t read(std::size_t offset, char *buffer, std::size_t capacity) const override {
        if (offset >= text_.size()) {
            return 0;
        }
        const std::size_t n = std::min(capacity, text_.size() - offset);
        std::memcpy(buffer, text_.data() + offset, n);
        return n;
    }

private:
    const std::string &text_;
};

// The items of tree, depth first (without recursion).
std::vector<const ZV_item *> itemsOf(const ZV_value *tree) {
    std::vector<const ZV_item *> items;
    std::vector<const ZV_item *> next{
        tree->type == ZV_ARRAY ? static_cast<const ZV_item *>(tree->data) : nullptr};
    while (!next.empty()) {
        const ZV_item *item = next.back();
        if (item == nullptr) {
            next.pop_back();
            continue;
        }
        items.push_back(item);
        next.back() = item->next;
        if (item->value->type == ZV_ARRAY) {
            next.push_back(static_cast<const ZV_item *>(item->value->data));
        }
    }
    return items;
}

// Whether a and b are alike but for their items' instances, a JSON array
// emptied (the literal [] read back) standing for the empty array it is.
bool alike(const ZV_value *a, const ZV_value *b) {
    if (a->type == ZV_ARRAY && a->data == nullptr && b->type == ZV_STRING) {
        const auto *string = static_cast<const ZV_stringData *>(b->data);
        return std::strcmp(string->label, ZV_JSON_LITERAL_LABEL) == 0 &&
               std::string(string->text) == "[]";
    }
    if (a->type != ZV_ARRAY || b->type != ZV_ARRAY) {
        return ZV_equals(a, b) == 1;
    }
    const auto *i = static_cast<const ZV_item *>(a->data);
    const auto *j = static_cast<const ZV_item *>(b->data);
    for (; i != nullptr && j != nullptr; i = i->next, j = j->next) {
        if (std::strcmp(i->key, j->key) != 0 || !alike(i->value, j->value)) {
            return false;
        }
    }
    return i == nullptr && j == nullptr;
}

// The value an edit puts: NULL to remove.
ZV_value *valueFor(unsigned edit, bool json) {
    switch (edit) {
        case 1:
            return ZV_parseXmlStr("<numeric>81</numeric>", 0, nullptr);
        case 2:
            return json ? ZV_parseJsonStr("{\"a\\\"b\": [1, {}], \"n\": {}}", 0, ZV_JSON_PLAIN,
                                          nullptr, nullptr)
                        : ZV_parseXmlStr(
                              "<array><item key='a\"b'><string encoding=\"x'y\">1 &amp; "
                              "2</string></item>"
                              "<item key='n'><array/></item></array>",
                              0, nullptr);
        case 3:
            return ZV_parseXmlStr(
                "<string encoding='en_EN:utf-8'>caf\xC3\xA9 \xE2\x82\xAC</string>", 0, nullptr);
        default:
            return nullptr;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (!inForm(data[0], text)) {
        return 0;
    }
    const bool json = text[0] == '{';
    ZV_value *tree =
        json ? ZV_parseJsonStr(text.data(), text.size(), ZV_JSON_PLAIN, nullptr, nullptr)
             : ZV_parseXmlStr(text.data(), text.size(), nullptr);
    if (tree == nullptr) {
        return 0;
    }
    // The edit: the first byte's top bits, at the item the input's size picks
    // (a new key: under it, or under the root when it holds no array).
    const unsigned edit = data[0] >> 5U;
    const std::vector<const ZV_item *> items = itemsOf(tree);
    const ZV_item *at = items.empty() ? nullptr : items[size % items.size()];
    char *where = at != nullptr ? ZV_pathOf(tree, at) : nullptr;
    std::string path = where != nullptr ? where : "";
    ZV_releaseText(where);
    const bool adding = edit >= 4;
    if (adding || path.empty()) {
        path = (at != nullptr && at->value->type == ZV_ARRAY ? path + "/" : "") + "new~1key";
        path = path[0] == '/' ? path.substr(1) : path;
    }
    ZV_value *value = valueFor(adding ? 1 + edit % 3 : edit, json);
    const bool removing = value == nullptr;
    // The oracle: the whole tree edited.
    ZV_value *expected = ZV_copy(tree);
    ZV_value *put = removing ? nullptr : ZV_copy(value);
    const int wanted =
        removing ? ZV_delPath(expected, path.c_str()) : ZV_setPath(expected, path.c_str(), put);
    if (wanted != 0) {
        ZVDestroy(put);
    }
    // The splice: through the events of one read, of the text form or JSON.
    const TextBytes bytes(text);
    const zv::Encoding encoding = json ? zv::Encoding::utf8 : zv::tool::encodingOf(text);
    zv::tool::Splice splice;
    std::string problem;
    int status = 0;
    std::vector<zv::tool::Step> steps;
    zvfuzz::check(zv::tool::stepsOf(path, steps), "a path of ZV_pathOf is well formed");
    zv::tool::SpliceFinder finder(steps);
    ZV_readOptions options{};
    options.flags = ZV_READ_OFFSETS_ONLY;
    if (json) {
        zvfuzz::check(ZV_parseJsonEvents(text.data(), text.size(), ZV_JSON_PLAIN, &options,
                                         zv::tool::SpliceFinder::onEvent, &finder, nullptr) == 0,
                      "what the tree reader reads, the event reader reads");
        status = zv::tool::JsonSplicer::splice(finder, path, bytes, value, splice, problem);
    } else {
        zvfuzz::check(ZV_parseXmlEvents(text.data(), text.size(), &options,
                                        zv::tool::SpliceFinder::onEvent, &finder, nullptr) == 0,
                      "what the tree reader reads, the event reader reads");
        status = finder.splice(bytes, encoding, value, 0, splice, problem);
    }
    if (wanted == ENOENT || status == ENOENT) {
        zvfuzz::check(wanted == status, "the splice finds nothing where the tree holds nothing");
    } else if (status == EILSEQ || status == EINVAL) {
        zvfuzz::check(!problem.empty() && (json || encoding != zv::Encoding::utf8),
                      "a refusal says why");
    } else {
        zvfuzz::check(wanted == 0 && status == 0, "the splice is made where the tree is edited");
        zvfuzz::check(splice.from <= splice.to && splice.to <= text.size(),
                      "the splice is in the file");
        const std::string out = text.substr(0, splice.from) + splice.text + text.substr(splice.to);
        ZV_value *back =
            json ? ZV_parseJsonStr(out.data(), out.size(), ZV_JSON_PLAIN, nullptr, nullptr)
                 : ZV_parseXmlStr(out.data(), out.size(), nullptr);
        zvfuzz::check(
            back != nullptr && (json ? alike(expected, back) : ZV_equals(expected, back) == 1),
            "the file spliced reads back as the tree edited");
        ZVDestroy(back);
        zvfuzz::check(json || zv::tool::encodingOf(out) == encoding,
                      "the file spliced keeps its encoding");
    }
    ZVDestroy(value);
    ZVDestroy(expected);
    ZVDestroy(tree);
    return 0;
}
