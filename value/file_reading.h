// The read hook over a stdio stream, for the readers' FILE variants (XML
// and JSON alike).
#pragma once

#include <cstddef>

namespace zv {

// Reads up to capacity bytes; 0, or the stream's errno (EIO when it sets
// none) on a read error.
int readFromFile(void *context, char *buffer, std::size_t capacity, std::size_t *length);

}  // namespace zv
