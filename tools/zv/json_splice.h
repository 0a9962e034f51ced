// An edit of a JSON file as a splice: the file read whole as a tree, with
// where each value and member begins; the bytes of the value replaced, of
// the member removed (with its comma, and its line when it stands on one of
// its own), or where a new member goes after the object's last; the new
// JSON laid out as the file is around it, and every other byte as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "text_lines.h"
#include "xml_splice.h"
#include "zelqavalue.h"

namespace zv::tool {

class JsonSplicer {
public:
    // For the read options' onPosition while the tree is read, with the splicer.
    static int onPosition(void *context, const ZV_value *value, const ZV_item *item,
                          const ZV_position *where);

    // The splice that puts value at path in the file tree was read from
    // (value NULL: removes the item there): 0; ENOENT as ZV_setPath and
    // ZV_delPath find nothing; EINVAL with why in problem when JSON cannot
    // show the value or the edit (a key in a JSON array); ENOMEM.
    int splice(const ZV_value *tree, const std::string &path, const Bytes &bytes,
               const ZV_value *value, Splice &out, std::string &problem) const;

private:
    // Where each value and item begins, in the order the reader tells them:
    // each value, then its item, once it is complete (children first), the
    // root last; matched to the tree by walking it in that order.
    std::vector<std::size_t> told_;
};

}  // namespace zv::tool
