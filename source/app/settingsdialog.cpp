/*
 * Shows the user settings in a form and writes them back on Apply or when the dialog is accepted.
 * The constructor fills the widgets from the settings and the data model, and apply() compares
 * language and device with the values in use, so that only a real change reinstalls translators or
 * notifies listeners. A language change comes back through changeEvent(), which renews the texts
 * and selects m_languageIndex again. The sequence folder takes a separate path: it is handled when
 * the dialog opens and when the user browses, not in apply().
 */
#include "app/settingsdialog.h"

#include "app/startup.h"
#include "core/captionfit.h"
#include "core/datamodel.h"
#include "core/filedialog.h"
#include "core/logging.h"
#include "core/paths.h"
#include "core/platform.h"
#include "reconstruction/clcontext.h"
#include "ui_settingsdialog.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QPushButton>
#include <QSettings>
#include <QTranslator>

namespace Quendrix {

namespace {

// By entry of comboBoxLanguage.
const char* const kLanguageCodes[] = {"en-us", "de-de", "zh-cn"};
// The codes are matched to the combo box by position, so a language added here needs its entry at
// the same place in the form.
constexpr int kLanguageCount = int(sizeof(kLanguageCodes) / sizeof(kLanguageCodes[0]));

// The comparison is case-sensitive and an unknown code falls back to entry 0: "de-de" gives 1,
// "de-DE" gives 0.
int languageEntry(const QString& code)
{
    for (int i = 0; i < kLanguageCount; ++i)
        if (code == QLatin1String(kLanguageCodes[i]))
            return i;
    return 0;
}

QString defaultSequenceFolder()
{
    return QString::fromStdString(appDataLocation());
}

} // namespace

SettingsDialog::SettingsDialog(DataModel* dataModel, QTranslator* translator, QTranslator* translatorQt,
                               QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::SettingsDialog>()), m_dataModel(dataModel),
      m_translator(translator), m_translatorQt(translatorQt)
{
    m_ui->setupUi(this);
    QSettings settings = userSettings();

    m_languageIndex = languageEntry(languageCode());
    m_ui->comboBoxLanguage->setCurrentIndex(m_languageIndex);

    m_ui->groupBoxInMemoryRecording->setChecked(
        settings.value(QStringLiteral("inMemoryRecording"), true).toBool());
    // -1, also the default for a missing key, means automatic. The spin box then shows the size
    // computed now, but apply() stores -1 again rather than that number.
    const int memory = settings.value(QStringLiteral("recordingMemSize"), -1).toInt();
    if (memory == -1) {
        m_ui->spinBoxRecordingMemSize->setValue(automaticRecordingMemory());
        m_ui->radioButtonAutomaticMemory->setChecked(true);
    } else {
        m_ui->spinBoxRecordingMemSize->setValue(memory);
        m_ui->radioButtonFixedMemory->setChecked(true);
    }
    m_ui->checkBoxUseSequenceTimestamps->setChecked(
        settings.value(QStringLiteral("useSequenceTimestamps"), true).toBool());
    m_ui->checkBoxEnableBeep->setChecked(settings.value(QStringLiteral("enableBeep"), false).toBool());

    const QString defaultFolder = defaultSequenceFolder();
    // With no default folder the field stays as the form made it, and browsing does nothing
    // either.
    if (!defaultFolder.isEmpty()) {
        QString folder = settings.value(QStringLiteral("sequenceTempLocation"), defaultFolder).toString();
        // A folder that no longer exists is replaced in the settings at once, so this change stays
        // even when the dialog is cancelled.
        if (!QFileInfo(folder).isDir()) {
            folder = defaultFolder;
            settings.setValue(QStringLiteral("sequenceTempLocation"), folder);
        }
        showPathElided(m_ui->lineEditTempSeqFolder, folder);
    }

    if (m_dataModel) {
        // A null device still gets an entry, with an empty name, so that combo positions keep
        // matching positions in clDevices.
        for (const auto& entry : m_dataModel->clDevices)
            m_ui->comboBoxGPU->addItem(
                QString::fromStdString(entry.second ? entry.second->name() : std::string()));
        // An index past the list selects nothing: with two devices, 1 selects the second and 2
        // gives -1. apply() ignores -1 and so leaves the model's index alone.
        m_ui->comboBoxGPU->setCurrentIndex(
            m_dataModel->clDeviceIndex < m_ui->comboBoxGPU->count() ? m_dataModel->clDeviceIndex : -1);
    }

    connect(m_ui->buttonBox->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
            &SettingsDialog::apply);
    connect(m_ui->pushButtonOpenLogFile, &QPushButton::clicked, this, &SettingsDialog::onOpenLogFile);
    connect(m_ui->pushButtonBrowseForSeqFolder, &QPushButton::clicked, this,
            &SettingsDialog::onBrowseForSequenceFolder);
    fitCaptions(this);
}

// Defined here, where ui_settingsdialog.h makes Ui::SettingsDialog complete, as the unique_ptr
// needs to delete it.
SettingsDialog::~SettingsDialog() = default;

// The shift by 20 turns bytes into MiB, and a tenth is left free: 16 GiB available gives 16384,
// then 14745.6, cut to 14745.
int SettingsDialog::automaticRecordingMemory()
{
    return int(double(availablePhysicalMemory() >> 20) * 0.9);
}

void SettingsDialog::apply()
{
    const int language = m_ui->comboBoxLanguage->currentIndex();
    if (language >= 0 && language != m_languageIndex) {
        // Taken first: the language change re-selects it in the combo.
        m_languageIndex = language;
        installLanguage(language);
    }

    QSettings settings = userSettings();
    settings.setValue(QStringLiteral("inMemoryRecording"), m_ui->groupBoxInMemoryRecording->isChecked());
    settings.setValue(QStringLiteral("recordingMemSize"), m_ui->radioButtonAutomaticMemory->isChecked()
                                                              ? -1
                                                              : m_ui->spinBoxRecordingMemSize->value());
    settings.setValue(QStringLiteral("useSequenceTimestamps"),
                      m_ui->checkBoxUseSequenceTimestamps->isChecked());
    settings.setValue(QStringLiteral("enableBeep"), m_ui->checkBoxEnableBeep->isChecked());
    settings.sync();

    const int device = m_ui->comboBoxGPU->currentIndex();
    // The list was filled when the dialog was built, so the entry is checked against the devices
    // the model has now. The index is stored before the notification, so listeners read the new
    // one.
    if (m_dataModel && device >= 0 && device < int(m_dataModel->clDevices.size()) &&
        device != m_dataModel->clDeviceIndex) {
        m_dataModel->clDeviceIndex = device;
        m_dataModel->notifyListeners(DataModelEvent::DeviceChanged);
    }
}

void SettingsDialog::installLanguage(int index)
{
    if (index < 0 || index >= kLanguageCount)
        return;
    // Both translators are taken out before the same two objects are loaded for the new language
    // and installed again.
    if (m_translator)
        QCoreApplication::removeTranslator(m_translator);
    if (m_translatorQt)
        QCoreApplication::removeTranslator(m_translatorQt);
    const QString code = QString::fromLatin1(kLanguageCodes[index]);
    // The Qt translator is passed first and the program's own second, the reverse of the
    // constructor's order.
    if (m_translator && m_translatorQt)
        installTranslations(code, *m_translatorQt, *m_translator);
    QSettings settings = userSettings();
    settings.setValue(QStringLiteral("language"), code);
    settings.sync();
}

void SettingsDialog::accept()
{
    apply();
    QDialog::accept();
}

// Drops only edits made since the last Apply; what was applied before stays in force.
void SettingsDialog::reject()
{
    QDialog::reject();
}

void SettingsDialog::onOpenLogFile()
{
    const std::string log = defaultLogFilePath();
    if (!log.empty())
        openLocalFile(QString::fromStdString(log));
}

void SettingsDialog::onBrowseForSequenceFolder()
{
    const QString defaultFolder = defaultSequenceFolder();
    if (defaultFolder.isEmpty())
        return;
    const QString folder =
        openDirectoryDialog(this, QStringLiteral("sequenceTempLocation"),
                            QCoreApplication::translate("SettingsDialog", "Select folder"), defaultFolder);
    // A cancelled dialog gives an empty path and leaves the field alone. The field's text may be
    // shortened for display, so it is no source for the real path.
    if (!folder.isEmpty())
        showPathElided(m_ui->lineEditTempSeqFolder, folder);
}

void SettingsDialog::changeEvent(QEvent* event)
{
    // The queued call is tied to this dialog, so Qt discards it if the dialog is destroyed first.
    if (event->type() == QEvent::LanguageChange) {
        m_ui->retranslateUi(this);
        m_ui->comboBoxLanguage->setCurrentIndex(m_languageIndex);
        // The button box's buttons take their new texts after this handler.
        QMetaObject::invokeMethod(
            this, [this] { fitCaptions(this); }, Qt::QueuedConnection);
    }
    QDialog::changeEvent(event);
}

} // namespace Quendrix
