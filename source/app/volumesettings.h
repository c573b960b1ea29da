#pragma once
// The volume settings panel at the top of the capture page: what the volume stores, its size and
// resolution (presets or custom values, with the voxel size read-out) and its position, typed in
// or set by moving and turning the volume box in the point-cloud view with the gizmo. Every
// choice goes into the reconstruction parameters, and every change of them, whoever made it,
// comes back into the controls.

#include "views/interactiveobject.h"

#include <boost/signals2/connection.hpp>

#include <QPointer>
#include <QWidget>

#include <memory>

class QAbstractButton;
class Ui_VolumeSettings;

namespace Quendrix {

class DataModel;
class DisplayWidgetTrellovan;
class FancyMeshManipulator;
class GlVolumeBoundingBox;
class InteractiveView;
class ReconstructionParameters;

class VolumeSettings : public QWidget
{
    Q_OBJECT

  public:
    explicit VolumeSettings(QWidget* parent = nullptr);
    /// Ends the parameters connection, takes the volume box out of the point-cloud view and
    /// deletes it with its gizmo.
    ~VolumeSettings() override;

    /// Puts the volume box with its gizmo into the display's point-cloud view and starts
    /// following the model's parameters. False, with the parameters untouched, for a null
    /// display or model, a model without parameters or a display whose views were not built.
    bool init(DisplayWidgetTrellovan* display, DataModel* model);
    bool isInitialized() const { return m_initialized; }

    /// Type section closed, size, resolution and position open, Translate, Rotate and the gizmo
    /// off, then the controls refreshed from the parameters.
    void resetSections();
    /// Brings box, view centre and controls in line with the parameters. Nothing before init;
    /// while the parameters describe no sensor only the controls.
    void updateFromParameters();

    /// The volume box (with its gizmo) in the point-cloud view; null before init.
    Interactive<GlVolumeBoundingBox, FancyMeshManipulator>* volumeBox() const { return m_volumeBox; }
    FancyMeshManipulator* manipulator() const;

  public slots:
    void onTypeChanged();
    void onSizeChanged();
    void onResolutionChanged();
    void onShowPositionTab(bool show);
    void onPositionChanged();
    void onTranslate();
    void onRotate();
    void onResetPosition();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    /// The parameters' change signal; brought onto the GUI thread when it comes from elsewhere.
    void onParametersChanged();
    /// No reconstruction holds the parameters.
    bool unlocked() const;
    void switchGizmoOff();
    /// The gizmo in that mode, shown while button is checked; other (the other mode's) unchecked.
    void useGizmo(int mode, QAbstractButton* button, QAbstractButton* other);
    void repaintDisplay();
    void releaseVolumeBox();
    /// Screen scaling of the fixed pixel sizes.
    void scaleToScreen();
    /// The read-outs under the resolution; remembered, so that a language change, which puts
    /// back the form's texts, shows them again.
    void showVoxelCount(int voxels);
    void showVoxelSize(double millimetres);

    /// While one lives, display updates wait and run once at its end.
    class Settling
    {
      public:
        explicit Settling(VolumeSettings& panel);
        ~Settling();
        Settling(const Settling&) = delete;
        Settling& operator=(const Settling&) = delete;

      private:
        VolumeSettings& m_panel;
    };

    std::unique_ptr<Ui_VolumeSettings> m_ui;
    QPointer<DisplayWidgetTrellovan> m_display;
    DataModel* m_dataModel = nullptr;
    ReconstructionParameters* m_parameters = nullptr;
    Interactive<GlVolumeBoundingBox, FancyMeshManipulator>* m_volumeBox = nullptr;
    QPointer<InteractiveView> m_view;
    bool m_initialized = false;
    /// What the read-outs show; 0 while they show the form's texts.
    int m_shownVoxels = 0;
    double m_shownVoxelSize = 0.0;
    int m_settling = 0;
    bool m_updatePending = false;
    boost::signals2::scoped_connection m_connection;
};

} // namespace Quendrix
