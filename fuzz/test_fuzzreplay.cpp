// Every input that once broke a reader, kept under tests/data/fuzz/<target>/, and the seed corpora,
// run through the fuzz targets with the ordinary build: the findings stay mended without a fuzzer.
// A target that crashes or finds a fault of its own aborts the test.
#include "fuzztargets.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace fs = std::filesystem;

namespace {

void runFolder(const QxFuzz::TargetInfo& target, const fs::path& folder, int& inputs)
{
    if (!fs::is_directory(folder))
        return;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        target.run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++inputs;
    }
}

TEST(FuzzReplay, SavedFindingsAndSeedsReadWithoutHarm)
{
    const std::string seeds = QxTest::makeTempDir();
    ASSERT_TRUE(QxFuzz::writeSeeds(seeds));
    const fs::path findings = fs::path(QX_SOURCE_DIR) / "tests" / "data" / "fuzz";
    std::set<std::string> names;
    int inputs = 0;
    for (const QxFuzz::TargetInfo& target : QxFuzz::targets()) {
        SCOPED_TRACE(target.name);
        names.insert(target.name);
        int before = inputs;
        runFolder(target, fs::path(seeds) / target.name, inputs);
        EXPECT_GT(inputs, before) << "no seed for " << target.name;
        runFolder(target, findings / target.name, inputs);
    }
    // A folder of findings without its target would never be read.
    if (fs::is_directory(findings)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(findings))
            EXPECT_TRUE(names.count(entry.path().filename().string())) << entry.path();
    }
}

} // namespace
