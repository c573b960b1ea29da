// The compiled-in resource tree: every picture at the size it is used, the style sheet, every ":/"
// address that the sheet and the forms name, and a sheet that Qt parses without complaint.
#include "qtmessagecapture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDirIterator>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Tests pictures, style sheet and form files as a running Qt application would meet them. The
// table below drives the picture test, which loads each entry and passes it to `hasDrawing`. The
// text read by `readStyleSheet` goes through `resourceAddresses` in one test and into a live set
// of widgets in another. Forms are read from the source folder on disk, while the addresses they
// name are looked up among the resources. The tests share no data of their own, but the last one
// changes the application-wide style sheet and must put it back.
struct PictureEntry
{
    const char* name;
    // Size in pixels, compared exactly with the loaded image, so resizing a picture means changing
    // its entry too.
    int width, height;
};

// Every picture of the tree with the size it is drawn at.
const PictureEntry kPictures[] = {
    {"Shape.png", 48, 48},
    {"ShapeAndColor.png", 48, 48},
    {"CubeGray.png", 48, 48},
    {"CubeGraySelected.png", 48, 48},
    {"CubeColor.png", 48, 48},
    {"CubeColorSelected.png", 48, 48},
    {"SizeSmallCube.png", 36, 36},
    {"SizeSmallCubeBlack.png", 36, 36},
    {"SizeSmallCubeWhite.png", 36, 36},
    {"SizeNormalCube.png", 36, 36},
    {"SizeNormalCubeBlack.png", 36, 36},
    {"SizeNormalCubeWhite.png", 36, 36},
    {"SizeLargeCube.png", 36, 36},
    {"SizeLargeCubeBlack.png", 36, 36},
    {"SizeLargeCubeWhite.png", 36, 36},
    {"ResLowCube.png", 36, 36},
    {"ResLowCubeBlack.png", 36, 36},
    {"ResLowCubeWhite.png", 36, 36},
    {"ResNormalCube.png", 36, 36},
    {"ResNormalCubeBlack.png", 36, 36},
    {"ResNormalCubeWhite.png", 36, 36},
    {"ResHighCube.png", 36, 36},
    {"ResHighCubeBlack.png", 36, 36},
    {"ResHighCubeWhite.png", 36, 36},
    {"VolumePositionHorizontal.png", 36, 36},
    {"VolumePositionHorizontalBlack.png", 36, 36},
    {"VolumePositionHorizontalWhite.png", 36, 36},
    {"VolumePositionVertical.png", 36, 36},
    {"VolumePositionVerticalBlack.png", 36, 36},
    {"VolumePositionVerticalWhite.png", 36, 36},
    {"VolumePositionDepth.png", 36, 36},
    {"VolumePositionDepthBlack.png", 36, 36},
    {"VolumePositionDepthWhite.png", 36, 36},
    {"MeshColor.png", 28, 28},
    {"MeshSurface.png", 28, 28},
    {"MeshSurfaceWireframe.png", 28, 28},
    {"MeshWireframe.png", 28, 28},
    {"Play.png", 16, 16},
    {"Pause.png", 16, 16},
    {"Stop.png", 16, 16},
    {"CheckBox.png", 11, 11},
    {"radio_checked.png", 13, 13},
    {"radio_unchecked.png", 13, 13},
    {"radio_disabled.png", 13, 13},
    {"arrow-up.png", 11, 11},
    {"arrow-down.png", 11, 11},
    {"DropUp.png", 16, 16},
    {"DropDown.png", 16, 16},
    {"Logo.png", 128, 128},
    {"SketchFabApi.png", 1024, 558},
};

// Gives an empty string when the sheet cannot be opened, so callers assert that the result is not
// empty before relying on it.
QString readStyleSheet()
{
    QFile file(QStringLiteral(":/Design.qss"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

/// The resource addresses (":/name") a text names.
QStringList resourceAddresses(const QString& text)
{
    // An address ends at white space, an angle bracket, a quote or a closing parenthesis. Both
    // `url(:/Play.png)` and `<normaloff>:/Play.png</normaloff>` therefore give `:/Play.png`.
    static const QRegularExpression address(QStringLiteral(":/[^\\s<>\"')]+"));
    QStringList found;
    for (auto it = address.globalMatch(text); it.hasNext();)
        found << it.next().captured(0);
    // Repeated addresses count once, so a minimum set on the size of this list is a minimum of
    // distinct addresses.
    found.removeDuplicates();
    return found;
}

/// Pixels that are neither fully transparent nor of one single colour: the picture draws something.
bool hasDrawing(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    QRgb first = 0;
    bool varied = false;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb p = argb.pixel(x, y);
            // Invisible pixels may still carry colour values; skipping them keeps those from
            // counting as variation.
            if (qAlpha(p) == 0)
                continue;
            // The first visible pixel becomes the reference colour for the later ones. Despite its
            // name, `opaque` also counts partly transparent pixels.
            if (opaque++ == 0)
                first = p;
            else if (p != first)
                varied = true;
        }
    // A one-colour icon passes if its outline shows: 100 visible pixels of a 16 by 16 picture are
    // fewer than 256. A completely filled square of one colour fails, and so does a picture with
    // no visible pixel.
    return opaque > 0 && (varied || opaque < argb.width() * argb.height());
}

} // namespace

TEST(ResourceTree, EveryPictureLoadsAtItsSizeAndDrawsSomething)
{
    for (const PictureEntry& entry : kPictures) {
        SCOPED_TRACE(entry.name);
        const QString path = QStringLiteral(":/") + QLatin1String(entry.name);
        // A missing or unreadable picture ends the whole test here, whereas a wrong size or an
        // empty drawing is recorded and the loop goes on.
        ASSERT_TRUE(QFile::exists(path));
        const QImage image(path);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(entry.width, entry.height));
        // `SketchFabApi.png` is the one entry allowed to have no alpha channel.
        EXPECT_TRUE(image.hasAlphaChannel() ||
                    QLatin1String(entry.name) == QLatin1String("SketchFabApi.png"));
        EXPECT_TRUE(hasDrawing(image));
    }
}

