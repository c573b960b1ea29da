#pragma once
// Views tied together: a named Qt property linked between all members (a change in one view
// is set in the others), a reset of all members, and centring the 2-D members on a point or on
// the common intersection of their slices.

#include <Eigen/Core>

#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>

namespace Quendrix {

class InteractiveView;

class ViewGroup : public QObject
{
    Q_OBJECT

  public:
    explicit ViewGroup(QObject* parent = nullptr);
    /// The links are undone and the members leave the group (their group pointer is cleared);
    /// they are not deleted.
    ~ViewGroup() override;

    /// Appends the view, makes this its group and links the linked properties with it; false
    /// for null, a member, or a view of another group.
    bool addView(InteractiveView* view);
    /// Unlinks and takes the view out, clearing its group; false when it is no member.
    bool removeView(InteractiveView* view);
    const QList<InteractiveView*>& views() const { return m_views; }

    /// Links the property between every ordered pair of members: the property's notify signal
    /// of one calls the setter "set" + Name of the other. A change passes through the group
    /// once and stops, also for a value that never compares equal (NaN). Nothing when already
    /// linked; the name is recorded even when no pair can be connected.
    void link(const QString& property);
    /// Disconnects every pair and forgets the name; nothing when not linked.
    void unlink(const QString& property);
    bool isLinked(const QString& property) const { return m_linked.contains(property); }
    QStringList linkedProperties() const { return m_linked; }
    bool contains(QObject* view) const;

    /// reset(true) on every member in order.
    void resetAll();
    /// Moves the slice views of the 2-D members so that the point (world, mm) is their origin;
    /// animated with "animateMatrixChange" and a positive "animationsDuration".
    void centerOn(const Eigen::Vector3d& point);
    /// Centres on the point the slices of the first three 2-D members have in common; nothing
    /// when there are fewer or two of the planes are parallel.
    void centerIntersection();

  signals:
    void viewRemoved(InteractiveView* view);
    void viewAdded(InteractiveView* view);

  private slots:
    /// A member's linked property changed: its value goes to the setters of the other members.
    void forwardLinkedChange();

  private:
    /// Connects (or disconnects) the view's notify signal of the property to the group; nothing
    /// when the view has no such property with a notify signal.
    void linkMember(InteractiveView* view, const QString& property, bool connectIt);
    void linkMember(InteractiveView* view, bool connectIt);
    void onViewDestroyed(QObject* object);

    QList<InteractiveView*> m_views;
    QStringList m_linked;
    /// Properties whose change is being passed on right now.
    QSet<QString> m_passing;
};

} // namespace Quendrix
