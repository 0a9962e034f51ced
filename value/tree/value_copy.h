// Copies of values for the library's own operations (ZV_copy, merge).
#ifndef ZV_VALUE_COPY_H
#define ZV_VALUE_COPY_H

#include "tree/value_making.h"

namespace zv {

// A new tree equal to value, its records carved from slab (a leaf's or an
// empty array's copy then shares the slab's chunks too), or fitted blocks
// of their own when slab is NULL. NULL when refused, with *status ENOMEM,
// or EINVAL for an object or an unknown tag; nothing is left behind.
ZV_value *copyTree(const ZV_value *value, Slab *slab, int *status);

}  // namespace zv

#endif
