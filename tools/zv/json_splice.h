// An edit of a JSON file as a splice: the file read once as events, which
// the text form's SpliceFinder follows down the path; the bytes of the value replaced, of
// the member removed (with its comma, and its line when it stands on one of
// its own), or where a new member goes after the object's last; the new
// JSON laid out as the file is around it, and every other byte as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "text_lines.h"
#include "xml_splice.h"
#include "zelqavalue.h"

namespace zv::tool {

class JsonSplicer {
public:
    // The splice that puts value at the path finder followed through the
    // events of a read of the file's bytes (value NULL: removes the item
    // there): 0; ENOENT as ZV_setPath and ZV_delPath find nothing; EINVAL
    // with why in problem when JSON cannot show the value or the edit (a key
    // in a JSON array); ENOMEM.
    static int splice(const SpliceFinder &finder, const std::string &path, const Bytes &bytes,
                      const ZV_value *value, Splice &out, std::string &problem);
};

}  // namespace zv::tool
