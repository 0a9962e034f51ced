// zv get: the value at a path, found through the events of a read.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands.h"
#include "common.h"
#include "path_steps.h"

namespace zv::tool {
namespace {

// The input as it arrives: read(2) hands over what is there (a pipe's
// bytes as they come). Keeps the bytes before the root (a byte order mark
// and the declaration, which say how the rest reads) and those from the
// last place still needed on, so that an array found can be read again.
struct Input {
    int fd = -1;
    int failure = 0;   // read(2)'s errno
    std::string head;  // the bytes before the root
    std::string kept;  // bytes from keptFrom on
    std::size_t keptFrom = 0;
    std::size_t needFrom = 0;  // bytes before this are no longer needed
    std::string pending;       // read to tell the form, handed over first
    bool keeping = true;       // false: nothing is kept (a JSON tree is read whole)

    static int read(void *context, char *buffer, std::size_t capacity, std::size_t *length) {
        auto &input = *static_cast<Input *>(context);
        ssize_t got = 0;
        if (!input.pending.empty()) {
            got = static_cast<ssize_t>(input.pending.copy(buffer, capacity));
            input.pending.erase(0, static_cast<std::size_t>(got));
        } else {
            do {
                got = ::read(input.fd, buffer, capacity);
            } while (got < 0 && errno == EINTR);
        }
        if (got < 0) {
            input.failure = errno;
            return errno;
        }
        if (!input.keeping) {
            *length = static_cast<std::size_t>(got);
            return 0;
        }
        // What is no longer needed goes once it is half of what is kept.
        const std::size_t unneeded = input.needFrom - input.keptFrom;
        if (unneeded > 0 && unneeded >= input.kept.size() / 2) {
            input.kept.erase(0, unneeded);
            input.keptFrom = input.needFrom;
        }
        input.kept.append(buffer, static_cast<std::size_t>(got));
        *length = static_cast<std::size_t>(got);
        return 0;
    }

    // The kept bytes from offset to end (an offset of the input).
    [[nodiscard]] std::string from(std::size_t offset, std::size_t end) const {
        return kept.substr(offset - keptFrom, end - offset);
    }
};

// Follows steps through the events of a read, and stops it once the value
// is found (a leaf; an array once its end has been read), missing, or below
// a leaf.
struct Finder {
    static constexpr int kStop = -1;  // what the hook returns to stop reading
    enum class Outcome : std::uint8_t { searching, leaf, array, missing, belowLeaf };

    const std::vector<Step> *steps = nullptr;
    bool keyMode = false;  // the steps are keys as they stand
    bool where = false;    // only where the value begins is wanted
    Input *input = nullptr;
    bool started = false;      // the root has begun
    std::size_t matched = 0;   // steps taken so far
    bool expecting = true;     // the next value is the one the steps taken lead to
    std::size_t open = 0;      // arrays open
    std::size_t searched = 0;  // the level of the array the next step is taken in
    std::size_t counted = 0;   // items there that the step counts, so far
    Outcome outcome = Outcome::searching;
    std::string text;  // a leaf's
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    // An array found: its level, where it begins and (once read) ends.
    std::size_t arrayLevel = 0;
    std::size_t arrayFrom = 0;
    bool arrayEnded = false;
    std::size_t arrayTo = SIZE_MAX;

    static int onEvent(void *context, const ZV_event *event) {
        return static_cast<Finder *>(context)->see(*event);
    }

    int see(const ZV_event &event) {
        if (!started) {
            started = true;
            input->head = input->from(0, event.offset);
        }
        if (outcome == Outcome::array) {
            return array(event);
        }
        input->needFrom = event.offset;
        const bool value = event.kind == ZV_EVENT_ARRAY_START || event.kind == ZV_EVENT_NUMBER ||
                           event.kind == ZV_EVENT_STRING;
        if (event.kind == ZV_EVENT_ARRAY_START) {
            ++open;
        }
        if (value && expecting) {
            expecting = false;
            const bool isArray = event.kind == ZV_EVENT_ARRAY_START;
            if (matched == steps->size()) {
                outcome = isArray ? Outcome::array : Outcome::leaf;
                text.assign(event.text != nullptr ? event.text : "", event.textLength);
                line = event.line;
                column = event.column;
                arrayLevel = open;
                arrayFrom = event.offset;
                return !isArray || where ? kStop : 0;
            }
            if (!isArray) {
                outcome = Outcome::belowLeaf;
                return kStop;
            }
            searched = open;
            counted = 0;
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
                ++matched;
                expecting = true;
            }
        }
        return 0;
    }

