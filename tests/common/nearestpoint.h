#pragma once
// Nearest-point queries on a fixed point set, for measuring how far a result lies from its input.

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <vector>

namespace QxTest {

/// Nearest-point distances to a fixed point set (kept by reference) through a hash grid of
/// cubic cells.
class NearestPoint
{
  public:
    NearestPoint(const std::vector<Eigen::Vector3d>& points, double cell) : m_points(points), m_cell(cell)
    {
        for (size_t i = 0; i < points.size(); ++i)
            m_cells[key(cellOf(points[i]))].push_back(int(i));
    }

    /// Distance to the nearest point; index, when given, receives that point's index (-1 for an
    /// empty set, with an infinite distance).
    double distance(const Eigen::Vector3d& p, int* index = nullptr) const
    {
        const Eigen::Vector3i c = cellOf(p);
        double best = std::numeric_limits<double>::infinity();
        int nearest = -1;
        for (int ring = 0; ring < 1000 && !m_points.empty(); ++ring) {
            for (int dz = -ring; dz <= ring; ++dz)
                for (int dy = -ring; dy <= ring; ++dy)
                    for (int dx = -ring; dx <= ring; ++dx) {
                        if (std::max({std::abs(dx), std::abs(dy), std::abs(dz)}) != ring)
                            continue;
                        auto it = m_cells.find(key(c + Eigen::Vector3i(dx, dy, dz)));
                        if (it == m_cells.end())
                            continue;
                        for (int i : it->second) {
                            const double d = (m_points[size_t(i)] - p).norm();
                            if (d < best) {
                                best = d;
                                nearest = i;
                            }
                        }
                    }
            // Everything in later rings lies at least ring cells away.
            if (best <= ring * m_cell)
                break;
        }
        if (index)
            *index = nearest;
        return best;
    }

  private:
    Eigen::Vector3i cellOf(const Eigen::Vector3d& p) const
    {
        return (p / m_cell).array().floor().cast<int>();
    }
    static long long key(const Eigen::Vector3i& c)
    {
        return ((long long)(c.x() + 100000) * 200000 + (c.y() + 100000)) * 200000 + (c.z() + 100000);
    }
    const std::vector<Eigen::Vector3d>& m_points;
    double m_cell;
    std::unordered_map<long long, std::vector<int>> m_cells;
};

} // namespace QxTest
