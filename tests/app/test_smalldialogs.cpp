// The About box and the count-down dialog, shown and driven with real events.
#include "app/aboutdialog.h"
#include "app/countdowndialog.h"

#include "testing.h"
#include "urlrecorder.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

using namespace Quendrix;

namespace {

// Everything a running count-down does, with the time since its start.
struct CountDownRecord
{
    struct Change
    {
        int count;
        qint64 atMs;
        bool visible;
    };
    std::vector<Change> changes;
    std::vector<qint64> accepted, timeouts, canceled;
    /// The number's point size sampled every 20 ms beside the shrinking animation's own time; a
    /// busy machine delays the samples, not what each one shows.
    struct Size
    {
        int animationMs;
        int pointSize;
    };
    std::vector<Size> fontSizes;
    /// Whether the dialog had accepted and closed by the first event after it showed zero (-1
    /// before it showed zero).
    int acceptedByNextEvent = -1;
    QElapsedTimer clock;

    void watch(CountDownDialog& dialog)
    {
        clock.start();
        QObject::connect(&dialog, &CountDownDialog::countChanged, &dialog, [this, &dialog](int count) {
            changes.push_back({count, clock.elapsed(), dialog.isVisible()});
            if (count == 0)
                QTimer::singleShot(0, &dialog, [this, &dialog] {
                    acceptedByNextEvent = dialog.result() == QDialog::Accepted && !dialog.isVisible();
                });
        });
        QObject::connect(&dialog, &QDialog::accepted, &dialog,
                         [this] { accepted.push_back(clock.elapsed()); });
        QObject::connect(&dialog, &CountDownDialog::timeout, &dialog,
                         [this] { timeouts.push_back(clock.elapsed()); });
        QObject::connect(&dialog, &CountDownDialog::canceled, &dialog,
                         [this] { canceled.push_back(clock.elapsed()); });
        auto* sampler = new QTimer(&dialog);
        auto* shrink = dialog.findChild<QPropertyAnimation*>();
        QObject::connect(sampler, &QTimer::timeout, &dialog, [this, &dialog, shrink] {
            if (shrink && shrink->state() == QAbstractAnimation::Running)
                fontSizes.push_back({shrink->currentTime(), dialog.fontSize()});
        });
        sampler->start(20);
    }
    std::vector<int> counts() const
    {
        std::vector<int> result;
        for (const Change& c : changes)
            result.push_back(c.count);
        return result;
    }
};

// As the main window starts one: count set, shown, raised, started.
void startCountDown(CountDownDialog& dialog, int seconds)
{
    dialog.setCount(seconds);
    dialog.show();
    dialog.raise();
    dialog.start();
}

QPushButton* cancelButton(CountDownDialog& dialog)
{
    auto* box = dialog.findChild<QDialogButtonBox*>("buttonBox");
    return box ? box->button(QDialogButtonBox::Cancel) : nullptr;
}

QString plainText(const QString& html)
{
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

} // namespace

TEST(CountDownDialog, FormPropertiesAndInterface)
{
    CountDownDialog dialog(nullptr, Qt::FramelessWindowHint);
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(dialog.size(), QSize(400, 300));
    EXPECT_EQ(dialog.windowTitle(), "Dialog");
    EXPECT_EQ(dialog.labelText(), "Waiting for reconstruction start ...");
    EXPECT_EQ(dialog.count(), 0);
    EXPECT_TRUE(dialog.autoClose());
    EXPECT_TRUE(dialog.showZero());
    EXPECT_EQ(dialog.fontSize(), 100);
    auto* number = dialog.findChild<QLabel*>("timer");
    ASSERT_TRUE(number);
    EXPECT_EQ(number->text(), "0");
    ASSERT_TRUE(cancelButton(dialog));
    EXPECT_EQ(dialog.findChild<QDialogButtonBox*>("buttonBox")->buttons().size(), 1);

    // The window connects by these signatures, in this order.
    const QStringList expected = {"countChanged(int)",
                                  "timeout()",
                                  "canceled()",
                                  "start()",
                                  "stop()",
                                  "setCount(int)",
                                  "setLabelText(QString)",
                                  "setAutoClose(bool)",
                                  "setShowZero(bool)",
                                  "onCounterTimeout()"};
    const QMetaObject* meta = dialog.metaObject();
    QStringList own;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
        own << QString::fromLatin1(meta->method(i).methodSignature());
    EXPECT_EQ(own, expected);
    for (const char* name : {"count", "labelText", "autoClose", "showZero", "fontSize"})
        EXPECT_GE(meta->indexOfProperty(name), 0) << name;

    // Properties through the meta-object, as the animation and the window use them.
    EXPECT_TRUE(dialog.setProperty("count", 5));
    EXPECT_EQ(number->text(), "5");
    EXPECT_TRUE(dialog.setProperty("labelText", "Waiting for recording start ..."));
    EXPECT_EQ(dialog.findChild<QLabel*>("label")->text(), "Waiting for recording start ...");
    EXPECT_TRUE(dialog.setProperty("fontSize", 40));
    EXPECT_EQ(dialog.property("fontSize").toInt(), 40);
    EXPECT_EQ(number->font().pointSize(), 40);

    // A language change puts the form's texts back but keeps a running count.
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&dialog, &change);
    EXPECT_EQ(number->text(), "5");
    EXPECT_EQ(dialog.labelText(), "Waiting for reconstruction start ...");
}

