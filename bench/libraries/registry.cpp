/*
 * Holds the table of everything the bench can measure, and two helpers for output that goes
 * through files. Each table row joins a name and a description with the function that makes the
 * object, so listing the rows constructs none of them. The helpers work on paths: one makes a name
 * private to the process, the other reads a whole file back.
 */
#include "../library.h"

#include <unistd.h>
#include <fstream>
#include <sstream>

namespace bench {

const std::vector<LibraryEntry> &libraries() {
    // Built on the first call and kept, so the returned reference stays valid for later callers.
    static const std::vector<LibraryEntry> all = {
        {"zelqavalue", makeZelqa, "this library"},
        {"zelqavalue-stream", makeZelqaStreamCount, "ZV_writeXml to a sink that counts bytes"},
        {"zelqavalue-file", makeZelqaStreamFile, "ZV_writeXmlFile to a file in /dev/shm"},
        {"zelqavalue-noop-notice", makeZelqaNoticesNoop, "notices to a no-op hook"},
        {"zelqavalue-no-notice", makeZelqaNoticesOff, "notices off (NULL hook)"},
        {"zelqavalue-cpp", makeZelqaCpp, "built through the C++ interface"},
        {"pugixml", makePugixml, "DOM, save format_raw, no declaration"},
        {"pugixml-file", makePugixmlFile, "DOM, save_file format_raw to /dev/shm"},
        {"tinyxml2", makeTinyxml2, "DOM, compact XMLPrinter"},
        {"libxml2-tree", makeLibxml2Tree, "tree API, xmlNodeDump"},
        {"libxml2-writer", makeLibxml2Writer, "xmlTextWriter to memory, no tree"},
        {"libxml2-file", makeLibxml2File, "tree saved with xmlSaveToFilename to /dev/shm"},
        {"libxml2-sax", makeLibxml2Sax, "reads only: SAX2 with callbacks that count"},
        {"expat", makeExpat, "reads only: callbacks that count"},
        {"cjson", makeCjson, "same tree as JSON, unformatted"},
        {"alloc-floor", makeAllocationFloor, "only the allocations of our data model"},
        {"hand-written", makeHandWritten, "single pass over a plain event list"},
        {"memcpy", makeMemcpyFloor, "memcpy of our final output"},
        {"scan-floor", makeScanFloor, "reads only: memchr for every '<' of the text"},
        {"event-build", makeEventBuildFloor, "reads only: our tree built from the decoded events"},
    };
    return all;
}

std::string scratchFile(const char *name) {
    // The process id keeps runs at the same time apart: in process 42, "pugixml.xml" becomes
    // /dev/shm/zv_bench_42_pugixml.xml. Only the name is made, no file.
    return std::string("/dev/shm/zv_bench_") + std::to_string(getpid()) + "_" + name;
}

std::string readFile(const std::string &path) {
    // Binary mode keeps the bytes as written. A file that cannot be opened yields an empty string,
    // the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace bench
