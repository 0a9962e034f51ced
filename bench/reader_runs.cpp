// One way of reading, timed read by read in a process of its own: the first
// read (cold: a fresh heap and a file not read before by this process) and
// the median of the rest (warm), for comparing sources and options without a
// benchmark library's own work around them (so that callgrind's instruction
// counts are the reader's). The documents are the A/B trees' text forms,
// written once into files by `zv_reader_runs write DIR`.
//
//   zv_reader_runs write DIR
//   zv_reader_runs MODE DIR/WORKLOAD.xml [READS]
//
// MODE: slurp (fread the whole file, then ZV_parseXmlStr), file
// (ZV_readXmlFile), hook (ZV_readXml over an fread hook), hook-fd
// (ZV_readXml over a read(2) hook: no stdio buffer taken), memory
// (ZV_parseXmlStr of the file's text read before timing), strict, positions,
// utf16 (the text as UTF-16LE with a mark, in memory), utf16-file (that text
// in a file beside it, read by ZV_readXmlFile), events, events-offsets
// (ZV_READ_OFFSETS_ONLY), utf16-events and utf16-events-offsets (of the
// UTF-16 text) and events-file (a hook that counts), pugixml (load_file).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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
};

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
    ZVDestroy(tree);
    return tree != nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    ZV_setNoticeHook(nullptr, nullptr);
    if (argc == 3 && std::strcmp(argv[1], "write") == 0) {
        for (int which = 0; which < 4; ++which) {
            char *text = ZV_toXmlStr(ab::tree(which));
            const std::string base = std::string(argv[2]) + "/" + ab::kNames[which];
            writeFile(base + ".xml", text);
            writeFile(base + ".utf16.xml", zvtest::utf16(text, true, true));
            std::free(text);
        }
        return 0;
    }
    if (argc < 3 || argc > 4) {
        (void)std::fprintf(stderr, "usage: zv_reader_runs write DIR | MODE FILE [READS]\n");
        return 2;
    }
    Run run{argv[1], argv[2], {}};
    if (run.mode.rfind("utf16", 0) == 0) {
        run.path.replace(run.path.size() - 4, 4, ".utf16.xml");
    }
    if (run.mode == "memory" || run.mode == "utf16" || run.mode == "strict" ||
        run.mode == "positions" || run.mode.find("events") != std::string::npos) {
        run.text = slurp(run.path.c_str());
    }
    const long reads = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 11;
    if (reads < 1) {
        (void)std::fprintf(stderr, "READS: a count of at least 1\n");
        return 2;
    }
    std::vector<double> times;
    for (long i = 0; i < reads; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!readOnce(run)) {
            (void)std::fprintf(stderr, "%s: refused\n", run.path.c_str());
            return 1;
        }
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    const double cold = times[0];
    std::vector<double> warm(times.begin() + 1, times.end());
    std::sort(warm.begin(), warm.end());
    std::printf("%s %s cold %.3f ms warm %.3f ms\n", run.mode.c_str(), run.path.c_str(), cold,
                warm.empty() ? cold : warm[warm.size() / 2]);
    return 0;
}
