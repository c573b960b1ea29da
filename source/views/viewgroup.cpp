/*
 * Keeps a set of views in step through Qt's meta-object system, so the views need not know each
 * other. A member's notify signal arrives at one slot of the group, which finds the matching
 * linked properties, reads the new value from the sender and calls the setters of the other
 * members. The member list and the list of linked names together decide which connections exist,
 * so adding a view or linking a name connects just the new combinations. Centring works
 * separately: it rewrites the translation of the 2-D members' slice matrices, at once or through
 * an animation.
 */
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
#include <QVariant>

#include <cmath>
#include <limits>
#include <vector>

namespace Quendrix {

namespace {

/// The slice views of the 2-D members, in member order.
std::vector<QPointer<ImageView2D>> imageViews(const QList<InteractiveView*>& members)
{
    // Guarded pointers, because centerOn's animation step keeps this list after the call has
    // returned and a view may be deleted meanwhile.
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
    // Runs over a copy because unlink removes the name from m_linked, which would invalidate both
    // the loop and the reference passed in.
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
    // Linking only connects signals: the new view keeps its own values until some member's next
    // change.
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
    // Emitted last, so receivers find the view already out of the list and without this group.
    emit viewRemoved(view);
    return true;
}

void ViewGroup::onViewDestroyed(QObject* object)
{
    // Only the identity is left; the connections went with the object.
    for (int i = 0; i < m_views.size(); ++i) {
        // destroyed comes from QObject's destructor, when the InteractiveView part is already
        // gone. Receivers of viewRemoved may therefore compare this pointer but not call through
        // it.
        if (static_cast<QObject*>(m_views[i]) == object) {
            InteractiveView* view = m_views.takeAt(i);
            emit viewRemoved(view);
            return;
        }
    }
}

bool ViewGroup::contains(QObject* view) const
{
    // Compares addresses without dereferencing the argument.
    if (!view)
        return false;
    for (InteractiveView* member : m_views)
        if (static_cast<QObject*>(member) == view)
            return true;
    return false;
}

namespace {

/// The setter "set" + Name(type) of the property in b's meta-object, or an invalid method.
QMetaMethod linkedSetter(const QObject* b, const QString& property, const char* typeName)
{
    // Only the first letter changes: a property "zoom" of type double gives "setZoom(double)". The
    // setter must be a slot or Q_INVOKABLE, since indexOfMethod sees nothing else.
    const QString name = property.isEmpty() ? property : property.left(1).toUpper() + property.mid(1);
    const QByteArray signature =
        QMetaObject::normalizedSignature(("set" + name + "(" + typeName + ")").toLatin1().constData());
    const int index = b->metaObject()->indexOfMethod(signature.constData());
    return index < 0 ? QMetaMethod() : b->metaObject()->method(index);
}

/// The property's meta-data in a's meta-object when it has a notify signal, else an invalid one.
QMetaProperty notifyingProperty(const QObject* a, const QString& property)
{
    const QMetaObject* meta = a->metaObject();
    const int index = meta->indexOfProperty(property.toLatin1().constData());
    if (index < 0 || !meta->property(index).hasNotifySignal())
        return QMetaProperty();
    return meta->property(index);
}

} // namespace

void ViewGroup::linkMember(InteractiveView* view, const QString& property, bool connectIt)
{
    // A member's notify signal reaches the group, which passes the value on to the others.
    const QMetaProperty metaProperty = notifyingProperty(view, property);
    if (!metaProperty.isValid())
        return;
    // The slot is found by its text, so renaming it without changing this string breaks linking at
    // run time, not at compile time.
    const QMetaMethod forward = metaObject()->method(metaObject()->indexOfSlot("forwardLinkedChange()"));
    // The direct connection matters: the setters' echoes must arrive while m_passing still holds
    // the name. A queued one would deliver them after its removal. Unique keeps properties that
    // share a notify signal from triggering the slot twice per emission.
    if (connectIt)
        connect(view, metaProperty.notifySignal(), this, forward,
                Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
    else
        disconnect(view, metaProperty.notifySignal(), this, forward);
}

void ViewGroup::linkMember(InteractiveView* view, bool connectIt)
{
    for (const QString& property : m_linked)
        linkMember(view, property, connectIt);
}

void ViewGroup::forwardLinkedChange()
{
    // Both are valid only while a signal is calling this slot; a plain call ends here.
    QObject* source = sender();
    const int signal = senderSignalIndex();
    if (!source || signal < 0)
        return;
    const QStringList linked = m_linked;
    for (const QString& property : linked) {
        const QMetaProperty metaProperty = notifyingProperty(source, property);
        // Each change passes through the group once: the setters it calls emit again, and a
        // value that never compares equal (NaN) would otherwise go round for ever.
        if (!metaProperty.isValid() || metaProperty.notifySignalIndex() != signal ||
            m_passing.contains(property))
            continue;
        // Example: A changes, B's setter runs and B emits; that nested call finds the name here
        // and skips it. The guard is per name, so another linked property changed by the same
        // setter still passes.
        m_passing.insert(property);
        const QVariant value = metaProperty.read(source);
        // A setter may change the membership; the copy keeps the loop valid, and the check against
        // m_views skips members that have left or been destroyed.
        const QList<InteractiveView*> members = m_views;
        for (InteractiveView* member : members) {
            if (static_cast<QObject*>(member) == source || !m_views.contains(member))
                continue;
            // Looked up per member, as classes may differ; one whose setter is absent or takes
            // another type is passed over.
            const QMetaMethod setter = linkedSetter(member, property, metaProperty.typeName());
            if (setter.isValid())
                setter.invoke(member, Qt::DirectConnection,
                              QGenericArgument(metaProperty.typeName(), value.constData()));
        }
        m_passing.remove(property);
    }
}

void ViewGroup::link(const QString& property)
{
    if (m_linked.contains(property))
        return;
    m_linked.append(property);
    for (InteractiveView* view : m_views)
        linkMember(view, property, true);
}

void ViewGroup::unlink(const QString& property)
{
    if (!m_linked.removeOne(property))
        return;
    for (InteractiveView* view : m_views)
        linkMember(view, property, false);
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
    // The group's first member runs the animation, even if it is not a 2-D view. Without a
    // receiver there, or with a duration below 1, the move happens at once.
    if (animate && duration >= 1 && m_views.first()->hasAnimationReceiver()) {
        std::vector<Eigen::Matrix4d> recorded;
        for (const QPointer<ImageView2D>& view : views)
            recorded.push_back(view->sliceView()->getMatrix());
        // Captures by value, since the steps run after centerOn has returned.
        auto step = [views, recorded, point](double t) {
            for (size_t i = 0; i < views.size(); ++i) {
                if (!views[i])
                    continue;
                Eigen::Matrix4d matrix = recorded[i];
                // Blends from the recorded start, so steps do not accumulate error: from x = 0 to
                // 100, t = 0.25 gives 25. The rotation part stays as recorded.
                matrix.block<3, 1>(0, 3) = (1.0 - t) * recorded[i].block<3, 1>(0, 3) + t * point;
                views[i]->sliceView()->setMatrix(matrix);
                emit views[i]->updateRequested();
            }
        };
        auto* animation = new AnimationLambda(
            step, duration, "InteractionView2D" + std::to_string(reinterpret_cast<quintptr>(this)),
            new EasingCurveCubic);
        // Started later from the event loop; a queued call stores its arguments, so Qt's meta-type
        // system must know Animation*.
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
    // Only the first three in member order define the point, but centerOn then moves all 2-D
    // members.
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
