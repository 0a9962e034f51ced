// This library, through its public C interface.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../library.h"
#include "zelqavalue.h"
#include "zelqavalue.hpp"

namespace bench {
namespace {

// Drives one library in several modes of a single class: the tree is built by C or C++ calls and
// written to a string, a counting callback or a file, or it is only built from the events as a
// read. build() leaves the root in root_, serialise() writes it and destroy() frees it, so they
// run in that order. leafValue() gives the node for one event, an empty array for an open. The
// notice hook belongs to no object, so the constructor, read() and the destructor each change it
// beyond their own instance.
ZV_value *leafValue(const Event &event) {
    switch (event.kind) {
        case Event::integer:
            return ZV_createNumber_int(event.integerValue);
        case Event::real:
            return ZV_createNumber_dbl(event.realValue);
        case Event::text:
            return ZV_createString(nullptr, nullptr, event.value.c_str(),
                                   static_cast<int32_t>(event.value.size()));
        default:
            return ZV_createArray();
    }
}

// How the tree is written, and where its creation notices go.
enum class Mode { memory, streamCount, streamFile, noticesNoop, noticesOff, eventBuild, cpp };

// The same tree through the C++ interface.
ZV_value *buildWithCpp(const Workload &workload) {
    zv::Array root = zv::Value::array();
    // Only root owns the tree here; the refs in open just point at the arrays still being filled.
    std::vector<zv::ArrayRef> open{zv::ArrayRef(root.get())};
    for (const Event &event : workload.events) {
        switch (event.kind) {
            case Event::close:
                open.pop_back();
                break;
            case Event::integer:
                open.back().append(event.key, zv::Value::number(event.integerValue));
                break;
            case Event::real:
                open.back().append(event.key, zv::Value::number(event.realValue));
                break;
            case Event::text:
                open.back().append(event.key, zv::Value::string(event.value));
                break;
            default: {
                zv::Array child = zv::Value::array();
                // The pointer is taken before the move, because child gives its node away on the
                // next line and the stack still needs to reach it.
                ZV_value *inner = child.get();
                open.back().append(event.key, std::move(child));
                open.emplace_back(inner);
                break;
            }
        }
    }
    // Ownership passes to the caller as a raw pointer, which ends in root_ and is freed by
    // destroy().
    return root.release();
}

// Being installed as a hook, it keeps the cost of the call itself in the noticesNoop figures,
// while noticesOff installs no function.
void ignoreNotice(void * /*context*/, const char * /*line*/, size_t /*length*/) {}

// The context must point to a long, as serialise() passes &streamed_. Pieces of 10 and 5 bytes
// leave 15 there.
int countBytes(void *context, const char * /*bytes*/, size_t length) {
    *static_cast<long *>(context) += static_cast<long>(length);
    return 0;
}

class Zelqa final : public Library {
public:
    explicit Zelqa(Mode mode) : mode_(mode) {
        if (mode == Mode::noticesNoop) {
            ZV_setNoticeHook(ignoreNotice, nullptr);
        } else if (mode == Mode::noticesOff) {
            ZV_setNoticeHook(nullptr, nullptr);
        }
        if (mode == Mode::streamFile) {
            path_ = scratchFile("zelqavalue.xml");
        }
    }
    // A copy would share the raw pointers and the scratch file, and the first destructor to run
    // would delete the file under the other.
    Zelqa(const Zelqa &) = delete;
    Zelqa &operator=(const Zelqa &) = delete;
    ~Zelqa() override {
        // Only the hook and the scratch file are undone here. Trees and text are released through
        // destroy(), releaseRead() and releaseOutput(), which the caller runs first.
        ZV_setNoticeHook(ZV_printNotice, nullptr);
        if (!path_.empty()) {
            (void)std::remove(path_.c_str());
        }
    }

    void build(const Workload &workload) override {
        if (mode_ == Mode::cpp) {
            root_ = buildWithCpp(workload);
        } else if (mode_ != Mode::eventBuild) {
            root_ = buildTree(workload);
        }
    }

    // Static, so that read() can use it for the event-build floor without touching root_. For open
    // a, integer b, close, the root gets a, a gets b, and the close makes the root current again.
    static ZV_value *buildTree(const Workload &workload) {
        ZV_value *root = ZV_createArray();
        std::vector<ZV_value *> open{root};
        for (const Event &event : workload.events) {
            if (event.kind == Event::close) {
                open.pop_back();
                continue;
            }
            ZV_value *value = leafValue(event);
            ZV_addItem(open.back(), ZV_arrayItem(event.key.c_str(), 0, value));
            if (event.kind == Event::open) {
                // The value is already attached to its parent, so the stack holds a plain pointer
                // to it and owns nothing.
                open.push_back(value);
            }
        }
        return root;
    }