TEST(ResourceTree, VariantsAreLightForDarkButtonsAndDarkForCheckedOnes)
{
    // "White" pictures sit on the dark unchecked face, "Black" ones on the light checked face.
    auto meanLightness = [](const QString& path) {
        const QImage image = QImage(path).convertToFormat(QImage::Format_ARGB32);
        double sum = 0, weight = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                // Each pixel counts in proportion to its alpha, so soft edges weigh little. One
                // opaque white pixel and one black pixel of alpha 51 give 255 / 1.2, a mean of
                // 212.5.
                sum += qAlpha(p) / 255.0 * qGray(p);
                weight += qAlpha(p) / 255.0;
            }
        // With no visible pixel the weight is zero, and the result is 0.0 instead of a division by
        // zero.
        return weight > 0 ? sum / weight : 0.0;
    };
    for (const char* base :
         {"SizeSmallCube", "SizeNormalCube", "SizeLargeCube", "ResLowCube", "ResNormalCube", "ResHighCube",
          "VolumePositionHorizontal", "VolumePositionVertical", "VolumePositionDepth"}) {
        SCOPED_TRACE(base);
        const double white = meanLightness(QStringLiteral(":/%1White.png").arg(QLatin1String(base)));
        const double black = meanLightness(QStringLiteral(":/%1Black.png").arg(QLatin1String(base)));
        EXPECT_GT(white, 128.0);
        EXPECT_LT(black, 128.0);
        // The two bounds alone would accept means of 129 and 127; this asks for a clear contrast
        // between the variants.
        EXPECT_GT(white - black, 60.0);
    }
}

TEST(ResourceTree, StyleSheetOpensAsText)
{
    // Opened directly, not through `readStyleSheet`, so that a failure to open is told apart from
    // an empty sheet.
    QFile file(QStringLiteral(":/Design.qss"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString sheet = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(sheet.contains(QLatin1String("QMainWindow")));
    EXPECT_TRUE(sheet.contains(QLatin1String("QTextEdit#textEditLog")));
}

TEST(ResourceTree, EveryAddressOfTheStyleSheetAndTheFormsExists)
{
    const QString sheet = readStyleSheet();
    ASSERT_FALSE(sheet.isEmpty());
    const QStringList inSheet = resourceAddresses(sheet);
    // Keeps the loop below from passing on an empty or nearly empty list.
    EXPECT_GE(inSheet.size(), 6);
    for (const QString& address : inSheet)
        EXPECT_TRUE(QFile::exists(address)) << "style sheet names " << address.toStdString();

    int forms = 0;
    // `QX_SOURCE_DIR` must be defined as a string literal, since it is joined to "/source" at
    // compile time.
    QDirIterator it(QStringLiteral(QX_SOURCE_DIR "/source"), {QStringLiteral("*.ui")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile form(it.next());
        ASSERT_TRUE(form.open(QIODevice::ReadOnly)) << form.fileName().toStdString();
        ++forms;
        for (const QString& address : resourceAddresses(QString::fromUtf8(form.readAll())))
            EXPECT_TRUE(QFile::exists(address))
                << form.fileName().toStdString() << " names " << address.toStdString();
    }
    // A wrong folder would yield no files and leave the loop above with nothing to check.
    EXPECT_GE(forms, 1);
}

TEST(ResourceTree, StyleSheetAppliesWithoutParseWarnings)
{
    const QString sheet = readStyleSheet();
    ASSERT_FALSE(sheet.isEmpty());
    // Created before the sheet is set, so that warnings raised while setting it are captured too.
    QxTest::QtMessageCapture messages;
    qApp->setStyleSheet(sheet);
    {
        // Every widget class the sheet styles, polished so that its rules are parsed and used.
        QMainWindow window;
        auto* central = new QWidget;
        auto* layout = new QVBoxLayout(central);
        for (QWidget* w : std::initializer_list<QWidget*>{
                 new QPushButton(QStringLiteral("push")), new QToolButton, new QLineEdit, new QTextEdit,
                 new QComboBox, new QSpinBox, new QDoubleSpinBox, new QCheckBox(QStringLiteral("check")),
                 new QRadioButton(QStringLiteral("radio")), new QGroupBox(QStringLiteral("group")),
                 new QProgressBar, new QScrollBar, new QSlider(Qt::Horizontal), new QTabWidget, new QMenu}) {
            // The layout reparents each widget to `central`, which the window then owns, so all of
            // them are destroyed with the window at the end of this block.
            layout->addWidget(w);
        }
        window.setCentralWidget(central);
        window.show();
        QApplication::processEvents();
        // The search is recursive and also reaches inner widgets, such as the line edit inside a
        // spin box.
        for (QWidget* w : window.findChildren<QWidget*>())
            w->ensurePolished();
        // A dialog is a top-level window of its own, so it is polished separately and need not be
        // shown.
        QDialog dialog;
        dialog.ensurePolished();
    }
    // The sheet belongs to the whole application; left set, it would style the widgets of later
    // tests in the same process.
    qApp->setStyleSheet(QString());
    QStringList warnings = messages.warnings();
    // The offscreen platform's own note about top-level windows is no concern of the sheet.
    warnings.erase(
        std::remove_if(warnings.begin(), warnings.end(),
                       [](const QString& w) { return w.contains(QLatin1String("propagateSizeHints")); }),
        warnings.end());
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}
