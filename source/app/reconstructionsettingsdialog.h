#pragma once
// The expert editor of the reconstruction parameters ("Show settings", F8). It follows the
// parameters live and writes the edited values back field by field on Apply and OK; most of its
// controls are hidden, but they are loaded and written back like the visible ones.

#include <QDialog>

#include <boost/signals2/connection.hpp>

#include <memory>
#include <mutex>

namespace Ui {
class ReconstructionSettingsDialog;
}

namespace Quendrix {

class ReconstructionParameters;

class ReconstructionSettingsDialog : public QDialog
{
    Q_OBJECT

  public:
    /// Builds the form; touches no parameters.
    explicit ReconstructionSettingsDialog(QWidget* parent = nullptr);
    /// Disconnects from the parameters.
    ~ReconstructionSettingsDialog() override;

    /// Follows these parameters (not owned) from now on and loads them; the same pointer again
    /// does nothing, null detaches.
    void setParameters(ReconstructionParameters* parameters);
    ReconstructionParameters* parameters() const { return m_parameters; }

    /// Reloads every control from the parameters. Changes made on another thread arrive here
    /// through a queued call.
    void updateFromParameters();

  public slots:
    /// Shows the depth intrinsics of that sensor (empty fields while they are unset).
    void sensorSelectionChanged(int idx);
    /// Writes every accepted, changed value, each followed by the change signal; the intrinsic
    /// fields are written only when fx and fy are numbers above 0 and ux and uy numbers.
    void apply();
    void accept() override;
    void reject() override;
    void load();
    void save();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void disconnectParameters();
    void showIntrinsics(int sensor);

    /// Shared with the change-signal slot, which may run on another thread while the dialog goes.
    struct Relay
    {
        std::mutex mutex;
        ReconstructionSettingsDialog* dialog = nullptr;
    };

    boost::signals2::connection m_connection;
    ReconstructionParameters* m_parameters = nullptr;
    std::unique_ptr<Ui::ReconstructionSettingsDialog> m_ui;
    std::shared_ptr<Relay> m_relay;
};

} // namespace Quendrix
