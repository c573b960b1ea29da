#pragma once
// The folder where a live scan's kept frames are recorded ("tmp.tvs", "tmp.tvs.1", ...) for the
// colour refinement after the scan.

#include <QString>

namespace Quendrix {

/// The user setting "sequenceTempLocation" (defaultFolder when unset), created with its missing
/// parents. When it cannot be made, the setting goes back to defaultFolder, which is made and
/// used instead. Empty when defaultFolder is empty or cannot be made either. "/" separators.
QString sequenceTempFolder(const QString& defaultFolder);

} // namespace Quendrix
