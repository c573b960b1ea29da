#pragma once
// A modal count-down in large digits that shrink within each second; it accepts itself when
// it reaches zero. The main window delays the start of a scan or a recording with it.

#include <QDialog>

#include <memory>

class QPropertyAnimation;
class QTimer;

namespace Ui {
class CountDownDialog;
}

namespace Quendrix {

class CountDownDialog : public QDialog
{
    Q_OBJECT
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY countChanged)
    Q_PROPERTY(QString labelText READ labelText WRITE setLabelText)
    Q_PROPERTY(bool autoClose READ autoClose WRITE setAutoClose)
    Q_PROPERTY(bool showZero READ showZero WRITE setShowZero)
    Q_PROPERTY(int fontSize READ fontSize WRITE setFontSize)

  public:
    explicit CountDownDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CountDownDialog() override;

    int count() const { return m_count; }
    QString labelText() const;
    bool autoClose() const { return m_autoClose; }
    bool showZero() const { return m_showZero; }
    /// Point size of the number.
    int fontSize() const;
    void setFontSize(int size);
    /// True while the tick runs or the final zero waits to close the dialog.
    bool isCounting() const;

  signals:
    void countChanged(int count);
    void timeout();
    void canceled();

  public slots:
    void start();
    void stop();
    void setCount(int seconds);
    void setLabelText(const QString& text);
    void setAutoClose(bool close);
    void setShowZero(bool show);
    void onCounterTimeout();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    std::unique_ptr<Ui::CountDownDialog> m_ui;
    int m_count = 0;
    bool m_autoClose = true;
    bool m_showZero = true;
    QTimer* m_tick;
    QTimer* m_closeDelay; // the final zero stays visible this long before the dialog accepts
    QPropertyAnimation* m_animation = nullptr;
};

} // namespace Quendrix
