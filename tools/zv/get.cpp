// zv get: the value at a path, found through the events of a read.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "common.h"

namespace zv::tool {
namespace {

// One step of the way to the value: a key (the index-th item with it), or
// the index-th item whatever its key; and how it was spelt, for messages.
struct Step {
    std::string key;
    std::size_t index = 0;
    bool byPosition = false;
    // cppcheck-suppress unusedStructMember ; read by Finder::failedAt
    std::string spelt;
};

// The steps of a path; false (reported) when it is malformed.
bool stepsOf(const std::string &path, std::vector<Step> &steps) {
    for (const char *p = path.c_str(); *p != '\0';) {
        ZV_pathSegment segment{};
        std::string key(path.size() + 1, '\0');
        if (ZV_readPathSegment(p, &segment, key.data(), key.size()) != 0) {
            (void)usage("malformed path '" + path + "'");
            return false;
        }
        key.resize(segment.keyLength);
        const std::size_t slash = p[segment.length - 1] == '/' ? 1 : 0;
        steps.push_back(Step{key, segment.index, segment.byPosition != 0,
                             std::string(p, segment.length - slash)});
        p += segment.length;
    }
    return true;
}

// Follows steps through the events of a read, and stops it once the value
// is found, missing, or below a leaf.
struct Finder {
    static constexpr int kStop = -1;  // what the hook returns to stop reading
    enum class Outcome : std::uint8_t { searching, leaf, array, missing, belowLeaf };

    const std::vector<Step> *steps = nullptr;
    std::size_t matched = 0;   // steps taken so far
    bool expecting = true;     // the next value is the one the steps taken lead to
    std::size_t open = 0;      // arrays open
    std::size_t searched = 0;  // the level of the array the next step is taken in
    std::size_t counted = 0;   // items there that the step counts, so far
    std::size_t position = 0;  // items there, so far
    std::string positions;     // the path by position of what was found ("#2/#0")
    Outcome outcome = Outcome::searching;
    std::string text;  // a leaf's
    std::uint32_t line = 0;
    std::uint32_t column = 0;

    static int onEvent(void *context, const ZV_event *event) {
        return static_cast<Finder *>(context)->see(*event);
    }

    int see(const ZV_event &event) {
        const bool value = event.kind == ZV_EVENT_ARRAY_START || event.kind == ZV_EVENT_NUMBER ||
                           event.kind == ZV_EVENT_STRING;
        if (event.kind == ZV_EVENT_ARRAY_START) {
            ++open;
        }
        if (value && expecting) {
            expecting = false;
            const bool array = event.kind == ZV_EVENT_ARRAY_START;
            if (matched == steps->size()) {
                outcome = array ? Outcome::array : Outcome::leaf;
                text.assign(event.text != nullptr ? event.text : "", event.textLength);
                line = event.line;
                column = event.column;
                return kStop;
            }
            if (!array) {
                outcome = Outcome::belowLeaf;
                return kStop;
            }
            searched = open;
            counted = position = 0;
        } else if (event.kind == ZV_EVENT_ARRAY_END) {
            if (open == searched) {
                outcome = Outcome::missing;
                return kStop;
            }
            --open;
        } else if (event.kind == ZV_EVENT_ITEM && !expecting && open == searched) {
            const Step &step = (*steps)[matched];
            if ((step.byPosition || std::string_view(event.key, event.keyLength) == step.key) &&
                counted++ == step.index) {
                positions += (matched > 0 ? "/#" : "#") + std::to_string(position);
                ++matched;
                expecting = true;
            }
            ++position;
        }
        return 0;
    }

