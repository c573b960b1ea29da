#pragma once
// A render object paired with the manipulator that moves it, so that a view offers input to
// the manipulator only while the object is shown.

class QEvent;

namespace Quendrix {

class GlObject;
class InteractiveView;
class Manipulator;

class InteractiveObject
{
  public:
    /// With ownsParts the destructor deletes the manipulator, then the render object.
    InteractiveObject(GlObject* object, Manipulator* manipulator, bool ownsParts);
    virtual ~InteractiveObject();
    InteractiveObject(const InteractiveObject&) = delete;
    InteractiveObject& operator=(const InteractiveObject&) = delete;

    /// False while the render object is hidden; otherwise the manipulator's answer for the
    /// event in the view's GL view (false without manipulator, view or GL view).
    virtual bool handleEvent(QEvent* event, InteractiveView* view);

    GlObject* object() const { return m_object; }
    Manipulator* manipulator() const { return m_manipulator; }
    bool ownsParts() const { return m_ownsParts; }

  protected:
    GlObject* m_object;
    Manipulator* m_manipulator;
    bool m_ownsParts;
};

/// Fixes the static types of the two parts; each pair of types is its own run-time type.
template <class Object, class ManipulatorType> class Interactive : public InteractiveObject
{
  public:
    Interactive(Object* object, ManipulatorType* manipulator, bool ownsParts)
        : InteractiveObject(object, manipulator, ownsParts), m_typedObject(object),
          m_typedManipulator(manipulator)
    {
    }

    Object* getObject() const { return m_typedObject; }
    ManipulatorType* getManipulator() const { return m_typedManipulator; }

  private:
    // Kept typed so that no cast through a virtual base is needed.
    Object* m_typedObject;
    ManipulatorType* m_typedManipulator;
};

} // namespace Quendrix