    // Reading, notices silenced: the text through ZV_parseXmlStr, or (the
    // floor) the same tree built straight from the decoded events.
    [[nodiscard]] bool reads() const override {
        return mode_ == Mode::memory || mode_ == Mode::eventBuild;
    }
    bool read(std::string_view text, const Workload &workload) override {
        ZV_setNoticeHook(nullptr, nullptr);
        read_ = mode_ == Mode::eventBuild ? buildTree(workload)
                                          : ZV_parseXmlStr(text.data(), text.size(), nullptr);
        // Restoring ZV_printNotice suits the two modes that read, since neither memory nor
        // eventBuild installs a hook of its own.
        ZV_setNoticeHook(ZV_printNotice, nullptr);
        return read_ != nullptr;
    }
    void releaseRead() override {
        if (read_ != nullptr) {
            ZVDestroy(read_);
            read_ = nullptr;
        }
    }
    [[nodiscard]] bool readMatches(std::string_view text) const override {
        // Writing the tree back and comparing the whole text catches a lost or changed node. With
        // no tree or no text the answer is false, and freeing null does nothing.
        char *written = read_ != nullptr ? ZV_toXmlStr(read_) : nullptr;
        const bool same = written != nullptr && text == written;
        std::free(written);
        return same;
    }
    [[nodiscard]] bool hasTree() const override { return mode_ != Mode::eventBuild; }
    [[nodiscard]] bool writes() const override { return mode_ != Mode::eventBuild; }

    std::string_view serialise(const Workload &) override {
        switch (mode_) {
            case Mode::eventBuild:
                return {};
            case Mode::streamCount:
                // countBytes() adds to the old value, so without this reset a second run would
                // report both runs together.
                streamed_ = 0;
                if (ZV_writeXml(root_, countBytes, &streamed_) != 0) {
                    // The value -2 marks a failed write for measure(), apart from -1, which means
                    // that nothing is streamed.
                    streamed_ = -2;
                }
                return {};
            case Mode::streamFile: {
                std::FILE *file = std::fopen(path_.c_str(), "w");
                const bool ok = file != nullptr && ZV_writeXmlFile(root_, file) == 0;
                // The file was opened empty, so the position after writing is the byte count. It
                // has to be asked before fclose(), which also flushes the text for streamedText().
                streamed_ = ok ? std::ftell(file) : -2;
                if (file != nullptr) {
                    (void)std::fclose(file);
                }
                return {};
            }
            default:
                text_ = ZV_toXmlStr(root_);
                // Making the view scans text_ for its end, so that scan counts towards the
                // serialise time.
                return text_;
        }
    }

    void releaseOutput() override {
        std::free(text_);
        text_ = nullptr;
    }

    void destroy() override {
        if (root_ != nullptr) {
            ZVDestroy(root_);
            root_ = nullptr;
        }
    }

    [[nodiscard]] long streamedBytes() const override {
        return mode_ == Mode::streamCount || mode_ == Mode::streamFile ? streamed_ : -1;
    }
    [[nodiscard]] std::string streamedText() const override {
        return mode_ == Mode::streamFile ? readFile(path_) : std::string();
    }

private:
    Mode mode_;
    std::string path_;
    ZV_value *root_ = nullptr;
    ZV_value *read_ = nullptr;
    char *text_ = nullptr;
    long streamed_ = 0;
};

}  // namespace

double zelqaAppendNs(long n) {
    std::vector<ZV_item *> items;
    // Room for all pointers and the items themselves are made before the clock starts, which
    // leaves only the appends in the timed loop. n must be positive, as it is also the divisor.
    items.reserve(static_cast<std::size_t>(n));
    for (long i = 0; i < n; ++i) {
        items.push_back(ZV_arrayItem("k", 0, ZV_createNumber_int(static_cast<int32_t>(i))));
    }
    ZV_value *array = ZV_createArray();
    const auto start = std::chrono::steady_clock::now();
    for (ZV_item *item : items) {
        ZV_addItem(array, item);
    }
    const auto end = std::chrono::steady_clock::now();
    // Destroying the array takes the appended items with it, so the pointers left in items are not
    // to be used afterwards.
    ZVDestroy(array);
    return std::chrono::duration<double, std::nano>(end - start).count() / static_cast<double>(n);
}

std::unique_ptr<Library> makeZelqa() {
    return std::make_unique<Zelqa>(Mode::memory);
}
std::unique_ptr<Library> makeZelqaStreamCount() {
    return std::make_unique<Zelqa>(Mode::streamCount);
}
std::unique_ptr<Library> makeZelqaStreamFile() {
    return std::make_unique<Zelqa>(Mode::streamFile);
}
std::unique_ptr<Library> makeZelqaNoticesNoop() {
    return std::make_unique<Zelqa>(Mode::noticesNoop);
}
std::unique_ptr<Library> makeZelqaNoticesOff() {
    return std::make_unique<Zelqa>(Mode::noticesOff);
}
std::unique_ptr<Library> makeZelqaCpp() {
    return std::make_unique<Zelqa>(Mode::cpp);
}
std::unique_ptr<Library> makeEventBuildFloor() {
    return std::make_unique<Zelqa>(Mode::eventBuild);
}

}  // namespace bench