    // The steps up to the one that failed, as they were spelt.
    [[nodiscard]] std::string failedAt() const {
        std::string path;
        for (std::size_t i = 0; i <= matched && i < steps->size(); ++i) {
            path += (i > 0 ? "/" : "") + (*steps)[i].spelt;
        }
        return path;
    }
};

int get(const std::vector<std::string> &given) {
    Arguments parsed;
    if (const int status =
            parseArguments(given, Accepts{true, false, false, false, true}, parsed)) {
        return status;
    }
    const std::vector<std::string> &args = parsed.operands;
    if (args.size() < 2) {
        return usage("get needs FILE and a PATH (or KEYs)");
    }
    const std::string &file = args[0];
    // One PATH; or two or more KEYs, each as it stands.
    std::vector<Step> steps;
    if (args.size() == 2) {
        if (!stepsOf(args[1], steps)) {
            return kUsage;
        }
    } else {
        for (std::size_t i = 1; i < args.size(); ++i) {
            steps.push_back(Step{args[i], 0, false, args[i]});
        }
    }
    const ZV_readOptions options = parsed.readOptions(parsed.checked);
    FILE *stream = openFile(file);
    if (stream == nullptr) {
        return kUsage;
    }
    // A stream that cannot be read twice (standard input, a pipe) is read
    // into memory first: an array found is read again, as a tree.
    std::string text;
    const bool inMemory = std::fseek(stream, 0, SEEK_SET) != 0;
    if (inMemory) {
        char buffer[1 << 16];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) {
            text.append(buffer, got);
        }
    }
    Finder finder;
    finder.steps = &steps;
    ZV_parseError error{};
    int status = inMemory
                     ? ZV_parseXmlEvents(text.data(), text.size(), &options, Finder::onEvent,
                                         &finder, &error)
                     : ZV_readXmlFileEvents(stream, &options, Finder::onEvent, &finder, &error);
    const bool streamFailed = status != 0 && status != Finder::kStop && std::ferror(stream) != 0;
    if (status != 0 && status != Finder::kStop) {
        if (stream != stdin) {
            (void)std::fclose(stream);
        }
        return reportRead(file, status, streamFailed, error);
    }
    using Outcome = Finder::Outcome;
    if (finder.outcome == Outcome::missing || finder.outcome == Outcome::belowLeaf ||
        finder.outcome == Outcome::searching) {
        if (stream != stdin) {
            (void)std::fclose(stream);
        }
        (void)std::fprintf(
            stderr, "zv: %s: no key '%s'%s\n", shownName(file).c_str(), finder.failedAt().c_str(),
            finder.outcome == Outcome::belowLeaf ? " (what holds it is not an array)" : "");
        return kInvalid;
    }
    if (parsed.where) {
        if (stream != stdin) {
            (void)std::fclose(stream);
        }
        const bool written =
            std::printf("%u:%u\n", finder.line, finder.column) > 0 && std::fflush(stdout) == 0;
        return written ? 0 : kInvalid;
    }
    if (finder.outcome == Outcome::leaf) {
        if (stream != stdin) {
            (void)std::fclose(stream);
        }
        const bool written =
            std::fwrite(finder.text.data(), 1, finder.text.size(), stdout) == finder.text.size() &&
            std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
        return written ? 0 : kInvalid;
    }
    // An array: the tree, read again, and its compact form.
    ZV_value *tree = nullptr;
    if (inMemory) {
        tree = ZV_parseXmlStrWith(text.data(), text.size(), &options, &error);
    } else if (std::fseek(stream, 0, SEEK_SET) == 0) {
        tree = ZV_readXmlFileWith(stream, &options, &error);
    }
    status = errno;
    if (stream != stdin) {
        (void)std::fclose(stream);
    }
    if (tree == nullptr) {
        return reportRead(file, status, false, error);
    }
    status = writeOut(file, ZV_getPath(tree, finder.positions.c_str()), ZV_writeOptions{0, 0});
    ZVDestroy(tree);
    return status;
}

}  // namespace

const Command kGet{"get", get,
                   "usage: zv get [--where] [--checked] [--max-depth N] [--max-bytes N] FILE PATH\n"
                   "       zv get [options] FILE KEY KEY...\n"
                   "Finds the value at PATH from the root: segments joined by '/', each KEY (the\n"
                   "first item with that key), KEY#N (the N-th, from 0) or #N (the N-th item);\n"
                   "in a KEY, ~0 is '~', ~1 is '/', ~2 is '#', and ~e alone the empty key. With\n"
                   "two or more arguments after FILE, each is one key as it stands. Prints the\n"
                   "value: a number's or a string's text, or an array's compact form, then a LF;\n"
                   "--where prints LINE:COLUMN where the value begins instead. Reading stops at\n"
                   "what it found (what follows is not read). FILE '-' is standard input.\n"};

}  // namespace zv::tool
