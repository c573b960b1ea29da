#pragma once
// Input checks shared by the mesh file writers.

#include <Eigen/Core>
#include <cstddef>
#include <vector>

namespace Quendrix {

/// True when every entry of every triple lies in 0 .. count - 1.
bool indicesInRange(const std::vector<Eigen::Vector3i>& triples, size_t count);

} // namespace Quendrix
