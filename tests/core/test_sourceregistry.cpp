// Built-in GLSL and OpenCL sources: registry lookups, the packer's include expansion and packing, and the
// unpacking of damaged containers.
#include "core/sourceregistry.h"

#include "../../tools/sourcepacker/sourcepacker.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace Quendrix;
namespace fs = std::filesystem;

namespace {

// Every program the renderer and the engine build, with the folder its source lives in.
const std::vector<std::pair<std::string, std::string>> kProgramNames = {
    {"CleanMeshFragment.gl", "shaders"},
    {"CleanMeshVertex.gl", "shaders"},
    {"ColorMeshFragment.gl", "shaders"},
    {"ColorMeshVertex.gl", "shaders"},
    {"CropMeshFragment.gl", "shaders"},
    {"CropMeshVertex.gl", "shaders"},
    {"DepthMapVis.gl", "shaders"},
    {"PointCloudFragment.gl", "shaders"},
    {"PointCloudVertex.gl", "shaders"},
    {"SliceView.gl", "shaders"},
    {"Mesh2DFS.gl", "shaders"},
    {"Mesh2DGS.gl", "shaders"},
    {"Mesh2DVS.gl", "shaders"},
    {"Mesh3DFS.gl", "shaders"},
    {"Mesh3DVS.gl", "shaders"},
    {"Histogram.gl", "shaders"},
    {"Increment.gl", "shaders"},
    {"TexelFetch.gl", "shaders"},
    {"MarchingCubes.cl", "kernels"},
    {"Reduction.cl", "kernels"},
    {"SurfaceReconstruction.cl", "kernels"},
};

// The files are read from the source tree when the tests run, so the test binary alone is not
// enough.
const fs::path kResources = fs::path(QX_SOURCE_DIR) / "resources";

// Builds the reference text by running the packer's include expansion on the file on disk. The
// source's own folder also serves as the fallback for includes. A failure is recorded but does not
// stop the caller, which then compares against whatever text was left.
std::string expectedText(const std::string& name, const std::string& folder)
{
    std::string text, error;
    std::vector<std::string> used;
    EXPECT_TRUE(SourcePacker::preprocess(kResources / folder / name, kResources / folder, text, used, error))
        << error;
    return text;
}

// Binary mode keeps \n and \r\n exactly as given on every platform. The temporary stream closes at
// the end of the statement, so the file is complete when the function returns.
void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Decodes a container that is not scrambled. The "stale" start value shows whether the decoder
// clears its output when it fails.
std::string decode(const std::vector<unsigned char>& container, bool* ok = nullptr)
{
    std::string text = "stale";
    const bool result = huffmanDecode(container.data(), static_cast<unsigned>(container.size()), text);
    if (ok)
        *ok = result;
    return text;
}

// Builds a container by hand: symbol count and text length as 32-bit numbers, highest byte first,
// then the given bytes unchanged. A length of 4 becomes 0, 0, 0, 4.
std::vector<unsigned char> container(uint32_t symbols, uint32_t length, std::vector<unsigned char> rest)
{
    std::vector<unsigned char> out;
    for (uint32_t v : {symbols, length})
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<unsigned char>(v >> shift));
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

TEST(SourceRegistry, EveryProgramRoundTrips)
{
    for (const auto& [name, folder] : kProgramNames) {
        SCOPED_TRACE(name);
        const std::string text = embeddedSource(name);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text, expectedText(name, folder));
    }
}

// Works from the folders towards the registry, the reverse of the previous test, so a source file
// added on disk but not embedded is caught here.
TEST(SourceRegistry, EverySourceFileIsRegistered)
{
    for (const char* folder : {"shaders", "kernels"}) {
        for (const auto& entry : fs::directory_iterator(kResources / folder)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".gl" && ext != ".cl")
                continue;
            const std::string name = entry.path().filename().string();
            SCOPED_TRACE(name);
            EXPECT_EQ(embeddedSource(name), expectedText(name, folder));
        }
    }
    // The list above was checked name by name, so an equal count rules out additional registry
    // entries that the list does not mention.
    EXPECT_EQ(kEmbeddedSourceCount, static_cast<int>(kProgramNames.size()));
}

