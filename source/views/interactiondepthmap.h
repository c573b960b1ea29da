#pragma once
// The interaction of a sensor's depth view: dragging in the live depth image places the
// reconstruction volume (left: across the image plane, right: along the viewing direction,
// middle: its size), written straight into the shared reconstruction parameters, and it follows
// the changes others make to them.

#include "views/interaction.h"

#include <Eigen/Core>

#include <boost/signals2/connection.hpp>

#include <QPointer>

#include <memory>

namespace Quendrix {

class ImageView2D;
class ReconstructionParameters;

class InteractionDepthMap : public Interaction
{
  public:
    /// Neither the view nor the parameters are owned. Starts with a reset and follows every
    /// change of the parameters that it did not make itself.
    InteractionDepthMap(ImageView2D* view, int sensor, ReconstructionParameters* parameters);
    /// Stops following the parameters.
    ~InteractionDepthMap() override;

    bool handleEvent(QEvent* event) override;
    /// Re-reads the volume origin in the sensor's coordinates; the pending size factor is dropped.
    void reset() override;

    int sensor() const { return m_sensor; }
    /// Origin of the volume in the sensor's coordinates (mm).
    const Eigen::Vector3d& volumePosition() const { return m_volumePosition; }
    double sizeFactor() const { return m_sizeFactor; }
    double speed() const { return m_speed; }
    void setSpeed(double speed) { m_speed = speed; }
    bool isDragged() const { return m_dragged; }

    /// The mouse mapping of the view: the inverse of the in-plane part of the slice view's
    /// matrix, with the y column negated in an unflipped view.
    Eigen::Vector2d mapPosition(double x, double y) const;

  private:
    /// The sensor's transformation, the identity when the parameters have none.
    Eigen::Matrix4d sensorTransformation() const;
    /// Writes the volume position and the size factor into the parameters, kept within
    /// VolumeLimits (unless a reconstruction is active), without hearing back from its own change.
    void writeParameters();

    /// Guarded: the display deletes its views before their interactions.
    QPointer<ImageView2D> m_view;
    int m_sensor;
    Eigen::Vector3d m_volumePosition = Eigen::Vector3d::Zero();
    double m_sizeFactor = 1.0;
    Eigen::Vector2d m_lastPosition = Eigen::Vector2d::Zero();
    double m_speed = 1.0;
    bool m_dragged = false;
    ReconstructionParameters* m_parameters;
    boost::signals2::connection m_connection;
    /// Lives as long as this object: a queued reset checks it first.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace Quendrix
