// The text form's vocabulary: its element and attribute names, and the
// spellings the writer puts them in, checked here against the names. The
// reader looks names up here; the writer writes these spellings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zv::xml {

enum class Element : std::uint8_t { numeric, string, array, item, unknown };

inline constexpr std::string_view kNumericName = "numeric";
inline constexpr std::string_view kStringName = "string";
inline constexpr std::string_view kArrayName = "array";
inline constexpr std::string_view kItemName = "item";
inline constexpr std::string_view kEncodingName = "encoding";  // <string>: the label
inline constexpr std::string_view kKeyName = "key";            // <item>
inline constexpr std::string_view kInstanceName = "instance";  // <item>

inline const char *elementName(Element element) {
    switch (element) {
        case Element::numeric:
            return kNumericName.data();
        case Element::string:
            return kStringName.data();
        case Element::array:
            return kArrayName.data();
        case Element::item:
            return kItemName.data();
        default:
            return "?";
    }
}

// The element a name names.
inline Element elementNamed(const char *name, std::size_t length) {
    const std::string_view given(name, length);
    switch (length) {
        case kItemName.size():
            return given == kItemName ? Element::item : Element::unknown;
        case kArrayName.size():
            return given == kArrayName ? Element::array : Element::unknown;
        case kStringName.size():
            return given == kStringName ? Element::string : Element::unknown;
        case kNumericName.size():
            return given == kNumericName ? Element::numeric : Element::unknown;
        default:
            return Element::unknown;
    }
}

// The writer's spellings: string literals, so that each is copied as one
// block of known size.
inline constexpr char kNumericOpen[] = "<numeric>";
inline constexpr char kNumericClose[] = "</numeric>";
inline constexpr char kStringOpen[] = "<string encoding=\"";  // then the label, then kTagEnd
inline constexpr char kStringClose[] = "</string>";
inline constexpr char kArrayOpen[] = "<array>";
inline constexpr char kArrayClose[] = "</array>";
inline constexpr char kArrayEmpty[] = "<array/>";
inline constexpr char kItemOpen[] = "<item key='";  // then the key
inline constexpr char kItemInstance[] = "' instance='";
inline constexpr char kItemClose[] = "</item>";

// A spelling made of others, for the writer to copy in one piece.
template <std::size_t N>
struct Spelling {
    char bytes[N];  // zero-terminated
};

template <std::size_t... N>
constexpr Spelling<(N + ...) - sizeof...(N) + 1> join(const char (&...parts)[N]) {
    Spelling<(N + ...) - sizeof...(N) + 1> joined{};
    std::size_t at = 0;
    const auto add = [&](const char *part, std::size_t size) {
        for (std::size_t i = 0; i + 1 < size; ++i) {
            joined.bytes[at++] = part[i];
        }
    };
    (add(parts, N), ...);
    joined.bytes[at] = '\0';
    return joined;
}

inline constexpr char kLabelEnd[] = "\">";      // after a string's label
inline constexpr char kItemTagEnd[] = "'>";     // after an item's instance
inline constexpr char kItemEmptyEnd[] = "'/>";  // an item without text form

inline constexpr auto kItemInstanceZero = join(kItemInstance, "0");
inline constexpr auto kItemNumeric = join(kItemTagEnd, kNumericOpen);
inline constexpr auto kNumericItemClose = join(kNumericClose, kItemClose);
inline constexpr auto kItemString = join(kItemTagEnd, kStringOpen);
inline constexpr auto kStringItemClose = join(kStringClose, kItemClose);
inline constexpr auto kItemEmptyArray = join(kItemTagEnd, kArrayEmpty, kItemClose);
inline constexpr auto kItemArray = join(kItemTagEnd, kArrayOpen);
inline constexpr auto kItemTagLine = join(kItemTagEnd, "\n");
inline constexpr auto kArrayEmptyLine = join(kArrayEmpty, "\n");
inline constexpr auto kArrayOpenLine = join(kArrayOpen, "\n");

namespace spelling {

constexpr bool spells(std::string_view literal, std::string_view before, std::string_view name,
                      std::string_view after) {
    return literal.size() == before.size() + name.size() + after.size() &&
           literal.substr(0, before.size()) == before &&
           literal.substr(before.size(), name.size()) == name &&
           literal.substr(before.size() + name.size()) == after;
}

static_assert(spells(kNumericOpen, "<", kNumericName, ">"));
static_assert(spells(kNumericClose, "</", kNumericName, ">"));
// An element's name, a blank and an attribute's name: "<string encoding=\"".
constexpr bool spellsAttribute(std::string_view literal, std::string_view before,
                               std::string_view element, std::string_view attribute,
                               std::string_view after) {
    return literal.size() == before.size() + element.size() + 1 + attribute.size() + after.size() &&
           spells(literal.substr(0, before.size() + element.size() + 1), before, element, " ") &&
           spells(literal.substr(before.size() + element.size() + 1), "", attribute, after);
}

static_assert(spellsAttribute(kStringOpen, "<", kStringName, kEncodingName, "=\""));
static_assert(spellsAttribute(kItemOpen, "<", kItemName, kKeyName, "='"));
static_assert(spells(kItemInstance, "' ", kInstanceName, "='"));
static_assert(spells(kStringClose, "</", kStringName, ">"));
static_assert(spells(kArrayOpen, "<", kArrayName, ">"));
static_assert(spells(kArrayClose, "</", kArrayName, ">"));
static_assert(spells(kArrayEmpty, "<", kArrayName, "/>"));
static_assert(spells(kItemClose, "</", kItemName, ">"));

}  // namespace spelling

}  // namespace zv::xml