// Differences in case, spaces or extension must not match, and an unknown name gives an empty
// string. The first check proves that the correct spelling works.
TEST(SourceRegistry, LookupIsExact)
{
    ASSERT_FALSE(embeddedSource("Reduction.cl").empty());
    for (const char* name : {"reduction.cl", "REDUCTION.CL", "Reduction", "Reduction.cl ", " Reduction.cl",
                             "Reduction.gl", "Reduction.cl.cl", "", "Histogram", "SliceView"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(embeddedSource(name), "");
    }
}

TEST(SourceRegistry, PackingRoundTrips)
{
    std::string allBytes;
    for (int c = 0; c < 256; ++c)
        allBytes += static_cast<char>(c);
    // The 16-character pattern holds eight a, four b, two c, one d and one newline, so the
    // frequencies roughly halve from symbol to symbol and the codes differ in length.
    std::string skewed;
    for (int i = 0; i < 5000; ++i)
        skewed += static_cast<char>("aaaaaaaabbbbccd\n"[i % 16]);
    // Covers single-symbol texts, all byte values and a mix of frequent and rare ones. The last
    // text contains a zero byte, so its length of 9 is passed explicitly; otherwise it would end
    // after "with".
    const std::vector<std::string> texts = {
        "x", "zzzzzzzzz", "ab", allBytes, allBytes + skewed, skewed, std::string("with\0zero", 9)};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.size());
        const auto blob = SourcePacker::packSource(text, "T.cl");
        EXPECT_EQ(decodeEmbeddedSource(blob.data(), static_cast<int>(blob.size()), "T.cl"), text);
        bool ok = false;
        // Tests the Huffman layer without scrambling, so a failure shows which of the two layers
        // is at fault.
        EXPECT_EQ(decode(SourcePacker::huffmanPack(text), &ok), text);
        EXPECT_TRUE(ok);
    }
    // The scrambling key depends on the name.
    const auto blob = SourcePacker::packSource(skewed, "A.cl");
    EXPECT_NE(decodeEmbeddedSource(blob.data(), static_cast<int>(blob.size()), "B.cl"), skewed);
}

// With only one symbol the Huffman tree is a single leaf, which would give a code of no bits. The
// packer must use one bit instead, since the decoder rejects zero-length codes.
TEST(SourceRegistry, RepeatedCharacterUsesOneBitCode)
{
    const auto packed = SourcePacker::huffmanPack("aaaa");
    // The table entry is the symbol, a length of 1 and the code 0. The four letters then become
    // four 0 bits, padded to one byte.
    EXPECT_EQ(packed, container(1, 4, {'a', 1, 0x00, 0x00}));
    EXPECT_EQ(decode(packed), "aaaa");
}

