// Set-up, the version, notices, and the public constructors of strings,
// objects, arrays and items, and destruction; the blocks themselves are
// made in value_making.cpp, numbers in numbers.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tree/value_making.h"
#include "zelqavalue.h"

using namespace zv;

extern "C" {

const char *ZV_getVersion(int *major, int *minor, int *patch) {
    if (major != nullptr) {
        *major = ZV_VERSION_MAJOR;
    }
    if (minor != nullptr) {
        *minor = ZV_VERSION_MINOR;
    }
    if (patch != nullptr) {
        *patch = ZV_VERSION_PATCH;
    }
    return ZV_VERSION_STRING;
}

void ZV_releaseText(char *text) {
    if (text != nullptr) {
        _xfree(text);
    }
}

void initZV(void *(*xmalloc)(size_t), void *(*xrealloc)(void *, size_t), void (*xfree)(void *),
            const char *encoding, const char *lang) {
    if (encoding != nullptr) {
        glo_encoding = encoding;
    }
    if (lang != nullptr) {
        glo_lang = lang;
    }
    _xmalloc = xmalloc != nullptr ? xmalloc : std::malloc;
    _xrealloc = xrealloc != nullptr ? xrealloc : std::realloc;
    _xfree = xfree != nullptr ? xfree : std::free;
}

ZV_value *ZV_createString(const char *lang, const char *encoding, const char *text, int32_t len) {
    if (len < 0) {
        return nullptr;
    }
    if (lang == nullptr) {
        lang = glo_lang;
    }
    if (encoding == nullptr) {
        encoding = glo_encoding;
    }
    const std::size_t length = len == 0 ? std::strlen(text) : static_cast<std::size_t>(len);
    if (length > INT32_MAX) {
        return nullptr;  // a measured text too long for the len field
    }
    StringStart start;
    if (!startString(&start, lang, std::strlen(lang), encoding, std::strlen(encoding))) {
        return nullptr;
    }
    return finishString(&start, text, length, Notice::given);
}

void ZV_setNoticeHook(ZV_noticeHook hook, void *context) {
    glo_noticeHook = hook;
    glo_noticeContext = context;
}

ZV_noticeHook ZV_getNoticeHook(void **context) {
    if (context != nullptr) {
        *context = glo_noticeContext;
    }
    return glo_noticeHook;
}

void ZV_printNotice(void * /*context*/, const char *line, size_t length) {
    // The notice reports nothing back, so a failed write is not looked at.
    (void)std::fwrite(line, 1, length, stdout);
}

ZV_value *ZV_createObject(const void *src, int32_t len) {
    if (len < static_cast<int32_t>(sizeof(void *))) {
        return nullptr;
    }
    return makeObject(src, static_cast<std::size_t>(len));
}

ZV_value *ZV_createArray(void) {
    return makeArray();
}

ZV_item *ZV_arrayItem(const char *key, intptr_t /*reserved*/, ZV_value *value) {
    return makeItemSeparate(key, std::strlen(key), 0, value);
}

int ZVDestroy(ZV_value *value) {
    if (value != nullptr) {
        releaseValue(value);
    }
    return 0;
}

}  // extern "C"