TEST(CountDownDialog, ThreeSecondsShowEachNumberShrinkingAndAcceptOnceAfterTheZero)
{
    CountDownDialog dialog(nullptr, Qt::FramelessWindowHint);
    CountDownRecord record;
    record.watch(dialog);
    startCountDown(dialog, 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !record.accepted.empty(); }, 8000));
    QTest::qWait(1300); // nothing may follow

    EXPECT_EQ(record.counts(), (std::vector<int>{3, 2, 1, 0}));
    ASSERT_EQ(record.changes.size(), 4u);
    // A second a number, counted from the start: a busy machine delays ticks (no upper bound holds
    // there) but never brings them early by more than the coarse timer's 5 %.
    for (std::size_t i = 1; i < record.changes.size(); ++i) {
        const qint64 sinceStart = record.changes[i].atMs - record.changes[0].atMs;
        EXPECT_GE(sinceStart, qint64(i) * 950 - 10) << "before " << record.changes[i].count;
        EXPECT_TRUE(record.changes[i].visible);
    }
    ASSERT_EQ(record.timeouts.size(), 1u);
    ASSERT_EQ(record.accepted.size(), 1u);
    const qint64 zeroShown = record.accepted[0] - record.changes.back().atMs;
    EXPECT_GE(zeroShown, 180);
    EXPECT_EQ(record.acceptedByNextEvent, 0) << "the zero stays on screen a while";
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.isCounting());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(record.canceled.empty());
    EXPECT_EQ(dialog.findChild<QLabel*>("timer")->text(), "0");
    EXPECT_EQ(dialog.fontSize(), 100) << "the final zero shows at full size";

    // Each second the number grows slightly, then collapses to 1 within 900 ms, well before the next
    // one: every sample lies on that curve at the animation's own time.
    auto* shrink = dialog.findChild<QPropertyAnimation*>();
    ASSERT_TRUE(shrink);
    EXPECT_EQ(shrink->duration(), 900);
    EXPECT_EQ(shrink->endValue().toInt(), 1);
    const QEasingCurve curve(QEasingCurve::InBack);
    ASSERT_FALSE(record.fontSizes.empty());
    for (const auto& [ms, size] : record.fontSizes) {
        const double expected = 100.0 + (1.0 - 100.0) * curve.valueForProgress(std::min(ms, 900) / 900.0);
        EXPECT_NEAR(size, expected, 1.0) << "at " << ms << " ms of the shrinking";
    }
    EXPECT_GT(curve.valueForProgress(0.1), -1.0);
    EXPECT_LT(curve.valueForProgress(0.1), 0.0) << "the number grows before it shrinks";
}

TEST(CountDownDialog, WithoutShowZeroItAcceptsAtTheTickThatShowsZero)
{
    CountDownDialog dialog(nullptr, Qt::FramelessWindowHint);
    dialog.setShowZero(false);
    CountDownRecord record;
    record.watch(dialog);
    startCountDown(dialog, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !record.accepted.empty(); }, 5000));
    QTest::qWait(400);
    EXPECT_EQ(record.counts(), (std::vector<int>{1, 0}));
    ASSERT_EQ(record.accepted.size(), 1u);
    // Accepted in the same tick that showed zero: the dialog had closed before the next event.
    EXPECT_EQ(record.acceptedByNextEvent, 1);
    EXPECT_EQ(record.timeouts.size(), 1u);
}

