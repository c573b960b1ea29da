#pragma once
// The 3-D gizmo: moves, turns and scales a Gl3DObject (a mesh, a box, the volume box) by writing
// its matrix, with arrows, rings and cubes drawn over the scene. Listeners hear of each finished
// drag; a right press or Escape during a drag puts the press matrix back.

#include "views/manipulator.h"

#include "gl/globject.h"

#include <Eigen/Core>

#include <QPointF>

namespace Quendrix {

class Gl3DObject;
class GlTransformState;

class FancyMeshManipulator : public Manipulator, public GlObject
{
  public:
    enum Mode { ModeNone = 0, ModeTranslate = 1, ModeRotate = 2, ModeScale = 3 };
    /// 1–3 translate, 4–6 rotate, 7–9 scale along the first, second, third axis; 10 uniform.
    enum Handle { NoHandle = 0, UniformScale = 10 };

    /// The target is not owned.
    explicit FancyMeshManipulator(Gl3DObject* target);
    ~FancyMeshManipulator() override;

    bool handleEvent(QEvent* event, GlView* view) override;

    /// Switches the gizmo on and off: off it neither draws nor handles events.
    void setVisible(bool visible) override;
    bool isEnabled() const { return m_enabled; }
    void draw() override;
    std::string typeName() const override { return "FancyMeshManipulator"; }

    Gl3DObject* target() const { return m_target; }
    int mode = ModeNone;
    int activeHandle() const { return m_activeHandle; }
    const Eigen::Matrix4d& pressMatrix() const { return m_pressMatrix; }
    const Eigen::Vector3d& translateAxis() const { return m_translateAxis; }
    const Eigen::Vector3d& rotationAxis() const { return m_rotationAxis; }
    const Eigen::Vector3d& scaleAxis() const { return m_scaleAxis; }
    bool localAxes() const { return m_localAxes; }

    /// Centre C, size s and the three (unnormalised) axes of the gizmo for the target's current
    /// matrix; the second axis points along −y of the target.
    struct Frame
    {
        Eigen::Vector3d center;
        double size;
        Eigen::Vector3d axes[3];
    };
    Frame frame() const;

    /// Distance between a ray and a circle, and the circle point nearest to the ray.
    static double rayCircleDistance(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction,
                                    const Eigen::Vector3d& center, const Eigen::Vector3d& normal,
                                    double radius, Eigen::Vector3d* nearest = nullptr);

  private:
    struct Ray
    {
        Eigen::Vector3d origin;
        Eigen::Vector3d direction;
        Eigen::Vector3d toViewer;
    };
    bool cursorRay(const GlTransformState& state, const QPointF& cursor, Ray& ray) const;
    bool pick(const GlTransformState& state, const QPointF& cursor, bool control);
    bool pickBoxes(const Ray& ray, double length, double width, int firstHandle);
    void drag(const GlTransformState& state, const QPointF& cursor);
    /// The point of the translate axis line (through the current centre) nearest to the cursor
    /// ray; false when the ray runs along the axis.
    bool pointOnTranslateAxis(const GlTransformState& state, const QPointF& cursor,
                              Eigen::Vector3d& point) const;
    void cancel();

    Gl3DObject* m_target;
    int m_activeHandle = NoHandle;
    QPointF m_pressPosition;
    Eigen::Matrix4d m_pressMatrix = Eigen::Matrix4d::Identity();
    Eigen::Vector3d m_grabPoint = Eigen::Vector3d::Zero();
    Eigen::Vector3d m_translateAxis = Eigen::Vector3d::UnitX();
    Eigen::Vector3d m_cursorNearPoint = Eigen::Vector3d::Zero();
    Eigen::Vector3d m_rotationAxis = Eigen::Vector3d::UnitX();
    Eigen::Vector3d m_scaleAxis = Eigen::Vector3d::UnitX();
    bool m_enabled = true;
    bool m_localAxes = true;
};

} // namespace Quendrix
