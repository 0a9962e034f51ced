#include <stdlib.h>
#include <string.h>

#include <zelqavalue.h>

int main(void) {
    ZV_value *number = ZV_createNumber_int(42);
    char *xml = ZV_toXmlStr(number);
    const int ok = xml != NULL && strcmp(xml, "<numeric>42</numeric>") == 0;
    free(xml);
    ZVDestroy(number);
    return ok ? 0 : 1;
}
