/*
 * Guards a manipulator behind its render object's visibility, and deletes both parts when it owns
 * them.
 */
#include "views/interactiveobject.h"

#include "views/interactiveview.h"
#include "views/manipulator.h"

#include "gl/globject.h"
#include "gl/glview.h"

namespace Quendrix {

InteractiveObject::InteractiveObject(GlObject* object, Manipulator* manipulator, bool ownsParts)
    : m_object(object), m_manipulator(manipulator), m_ownsParts(ownsParts)
{
}

InteractiveObject::~InteractiveObject()
{
    if (!m_ownsParts)
        return;
    // The gizmo is its own render object as well: never delete one object twice.
    GlObject* manipulatorObject = dynamic_cast<GlObject*>(m_manipulator);
    // The cast above has to come first, because it inspects the live manipulator; the test below
    // then compares addresses only.
    delete m_manipulator;
    if (m_object != manipulatorObject)
        delete m_object;
}

bool InteractiveObject::handleEvent(QEvent* event, InteractiveView* view)
{
    // Only a hidden object blocks input here; a null one does not.
    if (m_object && !m_object->isVisible())
        return false;
    if (!m_manipulator || !view || !view->glView())
        return false;
    return m_manipulator->handleEvent(event, view->glView());
}

} // namespace Quendrix
