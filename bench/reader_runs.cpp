// One way of reading, timed read by read in a process of its own: the first
// read (cold: a fresh heap and a file not read before by this process) and
// the median of the rest (warm), for comparing sources and options without a
// benchmark library's own work around them (so that callgrind's instruction
// counts are the reader's). The documents are the A/B trees' text forms,
// written once into files by `zv_reader_runs write DIR` (flat and nested
// of about LEAVES leaves when given, else the A/B trees of all four).
//
//   zv_reader_runs write DIR [LEAVES]
//   zv_reader_runs [--merged] [--each] MODE DIR/WORKLOAD.xml [READS]
//
// --merged takes and releases a 64 KiB block before each read, untimed: a
// request that size makes glibc merge the fast bins the last tree went to,
// as a slurp's growing string does, so that both sides read into a heap in
// the same state. --each prints every read's time, walk and release too
// (to standard error), which shows how the heap's state moves read by read.
//
// MODE: slurp (fread the whole file, then ZV_parseXmlStr), file
// (ZV_readXmlFile), hook (ZV_readXml over an fread hook), hook-fd
// (ZV_readXml over a read(2) hook: no stdio buffer taken), memory
// (ZV_parseXmlStr of the file's text read before timing), strict, positions,
// utf16 (the text as UTF-16LE with a mark, in memory), utf16-file (that text
// in a file beside it, read by ZV_readXmlFile), events, events-offsets
// (ZV_READ_OFFSETS_ONLY), utf16-events and utf16-events-offsets (of the
// UTF-16 text) and events-file (a hook that counts), pugixml (load_file),
// expat (counting callbacks over the text in memory), hook-setvbuf (the
// fread hook over a FILE given a buffer of the caller's by setvbuf, so that
// stdio takes none) and hook-once (the fread hook over one FILE opened
// before the reads and rewound for each: stdio's buffer is taken once).
//
// Printed: the cold and the warm time of a read including the tree's
// release, and the warm times of the release alone and of a walk over the
// tree between the two (untimed in the read's time); the process's peak
// resident memory (and what it was before the first read) and the heap in
// use holding the first read's tree. Warm is the mean of the reads after
// the first: a tree cut from the blocks the last one freed lies in the
// reverse order of it, so successive trees alternate between two layouts
// and an odd READS gives both alike.
#include <expat.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/utf16_text.h"
#include "ab_trees.h"
#include "pugixml.hpp"
#include "zelqavalue.h"

namespace {

std::string slurp(const char *path) {
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::perror(path);
        std::exit(2);
    }
    std::string text;
    char buffer[1 << 16];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        text.append(buffer, got);
    }
    (void)std::fclose(file);
    return text;
}

void writeFile(const std::string &path, const std::string &text) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
        std::fclose(file) != 0) {
        std::perror(path.c_str());
        std::exit(2);
    }
}

int freadHook(void *context, char *buffer, std::size_t capacity, std::size_t *length) {
    *length = std::fread(buffer, 1, capacity, static_cast<FILE *>(context));
    return 0;
}

// A hook with no buffer of its own: read(2) on the descriptor.
int readHook(void *context, char *buffer, std::size_t capacity, std::size_t *length) {
    const ssize_t got = ::read(*static_cast<int *>(context), buffer, capacity);
    if (got < 0) {
        return errno;
    }
    *length = static_cast<std::size_t>(got);
    return 0;
}

int countEvent(void *context, const ZV_event *) {
    ++*static_cast<std::size_t *>(context);
    return 0;
}

int keepPosition(void *context, const ZV_value *, const ZV_item *, const ZV_position *where) {
    *static_cast<ZV_position *>(context) = *where;
    return 0;
}

struct Run {
    std::string mode;
    std::string path;
    std::string text;  // memory modes: the input, read before timing
    std::size_t events = 0;
    ZV_position last{};
    FILE *once = nullptr;        // hook-once: the FILE every read rewinds
    std::vector<char> vbuf;      // hook-setvbuf: stdio's buffer, the caller's
    double releaseMs = 0;        // the last read's tree release
    double walkMs = 0;           // and the walk over that tree before it
    std::size_t walked = 0;      // what the walks touched, so that they are made
    std::size_t treeBytes = 0;   // heap in use holding the first tree
    std::size_t heapBefore = 0;  // heap in use before the first read
};

std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

