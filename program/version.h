// The programs' release, which their --version and their outputs name. The library has a
// version of its own (version()), which follows its interface.
#pragma once

namespace m1v {

inline constexpr const char* PROGRAM_VERSION = M1V_PROGRAM_VERSION;

}  // namespace m1v
