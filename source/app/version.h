#pragma once
// The running version: shown in the About box and compared with the latest released one.

namespace Quendrix {

inline constexpr const char* kApplicationVersion = "1.1.1";

} // namespace Quendrix
