/*
 * Turns mouse drags in a depth view into a new position and size of the reconstruction volume. A
 * press stores the pointer in mapped slice coordinates; each move adds the mapped difference to a
 * position kept in the sensor's frame, or to a size factor, and writeParameters converts the
 * result to the world frame, clamps it and stores it. In the other direction the parameters'
 * changed signal leads to reset, which reads the position back; the connection is blocked during
 * own writes.
 */
#include "views/interactiondepthmap.h"

#include "views/imageview2d.h"

#include "gl/glsliceview.h"

#include "core/reconstructionparameters.h"
#include "core/volumelimits.h"

#include <Eigen/LU>

#include <boost/signals2/shared_connection_block.hpp>

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMetaObject>
#include <QMouseEvent>
#include <QThread>

#include <cmath>

namespace Quendrix {

namespace {

bool isPlacementButton(Qt::MouseButton button)
{
    return button == Qt::LeftButton || button == Qt::RightButton || button == Qt::MiddleButton;
}

} // namespace

InteractionDepthMap::InteractionDepthMap(ImageView2D* view, int sensor, ReconstructionParameters* parameters)
    : m_view(view), m_sensor(sensor), m_parameters(parameters)
{
    InteractionDepthMap::reset();
    if (!m_parameters)
        return;
    // The slot holds a weak reference beside this: a reset queued for the GUI thread may run after
    // this object is gone, and disconnecting does not withdraw a call already posted.
    std::weak_ptr<int> alive = m_alive;
    m_connection = m_parameters->changed.connect([this, alive] {
        // Another thread's change (the reconstruction loop ending a run) is followed on the GUI
        // thread, where the events that move the volume arrive.
        QObject* home = m_view ? static_cast<QObject*>(m_view.data()) : QCoreApplication::instance();
        if (!home || QThread::currentThread() == home->thread()) {
            reset();
            return;
        }
        QMetaObject::invokeMethod(
            home,
            [this, alive] {
                if (!alive.expired())
                    reset();
            },
            Qt::QueuedConnection);
    });
}

InteractionDepthMap::~InteractionDepthMap()
{
    // A plain signals2 connection stays open when its handle is destroyed, so a later change would
    // call into a dead object.
    m_connection.disconnect();
}

Eigen::Matrix4d InteractionDepthMap::sensorTransformation() const
{
    Eigen::Matrix4d s = Eigen::Matrix4d::Identity();
    if (m_parameters && !m_parameters->sensorTransformation(m_sensor, s))
        s = Eigen::Matrix4d::Identity();
    return s;
}

void InteractionDepthMap::reset()
{
    m_sizeFactor = 1.0;
    if (!m_parameters)
        return;
    const Eigen::Matrix4d volume = m_parameters->volumeTransformation();
    Eigen::Vector4d origin;
    origin << volume.block<3, 1>(0, 3), 1.0;
    // The 1 in the fourth component lets the translation count: a volume origin at z 500 seen by
    // an unrotated sensor at z 100 gives z 400.
    m_volumePosition = (sensorTransformation().inverse() * origin).head<3>();
}

Eigen::Vector2d InteractionDepthMap::mapPosition(double x, double y) const
{
    Eigen::Matrix2d p = Eigen::Matrix2d::Identity();
    bool flipped = false;
    if (m_view && m_view->sliceView()) {
        const Eigen::Matrix4d& m = m_view->sliceView()->getMatrix();
        const double det = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
        // A degenerate in-plane part (an edge-on slice) cannot be inverted: pixels map as they are.
        if (det != 0.0 && std::isfinite(det)) {
            // Adjugate over determinant. With an in-plane part of twice the identity and no flip,
            // pixel (10, 4) maps to (5, -2). The translation is left out, as handleEvent uses only
            // differences of mapped points.
            p << m(1, 1), -m(0, 1), -m(1, 0), m(0, 0);
            p /= det;
        }
        flipped = m_view->sliceView()->getFlip();
    }
    if (!flipped)
        p.col(1) = -p.col(1);
    return p * Eigen::Vector2d(x, y);
}

void InteractionDepthMap::writeParameters()
{
    if (!m_parameters) {
        m_sizeFactor = 1.0;
        return;
    }
    // The own change must not come back as a reset.
    boost::signals2::shared_connection_block block(m_connection);
    bool active = false;
    Eigen::Vector3d size;
    {
        // Both values are copied under one lock, which ends with this block, before the setters
        // below run.
        auto lock = m_parameters->lock();
        active = m_parameters->active;
        size = m_parameters->volumeSize;
    }
    if (!active) {
        // Within the volume panel's ranges, where a workspace still reads the volume back; the
        // position stops at their end, so that a drag back moves it at once.
        const Eigen::Matrix4d sensor = sensorTransformation();
        Eigen::Matrix4d volume = m_parameters->volumeTransformation();
        Eigen::Vector4d origin;
        origin << m_volumePosition, 1.0;
        volume.block<3, 1>(0, 3) = (sensor * origin).head<3>();
        const Eigen::Matrix4d inside = VolumeLimits::withTranslationInside(volume);
        if (inside != volume) {
            origin << inside.block<3, 1>(0, 3), 1.0;
            m_volumePosition = (sensor.inverse() * origin).head<3>();
        }
        m_parameters->setVolumeTransformation(inside);
        if (m_sizeFactor != 1.0 && (size.array() > 0.0).all()) {
            size = VolumeLimits::scaledInside(size, m_sizeFactor);
            m_parameters->setVolumeSize(size.x(), size.y(), size.z());
        }
    }
    // Dropped after every write, even one held back by an active run: the factor is relative to
    // the stored size and would otherwise be applied again.
    m_sizeFactor = 1.0;
}

bool InteractionDepthMap::handleEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!isPlacementButton(mouse->button()))
            return false;
        m_lastPosition = mapPosition(mouse->pos().x(), mouse->pos().y());
        m_dragged = false;
        event->accept();
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const Qt::MouseButtons buttons = mouse->buttons();
        if (buttons == Qt::NoButton)
            return false;
        m_dragged = true;
        const Eigen::Vector2d e = mapPosition(mouse->pos().x(), mouse->pos().y());
        const double dx = e.x() - m_lastPosition.x();
        const double dy = e.y() - m_lastPosition.y();
        // Exact comparisons: with two buttons held neither position nor size changes, but the last
        // point below still advances, so letting one go causes no jump.
        if (buttons == Qt::LeftButton) {
            m_volumePosition.x() += dx * m_speed;
            m_volumePosition.y() -= dy * m_speed;
        } else if (buttons == Qt::RightButton) {
            m_volumePosition.z() += 2.0 * dy * m_speed;
        } else if (buttons == Qt::MiddleButton) {
            // The exponential keeps the factor positive and makes opposite moves cancel: 10 units
            // give about 1.105, 10 back about 0.905, together 1.
            m_sizeFactor *= std::exp(0.01 * dy);
        }
        m_lastPosition = e;
        writeParameters();
        event->accept();
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // m_dragged stays set until the next press, because a context-menu request may follow the
        // release.
        if (!isPlacementButton(mouse->button()))
            return false;
        event->accept();
        return true;
    }
    case QEvent::ContextMenu: {
        // The right button has just placed the volume: no menu. Requests go to every view, so one
        // meant for another view passes.
        const QPoint pos = static_cast<QContextMenuEvent*>(event)->pos();
        if (!m_dragged || (m_view && !m_view->rect().contains(pos)))
            return false;
        event->accept();
        return true;
    }
    default:
        return false;
    }
}

} // namespace Quendrix