TEST(SourceRegistry, DamagedContainers)
{
    // Codes used below: a = 0, b = 1 (one bit each).
    const std::vector<unsigned char> ab = {'a', 1, 0x00, 'b', 1, 0x01};
    auto with = [](std::vector<unsigned char> a, std::vector<unsigned char> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case
    {
        const char* name;
        std::vector<unsigned char> data;
        bool ok;
        std::string text;
    };
    // Data bits are read from the lowest upwards, so 0x02 gives 0, 1 and six more 0 bits:
    // "abaaaaaa". A stream shorter than the stated length still succeeds with what it holds, while
    // a bad table or a bit without a matching code fails. A code length of 9 needs two bytes, so
    // one is too few.
    const std::vector<Case> cases = {
        {"empty", {}, false, ""},
        {"header cut", {0, 0, 0, 1, 0, 0}, false, ""},
        {"header only", container(0, 0, {}), false, ""},
        {"table ends at the last byte", container(2, 2, ab), false, ""},
        {"entries missing", container(3, 2, with(ab, {0x02})), false, ""},
        {"code bytes missing", container(1, 1, {'a', 9, 0x00}), false, ""},
        {"zero-length code", container(1, 3, {'a', 0, 0x00}), false, ""},
        {"same code twice", container(2, 1, {'a', 1, 0x00, 'b', 1, 0x00, 0x00}), false, ""},
        {"code through a leaf", container(2, 1, {'a', 1, 0x00, 'b', 2, 0x00, 0x00}), false, ""},
        {"leaf on a path", container(2, 1, {'b', 2, 0x00, 'a', 1, 0x00, 0x00}), false, ""},
        {"bits leave the code", container(1, 2, {'a', 1, 0x00, 0x02}), false, ""},
        {"huge symbol count", container(0xFFFFFFFF, 2, with(ab, {0x02})), false, ""},
        {"empty text", container(2, 0, with(ab, {0x02})), true, ""},
        {"stream ends early", container(2, 20, with(ab, {0x02})), true, "abaaaaaa"},
        {"huge length", container(2, 0xFFFFFFFF, with(ab, {0x02, 0xFF})), true, "abaaaaaabbbbbbbb"},
        {"stops at the length", container(2, 3, with(ab, {0x02})), true, "aba"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as the wrong answer, so the check below passes only if decode really sets it.
        bool ok = !c.ok;
        // Failure must leave no partial text: in "bits leave the code" the first bit already
        // decodes to an a, yet the result is empty.
        EXPECT_EQ(decode(c.data, &ok), c.text);
        EXPECT_EQ(ok, c.ok);
        // Stored blobs are scrambled: a damaged blob gives the empty text, never a crash.
        std::vector<unsigned char> blob = c.data;
        // Scrambles in place with the same name that the decoder gets below, so the decoder
        // arrives at the damaged container again and must give the same text as the direct call.
        scrambleEmbeddedSource(blob.data(), blob.size(), "X.gl");
        EXPECT_EQ(decodeEmbeddedSource(blob.data(), static_cast<int>(blob.size()), "X.gl"), c.text);
    }
    std::string out;
    // A null pointer is refused even when the size claims 12 bytes. The sizes -1 and 0 below must
    // likewise give the empty text, although the blob itself is valid.
    EXPECT_FALSE(huffmanDecode(nullptr, 12, out));
    EXPECT_EQ(decodeEmbeddedSource(nullptr, 12, "X.gl"), "");
    const auto blob = SourcePacker::packSource("text", "X.gl");
    EXPECT_EQ(decodeEmbeddedSource(blob.data(), -1, "X.gl"), "");
    EXPECT_EQ(decodeEmbeddedSource(blob.data(), 0, "X.gl"), "");
}

// Google Test builds a new fixture object for each test, so each one writes into its own temporary
// folder.
class SourcePackerIncludes : public ::testing::Test
{
  protected:
    bool run(const fs::path& file, std::string& text, std::string& error)
    {
        std::vector<std::string> used;
        return SourcePacker::preprocess(file, m_root / "kernels", text, used, error);
    }
    fs::path m_root = QxTest::makeTempDir();
};

TEST_F(SourcePackerIncludes, ResolvesNestedIncludes)
{
    // common.h sits beside the source, inner.h below it, shared.h only in the fallback folder; once.h is
    // guarded.
    writeText(m_root / "src/main.cl",
              "// main\n#include \"common.h\"\r\n  #  include \"once.h\"\nkernel();\n");
    // There is no newline after the last include, yet the output must still put "once" and
    // "kernel();" on separate lines. once.h is requested again by main.cl and must not appear
    // twice.
    writeText(m_root / "src/common.h", "#pragma once\ncommon\n#include \"sub/inner.h\"\n#include \"once.h\"");
    writeText(m_root / "src/sub/inner.h", "inner\n#include \"shared.h\"   // from the kernels folder\n");
    writeText(m_root / "src/once.h", "#pragma once // only one copy\nonce\n");
    writeText(m_root / "kernels/shared.h", "shared\n#include <system.h>\n");
    writeText(m_root / "kernels/common.h", "wrong common\n"); // the including file's folder comes first

    std::string text, error;
    std::vector<std::string> used;
    ASSERT_TRUE(SourcePacker::preprocess(m_root / "src/main.cl", m_root / "kernels", text, used, error))
        << error;
    EXPECT_EQ(text, "// main\ncommon\ninner\nshared\n#include <system.h>\nonce\nkernel();\n");
    EXPECT_EQ(used.size(), 5u);
}

TEST_F(SourcePackerIncludes, ReportsMissingIncludesAndCycles)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files; // first file is the source
        std::string message;
    };
    const std::vector<Case> cases = {
        {"missing",
         {{"m.cl", "a\n#include \"nothere.h\"\n"}},
         "m.cl:2: error: cannot find include file \"nothere.h\""},
        {"missing deeper",
         {{"d.cl", "#include \"x.h\"\n"}, {"x.h", "\n\n#include \"sub/y.h\"\n"}},
         "x.h:3: error: cannot find include file \"sub/y.h\""},
        {"self", {{"s.cl", "#include \"s.cl\"\n"}}, "s.cl:1: error: include cycle: s.cl -> s.cl"},
        {"cycle",
         {{"c.cl", "#include \"a.h\"\n"}, {"a.h", "#include \"b.h\"\n"}, {"b.h", "x\n#include \"a.h\"\n"}},
         "b.h:2: error: include cycle: c.cl -> a.h -> b.h -> a.h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder, so a header written for one case cannot satisfy an include
        // in another.
        const fs::path dir = m_root / c.name;
        for (const auto& [file, text] : c.files)
            writeText(dir / file, text);
        std::string text = "stale", error;
        EXPECT_FALSE(run(dir / c.files.front().first, text, error));
        // Searches for the message as a part of the error, so a folder path in front of the file
        // name does not matter.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // Text gathered before the error is dropped too: the "missing" source has a good first
        // line, but the result is empty.
        EXPECT_EQ(text, "");
    }
}

} // namespace
