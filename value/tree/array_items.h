// The keyed operations on an array's items sit on the list and its index
// (array_index.h), which paths and merge share.
#pragma once

#include "tree/array_index.h"
