#pragma once
// Finding a form's control by its object name in widget tests.

#include <QObject>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

namespace QxTest {

/// The descendant of parent with that object name and type; null and a failed expectation naming
/// both when there is none.
template <class T = QWidget> T* child(const QObject& parent, const char* name)
{
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_TRUE(found) << parent.metaObject()->className() << " has no " << name;
    return found;
}

template <class T = QWidget> T* child(const QObject* parent, const char* name)
{
    return child<T>(*parent, name);
}

} // namespace QxTest
