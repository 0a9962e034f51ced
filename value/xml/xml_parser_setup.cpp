// Set-up of libxml2's parser. Kept apart so that a static link pulls libxml2
// in only for callers of ZV_fromXmlStr.
#include <libxml/parser.h>

#include "zelqavalue.h"

extern "C" void ZV_fromXmlStr(void) {
    xmlInitMemory();
    xmlInitParser();
    xmlLineNumbersDefault(1);  // parsed nodes carry line numbers
    xmlKeepBlanksDefault(0);   // blank-only text nodes are dropped
}
