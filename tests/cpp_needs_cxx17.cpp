// The C++ header under an older standard: one error that says what it needs
// (tests/CMakeLists.txt compiles this as C++14).
#include "zelqavalue.hpp"