TEST(CountDownDialog, CancelStopsTheCountAndANewStartCountsAgain)
{
    struct Case
    {
        const char* name;
        int count;
        bool atZero; // cancel while the final zero is showing, else shortly after the start
        std::function<void(CountDownDialog&)> cancel;
    };
    const Case cases[] = {
        {"Cancel button", 2, false,
         [](CountDownDialog& d) { QTest::mouseClick(cancelButton(d), Qt::LeftButton); }},
        {"Escape", 2, false, [](CountDownDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"Cancel while the zero shows", 1, true,
         [](CountDownDialog& d) { QTest::mouseClick(cancelButton(d), Qt::LeftButton); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountDownDialog dialog(nullptr, Qt::FramelessWindowHint);
        dialog.setModal(true);
        CountDownRecord record;
        record.watch(dialog);
        startCountDown(dialog, c.count);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        if (c.atZero)
            ASSERT_TRUE(QTest::qWaitFor([&] { return record.counts().back() == 0; }, 3000));
        else
            QTest::qWait(300);
        const std::size_t changesBefore = record.changes.size();
        c.cancel(dialog);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(record.canceled.size(), 1u);
        EXPECT_FALSE(dialog.isCounting());

        // Past the moment it would have reached zero and closed.
        QTest::qWait(c.count * 1000 + 300);
        EXPECT_EQ(record.changes.size(), changesBefore) << "the count ran on after Cancel";
        EXPECT_TRUE(record.accepted.empty());
        EXPECT_EQ(record.canceled.size(), 1u);

        startCountDown(dialog, 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !record.accepted.empty(); }, 4000));
        QTest::qWait(300);
        EXPECT_EQ(record.accepted.size(), 1u);
        EXPECT_EQ(record.counts().back(), 0);
        EXPECT_EQ(record.canceled.size(), 1u);
    }
}

TEST(AboutDialog, ShowsNameAndVersionFramelessAndCloses)
{
    AboutDialog dialog;
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(dialog.objectName(), "topWidget");
    EXPECT_EQ(dialog.styleSheet(), "QWidget#topWidget { border:2px solid white; }");
    EXPECT_FALSE(dialog.isSizeGripEnabled());
    EXPECT_EQ(dialog.windowTitle(), "About Trellovan");
    EXPECT_EQ(dialog.maximumSize(), QSize(298, 232));

    auto* version = dialog.findChild<QLabel*>("labelVersion");
    ASSERT_TRUE(version);
    EXPECT_TRUE(plainText(version->text()).startsWith("Trellovan Dovra 1.1.1\n"))
        << version->text().toStdString();
    EXPECT_FALSE(version->text().contains("MS Shell Dlg"));
    EXPECT_TRUE(version->openExternalLinks());

    auto* ok = dialog.findChild<QPushButton*>("pushButtonOK");
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(ok->text(), "OK");

    // As the window opens it: fixed to its size hint, shown; OK closes it as accepted.
    dialog.setFixedSize(dialog.sizeHint());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_LE(dialog.width(), 298);
    EXPECT_LE(dialog.height(), 232);
    // The whole text fits: nothing is cut off at the bottom.
    EXPECT_GE(version->height(), version->heightForWidth(version->width()))
        << dialog.width() << " x " << dialog.height();
    auto* logo = dialog.findChild<QLabel*>("label");
    ASSERT_TRUE(logo);
    const QPixmap picture = logo->pixmap(Qt::ReturnByValue);
    if (!picture.isNull()) {
        EXPECT_GE(logo->width(), picture.width());
    }
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(AboutDialog, ClickingTheMakersLinkOpensItInTheBrowser)
{
    QxTest::UrlRecorder recorder;
    AboutDialog dialog;
    dialog.setFixedSize(dialog.sizeHint());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* version = dialog.findChild<QLabel*>("labelVersion");
    ASSERT_TRUE(version);

    // Find the link the way a user does: move over the text until the label reports it.
    QString hovered;
    QObject::connect(version, &QLabel::linkHovered, version, [&](const QString& link) { hovered = link; });
    QPoint linkAt(-1, -1);
    for (int y = 0; y < version->height() && linkAt.x() < 0; y += 2)
        for (int x = 0; x < version->width() && linkAt.x() < 0; x += 3) {
            QMouseEvent move(QEvent::MouseMove, QPointF(x, y), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(version, &move);
            if (!hovered.isEmpty())
                linkAt = QPoint(x, y);
        }
    ASSERT_GE(linkAt.x(), 0) << "no link found in the about text";
    EXPECT_EQ(version->cursor().shape(), Qt::PointingHandCursor);

    QTest::mouseClick(version, Qt::LeftButton, Qt::NoModifier, linkAt);
    ASSERT_EQ(recorder.urls().size(), 1);
    EXPECT_EQ(recorder.urls()[0].scheme(), "https");
    EXPECT_EQ(recorder.urls()[0], QUrl(hovered));
}
