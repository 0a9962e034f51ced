/* Writes a configuration tree to a file: zelqavalue's writer straight into a
 * stream, with the creation notices silenced so that only XML goes out.
 * Usage: write_config FILE */
#include <stdio.h>
#include <string.h>

#include <zelqavalue.h>

static int add(ZV_value *array, const char *key, ZV_value *value) {
    ZV_item *item = value != NULL ? ZV_arrayItem(key, 0, value) : NULL;
    if (item == NULL) {
        if (value != NULL) {
            ZVDestroy(value);
        }
        return -1;
    }
    return ZV_addItem(array, item);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        (void)fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    ZV_setNoticeHook(NULL, NULL);
    ZV_value *config = ZV_createArray();
    ZV_value *server = ZV_createArray();
    int failed = config == NULL || server == NULL;
    failed = failed || add(server, "host", ZV_createString(NULL, NULL, "example.org", 0)) != 0;
    failed = failed || add(server, "port", ZV_createNumber_int(8080)) != 0;
    failed = failed || add(server, "timeout", ZV_createNumber_dblExact(2.5)) != 0;
    if (!failed) {
        failed = add(config, "server", server) != 0;
        server = NULL; /* the config owns it now, or add() released it */
    }
    failed =
        failed || add(config, "motd", ZV_createString("en", "utf-8", "Fish & <chips>", 0)) != 0;
    failed = failed || add(config, "debug", ZV_createNumber_int(0)) != 0;

    FILE *file = failed ? NULL : fopen(argv[1], "w");
    const int status = file != NULL ? ZV_writeXmlFile(config, file) : -1;
    if (file != NULL && fclose(file) != 0) {
        failed = 1;
    }
    if (config != NULL) {
        ZVDestroy(config);
    }
    if (server != NULL) {
        ZVDestroy(server);
    }
    if (failed || status != 0) {
        (void)fprintf(stderr, "write_config: %s\n",
                      status > 0 ? strerror(status) : "out of memory");
        return 1;
    }
    printf("wrote %s\n", argv[1]);
    return 0;
}
