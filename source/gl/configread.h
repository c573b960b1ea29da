#pragma once
// Reading one configuration key into a field: the field changes only when the whole value was
// read (a vector with a missing component leaves it as it was).

#include "core/properties.h"

#include <string>

namespace Quendrix {

template <typename T> bool readConfigValue(const Properties* properties, const std::string& key, T& field)
{
    T value = field;
    if (!properties->param(key, value))
        return false;
    field = value;
    return true;
}

} // namespace Quendrix
