#pragma once
// The sequence playback bar under the views.
// Minimal stand-in so the main window form can hold the bar; issue 28 [X] builds the bar itself.

#include <QWidget>

namespace Quendrix {

class PlaybackWidget : public QWidget
{
    Q_OBJECT

public:
    explicit PlaybackWidget(QWidget* parent = nullptr) : QWidget(parent) {}

signals:
    /// The sequence reached its end.
    void finishedPlayback();
};

} // namespace Quendrix
