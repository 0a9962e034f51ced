// Writes the reader fuzzers' seed corpora from the reader's test tables
// (accepted and refused documents, and what the writer writes for the
// accepted ones), each in the format its target decodes:
//   reader_corpus/        a control byte (1: refuse no allocation), the document
//   differential_corpus/  the document as it is
//   split_corpus/         a count byte k, k piece sizes, the document
//   options_corpus/       a control byte, a limit byte, a piece size byte, the document
// Usage: zv_make_seeds DIR (the directory holding the three corpora).
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "../reader_cases.h"

namespace {

bool save(const std::string &path, const std::string &bytes) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::perror(path.c_str());
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        (void)std::fprintf(stderr, "usage: zv_make_seeds DIR\n");
        return 2;
    }
    std::set<std::string> documents;
    for (const auto &c : zvtest::acceptedDocuments()) {
        documents.insert(c.input);
        documents.insert(c.written);
    }
    for (const auto &c : zvtest::refusedDocuments()) {
        documents.insert(c.input);
    }
    const std::string dir = argv[1];
    const std::string splits[] = {std::string("\x01\x01", 2), "\x03\x01\x07\x40", "\x02\x03\x02"};
    // Strict, limits, UTF-16LE and BE in turn: the options target's controls.
    const std::string controls[] = {std::string("\x00\x00\x00", 3), "\x11\x03\x02", "\x26\x05\x07",
                                    "\x0F\x01\x04"};
    int n = 0;
    for (const std::string &document : documents) {
        char name[32];
        (void)std::snprintf(name, sizeof name, "/table-%03d", n);
        const std::string &split = splits[static_cast<std::size_t>(n) % 3];
        if (!save(dir + "/reader_corpus" + name, "\x01" + document) ||
            !save(dir + "/differential_corpus" + name, document) ||
            !save(dir + "/split_corpus" + name, split + document) ||
            !save(dir + "/options_corpus" + name,
                  controls[static_cast<std::size_t>(n) % 4] + document)) {
            return 1;
        }
        ++n;
    }
    (void)std::printf("%d documents in each corpus\n", n);
    return 0;
}
