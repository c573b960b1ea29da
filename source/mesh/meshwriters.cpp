/*
 * Stops at the first index that is negative or reaches count; an empty array passes.
 */
#include "mesh/meshwriters.h"

namespace Quendrix {

bool indicesInRange(const std::vector<Eigen::Vector3i>& triples, size_t count)
{
    for (const Eigen::Vector3i& t : triples)
        for (int k = 0; k < 3; ++k)
            if (t[k] < 0 || size_t(t[k]) >= count)
                return false;
    return true;
}

} // namespace Quendrix
