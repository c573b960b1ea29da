#pragma once
// What the main window's source files share: the translation context of the window's texts and
// the frame of its frameless dialogs.

#include <QCoreApplication>

namespace Quendrix {

/// The window's texts live in the form's translation context, "MainWindow".
struct MainWindowTr
{
    Q_DECLARE_TR_FUNCTIONS(MainWindow)
};

/// Style sheet of the window's frameless dialogs (object name "topWidget").
inline constexpr const char* kFrameStyle = "QWidget#topWidget { border:2px solid white; }";

} // namespace Quendrix
