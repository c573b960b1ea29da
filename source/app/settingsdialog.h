#pragma once
// The user's application settings: interface language (applied at once), temporary sequence
// folder, beep, in-memory recording buffer, sequence timestamps and the OpenCL device; and the
// log file.

#include <QDialog>

#include <memory>

class QTranslator;

namespace Ui {
class SettingsDialog;
}

namespace Quendrix {

class DataModel;

class SettingsDialog : public QDialog
{
    Q_OBJECT

  public:
    /// Reads the settings, the temporary folder (a stored folder that no longer exists is reset
    /// to the default one at once) and the data model's device list. The translators (either
    /// may be null) belong to the start-up code.
    SettingsDialog(DataModel* dataModel, QTranslator* translator, QTranslator* translatorQt,
                   QWidget* parent = nullptr);
    ~SettingsDialog() override;

    /// 90 % of the available memory in megabytes, the automatic recording buffer.
    static int automaticRecordingMemory();

  public slots:
    /// Stores every setting. The language and its translations change only when another
    /// language than the one shown was picked (a stored language the list does not offer stays).
    /// Another device in the list notifies the data model's listeners.
    void apply();
    void accept() override;
    void reject() override;
    void onOpenLogFile();
    void onBrowseForSequenceFolder();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void installLanguage(int index);

    std::unique_ptr<Ui::SettingsDialog> m_ui;
    DataModel* m_dataModel;
    /// The language entry shown at construction or taken by the last apply.
    int m_languageIndex = 0;
    QTranslator* m_translator;
    QTranslator* m_translatorQt;
};

} // namespace Quendrix
