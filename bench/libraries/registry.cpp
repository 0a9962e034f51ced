#include "../library.h"

namespace bench {

const std::vector<LibraryEntry> &libraries() {
    static const std::vector<LibraryEntry> all = {
        {"zelqavalue", makeZelqa, "this library"},
        {"pugixml", makePugixml, "DOM, save format_raw, no declaration"},
        {"tinyxml2", makeTinyxml2, "DOM, compact XMLPrinter"},
        {"libxml2-tree", makeLibxml2Tree, "tree API, xmlNodeDump"},
        {"libxml2-writer", makeLibxml2Writer, "xmlTextWriter to memory, no tree"},
        {"cjson", makeCjson, "same tree as JSON, unformatted"},
        {"alloc-floor", makeAllocationFloor, "only the allocations of our data model"},
        {"hand-written", makeHandWritten, "single pass over a plain event list"},
        {"memcpy", makeMemcpyFloor, "memcpy of our final output"},
    };
    return all;
}

}  // namespace bench
