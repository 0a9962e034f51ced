// An edit of a file in the text form as a splice: the one read of the file
// (its events) finds the bytes of the value to replace, of the item to
// remove, or where a new item goes; the new bytes are laid out as the file
// is around them (line ends, indentation, quotes, encoding), and every
// other byte stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/input_encoding.h"
#include "path_steps.h"
#include "text_lines.h"
#include "zelqavalue.h"

namespace zv::tool {

// Bytes from offset from to offset to replaced by text, in the file's encoding.
struct Splice {
    std::size_t from = 0;
    std::size_t to = 0;
    std::string text;
};

// Follows steps through the events of a read of the file (give onEvent and
// the finder to an event reader), remembering where what an edit needs is.
class SpliceFinder {
public:
    explicit SpliceFinder(const std::vector<Step> &steps) : steps_(steps) {}

    static int onEvent(void *context, const ZV_event *event) {
        return static_cast<SpliceFinder *>(context)->see(*event);
    }

    // After a read that ended well. The splice that puts value at the path
    // (value NULL: removes the item there), its text written as flags say
    // (ZV_WRITE_CHECKED) in encoding: 0; ENOENT when there is no item to
    // remove, or no item and no array to add it to; or the writer's errno
    // (EILSEQ: refused as checked), or EILSEQ with why in problem when the
    // encoding cannot hold the value.
    int splice(const Bytes &bytes, Encoding encoding, const ZV_value *value, std::uint32_t flags,
               Splice &out, std::string &problem) const;

    // How many steps were found before the path ended (for messages).
    [[nodiscard]] std::size_t matched() const { return matched_; }

    // Where the events of what an edit needs were, for a splice of other
    // bytes than the text form's (JSON's); SIZE_MAX where none was.
    struct Places {
        bool found;                              // the item at the path
        std::size_t item;                        // its event
        std::size_t value;                       // its value's first event
        std::size_t lastItem;                    // the last item of the array searched last
        std::size_t arrayEnd;                    // that array's end, when a new item goes there
        const std::vector<std::size_t> *arrays;  // where each array the steps went through begins
    };
    [[nodiscard]] Places places() const {
        return {found_, item_, value_, lastItem_, arrayEnd_, &arrays_};
    }

private:
    static constexpr std::size_t kNone = SIZE_MAX;
    int see(const ZV_event &event);

    const std::vector<Step> &steps_;
    std::size_t matched_ = 0;          // steps found so far
    bool expecting_ = true;            // the next value is the one the steps found lead to
    bool done_ = false;                // what the edit needs is known; the read goes on to its end
    bool found_ = false;               // the item at the path (else: insertion, when arrayEnd_ is)
    std::size_t open_ = 0;             // arrays open
    std::size_t searched_ = 0;         // the level of the array the next step is taken in
    std::size_t counted_ = 0;          // items there that the step counts, so far
    std::vector<std::size_t> arrays_;  // where each array the steps went through begins
    std::size_t item_ = kNone;         // the item found: its start tag
    std::size_t itemEnd_ = kNone;      // its end tag
    std::size_t value_ = kNone;        // its value's start tag
    bool valueIsArray_ = false;
    std::size_t valueEnd_ = kNone;     // an array value's end tag (or its empty-element tag)
    std::size_t arrayEnd_ = kNone;     // the end tag of the array a new item goes into
    std::size_t lastItem_ = kNone;     // the last item there: its start tag
    std::size_t lastItemEnd_ = kNone;  // and its end tag
    std::size_t firstItem_ = kNone;    // the file's first item, whose quotes a new one takes
    std::size_t firstString_ = kNone;  // the file's first string, whose label's quotes likewise
    std::size_t firstNested_ = kNone;  // the file's first array an item holds: on its item's line?
};

}  // namespace zv::tool
