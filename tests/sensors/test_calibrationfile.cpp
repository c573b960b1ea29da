/*
 * Checks the calibration text format from both ends: matrices are written, compared byte for byte
 * and read back, and hand-made texts must be taken or refused by the reader. The last two tests go
 * through ReconstructionParameters, where matrices from a file replace those of the sensors and
 * each replacement raises the changed signal. A refused file must leave its target as it was, so
 * the table-driven tests fill their targets with recognisable values before they load.
 */
#include "core/reconstructionparameters.h"
#include "fifoinplace.h"
#include "logcapture.h"
#include "sensors/calibrationfile.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

using namespace Quendrix;

namespace {

using QxTest::readFile;
using QxTest::writeFile;

Eigen::Matrix4d translation(double x, double y = 0.0, double z = 0.0)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.topRightCorner<3, 1>() << x, y, z;
    return m;
}

// The sensor count comes first, then each matrix row by row. The space before each line break
// belongs to the expected bytes, since the tests compare the whole file as a string.
const char* const kTwoSensors = "2\n"
                                "1 0 0 0 \n0 1 0 0 \n0 0 1 0 \n0 0 0 1 \n"
                                "1 0 0 100 \n0 1 0 0 \n0 0 1 0 \n0 0 0 1 \n";

// Gives the values 1 to count, each followed by a space, so two calls can be joined without
// merging numbers. Read by rows, numbers(16) puts 4 at (0, 3); read by columns it would put 13
// there.
std::string numbers(int count)
{
    std::string s;
    for (int i = 0; i < count; ++i)
        s += std::to_string(i + 1) + " ";
    return s;
}

} // namespace

TEST(CalibrationFile, WritesTheNineLineFormAndReadsItBack)
{
    const std::string dir = QxTest::makeTempDir();
    const std::vector<Eigen::Matrix4d> written = {Eigen::Matrix4d::Identity(), translation(100.0)};
    ASSERT_TRUE(writeCalibrationFile(dir + "/two.tcf", written));
    EXPECT_EQ(readFile(dir + "/two.tcf"), kTwoSensors);

    std::vector<Eigen::Matrix4d> read;
    ASSERT_TRUE(readCalibrationFile(dir + "/two.tcf", read));
    EXPECT_EQ(read, written);

    // Six significant digits in the stream's default notation, whatever the process locale.
    QxTest::DecimalCommaLocale comma;
    Eigen::Matrix4d values = Eigen::Matrix4d::Zero();
    // Six digits decide the form: 123456 fits and stays as it is, while 1234567 has seven and
    // becomes 1.23457e+06.
    values.row(0) << 0.25, 1234567.0, 1.0 / 3.0, -0.00001;
    values.row(1) << 123456.0, 100.0, -2.5, 1e-20;
    ASSERT_TRUE(writeCalibrationFile(dir + "/values.tcf", {values}));
    EXPECT_EQ(readFile(dir + "/values.tcf"),
              "1\n0.25 1.23457e+06 0.333333 -1e-05 \n123456 100 -2.5 1e-20 \n0 0 0 0 \n0 0 0 0 \n");
    ASSERT_TRUE(readCalibrationFile(dir + "/values.tcf", read));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0](0, 0), 0.25);
    // The digits rounded away on writing are gone, so 1234567 comes back as 1234570. Only values
    // that fit six digits survive a round trip exactly.
    EXPECT_EQ(read[0](0, 1), 1234570.0);
    EXPECT_EQ(read[0](1, 2), -2.5);
}

