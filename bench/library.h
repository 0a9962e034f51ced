// One contender: builds a tree from a workload, writes it into memory, and
// destroys it, each phase timed separately by the runner.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "workload.h"

namespace bench {

class Library {
public:
    virtual ~Library() = default;
    // A library without a tree (a streaming writer, a floor) builds nothing.
    virtual void build(const Workload &workload) = 0;
    // Writes the tree into memory and returns the text, valid until
    // releaseOutput(), which the runner calls untimed.
    virtual std::string_view serialise(const Workload &workload) = 0;
    virtual void releaseOutput() {}
    virtual void destroy() = 0;
    // Whether build() and destroy() do anything worth timing.
    [[nodiscard]] virtual bool hasTree() const { return true; }
    // Whether serialise() does anything worth timing.
    [[nodiscard]] virtual bool writes() const { return true; }
    // Writers that hand their text on (to a file, a counting sink) return
    // an empty view from serialise(); these give the byte count of the last
    // one and, untimed, the text it wrote where it can be read back (a
    // counting sink has none: only its count is checked).
    [[nodiscard]] virtual long streamedBytes() const { return -1; }
    [[nodiscard]] virtual std::string streamedText() const { return {}; }

    // Readers build a tree from our text form (timed); false when they
    // refuse it. releaseRead() drops that tree, untimed.
    [[nodiscard]] virtual bool reads() const { return false; }
    virtual bool read(std::string_view /*text*/, const Workload & /*workload*/) { return false; }
    virtual void releaseRead() {}
    // Whether the tree read holds exactly what text says (checked untimed,
    // by the readers that can write it back).
    [[nodiscard]] virtual bool readMatches(std::string_view /*text*/) const { return true; }
};

// A contender that only reads: no tree of its own, nothing to write.
class ReaderOnly : public Library {
public:
    void build(const Workload & /*workload*/) override {}
    std::string_view serialise(const Workload & /*workload*/) override { return {}; }
    void destroy() override {}
    [[nodiscard]] bool hasTree() const override { return false; }
    [[nodiscard]] bool writes() const override { return false; }
    [[nodiscard]] bool reads() const override { return true; }
};

// A file in a RAM-backed folder for the writers that write files.
std::string scratchFile(const char *name);
std::string readFile(const std::string &path);

// A tree library that saves its tree to a scratch file instead of writing it
// into memory; the byte count checked is the file's size.
template <class Tree>
class SavedToFile : public Tree {
public:
    explicit SavedToFile(const char *name) : path_(scratchFile(name)) {}
    SavedToFile(const SavedToFile &) = delete;
    SavedToFile &operator=(const SavedToFile &) = delete;
    ~SavedToFile() override { (void)std::remove(path_.c_str()); }

    std::string_view serialise(const Workload & /*workload*/) override {
        streamed_ = save(path_.c_str()) ? static_cast<long>(std::filesystem::file_size(path_)) : -2;
        return {};
    }
    void releaseOutput() override {}
    [[nodiscard]] long streamedBytes() const override { return streamed_; }
    [[nodiscard]] bool reads() const override { return false; }

protected:
    virtual bool save(const char *path) = 0;

private:
    std::string path_;
    long streamed_ = 0;
};

struct LibraryEntry {
    const char *name;
    std::unique_ptr<Library> (*make)();
    const char *note;  // how it writes
};

// Every library the bench knows, ours first; the floors last.
const std::vector<LibraryEntry> &libraries();

// ns per ZV_addItem when appending n items made beforehand to one array.
double zelqaAppendNs(long n);

// Builders, one per file under libraries/.
std::unique_ptr<Library> makeZelqa();
std::unique_ptr<Library> makeZelqaStreamCount();
std::unique_ptr<Library> makeZelqaStreamFile();
std::unique_ptr<Library> makeZelqaNoticesNoop();
std::unique_ptr<Library> makeZelqaNoticesOff();
std::unique_ptr<Library> makeZelqaCpp();
std::unique_ptr<Library> makePugixmlFile();
std::unique_ptr<Library> makeLibxml2Sax();
std::unique_ptr<Library> makeExpat();
std::unique_ptr<Library> makeScanFloor();
std::unique_ptr<Library> makeEventBuildFloor();
std::unique_ptr<Library> makeLibxml2File();

std::unique_ptr<Library> makeAllocationFloor();
std::unique_ptr<Library> makeHandWritten();
std::unique_ptr<Library> makeMemcpyFloor();
std::unique_ptr<Library> makePugixml();
std::unique_ptr<Library> makeTinyxml2();
std::unique_ptr<Library> makeLibxml2Tree();
std::unique_ptr<Library> makeLibxml2Writer();
std::unique_ptr<Library> makeCjson();

}  // namespace bench
