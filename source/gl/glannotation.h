#pragma once
// Render objects that carry what an on-screen annotation needs (editability, colour, line width,
// a label and a name), and those of them that have a spatial extent.

#include "gl/globject.h"

#include <Eigen/Core>
#include <string>

namespace Quendrix {

class GlView;

class GlAnnotation : public GlObject
{
  public:
    GlAnnotation();
    ~GlAnnotation() override;

    /// The GlObject keys, "visible" once more, then "editable", "color", "lineWidth",
    /// "enabled", "labelVisible", "labelColor", "labelText" and "name". Null is ignored.
    void configure(const Properties* properties) override;
    void configuration(Properties* properties) const override;

    /// Hit test at a window position (OpenGL window coordinates); false here.
    virtual bool pick(int x, int y, GlView* view);
    virtual void setEditable(bool editable);
    virtual bool isEditable() const;
    virtual void setColor(const Eigen::Vector3d& color);
    virtual Eigen::Vector3d getColor() const;
    virtual void setLineWidth(float width);
    virtual float getLineWidth() const;
    /// Stored and configured; nothing in the drawing code reads it.
    virtual void setEnabled(bool enabled);
    virtual bool isEnabled() const;
    virtual void setLabelVisible(bool visible);
    virtual bool isLabelVisible() const;
    virtual void setLabelColor(const Eigen::Vector3d& color);
    virtual Eigen::Vector3d getLabelColor() const;
    virtual void setLabelText(const std::string& text);
    virtual std::string getLabelText() const;
    virtual void setName(const std::string& name);
    virtual std::string getName() const;

    /// The slice view that is about to draw this annotation stores itself here.
    void setView(GlView* view) { m_view = view; }
    GlView* getView() const { return m_view; }

  protected:
    bool m_editable = true;
    Eigen::Vector3d m_color{1.0, 1.0, 0.0};
    float m_lineWidth = 1.0f;
    bool m_enabled = true;
    bool m_labelVisible = true;
    Eigen::Vector3d m_labelColor{0.0, 1.0, 1.0};
    std::string m_labelText;
    GlView* m_view = nullptr;
    std::string m_name;
};

/// An annotation with a spatial extent in its own frame.
class Gl3DObject : public GlAnnotation
{
  public:
    virtual Eigen::Vector3d getCenter() const = 0;
    virtual Eigen::Vector3d getExtent() const = 0;
};

} // namespace Quendrix
