#pragma once
// Base of everything the display draws: a placement matrix, a visibility flag and a draw call.

#include "core/properties.h"

#include <Eigen/Core>
#include <string>

namespace Quendrix {

class GlObject : public Configurable
{
  public:
    GlObject();
    GlObject(const GlObject&) = delete;
    GlObject& operator=(const GlObject&) = delete;

    /// Reads "matrix", "visible" and "alwaysVisible"; missing keys keep their fields.
    void configure(const Properties* properties) override;
    /// Writes "visible" and "alwaysVisible" always, "matrix" only when it is not the identity.
    void configuration(Properties* properties) const override;

    virtual ~GlObject();

    /// Draws with the current GL state; the caller has made the display context current.
    virtual void draw() = 0;

    virtual void setMatrix(const Eigen::Matrix4d& matrix);
    virtual const Eigen::Matrix4d& getMatrix() const;
    virtual void setVisible(bool visible);
    virtual bool isVisible() const;
    /// Kept and configured for the views; nothing in the drawing code reads it.
    virtual void setAlwaysVisible(bool alwaysVisible);
    virtual bool isAlwaysVisible() const;

    virtual std::string typeName() const = 0;

    /// Whether a matrix counts as the identity for the configuration (within 1e-12).
    static bool isIdentityMatrix(const Eigen::Matrix4d& matrix);

  protected:
    Eigen::Matrix4d m_matrix = Eigen::Matrix4d::Identity();
    bool m_visible = true;
    bool m_alwaysVisible = false;
};

} // namespace Quendrix
