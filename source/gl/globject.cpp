/*
 * Holds the placement matrix and the two visibility flags of a drawable and moves them to and from
 * the configuration. Reading goes through the virtual setters, so a subclass that overrides one
 * also sees configured values.
 */
#include "gl/globject.h"

#include <algorithm>
#include <cmath>

namespace Quendrix {

GlObject::GlObject() = default;

GlObject::~GlObject() = default;

void GlObject::configure(const Properties* properties)
{
    if (!properties)
        return;
    Eigen::Matrix4d matrix;
    if (properties->param("matrix", matrix))
        setMatrix(matrix);
    // Starts from the current value and is handed to the setter only when the key was found.
    bool flag = m_visible;
    if (properties->param("visible", flag))
        setVisible(flag);
    flag = m_alwaysVisible;
    if (properties->param("alwaysVisible", flag))
        setAlwaysVisible(flag);
}

void GlObject::configuration(Properties* properties) const
{
    if (!properties)
        return;
    // Most objects sit at the origin; leaving the key out keeps their files short.
    if (!isIdentityMatrix(m_matrix))
        properties->setParamWithDefault("matrix", m_matrix, Eigen::Matrix4d::Identity().eval());
    properties->setParamWithDefault("visible", m_visible, true);
    properties->setParamWithDefault("alwaysVisible", m_alwaysVisible, false);
}

void GlObject::setMatrix(const Eigen::Matrix4d& matrix)
{
    m_matrix = matrix;
}

const Eigen::Matrix4d& GlObject::getMatrix() const
{
    return m_matrix;
}

void GlObject::setVisible(bool visible)
{
    m_visible = visible;
}

bool GlObject::isVisible() const
{
    return m_visible;
}

void GlObject::setAlwaysVisible(bool alwaysVisible)
{
    m_alwaysVisible = alwaysVisible;
}

bool GlObject::isAlwaysVisible() const
{
    return m_alwaysVisible;
}

bool GlObject::isIdentityMatrix(const Eigen::Matrix4d& matrix)
{
    constexpr double tolerance = 1e-12;
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            const double a = matrix(row, column);
            if (row == column) {
                // The tolerance scales with the smaller of the entry and 1: 1 + 5e-13 passes, 1 +
                // 2e-12 does not. The comparison is negated so that a NaN fails it; such a matrix
                // is not the identity and gets written.
                if (!(std::abs(a - 1.0) <= tolerance * std::min(std::abs(a), 1.0)))
                    return false;
            } else if (!(std::abs(a) <= tolerance)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace Quendrix
