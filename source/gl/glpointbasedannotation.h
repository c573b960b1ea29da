#pragma once
// Annotations made of 3-D points with a label placed in pixels beside them, and the two-point
// measuring line that labels itself with its length.

#include "gl/glannotation.h"

#include <vector>

namespace Quendrix {

class GlPointBasedAnnotation : public GlAnnotation
{
  public:
    GlPointBasedAnnotation();
    ~GlPointBasedAnnotation() override;

    /// The annotation keys, then "points", "maxPoints", "pointColor" and "labelPixelOffset";
    /// ends with pointsChanged.
    void configure(const Properties* properties) override;
    void configuration(Properties* properties) const override;

    /// True when a point lies within four pixel diagonals of the window position (x, y) across
    /// the view's axes, at any depth along the view ray. Uses the view's last transform state.
    bool pick(int x, int y, GlView* view) override;
    /// Stores the flag, then pointsChanged.
    void setEditable(bool editable) override;

    /// Appends (also beyond maxPoints), then pointsChanged.
    virtual void addPoint(const Eigen::Vector3d& point);
    /// Replaces all points, then pointsChanged.
    virtual void setPoints(const std::vector<Eigen::Vector3d>& points);
    /// Places the label beside the first point, away from the line, with the GL matrices that
    /// are current now. An empty list changes nothing.
    virtual void pointsChanged();

    /// The points; interactions move them through this reference.
    std::vector<Eigen::Vector3d>& getPoints() { return m_points; }
    const std::vector<Eigen::Vector3d>& getPoints() const { return m_points; }

    /// How many points an interaction may place (-1 no limit); not enforced here.
    int getMaxPoints() const { return m_maxPoints; }
    void setMaxPoints(int maxPoints) { m_maxPoints = maxPoints; }
    /// Label position relative to its anchor, in pixels along the window axes (x right, y up).
    const Eigen::Vector2d& getLabelPixelOffset() const { return m_labelPixelOffset; }
    void setLabelPixelOffset(const Eigen::Vector2d& offset) { m_labelPixelOffset = offset; }
    const Eigen::Vector3d& getPointColor() const { return m_pointColor; }
    void setPointColor(const Eigen::Vector3d& color) { m_pointColor = color; }

  protected:
    std::vector<Eigen::Vector3d> m_points;
    int m_maxPoints = -1;
    Eigen::Vector2d m_labelPixelOffset{0.0, 0.0};
    Eigen::Vector3d m_pointColor{1.0, 1.0, 0.0};
};

/// The measuring line: a segment between two points, its end points and its length in
/// millimetres as the label ("100.00 mm").
class GlLine : public GlPointBasedAnnotation
{
  public:
    GlLine();
    ~GlLine() override;

    /// The point-annotation keys, then "centeredText".
    void configure(const Properties* properties) override;
    void configuration(Properties* properties) const override;
    void draw() override;
    std::string typeName() const override;
    /// The label placement, then with exactly two points (and showLength) the length and the
    /// label text.
    void pointsChanged() override;

    /// Distance between the two points when last computed (mm).
    double getLength() const { return m_length; }
    /// Label anchored at the middle of the segment instead of at the first point.
    bool isCenteredText() const { return m_centeredText; }
    void setCenteredText(bool centered) { m_centeredText = centered; }
    /// Whether moving the points replaces the label text by the length.
    bool isShowLength() const { return m_showLength; }
    void setShowLength(bool show) { m_showLength = show; }

    /// The label text of a length: two decimals in the C locale, then " mm".
    static std::string lengthText(double length);

  private:
    void drawLabel();

    double m_length = 0.0;
    bool m_centeredText = false;
    bool m_showLength = true;
};

} // namespace Quendrix
