#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zelqavalue.h>

/* Usage: consumer [VERSION]: the linked library's version must be the
 * header's, and VERSION (the package's, from CMake or pkg-config) when given. */
int main(int argc, char **argv) {
    int major = -1;
    int minor = -1;
    int patch = -1;
    const char *version = ZV_getVersion(&major, &minor, &patch);
    if (strcmp(version, ZV_VERSION_STRING) != 0 || major != ZV_VERSION_MAJOR ||
        minor != ZV_VERSION_MINOR || patch != ZV_VERSION_PATCH ||
        (argc > 1 && strcmp(argv[1], version) != 0)) {
        fprintf(stderr, "version: library %s, header %s, package %s\n", version, ZV_VERSION_STRING,
                argc > 1 ? argv[1] : "-");
        return 1;
    }
#ifdef ZV_PACKAGE_VERSION
    if (strcmp(ZV_PACKAGE_VERSION, version) != 0) {
        fprintf(stderr, "version: CMake package %s, library %s\n", ZV_PACKAGE_VERSION, version);
        return 1;
    }
#endif
    ZV_value *number = ZV_createNumber_int(42);
    char *xml = ZV_toXmlStr(number);
    const int ok = xml != NULL && strcmp(xml, "<numeric>42</numeric>") == 0;
    free(xml);
    ZVDestroy(number);
    ZVDestroy(NULL); /* releasing nothing does nothing */
    return ok ? 0 : 1;
}
