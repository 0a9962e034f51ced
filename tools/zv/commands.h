// The commands zv runs, one file each; zv.cpp's table lists them.
#pragma once

#include "common.h"

namespace zv::tool {

extern const Command kCheck;     // check.cpp
extern const Command kFormat;    // format.cpp
extern const Command kCompact;   // format.cpp
extern const Command kGet;       // get.cpp
extern const Command kMerge;     // merge.cpp
extern const Command kDiff;      // diff.cpp
extern const Command kSet;       // edit.cpp
extern const Command kDel;       // edit.cpp
extern const Command kToJson;    // json.cpp
extern const Command kFromJson;  // json.cpp

}  // namespace zv::tool