    // Inside the array found: its end, then the event after it, which
    // begins after the array's end tag.
    int array(const ZV_event &event) {
        if (arrayEnded) {
            arrayTo = event.offset;
            return kStop;
        }
        if (event.kind == ZV_EVENT_ARRAY_START) {
            ++open;
        } else if (event.kind == ZV_EVENT_ARRAY_END && open-- == arrayLevel) {
            arrayEnded = true;
        }
        return 0;
    }

    // The steps up to the one that failed, as they were given.
    [[nodiscard]] std::string failedAt() const {
        std::vector<std::string> keys;
        std::string path;
        for (std::size_t i = 0; i <= matched && i < steps->size(); ++i) {
            keys.push_back((*steps)[i].key);
            path += (i > 0 ? "/" : "") + (*steps)[i].spelt;
        }
        return keyMode ? pathOfKeys(keys) : path;
    }
};

// The form of the input: told from its first bytes, read ahead with
// pread(2) from a file (so that reading begins at its start), or kept in
// input.pending from a stream.
Form senseForm(Input &input, bool file) {
    char buffer[4096];
    std::string head;
    Form form = Form::kSensed;
    while (form == Form::kSensed && head.size() < (std::size_t{1} << 20)) {
        const ssize_t got =
            file ? ::pread(input.fd, buffer, sizeof buffer, static_cast<off_t>(head.size()))
                 : ::read(input.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;  // what reading fails on, reading says again
        }
        head.append(buffer, static_cast<std::size_t>(got));
        form = formOf(head);
    }
    if (!file) {
        input.pending = head;
    }
    return form == Form::kSensed ? Form::kXml : form;
}

// get of a JSON input: its tree read whole, the value found by path.
int getJson(const std::string &file, const std::string &path, const Arguments &parsed, Input &input,
            Form form, ZV_readOptions options) {
    // --where: where each value begins, kept while reading.
    struct Where {
        std::unordered_map<const ZV_value *, ZV_position> at;
        static int hook(void *context, const ZV_value *value, const ZV_item *item,
                        const ZV_position *position) {
            if (item == nullptr) {
                static_cast<Where *>(context)->at[value] = *position;
            }
            return 0;
        }
    } where;
    if (parsed.where) {
        options.onPosition = Where::hook;
        options.positionContext = &where;
    }
    input.keeping = false;
    ZV_parseError error{};
    errno = 0;
    ZV_value *tree =
        ZV_readJson(Input::read, &input, form == Form::kExactJson ? ZV_JSON_EXACT : ZV_JSON_PLAIN,
                    &options, &error);
    if (tree == nullptr) {
        (void)reportRead(file, errno, input.failure != 0, error);
        return kTrouble;
    }
    const ZV_value *value = ZV_getPath(tree, path.c_str());
    int status = kDone;
    if (value == nullptr) {
        (void)std::fprintf(stderr, "zv: %s: no key %s\n", shownName(file).c_str(),
                           quote(path).c_str());
        status = kNo;
    } else if (parsed.where) {
        const ZV_position &at = where.at[value];
        print(std::to_string(at.line) + ":" + std::to_string(at.column) + "\n");
        status = finishOutput(kDone);
    } else if (value->type == ZV_ARRAY) {
        status = writeJsonOut(file, value, ZV_JSON_PLAIN, ZV_writeOptions{0, 0});
    } else {
        const auto *string = static_cast<const ZV_stringData *>(value->data);
        print((value->type == ZV_STRING
                   ? std::string(string->text, static_cast<std::size_t>(string->len))
                   : std::string(static_cast<const char *>(value->data))) +
              "\n");
        status = finishOutput(kDone);
    }
    ZVDestroy(tree);
    return status;
}

int get(const std::vector<std::string> &given) {
    Arguments parsed;
    if (const int status =
            parseArguments(given, kTakesChecked | kTakesWhere | kTakesForm, parsed)) {
        return status;
    }
    const std::vector<std::string> &args = parsed.operands;
    if (args.size() < 2) {
        return usage("get needs FILE and a PATH (or KEYs)");
    }
    const std::string &file = args[0];
    // One PATH; or two or more KEYs, each as it stands.
    std::vector<Step> steps;
    std::string path = args.size() == 2 ? args[1] : "";
    if (args.size() == 2) {
        if (!stepsOf(args[1], steps)) {
            return usage("malformed path " + quote(args[1]));
        }
    } else {
        for (std::size_t i = 1; i < args.size(); ++i) {
            steps.push_back(Step{args[i], 0, false, args[i]});
        }
        std::vector<std::string> keys(args.begin() + 1, args.end());
        path = pathOfKeys(keys);
    }
    const ZV_readOptions options = parsed.readOptions(parsed.checked);
    FILE *stream = openFile(file);
    if (stream == nullptr) {
        return kTrouble;
    }
    Input input;
    input.fd = fileno(stream);
    Form form = parsed.form();
    if (form == Form::kSensed) {
        form = senseForm(input, file != "-");
    }
    if (form != Form::kXml) {
        const int status = getJson(file, path, parsed, input, form, options);
        if (stream != stdin) {
            (void)std::fclose(stream);
        }
        return status;
    }
    Finder finder;
    finder.steps = &steps;
    finder.keyMode = args.size() > 2;
    finder.where = parsed.where;
    finder.input = &input;
    ZV_parseError error{};
    const int status =
        ZV_readXmlEvents(Input::read, &input, &options, Finder::onEvent, &finder, &error);
    if (stream != stdin) {
        (void)std::fclose(stream);
    }
    if (status != 0 && status != Finder::kStop) {
        (void)reportRead(file, status, input.failure != 0, error);
        return kTrouble;
    }
    using Outcome = Finder::Outcome;
    if (finder.outcome == Outcome::missing || finder.outcome == Outcome::belowLeaf ||
        finder.outcome == Outcome::searching) {
        (void)std::fprintf(
            stderr, "zv: %s: no key %s%s\n", shownName(file).c_str(),
            quote(finder.failedAt()).c_str(),
            finder.outcome == Outcome::belowLeaf ? " (what holds it is not an array)" : "");
        return kNo;
    }
    if (parsed.where) {
        print(std::to_string(finder.line) + ":" + std::to_string(finder.column) + "\n");
        return finishOutput(kDone);
    }
    if (finder.outcome == Outcome::leaf) {
        print(finder.text + "\n");
        return finishOutput(kDone);
    }
    // An array: its text read again (after the bytes that say how it reads).
    const std::string text =
        input.head + input.from(finder.arrayFrom, finder.arrayTo == SIZE_MAX
                                                      ? input.keptFrom + input.kept.size()
                                                      : finder.arrayTo);
    ZV_readOptions again = options;
    again.maxDocumentBytes = 0;  // the file's limit held for the whole of it
    ZV_value *tree = ZV_parseXmlStrWith(text.data(), text.size(), &again, &error);
    if (tree == nullptr) {
        (void)reportRead(file, errno, false, error);
        return kTrouble;
    }
    const int written = writeOut(file, tree, ZV_writeOptions{0, 0});
    ZVDestroy(tree);
    return written;
}

}  // namespace

const Command kGet{"get", get,
                   "usage: zv get [--where] [--checked] [LIMITS] FILE PATH\n"
                   "       zv get [options] FILE KEY KEY...\n"
                   "Finds the value at PATH from the root: segments joined by '/', each KEY (the\n"
                   "first item with that key), KEY#N (the N-th, from 0) or #N (the N-th item);\n"
                   "in a KEY, ~0 is '~', ~1 is '/', ~2 is '#', and ~e alone the empty key. With\n"
                   "two or more arguments after FILE, each is one key as it stands (messages show\n"
                   "them as a PATH). Prints the value: a number's or a string's text, or an\n"
                   "array's compact form, then a LF; --where prints LINE:COLUMN where the value\n"
                   "begins instead. The input is read as it arrives and reading stops at what it\n"
                   "found (what follows is not read); of an array found, only its text is kept.\n"
                   "FILE '-' is standard input. Exit 1 when there is nothing at PATH.\n"};

}  // namespace zv::tool
