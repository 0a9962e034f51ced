// The reader against libxml2 on documents of printable ASCII and valid UTF-8
// characters: where libxml2 finds the document not well-formed we refuse it
// too; where it parses, we accept exactly when it is our vocabulary, and the
// keys, instances, labels and texts agree.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include "fuzz_check.h"
#include "zelqavalue.h"

namespace {

using zvfuzz::check;
using zvfuzz::fail;

// Printable ASCII, TAB, LF, CR and valid UTF-8 of XML characters only.
bool inDomain(const unsigned char *p, std::size_t size) {
    const unsigned char *end = p + size;
    while (p < end) {
        unsigned int c = *p;
        if (c < 0x80) {
            if (c < 0x20 ? c != 9 && c != 10 && c != 13 : c == 0x7f) {
                return false;
            }
            ++p;
            continue;
        }
        const int extra = (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0 || end - p <= extra) {
            return false;
        }
        c &= 0x3fU >> extra;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xc0) != 0x80) {
                return false;
            }
            c = (c << 6) | (p[i] & 0x3fU);
        }
        const unsigned int least[] = {0, 0x80, 0x800, 0x10000};
        if (c < least[extra] || (c >= 0xd800 && c <= 0xdfff) || c == 0xfffe || c == 0xffff ||
            c > 0x10ffff) {
            return false;
        }
        p += extra + 1;
    }
    return true;
}

std::string owned(xmlChar *text) {
    std::string copy = text != nullptr ? reinterpret_cast<char *>(text) : "";
    xmlFree(text);
    return copy;
}

bool named(const xmlNode *node, const char *name) {
    return node->type == XML_ELEMENT_NODE && node->ns == nullptr && node->nsDef == nullptr &&
           std::strcmp(reinterpret_cast<const char *>(node->name), name) == 0;
}

// Only these attributes, each at most once (libxml2 refuses duplicates).
bool attributesAre(const xmlNode *node, const char *required, const char *optional) {
    bool seen = false;
    for (const xmlAttr *a = node->properties; a != nullptr; a = a->next) {
        const char *name = reinterpret_cast<const char *>(a->name);
        if (a->ns != nullptr) {
            return false;
        }
        if (required != nullptr && std::strcmp(name, required) == 0) {
            seen = true;
        } else if (optional == nullptr || std::strcmp(name, optional) != 0) {
            return false;
        }
    }
    return required == nullptr || seen;
}

// XML 1.0 reserves the target "xml" in every letter case (libxml2 lets all
// but the lower-case one through).
bool reservedTarget(const xmlNode *node) {
    return node->type == XML_PI_NODE &&
           strcasecmp(reinterpret_cast<const char *>(node->name), "xml") == 0;
}

bool isMisc(const xmlNode *node) {
    if (node->type == XML_COMMENT_NODE || node->type == XML_PI_NODE) {
        return !reservedTarget(node);
    }
    if (node->type != XML_TEXT_NODE) {
        return false;
    }
    for (const xmlChar *c = node->content; *c != 0; ++c) {
        if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r') {
            return false;
        }
    }
    return true;
}

bool textOnly(const xmlNode *node) {
    for (const xmlNode *child = node->children; child != nullptr; child = child->next) {
        if ((child->type != XML_TEXT_NODE && child->type != XML_CDATA_SECTION_NODE &&
             child->type != XML_COMMENT_NODE && child->type != XML_PI_NODE) ||
            reservedTarget(child)) {
            return false;
        }
    }
    return true;
}

// The number grammar, by a regular expression (the library scans by hand).
bool isNumber(const std::string &t) {
    static const std::regex kGrammar("-?[0-9]+(\\.[0-9]+)?([eE][+-]?[0-9]+)?|-?nan|-?inf");
    return std::regex_match(t, kGrammar);
}

// A signed decimal of any length, leading zeros included, within 32 bits.
bool isInstance(const std::string &t, std::int32_t *value) {
    const std::size_t start = !t.empty() && t[0] == '-' ? 1 : 0;
    if (t.size() == start || t.find_first_not_of("0123456789", start) != std::string::npos) {
        return false;
    }
    std::size_t first = t.find_first_not_of('0', start);
    first = first == std::string::npos ? t.size() - 1 : first;
    if (t.size() - first > 10) {
        return false;
    }
    const long long n = std::stoll((start != 0 ? "-" : "") + t.substr(first));
    if (n < INT32_MIN || n > INT32_MAX) {
        return false;
    }
    *value = static_cast<std::int32_t>(n);
    return true;
}

const xmlNode *onlyElement(const xmlNode *node, bool *ok) {
    const xmlNode *element = nullptr;
    for (const xmlNode *child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && element == nullptr) {
            element = child;
        } else if (!isMisc(child)) {
            *ok = false;
        }
    }
    return element;
}

