#pragma once
// Per-user folders of the application.

#include <string>

namespace Quendrix {

inline constexpr const char* kOrganizationName = "Quendrix";
inline constexpr const char* kApplicationName = "Trellovan Dovra";

/// The per-user application-data folder (".../Quendrix/Trellovan Dovra" below the user's data
/// location), created when missing, with "/" separators; empty when it cannot be determined
/// or created.
std::string appDataLocation();

} // namespace Quendrix
