#pragma once
// Reading the benches' command lines.

#include <cmath>
#include <locale>
#include <optional>
#include <sstream>
#include <string>

namespace QxBench {

/// The whole of text as a finite number, read in the C locale whatever the user's; nothing when
/// anything else is there.
inline std::optional<double> parseNumber(const std::string& text)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double value = 0.0;
    char rest = 0;
    if (!(in >> value) || in >> rest || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace QxBench
