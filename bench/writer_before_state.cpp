// The module state the earlier revision's writer (zv_writer_ab_bench) reads:
// its own standard hooks, in the namespace it is compiled into.
#include <cstdlib>

namespace zv {

void *(*_xmalloc)(std::size_t) = std::malloc;
void *(*_xrealloc)(void *, std::size_t) = std::realloc;
void (*_xfree)(void *) = std::free;

}  // namespace zv
