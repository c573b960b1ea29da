/*
 * Turns offered video modes and remembered settings into decisions without touching a device or a
 * widget. The preferred formats supply the wish: a remembered format or a default. The two choose
 * functions match that wish against the offer through one shared search, chooseFormat, and differ
 * only in how they compare sizes. The orientation functions split a list entry into a matrix and a
 * flip, which have to be applied together to tell the four entries apart.
 */
#include "app/sensorformats.h"

#include <cmath>

namespace Quendrix {

QString formatText(const SensorFormat& format)
{
    // QTextStream's default for doubles: 6 significant digits, no trailing zeros.
    return QStringLiteral("%1 x %2 @ %3 fps")
        .arg(format.width)
        .arg(format.height)
        .arg(QString::number(format.fps, 'g', 6));
}

namespace {

// The three steps shared by both choices; only the first step's size test differs.
template <class SizeMatches>
int chooseFormat(const std::vector<SensorFormat>& formats, const SensorFormat& preferred,
                 SizeMatches sizeMatches)
{
    const double pr = preferred.fps;
    int index = 0;
    // Rate of the format taken so far. It also serves as the flag for "nothing found": each later
    // step runs only while it is still 0.
    double m = 0.0;
    // Rates are compared exactly, so an offered 29.97 does not satisfy a preferred 30.
    auto rateWanted = [&](double rate) { return pr == 0.0 ? rate > m : rate == pr; };

    // 1. The preferred size.
    int widestTaken = 0;
    for (std::size_t j = 0; j < formats.size(); ++j) {
        const SensorFormat& f = formats[j];
        if (sizeMatches(f, widestTaken) && rateWanted(f.fps)) {
            index = int(j);
            m = f.fps;
            widestTaken = f.width;
        }
    }

    // 2. The widest format at the preferred rate (or of the highest rate).
    if (m == 0.0) {
        int w0 = 0;
        for (std::size_t j = 0; j < formats.size(); ++j) {
            const SensorFormat& f = formats[j];
            // The >= lets the later of two equally wide formats win. Preferred 800 x 600 at 30
            // against 640 x 480, 1280 x 720 and 1280 x 960, all at 30, gives index 2.
            if (f.width >= w0 && ((pr == 0.0 && f.fps > m) || f.fps == pr)) {
                index = int(j);
                w0 = f.width;
                m = f.fps;
            }
        }
    }

    // 3. The highest rate at the preferred size, a rate of 0 included.
    if (m == 0.0) {
        // Reached when the wanted rate is not offered: preferred 640 x 480 at 60 against 640 x 480
        // at 15 and at 30 gives the one at 30.
        for (std::size_t j = 0; j < formats.size(); ++j) {
            const SensorFormat& f = formats[j];
            if (f.width == preferred.width && f.height == preferred.height && f.fps >= m) {
                index = int(j);
                m = f.fps;
            }
        }
    }
    // An empty list also gives 0, so the caller must rule that out before indexing.
    return index;
}

} // namespace

int chooseDepthFormat(const std::vector<SensorFormat>& formats, const SensorFormat& preferred)
{
    return chooseFormat(formats, preferred, [&](const SensorFormat& f, int) {
        return f.width == preferred.width && f.height == preferred.height;
    });
}

int chooseColorFormat(const std::vector<SensorFormat>& formats, const SensorFormat& preferred)
{
    return chooseFormat(formats, preferred, [&](const SensorFormat& f, int widestTaken) {
        // Preferred 0 x 0 at 30 against widths 640, 1920 and 1280 at 30 takes 640, then 1920, and
        // refuses 1280, which gives index 1.
        const bool width = preferred.width == 0 ? f.width > widestTaken : f.width == preferred.width;
        const bool height = preferred.height == 0 || f.height == preferred.height;
        return width && height;
    });
}

namespace {

bool remembered(const std::vector<SensorFormat>& list, int index)
{
    // The sign is tested before the cast, which would turn -1 into a huge index. A negative width
    // or height marks an entry where nothing was remembered.
    return index >= 0 && std::size_t(index) < list.size() && list[std::size_t(index)].width >= 0 &&
           list[std::size_t(index)].height >= 0;
}

} // namespace

SensorFormat preferredDepthFormat(const std::vector<SensorFormat>& list, int index)
{
    if (remembered(list, index))
        return list[std::size_t(index)];
    return SensorFormat(SensorFormat::Depth, 640, 480, 30.0);
}

SensorFormat preferredColorFormat(const std::vector<SensorFormat>& list, int index, bool openNI2)
{
    if (remembered(list, index))
        return list[std::size_t(index)];
    return openNI2 ? SensorFormat(SensorFormat::Color24, 640, 480, 30.0)
                   : SensorFormat(SensorFormat::Color24, 0, 0, 30.0);
}

Eigen::Matrix4d orientationMatrix(int orientation)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    // Both vertical entries get the same turn and differ only in orientationFlip. It sends (1, 0)
    // to (0, 1) and (0, 1) to (-1, 0).
    if (orientation == OrientationVertical || orientation == OrientationVerticalFlipped) {
        // A quarter turn (pi / 2) about z.
        m(0, 0) = 0.0;
        m(0, 1) = -1.0;
        m(1, 0) = 1.0;
        m(1, 1) = 0.0;
    }
    return m;
}

bool orientationFlip(int orientation)
{
    return orientation == OrientationHorizontal || orientation == OrientationVertical;
}

} // namespace Quendrix
