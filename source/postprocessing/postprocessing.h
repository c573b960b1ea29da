#pragma once
// The post-processing panel of the result page.
// Minimal stand-in so the main window form can hold the panel; issue 29 [Y] builds the panel itself.

#include <QWidget>

namespace Quendrix {

class DataModel;
class DisplayWidgetTrellovan;

class PostProcessing : public QWidget
{
    Q_OBJECT

public:
    explicit PostProcessing(QWidget* parent = nullptr);

    bool init(DisplayWidgetTrellovan* displayWidget, DataModel* dataModel);
    void resetState();

    /// Parent of the panel's message boxes and dialogs; the main window assigns itself.
    QWidget* dialogParent = nullptr;
};

} // namespace Quendrix
