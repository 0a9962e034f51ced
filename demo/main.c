/* Demonstration: one string value, its creation notice and its XML text. */
#include <stdio.h>
#include <stdlib.h>

#include "zelqavalue.h"

int main(void) {
    initZV(NULL, NULL, NULL, NULL, NULL);
    ZV_value *value = ZV_createString(NULL, NULL, "wotrel", 6);
    char *xml = value != NULL ? ZV_toXmlStr(value) : NULL;
    printf("XML: %s \n", xml != NULL ? xml : "");
    free(xml); /* the standard release hook is installed */
    if (value != NULL) {
        ZVDestroy(value);
    }
    return 0;
}
