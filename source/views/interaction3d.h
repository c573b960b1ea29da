#pragma once
// The orbit camera of the 3-D views: a left drag turns the scene about the rotation centre (or
// rolls it when the press was near the view's border), a right drag pans, a middle drag and the
// wheel dolly, all along the camera's own axes. The camera is the view's GL view matrix.

#include "views/interaction.h"

#include <Eigen/Core>

#include <QPoint>

#include <memory>
#include <string>

namespace Quendrix {

class InteractiveView;

class Interaction3D : public Interaction
{
  public:
    /// The view is not owned; its GL view is the camera. Starts with a reset.
    explicit Interaction3D(InteractiveView* view);
    ~Interaction3D() override;

    bool handleEvent(QEvent* event) override;
    /// Adopts the GL view's current matrix with no pending change and the centre at the origin.
    /// With "animateMatrixChange" on, the picture moves there from the previous pose in an
    /// animation named per view (animationName); the state is the end state at once.
    void reset() override;

    /// "Reset3D" followed by the view's address in decimal: a new reset replaces the running
    /// animation of the same view and leaves those of other views alone.
    std::string animationName() const;

    /// A negative zoom speed takes the pan speed.
    void setSpeed(double pan, double rotation, double zoom);
    double panSpeed() const { return m_panSpeed; }
    double rotationSpeed() const { return m_rotationSpeed; }
    double zoomSpeed() const { return m_zoomSpeed; }

    /// Moves the camera by (x, y, z) mm along its own axes.
    void translate(double x, double y, double z);
    /// Turns the scene about the rotation centre (degrees).
    void rotate(double pitch, double yaw, double roll);
    /// Moves the orbit centre (world, mm) without changing the picture.
    void setRotationCenter(const Eigen::Vector3d& center);
    const Eigen::Vector3d& rotationCenter() const { return m_rotationCenter; }
    /// The pending angles of the current drag.
    void getRotation(double& pitch, double& yaw, double& roll) const;
    /// World-to-camera transform of the current state.
    Eigen::Matrix4d computeCameraPose() const;
    /// Folds the pending changes into the committed transform; the picture stays.
    void commitTransform();

    const Eigen::Matrix4d& base() const { return m_base; }
    const Eigen::Vector3d& pendingOffset() const { return m_pendingOffset; }
    const Eigen::Vector3d& pendingAngles() const { return m_pendingAngles; }
    bool isRollMode() const { return m_rollMode; }

  protected:
    void pushView();
    /// Puts a camera pose on the GL view and remembers it as shown.
    void show(const Eigen::Matrix4d& pose);
    /// 1, or the camera's distance along its axis in metres when that is larger.
    double depthFactor() const;

    InteractiveView* m_view;
    Eigen::Vector3d m_pendingOffset = Eigen::Vector3d::Zero();
    Eigen::Vector3d m_pendingAngles = Eigen::Vector3d::Zero();
    QPoint m_lastPosition;
    double m_panSpeed = 0.1;
    double m_zoomSpeed = 0.1;
    double m_rotationSpeed = 0.1;
    Eigen::Vector3d m_rotationCenter = Eigen::Vector3d::Zero();
    bool m_dragged = false;
    bool m_rollMode = false;
    double m_rollSign = 1.0;
    int m_rollAxis = -1;
    Eigen::Matrix4d m_base = Eigen::Matrix4d::Identity();

  private:
    Eigen::Matrix4d m_shown = Eigen::Matrix4d::Identity();
    bool m_hasShown = false;
    /// A running reset animation moves the picture only while this token lives; every push
    /// replaces it.
    std::shared_ptr<int> m_animationToken;
};

} // namespace Quendrix
