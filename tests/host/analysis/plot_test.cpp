// Plots: PNG and SVG by extension, one panel per channel in a grid, image sizes, and the errors
// for an unknown extension, an unwritable file and a recording without channels.
#include "plot.h"
#include "synthetic_recording.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

namespace kst::analysis {
namespace {

namespace fs = std::filesystem;

// Runs PlotRecording end to end: a test builds a synthetic recording, plots it to a path inside a
// temporary folder, then reads the file back and checks its signature, pixel size or SVG text. The
// error test looks instead at the AnalysisError and at what is left on disk. SetUp creates the
// folder before a test and TearDown deletes it afterwards, so no test sees another's plots. The
// image sizes are exact, so a change of the plot's layout has to be carried over here.
class PlotTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        m_dir = fs::temp_directory_path() / ("kst_plot_test_" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    std::string Path(const std::string& name) const { return (m_dir / name).string(); }

    // Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string,
    // so the caller's checks fail instead of this throwing.
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Width and height from a PNG's header chunk.
    static std::pair<std::uint32_t, std::uint32_t> PngSize(const std::string& bytes) {
        // PNG stores integers high byte first: 00 00 03 FC gives 3 * 256 + 252 = 1020. Without the
        // unsigned char cast, FC would be sign-extended where char is signed.
        auto be32 = [&](std::size_t at) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
        };
        // The width follows the 8-byte signature, the 4-byte chunk length and the 4-byte chunk
        // type, hence offset 16. The caller must pass at least 24 bytes.
        return {be32(16), be32(20)};
    }

    fs::path m_dir;
};

const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

TEST_F(PlotTest, PngGrowsIntoAGridWithTheChannels) {
    // From 2 to 4 channels the width stays at 1380 and the height grows by 540.
    struct Case {
        int channels;
        std::uint32_t width, height;
    } cases[] = {{1, 1020, 724}, {2, 1380, 624}, {4, 1380, 1164}, {16, 2020, 1844}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        test::BoardRun run;
        run.channels = c.channels;
        run.mediaSamples = 16;
        const std::string path = Path("run" + std::to_string(c.channels) + ".png");
        PlotRecording(test::MakeRecording(run), path);
        const std::string bytes = Read(path);
        // Must come before PngSize, which indexes up to byte 23 without a check.
        ASSERT_GT(bytes.size(), 24u);
        EXPECT_EQ(kPngSignature, bytes.substr(0, 8));
        EXPECT_EQ(std::make_pair(c.width, c.height), PngSize(bytes));
    }
}

TEST_F(PlotTest, SvgByExtensionInEitherCase) {
    test::BoardRun run;
    run.channels = 3;
    run.format = SampleFormat::Int16;
    run.mediaSamples = 8;
    const std::string path = Path("run.SVG");
    PlotRecording(test::MakeRecording(run), path);
    const std::string text = Read(path);
    EXPECT_EQ(0u, text.find("<?xml")) << text.substr(0, 40);
    EXPECT_NE(std::string::npos, text.find("<svg"));
    // The closing quote is left out so that decimals or a unit may follow the number.
    EXPECT_NE(std::string::npos, text.find("width=\"1380"));
}

// Channels that cannot be measured still get their panel (with the reason in it).
TEST_F(PlotTest, BadChannelsStillPlot) {
    test::BoardRun run;
    run.channels = 3;
    run.mediaSamples = 4;
    RecordingData r = test::MakeRecording(run);
    // Three kinds of bad data: no samples, a single sample, and a NaN among 4096. The media-sample
    // tables stay as they were.
    r.channels[0].volts.clear();
    r.channels[1].volts.resize(1);
    r.channels[2].volts[3] = std::numeric_limits<double>::quiet_NaN();
    const std::string path = Path("bad.png");
    PlotRecording(r, path);
    EXPECT_EQ(kPngSignature, Read(path).substr(0, 8));
}

TEST_F(PlotTest, ErrorsNameTheFile) {
    const RecordingData r = test::MakeRecording(test::BoardRun{});
    struct Case {
        const char* name;
        std::string path;
        RecordingData recording;
        const char* message;
    } cases[] = {
        {"unknown extension", Path("run.jpg"), r, "'.jpg'; use .png or .svg"},
        {"no extension", Path("run"), r, "use .png or .svg"},
        {"missing folder, PNG", Path("missing/run.png"), r, "cannot write the plot"},
        {"missing folder, SVG", Path("missing/run.svg"), r, "cannot"},
        {"no channels", Path("none.png"), RecordingData{}, "no channels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            PlotRecording(c.recording, c.path);
            ADD_FAILURE() << "no error";
        } catch (const AnalysisError& e) {
            EXPECT_EQ(c.path, e.Where());
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.message)) << e.what();
        }
        // A refused plot must not leave an empty or partial file behind either.
        EXPECT_FALSE(fs::exists(c.path));
    }
}

} // namespace
} // namespace kst::analysis
