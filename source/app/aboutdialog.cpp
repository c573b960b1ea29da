/*
 * Builds a frameless window from a generated form and writes the application's name and version
 * into one rich-text label. Construction and a language change both let the form set its own texts
 * first and call fillVersionText afterwards, so the text built here is the one that stays.
 */
#include "app/aboutdialog.h"

#include "app/version.h"
#include "ui_aboutdialog.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>

namespace Quendrix {

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint), m_ui(std::make_unique<Ui::AboutDialog>())
{
    m_ui->setupUi(this);
    fillVersionText();
    // The style sheet selects by this name, so the border goes around the dialog and not around
    // its child widgets.
    setObjectName(QStringLiteral("topWidget"));
    setStyleSheet(QStringLiteral("QWidget#topWidget { border:2px solid white; }"));
    setSizeGripEnabled(false);
}

AboutDialog::~AboutDialog() = default;

QSize AboutDialog::sizeHint() const
{
    QSize hint = QDialog::sizeHint();
    // With a hint 700 wide and a maximum of 400, the height is worked out again for 400, since
    // wrapped text needs more lines.
    if (hint.width() > maximumWidth() && layout() && layout()->hasHeightForWidth())
        hint = QSize(maximumWidth(), layout()->totalHeightForWidth(maximumWidth()));
    return hint.boundedTo(maximumSize());
}

void AboutDialog::fillVersionText()
{
    // The template is translated as a whole before the name and version go in.
    const QString text = tr("<html><head/><body style=\"font-size:8pt;\">"
                            "<p>%1 %2</p>"
                            "<p><br/></p>"
                            "<p>Quendrix</p>"
                            "<p><a href=\"https://www.quendrix.com/trellovan-dovra\">quendrix.com</a></p>"
                            "<p>Copyright &copy; Quendrix.<br/>All rights reserved.</p>"
                            "</body></html>")
                             .arg(QCoreApplication::applicationName().toHtmlEscaped(),
                                  QString::fromLatin1(kApplicationVersion));
    m_ui->labelVersion->setText(text);
}

void AboutDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        m_ui->retranslateUi(this);
        fillVersionText();
    }
    QDialog::changeEvent(event);
}

} // namespace Quendrix