long peakRssKiB() {
    struct rusage usage {};
    (void)getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Visits every item and value of tree through the public fields, reading
// each key's first byte and each leaf's data, without recursion.
std::size_t walk(const ZV_value *tree) {
    std::size_t touched = 0;
    std::vector<const ZV_item *> stack;
    const ZV_item *item =
        tree->type == ZV_ARRAY ? static_cast<const ZV_item *>(tree->data) : nullptr;
    for (;;) {
        if (item == nullptr) {
            if (stack.empty()) {
                return touched;
            }
            item = stack.back();
            stack.pop_back();
            continue;
        }
        touched += static_cast<unsigned char>(item->key[0]);
        const ZV_value *value = item->value;
        if (value->type == ZV_ARRAY) {
            stack.push_back(item->next);
            item = static_cast<const ZV_item *>(value->data);
            continue;
        }
        touched += reinterpret_cast<std::uintptr_t>(value->data) & 1U;
        item = item->next;
    }
}

bool expatRead(Run &run) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &run.events);
    XML_SetElementHandler(
        parser,
        [](void *context, const XML_Char *, const XML_Char **) {
            ++*static_cast<std::size_t *>(context);
        },
        [](void *context, const XML_Char *) { ++*static_cast<std::size_t *>(context); });
    XML_SetCharacterDataHandler(parser, [](void *context, const XML_Char *, int) {
        ++*static_cast<std::size_t *>(context);
    });
    const bool ok =
        XML_Parse(parser, run.text.data(), static_cast<int>(run.text.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

// One read; false when it was refused. Not inlined, so that callgrind can
// count its instructions alone (--toggle-collect='*readOnce*').
[[gnu::noinline]] bool readOnce(Run &run) {
    const std::string &mode = run.mode;
    if (mode == "pugixml") {
        pugi::xml_document document;
        return static_cast<bool>(document.load_file(run.path.c_str()));
    }
    if (mode == "events" || mode == "events-offsets" || mode == "utf16-events" ||
        mode == "utf16-events-offsets") {
        ZV_readOptions options{};
        options.flags =
            mode.find("offsets") == std::string::npos ? 0U : std::uint32_t{ZV_READ_OFFSETS_ONLY};
        return ZV_parseXmlEvents(run.text.data(), run.text.size(), &options, countEvent,
                                 &run.events, nullptr) == 0;
    }
    if (mode == "expat") {
        return expatRead(run);
    }
    if (mode == "events-file") {
        FILE *file = std::fopen(run.path.c_str(), "rb");
        const int status = ZV_readXmlFileEvents(file, nullptr, countEvent, &run.events, nullptr);
        (void)std::fclose(file);
        return status == 0;
    }
    ZV_value *tree = nullptr;
    if (mode == "slurp") {
        const std::string text = slurp(run.path.c_str());
        tree = ZV_parseXmlStr(text.data(), text.size(), nullptr);
    } else if (mode == "file" || mode == "utf16-file" || mode == "hook") {
        FILE *file = std::fopen(run.path.c_str(), "rb");
        tree =
            mode == "hook" ? ZV_readXml(freadHook, file, nullptr) : ZV_readXmlFile(file, nullptr);
        (void)std::fclose(file);
    } else if (mode == "hook-setvbuf") {
        FILE *file = std::fopen(run.path.c_str(), "rb");
        (void)std::setvbuf(file, run.vbuf.data(), _IOFBF, run.vbuf.size());
        tree = ZV_readXml(freadHook, file, nullptr);
        (void)std::fclose(file);
    } else if (mode == "hook-once") {
        std::rewind(run.once);
        tree = ZV_readXml(freadHook, run.once, nullptr);
    } else if (mode == "hook-fd") {
        int fd = ::open(run.path.c_str(), O_RDONLY);
        tree = ZV_readXml(readHook, &fd, nullptr);
        (void)::close(fd);
    } else if (mode == "memory" || mode == "utf16") {
        tree = ZV_parseXmlStr(run.text.data(), run.text.size(), nullptr);
    } else if (mode == "strict") {
        const ZV_readOptions strict{ZV_READ_STRICT, 0, 0, 0, nullptr, nullptr};
        tree = ZV_parseXmlStrWith(run.text.data(), run.text.size(), &strict, nullptr);
    } else if (mode == "positions") {
        ZV_readOptions options{};
        options.onPosition = keepPosition;
        options.positionContext = &run.last;
        tree = ZV_parseXmlStrWith(run.text.data(), run.text.size(), &options, nullptr);
    } else {
        (void)std::fprintf(stderr, "unknown mode '%s'\n", mode.c_str());
        std::exit(2);
    }
    if (tree == nullptr) {
        return false;
    }
    if (run.treeBytes == 0) {
        run.treeBytes = heapInUse() - run.heapBefore;
    }
    auto start = std::chrono::steady_clock::now();
    run.walked += walk(tree);
    run.walkMs = msSince(start);
    start = std::chrono::steady_clock::now();
    ZVDestroy(tree);
    run.releaseMs = msSince(start);
    return true;
}

double mean(const std::vector<double> &values) {
    double sum = 0;
    for (const double value : values) {
        sum += value;
    }
    return sum / static_cast<double>(values.size());
}

}  // namespace

int main(int argc, char **argv) {
    ZV_setNoticeHook(nullptr, nullptr);
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "write") == 0) {
        const int leaves = argc == 4 ? static_cast<int>(std::strtol(argv[3], nullptr, 10)) : 0;
        for (int which = 0; which < (leaves > 0 ? 2 : 4); ++which) {
            ZV_value *sized = nullptr;
            if (leaves > 0) {
                const int fanOut = static_cast<int>(std::lround(std::pow(leaves, 0.25)));
                sized = which == 0 ? ab::flat(false, leaves) : ab::nested(fanOut);
            }
            char *text = ZV_toXmlStr(sized != nullptr ? sized : ab::tree(which));
            ZVDestroy(sized);
            const std::string base = std::string(argv[2]) + "/" + ab::kNames[which];
            writeFile(base + ".xml", text);
            writeFile(base + ".utf16.xml", zvtest::utf16(text, true, true));
            std::free(text);
        }
        return 0;
    }
    const auto flag = [&](const char *name) {
        const bool given = argc > 1 && std::strcmp(argv[1], name) == 0;
        argv += given ? 1 : 0;
        argc -= given ? 1 : 0;
        return given;
    };
    const bool merged = flag("--merged");
    const bool each = flag("--each");
    if (argc < 3 || argc > 4) {
        (void)std::fprintf(stderr,
                           "usage: zv_reader_runs write DIR [LEAVES] | [--merged] [--each] MODE "
                           "FILE [READS]\n");
        return 2;
    }
    Run run{argv[1], argv[2], {}};
    if (run.mode.rfind("utf16", 0) == 0) {
        run.path.replace(run.path.size() - 4, 4, ".utf16.xml");
    }
    if (run.mode == "memory" || run.mode == "utf16" || run.mode == "strict" ||
        run.mode == "positions" || run.mode == "expat" ||
        run.mode.find("events") != std::string::npos) {
        run.text = slurp(run.path.c_str());
    }
    if (run.mode == "hook-once") {
        run.once = std::fopen(run.path.c_str(), "rb");
    }
    if (run.mode == "hook-setvbuf") {
        run.vbuf.resize(std::size_t{1} << 16);
    }
    const long reads = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 11;
    if (reads < 1) {
        (void)std::fprintf(stderr, "READS: a count of at least 1\n");
        return 2;
    }
    const long rssBefore = peakRssKiB();
    run.heapBefore = heapInUse();
    std::vector<double> times;
    std::vector<double> releases;
    std::vector<double> walks;
    for (long i = 0; i < reads; ++i) {
        if (merged) {
            void *volatile block = std::malloc(std::size_t{1} << 16);  // not elided
            std::free(block);
        }
        const auto start = std::chrono::steady_clock::now();
        if (!readOnce(run)) {
            (void)std::fprintf(stderr, "%s: refused\n", run.path.c_str());
            return 1;
        }
        times.push_back(msSince(start) - run.walkMs);
        releases.push_back(run.releaseMs);
        walks.push_back(run.walkMs);
        if (each) {
            (void)std::fprintf(stderr, "read %ld: %.3f ms, walk %.3f ms, release %.3f ms\n", i + 1,
                               times.back(), run.walkMs, run.releaseMs);
        }
    }
    if (run.once != nullptr) {
        (void)std::fclose(run.once);
    }
    const double cold = times[0];
    const auto warm = [&](const std::vector<double> &all) {
        return all.size() == 1 ? all[0] : mean({all.begin() + 1, all.end()});
    };
    std::printf(
        "%s %s cold %.3f ms warm %.3f ms release %.3f ms rss %ld KiB (before %ld) tree "
        "%zu KiB walk %.3f ms (%zu)\n",
        run.mode.c_str(), run.path.c_str(), cold, warm(times), warm(releases), peakRssKiB(),
        rssBefore, run.treeBytes >> 10, warm(walks), run.walked);
    return 0;
}
