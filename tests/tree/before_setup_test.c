/* Plain C11 caller that never calls initZV: the standard hooks are in place
 * from the start, and the header compiles as C. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zelqavalue.h"

int main(void) {
    ZV_value *array = ZV_createArray();
    ZV_item *item = ZV_arrayItem("n", 0, ZV_createNumber_int(3));
    if (array == NULL || item == NULL || ZV_addItem(array, item) != 0) {
        return 1;
    }
    char *xml = ZV_toXmlStr(array);
    const int same =
        xml != NULL &&
        strcmp(xml, "<array><item key='n' instance='0'><numeric>3</numeric></item></array>") == 0;
    free(xml);
    ZVDestroy(array);
    puts(same ? "1 passed, 0 failed" : "0 passed, 1 failed");
    return same ? 0 : 1;
}