// Whether libxml2's element is a value of ours; when `ours` is given, also
// that it holds what that value holds.
bool vocabulary(const xmlNode *element, const ZV_value *ours) {
    if (named(element, "numeric")) {
        const std::string text = owned(xmlNodeGetContent(element));
        if (element->properties != nullptr || !textOnly(element) || !isNumber(text)) {
            return false;
        }
        check(ours == nullptr ||
                  (ours->type == ZV_NUMERIC && text == static_cast<const char *>(ours->data)),
              "numeric text differs");
        return true;
    }
    if (named(element, "string")) {
        if (!attributesAre(element, "encoding", nullptr) || !textOnly(element)) {
            return false;
        }
        if (ours != nullptr) {
            const auto *string = static_cast<const ZV_stringData *>(ours->data);
            check(ours->type == ZV_STRING, "string expected");
            check(owned(xmlGetProp(element, reinterpret_cast<const xmlChar *>("encoding"))) ==
                      string->label,
                  "label differs");
            check(owned(xmlNodeGetContent(element)) ==
                      std::string(string->text, static_cast<std::size_t>(string->len)),
                  "string text differs");
        }
        return true;
    }
    if (!named(element, "array") || element->properties != nullptr) {
        return false;
    }
    check(ours == nullptr || ours->type == ZV_ARRAY, "array expected");
    const ZV_item *item = ours != nullptr ? static_cast<const ZV_item *>(ours->data) : nullptr;
    for (const xmlNode *child = element->children; child != nullptr; child = child->next) {
        if (isMisc(child)) {
            continue;
        }
        if (!named(child, "item") || !attributesAre(child, "key", "instance")) {
            return false;
        }
        std::int32_t instance = 0;
        xmlChar *instanceText = xmlGetProp(child, reinterpret_cast<const xmlChar *>("instance"));
        if (instanceText != nullptr && !isInstance(owned(instanceText), &instance)) {
            return false;
        }
        bool ok = true;
        const xmlNode *value = onlyElement(child, &ok);
        if (!ok || value == nullptr || !vocabulary(value, nullptr)) {
            return false;
        }
        if (ours != nullptr) {
            check(item != nullptr, "fewer items than libxml2 read");
            check(owned(xmlGetProp(child, reinterpret_cast<const xmlChar *>("key"))) == item->key,
                  "key differs");
            check(item->instance == instance, "instance differs");
            (void)vocabulary(value, item->value);
            item = item->next;
        }
    }
    check(item == nullptr, "more items than libxml2 read");
    return true;
}

// Our rules for the declaration: version 1.x, encoding UTF-8 when given.
bool declarationIsOurs(const xmlDoc *doc) {
    const auto *version = reinterpret_cast<const char *>(doc->version);
    if (version != nullptr &&
        (std::strncmp(version, "1.", 2) != 0 || version[2] == '\0' ||
         std::strspn(version + 2, "0123456789") != std::strlen(version + 2))) {
        return false;
    }
    const auto *encoding = reinterpret_cast<const char *>(doc->encoding);
    return encoding == nullptr || strcasecmp(encoding, "utf-8") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    ZV_setNoticeHook(nullptr, nullptr);
    xmlInitParser();
    return 0;
}

// Whether the text holds a character reference to a blank (TAB, LF, CR or
// space). Between elements libxml2's tree shows it as a blank text node,
// indistinguishable from a literal blank; the reader takes only literal
// blanks there, as XML's element content allows.
bool hasBlankReference(const std::string &text) {
    for (std::size_t at = text.find("&#"); at != std::string::npos; at = text.find("&#", at + 2)) {
        const bool hex = at + 2 < text.size() && text[at + 2] == 'x';
        const std::size_t end = text.find(';', at);
        if (end == std::string::npos) {
            break;
        }
        const std::string digits = text.substr(at + (hex ? 3 : 2), end - at - (hex ? 3 : 2));
        if (digits.empty() || digits.size() > 8 ||
            digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
                std::string::npos) {
            continue;
        }
        const unsigned long code = std::stoul(digits, nullptr, hex ? 16 : 10);
        if (code == 9 || code == 10 || code == 13 || code == 32) {
            return true;
        }
    }
    return false;
}

// Whether the text holds a character reference with leading zeros. XML
// allows any number; libxml2 2.9 refuses some hexadecimal ones, depending on
// how many zeros and where its input buffer ends.
bool hasZeroPaddedReference(const std::string &text) {
    for (std::size_t at = text.find("&#"); at != std::string::npos; at = text.find("&#", at + 2)) {
        const std::size_t digits = at + (at + 2 < text.size() && text[at + 2] == 'x' ? 3 : 2);
        if (digits + 1 < text.size() && text[digits] == '0' && text[digits + 1] != ';') {
            return true;
        }
    }
    return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || !inDomain(data, size)) {
        return 0;
    }
    const auto *text = reinterpret_cast<const char *>(data);
    xmlDoc *doc = xmlReadMemory(text, static_cast<int>(size), "fuzz.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                    XML_PARSE_HUGE | XML_PARSE_NOCDATA);
    errno = 0;
    ZV_parseError error{};
    ZV_value *ours = ZV_parseXmlStr(text, size, &error);
    if (doc == nullptr) {
        if (ours != nullptr && hasZeroPaddedReference(std::string(text, size))) {
            ZVDestroy(ours);
            return 0;
        }
        check(ours == nullptr, "accepted a document libxml2 finds not well-formed");
        return 0;
    }
    const xmlNode *root = xmlDocGetRootElement(doc);
    bool documentMisc = true;  // what stands beside the root
    for (const xmlNode *node = doc->children; node != nullptr; node = node->next) {
        documentMisc = documentMisc && !reservedTarget(node);
    }
    const bool isOurs = doc->intSubset == nullptr && declarationIsOurs(doc) && root != nullptr &&
                        documentMisc && vocabulary(root, nullptr);
    if (isOurs && ours == nullptr && std::strcmp(error.message, "text between elements") == 0 &&
        hasBlankReference(std::string(text, size))) {
        xmlFreeDoc(doc);
        return 0;
    }
    // A CDATA section of blanks, or an empty one, between elements: libxml2's
    // tree shows blanks or nothing there; the reader refuses any CDATA between
    // elements.
    if (isOurs && ours == nullptr &&
        std::strcmp(error.message, "CDATA section between elements") == 0) {
        xmlFreeDoc(doc);
        return 0;
    }
    check(isOurs == (ours != nullptr), isOurs ? "refused a document of our vocabulary"
                                              : "accepted a document outside our vocabulary");
    if (ours != nullptr) {
        (void)vocabulary(root, ours);
        ZVDestroy(ours);
    }
    xmlFreeDoc(doc);
    return 0;
}
