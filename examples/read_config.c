/* Reads the configuration written by write_config back, looks values up,
 * removes one and prints what is left.
 * Usage: read_config FILE */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <zelqavalue.h>

/* Loads a whole file into memory, parses it as XML and works on the resulting tree through
   lookups, removals and the public item links. readFile hands main a heap buffer with its length,
   which main frees as soon as the parser is done. From there on only the tree is owned, and the
   later exits destroy it. */
static char *readFile(const char *path, size_t *length) {
    FILE *file = fopen(path, "rb");
    if (file == NULL) {
        return NULL;
    }
    size_t capacity = 4096;
    size_t used = 0;
    char *text = malloc(capacity);
    while (text != NULL) {
        used += fread(text + used, 1, capacity - used, file);
        /* A read that doesn't fill the buffer ends the loop. A file of exactly 4096 bytes fills
           it, so the buffer doubles to 8192 and a second read adds 0. */
        if (used < capacity) {
            break;
        }
        char *grown = realloc(text, capacity *= 2);
        if (grown == NULL) {
            /* realloc leaves the old block alive when it fails, so it is freed here; text then
               becomes NULL, which ends the loop and is returned. */
            free(text);
        }
        text = grown;
    }
    (void)fclose(file);
    *length = used;
    return text;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        (void)fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    size_t length = 0;
    char *text = readFile(argv[1], &length);
    if (text == NULL) {
        perror(argv[1]);
        return 1;
    }
    ZV_setNoticeHook(NULL, NULL);
    ZV_parseError error;
    ZV_value *config = ZV_parseXmlStr(text, length, &error);
    free(text);
    if (config == NULL) {
        if (errno == EINVAL) {
            (void)fprintf(stderr, "%s:%u:%u: %s\n", argv[1], error.line, error.column,
                          error.message);
        } else {
            (void)fprintf(stderr, "read_config: out of memory\n");
        }
        return 1;
    }
    const ZV_value *server = ZV_getItem(config, "server");
    const ZV_value *host = server != NULL ? ZV_getItem(server, "host") : NULL;
    const ZV_value *port = server != NULL ? ZV_getItem(server, "port") : NULL;
    int64_t portNumber = 0;
    /* The type is checked here because host->data is cast to string data below. */
    if (host == NULL || host->type != ZV_STRING || ZV_getInt64(port, &portNumber) != 0) {
        (void)fprintf(stderr, "read_config: no server host and port\n");
        ZVDestroy(config);
        return 1;
    }
    printf("server %s:%lld\n", ((const ZV_stringData *)host->data)->text, (long long)portNumber);
    printf("removing debug: %s\n", ZV_delItem(config, "debug") == 0 ? "done" : "not there");
    printf("removing debug again: %s\n", ZV_delItem(config, "debug") == 0 ? "done" : "not there");
    for (const ZV_item *item = config->data; item != NULL; item = item->next) {
        printf("left: %s\n", item->key);
    }
    ZVDestroy(config);
    return 0;
}
