#pragma once
// The frameless About box: logo, application name and version, and the maker's address.

#include <QDialog>

#include <memory>

namespace Ui {
class AboutDialog;
}

namespace Quendrix {

class AboutDialog : public QDialog
{
    Q_OBJECT

  public:
    explicit AboutDialog(QWidget* parent = nullptr);
    ~AboutDialog() override;

    /// Within the dialog's maximum size: the text wraps to the width that is left.
    QSize sizeHint() const override;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void fillVersionText();

    std::unique_ptr<Ui::AboutDialog> m_ui;
};

} // namespace Quendrix