TEST(CalibrationFile, ReaderAcceptsAnyWhiteSpaceAndRefusesIncompleteFiles)
{
    const std::string dir = QxTest::makeTempDir();
    struct Case
    {
        const char* what;
        std::string content;
        bool ok;
        std::size_t matrices;
    } cases[] = {
        {"one line, trailing text", "2 " + numbers(16) + numbers(16) + " tail", true, 2},
        {"tabs and blank lines", "1\n\n\t" + numbers(16) + "\r\n", true, 1},
        {"count 0", "0\n", true, 0},
        {"empty file", "", false, 0},
        {"count not a number", "two\n" + numbers(16), false, 0},
        {"negative count", "-1\n" + numbers(16), false, 0},
        {"second matrix 15 numbers", "2\n" + numbers(16) + numbers(15), false, 0},
        {"count larger than the file", "2000000000\n" + numbers(16), false, 0},
        {"letter inside a matrix", "1\n1 2 3 x 5 6 7 8 9 10 11 12 13 14 15 16", false, 0},
    };
    for (const Case& t : cases) {
        writeFile(dir + "/case.tcf", t.content);
        // The marker matrix serves both outcomes: a successful read must replace it rather than
        // append to it, and a failed one must leave it there, even when a first matrix was
        // complete, as in the case with 15 numbers in the second.
        std::vector<Eigen::Matrix4d> read = {Eigen::Matrix4d::Constant(-7.0)};
        EXPECT_EQ(readCalibrationFile(dir + "/case.tcf", read), t.ok) << t.what;
        if (t.ok) {
            ASSERT_EQ(read.size(), t.matrices) << t.what;
            if (t.matrices > 0) {
                EXPECT_EQ(read[0](0, 3), 4.0) << t.what << ": values row by row";
            }
        } else {
            ASSERT_EQ(read.size(), 1u) << t.what;
            EXPECT_EQ(read[0], Eigen::Matrix4d::Constant(-7.0)) << t.what;
        }
    }
    std::vector<Eigen::Matrix4d> read;
    EXPECT_FALSE(readCalibrationFile(dir + "/missing.tcf", read));
    // The folder itself is passed as the file here. The line below shows that the writer does not
    // create folders on the way to its target.
    EXPECT_FALSE(readCalibrationFile(dir, read));
    EXPECT_FALSE(writeCalibrationFile(dir + "/no/such/folder/x.tcf", {Eigen::Matrix4d::Identity()}));
}

