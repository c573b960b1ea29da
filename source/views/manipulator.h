#pragma once
// A manipulator turns the events of one view into changes of one render object and tells its
// listeners about them.

#include <QPoint>
#include <Qt>

#include <vector>

class QEvent;

namespace Quendrix {

class GlView;
class Manipulator;

class ManipulatorListener
{
  public:
    /// Called on the GUI thread after source changed its object; what eventData points to is
    /// fixed by each manipulator.
    virtual void onManipulatorEvent(Manipulator* source, void* eventData) = 0;

  protected:
    ~ManipulatorListener() = default;
};

class Manipulator
{
  public:
    Manipulator();
    virtual ~Manipulator();
    Manipulator(const Manipulator&) = delete;
    Manipulator& operator=(const Manipulator&) = delete;

    /// True when the event was consumed; view is the GL view the event arrived in.
    virtual bool handleEvent(QEvent* event, GlView* view) = 0;
    /// Posts a context-menu event of reason Other to whatever widget lies under globalPos.
    virtual void requestContextMenu(const QPoint& pos, const QPoint& globalPos,
                                    Qt::KeyboardModifiers modifiers);

    /// Appends unless already registered; listeners are not owned and cannot be removed.
    void addListener(ManipulatorListener* listener);
    const std::vector<ManipulatorListener*>& listeners() const { return m_listeners; }

  protected:
    /// Calls every listener in registration order, synchronously.
    void notifyListeners(void* eventData);

  private:
    std::vector<ManipulatorListener*> m_listeners;
};

} // namespace Quendrix
