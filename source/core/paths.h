#pragma once
// Per-user folders of the application, and paths as the system reaches them.

#include <QString>

#include <string>

namespace Quendrix {

inline constexpr const char* kOrganizationName = "Quendrix";
inline constexpr const char* kApplicationName = "Trellovan Dovra";

/// The per-user application-data folder (".../Quendrix/Trellovan Dovra" below the user's data
/// location), created when missing, with "/" separators; empty when it cannot be determined
/// or created.
std::string appDataLocation();

/// The one absolute name of the file that opening `path` reaches: symbolic links resolved before
/// a following ".." is taken, as the system takes it (a lexical clean would drop the link and name
/// another file). For a path that does not exist (yet), its deepest existing part so, followed by
/// the rest cleaned. Relative paths start at the working folder; empty for an empty path.
QString resolvedPath(const QString& path);

/// The same for the folder of `path`, followed by its own name: a file that is itself a link
/// keeps its name.
QString resolvedFolderPath(const QString& path);

} // namespace Quendrix
