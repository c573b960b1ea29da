#include "views/viewgroup.h"

#include "views/animation.h"
#include "views/imageview2d.h"
#include "views/interactiveview.h"

#include "gl/glslice.h"
#include "gl/glsliceview.h"
#include "gl/sliceplane.h"

#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QPointer>
#include <QSettings>

#include <cmath>
#include <limits>
#include <vector>

namespace Quendrix {

namespace {

/// The slice views of the 2-D members, in member order.
std::vector<QPointer<ImageView2D>> imageViews(const QList<InteractiveView*>& members)
{
    std::vector<QPointer<ImageView2D>> views;
    for (InteractiveView* member : members)
        if (auto* view = qobject_cast<ImageView2D*>(member))
            views.emplace_back(view);
    return views;
}

} // namespace

ViewGroup::ViewGroup(QObject* parent) : QObject(parent) {}

ViewGroup::~ViewGroup()
{
    // The links go with the group.
    const QStringList linked = m_linked;
    for (const QString& property : linked)
        unlink(property);
    for (InteractiveView* view : m_views) {
        disconnect(view, &QObject::destroyed, this, nullptr);
        if (view->viewGroup() == this)
            view->setViewGroup(nullptr);
    }
}

bool ViewGroup::addView(InteractiveView* view)
{
    if (!view || m_views.contains(view) || (view->viewGroup() && view->viewGroup() != this))
        return false;
    m_views.append(view);
    view->setViewGroup(this);
    connect(view, &QObject::destroyed, this, &ViewGroup::onViewDestroyed);
    linkMember(view, true);
    emit viewAdded(view);
    return true;
}

bool ViewGroup::removeView(InteractiveView* view)
{
    if (!view || !m_views.contains(view))
        return false;
    linkMember(view, false);
    m_views.removeOne(view);
    disconnect(view, &QObject::destroyed, this, nullptr);
    if (view->viewGroup() == this)
        view->setViewGroup(nullptr);
    emit viewRemoved(view);
    return true;
}

void ViewGroup::onViewDestroyed(QObject* object)
{
    // Only the identity is left; the connections went with the object.
    for (int i = 0; i < m_views.size(); ++i) {
        if (static_cast<QObject*>(m_views[i]) == object) {
            InteractiveView* view = m_views.takeAt(i);
            emit viewRemoved(view);
            return;
        }
    }
}

bool ViewGroup::contains(QObject* view) const
{
    if (!view)
        return false;
    for (InteractiveView* member : m_views)
        if (static_cast<QObject*>(member) == view)
            return true;
    return false;
}

bool ViewGroup::connectProperty(QObject* a, QObject* b, const QString& property, bool connectIt)
{
    const QMetaObject* from = a->metaObject();
    const int index = from->indexOfProperty(property.toLatin1().constData());
    if (index < 0)
        return false;
    const QMetaProperty metaProperty = from->property(index);
    if (!metaProperty.hasNotifySignal())
        return false;
    const QString name = property.isEmpty() ? property : property.left(1).toUpper() + property.mid(1);
    const QByteArray signature = QMetaObject::normalizedSignature(
        ("set" + name + "(" + metaProperty.typeName() + ")").toLatin1().constData());
    const int slotIndex = b->metaObject()->indexOfMethod(signature.constData());
    if (slotIndex < 0)
        return false;
    const QMetaMethod slot = b->metaObject()->method(slotIndex);
    if (connectIt)
        return bool(QObject::connect(a, metaProperty.notifySignal(), b, slot,
                                     Qt::ConnectionType(Qt::AutoConnection | Qt::UniqueConnection)));
    return QObject::disconnect(a, metaProperty.notifySignal(), b, slot);
}

void ViewGroup::linkMember(InteractiveView* view, bool connectIt)
{
    for (const QString& property : m_linked) {
        for (InteractiveView* other : m_views) {
            if (other == view)
                continue;
            connectProperty(view, other, property, connectIt);
            connectProperty(other, view, property, connectIt);
        }
    }
}

void ViewGroup::link(const QString& property)
{
    if (m_linked.contains(property))
        return;
    m_linked.append(property);
    for (InteractiveView* a : m_views)
        for (InteractiveView* b : m_views)
            if (a != b)
                connectProperty(a, b, property, true);
}

void ViewGroup::unlink(const QString& property)
{
    if (!m_linked.removeOne(property))
        return;
    for (InteractiveView* a : m_views)
        for (InteractiveView* b : m_views)
            if (a != b)
                connectProperty(a, b, property, false);
}

void ViewGroup::resetAll()
{
    const QList<InteractiveView*> members = m_views;
    for (InteractiveView* view : members)
        view->reset(true);
}

void ViewGroup::centerOn(const Eigen::Vector3d& point)
{
    const std::vector<QPointer<ImageView2D>> views = imageViews(m_views);
    if (views.empty())
        return;
    QSettings settings;
    const bool animate = settings.value("animateMatrixChange", false).toBool();
    const int duration = animate ? settings.value("animationsDuration", 0).toInt() : 0;
    if (animate && duration >= 1 && m_views.first()->hasAnimationReceiver()) {
        std::vector<Eigen::Matrix4d> recorded;
        for (const QPointer<ImageView2D>& view : views)
            recorded.push_back(view->sliceView()->getMatrix());
        auto step = [views, recorded, point](double t) {
            for (size_t i = 0; i < views.size(); ++i) {
                if (!views[i])
                    continue;
                Eigen::Matrix4d matrix = recorded[i];
                matrix.block<3, 1>(0, 3) = (1.0 - t) * recorded[i].block<3, 1>(0, 3) + t * point;
                views[i]->sliceView()->setMatrix(matrix);
                emit views[i]->updateRequested();
            }
        };
        auto* animation = new AnimationLambda(
            step, duration, "InteractionView2D" + std::to_string(reinterpret_cast<quintptr>(this)),
            new EasingCurveCubic);
        QMetaObject::invokeMethod(m_views.first(), "runAnimation", Qt::QueuedConnection,
                                  Q_ARG(Animation*, animation));
        return;
    }
    for (const QPointer<ImageView2D>& view : views) {
        Eigen::Matrix4d matrix = view->sliceView()->getMatrix();
        matrix.block<3, 1>(0, 3) = point;
        view->sliceView()->setMatrix(matrix);
        emit view->updateRequested();
    }
}

void ViewGroup::centerIntersection()
{
    const std::vector<QPointer<ImageView2D>> views = imageViews(m_views);
    if (views.size() < 3)
        return;
    const SlicePlane first = views[0]->slice()->getPlane();
    const SlicePlane second = views[1]->slice()->getPlane();
    Eigen::Vector3d p0, p1;
    if (!first.intersectPlane(second, p0, p1))
        return;
    Eigen::Vector3d point;
    double t = std::numeric_limits<double>::quiet_NaN();
    // False with t untouched means the line runs parallel to the third plane; a point outside the
    // segment still centres.
    if (!views[2]->slice()->getPlane().intersectSegment(p0, p1, point, t) && std::isnan(t))
        return;
    centerOn(point);
}

} // namespace Quendrix
