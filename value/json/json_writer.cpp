// ZV_toJsonStr, ZV_writeJson and ZV_writeJsonFile: the JSON vocabulary
// over the writers' sinks.
#include "json/json_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io/output_sinks.h"
#include "tree/value_making.h"
#include "zelqavalue.h"

namespace zv::json {
namespace {

// A first capacity for the growing buffer: leaves fit, arrays grow.
constexpr std::size_t kFirstCapacity = 256;

// The options and the mapping, checked: 0 or EINVAL.
int checkArguments(std::uint32_t mapping, const ZV_writeOptions *options) {
    if (mapping != ZV_JSON_PLAIN && mapping != ZV_JSON_EXACT) {
        return EINVAL;
    }
    return checkOptions(options);
}

// The fault of a refused tree: the refused item's path and the message.
void tellFault(const ZV_value *root, const Refusal &refusal, ZV_jsonFault *fault) {
    // A caller may pass no fault record; the status or errno then carries the failure alone.
    if (fault == nullptr) {
        return;
    }
    fault->item = refusal.item;
    std::memcpy(fault->message, refusal.message, sizeof fault->message);
    // The path starts empty and stays so when there is no item, as for a refused root value.
    fault->path[0] = '\0';
    if (refusal.item == nullptr) {
        return;
    }
    // ZV_pathOf may change errno while building the path, so the caller's value is put back
    // whether or not a path comes out.
    const int saved = errno;
    char *path = ZV_pathOf(root, refusal.item);
    errno = saved;
    if (path == nullptr) {
        (void)std::snprintf(fault->path, sizeof fault->path, "...");
        return;
    }
    const std::size_t length = std::strlen(path);
    if (length < sizeof fault->path) {
        std::memcpy(fault->path, path, length + 1);
    } else {
        // A path that does not fit gives up its tail: the last 4 bytes hold three dots and the
        // terminator, so a 10-byte field would keep 6 bytes of path.
        constexpr std::size_t kKept = sizeof fault->path - 4;
        std::memcpy(fault->path, path, kKept);
        std::memcpy(fault->path + kKept, "...", 4);
    }
    _xfree(path);
}

template <typename Out>
void writeWith(Out &out, const ZV_value *value, std::uint32_t mapping,
               const ZV_writeOptions *options, Refusal *refusal) {
    // Anything but ZV_JSON_EXACT becomes plain here, so checkArguments must have run first. Null
    // options give indent 0, which writes compact text without a final newline.
    writeJson(out, value, mapping == ZV_JSON_EXACT ? Mapping::exact : Mapping::plain,
              options != nullptr ? options->indent : 0U, refusal);
}

// Whether the status is a refusal the walk described (not the sink's).
bool refused(const Refusal &refusal) {
    // The message starts zeroed and only JsonWriter::refuse fills it, so a failure of the sink
    // leaves it empty.
    return refusal.message[0] != '\0';
}

}  // namespace
}  // namespace zv::json

using namespace zv;
using namespace zv::json;

extern "C" {

// Returns null with errno set on bad arguments; fault is filled only for a refused tree and is
// otherwise left untouched.
char *ZV_toJsonStr(const ZV_value *value, uint32_t mapping, const ZV_writeOptions *options,
                   ZV_jsonFault *fault) {
    const int status = checkArguments(mapping, options);
    if (status != 0) {
        errno = status;
        return nullptr;
    }
    Refusal refusal;
    char *text = toText(kFirstCapacity, [&](Output<GrowingBuffer> &out) {
        writeWith(out, value, mapping, options, &refusal);
    });
    if (text == nullptr && refused(refusal)) {
        // tellFault frees the path after its own restore of errno, so the status is saved around
        // the whole call too.
        const int saved = errno;
        tellFault(value, refusal, fault);
        errno = saved;
    }
    return text;
}

// Returns the status instead of setting errno. The tree is checked during the walk, so the hook
// may already have received part of the text when a refusal comes.
int ZV_writeJson(const ZV_value *value, uint32_t mapping, const ZV_writeOptions *options,
                 ZV_writeHook write, void *context, ZV_jsonFault *fault) {
    const int checked = checkArguments(mapping, options);
    if (checked != 0) {
        return checked;
    }
    Refusal refusal;
    const int status = streamText(write, context, [&](Output<Stream> &out) {
        writeWith(out, value, mapping, options, &refusal);
    });
    if (status != 0 && refused(refusal)) {
        tellFault(value, refusal, fault);
    }
    return status;
}

int ZV_writeJsonFile(const ZV_value *value, uint32_t mapping, const ZV_writeOptions *options,
                     FILE *stream, ZV_jsonFault *fault) {
    // The stream travels as the hook's context, and the write, with any fault, is complete before
    // flushAfter gets its status.
    return flushAfter(ZV_writeJson(value, mapping, options, writeToFile, stream, fault), stream);
}

}  // extern "C"
