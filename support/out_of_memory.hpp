// The one line every program prints when memory runs out (std::bad_alloc,
// under a small `ulimit -v` say), after its name, before it ends with status
// 3: what it had written stays as it was written.
#pragma once

#include <string_view>

namespace pointsnow {

inline constexpr std::string_view outOfMemoryText =
    "out of memory: the program stops here (what it has written stays as it was written)";

// The status of a program that ran out of memory, the same in every program.
inline constexpr int exitOutOfMemory = 3;

}  // namespace pointsnow
