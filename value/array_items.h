// The item list of an array, below the keyed operations.
#pragma once

#include "zelqavalue.h"

namespace zv {

// Takes item (after previous, or first when previous is NULL) out of
// array's list; the item is the caller's then.
void unlinkItem(ZV_value *array, ZV_item *previous, ZV_item *item);

}  // namespace zv