TEST(CalibrationFile, OnlyRegularFilesUpToTheBoundAreRead)
{
    // A FIFO held the reader until a writer came; a device or a file far larger than a calibration
    // is not one, and is not read.
    const std::string dir = QxTest::makeTempDir();
    enum class Kind { Fifo, EndlessDevice, Folder, TooLarge };
    struct Case
    {
        const char* name;
        Kind kind;
        std::string warning; ///< after the path
    };
    const std::string notRegular = " is not a regular file: not read";
    const Case cases[] = {
        {"a FIFO", Kind::Fifo, notRegular},
        {"a link to /dev/zero", Kind::EndlessDevice, notRegular},
        {"a folder", Kind::Folder, notRegular},
        {"larger than the bound", Kind::TooLarge,
         " is larger than " + std::to_string(MaxCalibrationFileBytes) + " bytes: not read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The distance of c from the start of the table is its index, so the four cases use 0.tcf
        // to 3.tcf and none finds the object of another in its place.
        const std::string path = dir + "/" + std::to_string(&c - cases) + ".tcf";
        // Filled only for the FIFO and the device. It is declared at loop level so that the object
        // stays in place until the checks at the end of the iteration.
        std::optional<QxTest::NotRegularInPlace> inPlace;
        if (c.kind == Kind::Fifo || c.kind == Kind::EndlessDevice) {
            inPlace.emplace(path, c.kind == Kind::Fifo ? QxTest::NotRegularInPlace::Fifo
                                                       : QxTest::NotRegularInPlace::EndlessDevice);
            ASSERT_TRUE(inPlace->made());
        } else if (c.kind == Kind::Folder) {
            ASSERT_TRUE(std::filesystem::create_directory(path));
        } else {
            // A valid calibration, then padding up to one byte over the bound.
            writeFile(path, kTwoSensors);
            std::filesystem::resize_file(path, MaxCalibrationFileBytes + 1);
        }
        QxTest::LogCapture log;
        ReconstructionParameters parameters;
        parameters.setNumberOfSensors(2);
        // The valid text would move sensor 1 by 100, so a 7 that is still there afterwards proves
        // that nothing was applied.
        parameters.setSensorTransformation(1, translation(7.0));
        EXPECT_FALSE(loadSensorCalibration(path, parameters));
        Eigen::Matrix4d t;
        ASSERT_TRUE(parameters.sensorTransformation(1, t));
        EXPECT_EQ(t, translation(7.0)) << "a transformation was applied";
        // The whole message list is compared, so a second warning fails the test just as a missing
        // one does.
        EXPECT_EQ(log.messages(), std::vector<std::string>{"Calibration file " + path + c.warning});
        // For the folder and the oversized file inPlace is empty, and the && keeps it from being
        // dereferenced.
        EXPECT_FALSE(inPlace && inPlace->readerBlocked()) << "the reader waited for a writer on the FIFO";
    }
}

TEST(CalibrationFile, SensorTransformationsAreSavedAndAppliedToTheSensorsTheFileCovers)
{
    const std::string dir = QxTest::makeTempDir();
    ReconstructionParameters parameters;
    parameters.setNumberOfSensors(2);
    parameters.setSensorTransformation(1, translation(100.0));
    ASSERT_TRUE(saveSensorCalibration(dir + "/saved.tcf", parameters));
    EXPECT_EQ(readFile(dir + "/saved.tcf"), kTwoSensors);

    // An unset (all-zero) transformation is written as zeros.
    parameters.setSensorTransformation(1, Eigen::Matrix4d::Zero());
    ASSERT_TRUE(saveSensorCalibration(dir + "/unset.tcf", parameters));
    std::vector<Eigen::Matrix4d> read;
    ASSERT_TRUE(readCalibrationFile(dir + "/unset.tcf", read));
    EXPECT_EQ(read[1], Eigen::Matrix4d::Zero());

    // Against two sensors these files hold one matrix too many, one too few, an incomplete second
    // one and none at all.
    writeFile(dir + "/three.tcf", "3\n" + numbers(16) + numbers(16) + numbers(16));
    writeFile(dir + "/one.tcf", "1\n" + numbers(16));
    writeFile(dir + "/short.tcf", "2\n" + numbers(16) + numbers(15));
    writeFile(dir + "/none.tcf", "0\n");
    // The matrix that numbers(16) must produce: i = 6 goes to row 1, column 2 and holds 7.
    Eigen::Matrix4d counted;
    for (int i = 0; i < 16; ++i)
        counted(i / 4, i % 4) = i + 1;
    const Eigen::Matrix4d a = translation(1.0), b = translation(2.0);

    struct Case
    {
        const char* file;
        bool ok;
        // One signal is expected for each matrix applied, not for each matrix in the file:
        // three.tcf gives 2 because there are only two sensors, and one.tcf gives 1.
        int signals;
        // A sensor that the file does not cover keeps its old matrix, so one.tcf expects b in
        // second. short.tcf expects both old ones, because its complete first matrix must not be
        // applied either.
        Eigen::Matrix4d first, second;
    } cases[] = {
        {"saved.tcf", true, 2, Eigen::Matrix4d::Identity(), translation(100.0)},
        {"three.tcf", true, 2, counted, counted},
        {"one.tcf", true, 1, counted, b},
        {"short.tcf", false, 0, a, b},
        {"none.tcf", true, 0, a, b},
        {"missing.tcf", false, 0, a, b},
    };
    for (const Case& t : cases) {
        ReconstructionParameters target;
        target.setNumberOfSensors(2);
        target.setSensorTransformation(0, a);
        target.setSensorTransformation(1, b);
        int signals = 0;
        // Connected after the two setters above, so that only changes made by the load are
        // counted.
        target.changed.connect([&] { ++signals; });
        EXPECT_EQ(loadSensorCalibration(dir + "/" + t.file, target), t.ok) << t.file;
        EXPECT_EQ(signals, t.signals) << t.file;
        Eigen::Matrix4d m;
        ASSERT_TRUE(target.sensorTransformation(0, m));
        EXPECT_EQ(m, t.first) << t.file;
        ASSERT_TRUE(target.sensorTransformation(1, m));
        EXPECT_EQ(m, t.second) << t.file;
    }
}
