/*
 * Turns a frame rate and a tracking result into the text and the style sheet shown in the main
 * window.
 */
#include "reconstruction/reconstructioneffects.h"

namespace Quendrix {

QString rateText(double fps)
{
    // Rounds to the single decimal: 29.97 becomes "30.0 fps".
    return QStringLiteral("%1 fps").arg(fps, 0, 'f', 1);
}

QString statusLightStyle(bool tracked)
{
    return tracked ? QStringLiteral(
                         "background-color: qlineargradient(x1:0, y1:0, x2:1, y2:1,stop:0 rgb(0,255,0), "
                         "stop: 1 rgb(0,100,0));\nborder-radius: 10px;\n")
                   : QStringLiteral(
                         "background-color: qlineargradient(x1:0, y1:0, x2:1, y2:1,stop:0 rgb(255,0,0), "
                         "stop: 1 rgb(100,0,0));\nborder-radius: 10px;\n");
}

} // namespace Quendrix
