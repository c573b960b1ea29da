#include "app/countdowndialog.h"

#include "ui_countdowndialog.h"

#include <QEasingCurve>
#include <QEvent>
#include <QPropertyAnimation>
#include <QTimer>

#include <algorithm>

namespace Quendrix {

namespace {

constexpr int kTickMs = 1000;
constexpr int kShrinkMs = 900;
constexpr int kZeroShownMs = 200;
constexpr int kLargestPointSize = 100;

} // namespace

CountDownDialog::CountDownDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), m_ui(std::make_unique<Ui::CountDownDialog>()), m_tick(new QTimer(this)),
      m_closeDelay(new QTimer(this))
{
    m_ui->setupUi(this);
    // Made after the form: the animation reads the number's size when it is created.
    m_animation = new QPropertyAnimation(this, "fontSize", this);
    m_tick->setInterval(kTickMs);
    connect(m_tick, &QTimer::timeout, this, &CountDownDialog::onCounterTimeout);
    m_closeDelay->setSingleShot(true);
    m_closeDelay->setInterval(kZeroShownMs);
    connect(m_closeDelay, &QTimer::timeout, this, &QDialog::accept);
    m_animation->setEasingCurve(QEasingCurve::InBack);
    m_animation->setDuration(kShrinkMs);
    m_animation->setStartValue(kLargestPointSize);
    m_animation->setEndValue(1);

    // Cancel (or Escape) ends the count-down: a hidden dialog that still reached zero would
    // accept, and a later start would run its action a second time.
    connect(this, &QDialog::rejected, this, [this] {
        stop();
        m_animation->stop();
        emit canceled();
    });
}

CountDownDialog::~CountDownDialog() = default;

QString CountDownDialog::labelText() const
{
    return m_ui->label->text();
}

int CountDownDialog::fontSize() const
{
    return m_ui->timer->font().pointSize();
}

void CountDownDialog::setFontSize(int size)
{
    QFont font = m_ui->timer->font();
    font.setPointSize(std::max(1, size));
    m_ui->timer->setFont(font);
}

bool CountDownDialog::isCounting() const
{
    return m_tick->isActive() || m_closeDelay->isActive();
}

void CountDownDialog::start()
{
    m_closeDelay->stop();
    m_tick->start();
    m_animation->stop();
    m_animation->start();
}

void CountDownDialog::stop()
{
    m_tick->stop();
    m_closeDelay->stop();
}

void CountDownDialog::setCount(int seconds)
{
    m_count = seconds;
    m_ui->timer->setText(QString::number(m_count));
    m_tick->setInterval(kTickMs);
    emit countChanged(m_count);
}

void CountDownDialog::setLabelText(const QString& text)
{
    m_ui->label->setText(text);
}

void CountDownDialog::setAutoClose(bool close)
{
    m_autoClose = close;
}

void CountDownDialog::setShowZero(bool show)
{
    m_showZero = show;
}

void CountDownDialog::onCounterTimeout()
{
    // A count started at 0 or below ends at the first tick instead of running on.
    m_count = std::max(0, m_count - 1);
    m_ui->timer->setText(QString::number(m_count));
    emit countChanged(m_count);
    if (m_count != 0) {
        m_animation->stop();
        m_animation->start();
        return;
    }
    m_tick->stop();
    m_animation->stop();
    emit timeout();
    if (!m_autoClose)
        return;
    setFontSize(kLargestPointSize);
    if (m_showZero)
        m_closeDelay->start();
    else
        accept();
}

void CountDownDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        m_ui->retranslateUi(this);
        // The form's "0" must not replace a count that is running.
        m_ui->timer->setText(QString::number(m_count));
    }
    QDialog::changeEvent(event);
}

} // namespace Quendrix
