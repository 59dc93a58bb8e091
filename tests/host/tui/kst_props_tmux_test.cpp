// `kst props` driven in a private tmux server over the real synthesizer filter: the modules are
// registered in a settings store of the test's own (KST_REGISTRY_DIR), the screen is captured and
// polled for the texts expected (a bounded number of tries), keys are sent with send-keys, and
// what the page applied is read back from the saved settings file with `kst inspect --json` and
// `kst props --print`; and `kst acquire --meter` drawing its levels there. Skipped where tmux is
// missing.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kTries = 300;                                // polls before a wait gives up
constexpr auto kPollPause = std::chrono::milliseconds(50); // between two polls
constexpr const char* kFilterName = "Kairon Multiple Channel Synthesizer";

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Runs a shell command; its standard output (and, unless told otherwise, its error).
std::string Shell(const std::string& command, bool withErrors = true) {
    std::string output;
    if (FILE* pipe = popen((command + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

bool TmuxAvailable() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

class KstPropsInTmux : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
        static std::atomic<int> counter{0};
        m_socket = "kst-props-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        char folder[] = "/tmp/kst-props-test-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(folder));
        m_folder = folder;
        m_store = m_folder + "/registry";
        std::filesystem::create_directory(m_store);
        for (const char* module : {KST_COMPONENTS_MODULE, KST_SYNTH_MODULE}) {
            const std::string out = Kst("register -q " + Quote(module) + "; echo \"exit $?\"");
            ASSERT_NE(std::string::npos, out.find("exit 0")) << module << ": " << out;
        }
    }
    void TearDown() override {
        if (!m_socket.empty()) Tmux("kill-server");
        if (!m_folder.empty()) std::filesystem::remove_all(m_folder);
    }

    // The kst command line with the test's store, for a shell.
    std::string KstCommand(const std::string& args) {
        return "KST_REGISTRY_DIR=" + Quote(m_store) + " " + Quote(KST_PROGRAM) + " " + args;
    }
    std::string Kst(const std::string& args, bool withErrors = true) { return Shell(KstCommand(args), withErrors); }
    std::string Tmux(const std::string& args) {
        return Shell("LANG=C.UTF-8 tmux -L " + m_socket + " -f /dev/null " + args);
    }
    // Starts `kst props` in a detached session of the given size.
    void Start(const std::string& args = "", int columns = 80, int rows = 24) {
        StartKst("props " + args, columns, rows);
    }
    // Starts kst with these arguments in the session; with `keepScreen` the session stays after
    // kst ended, showing what it printed last.
    void StartKst(const std::string& args, int columns, int rows, bool keepScreen = false) {
        // The shell stays to note the exit status (a sanitizer's report at the end changes it).
        std::string command = KstCommand(args) + "; echo $? > " + Quote(m_folder + "/status");
        if (keepScreen) command += "; sleep 600";
        Tmux("new-session -d -s props -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " " +
             Quote(command));
    }
    std::string Screen() { return Tmux("capture-pane -p -t props"); }
    void Keys(const std::string& keys) { Tmux("send-keys -t props " + keys); }
    void Text(const std::string& text) { Tmux("send-keys -t props -l " + Quote(text)); }
    bool WaitUntil(const std::function<bool()>& done) {
        for (int i = 0; i < kTries; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(kPollPause);
        }
        return done();
    }
    ::testing::AssertionResult WaitForScreen(const std::string& text) {
        if (WaitUntil([&] { return Screen().find(text) != std::string::npos; })) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "\"" << text << "\" not shown; the screen:\n" << Screen();
    }
    // The program's exit status once it ended, or -1 when it did not end.
    int ExitStatus() {
        const std::string file = m_folder + "/status";
        if (!WaitUntil([&] { return std::filesystem::exists(file) && std::filesystem::file_size(file) > 0; }))
            return -1;
        std::ifstream status(file);
        int code = -1;
        status >> code;
        return code;
    }
    // The filter's settings after loading a settings file, as `kst inspect --json` reports them.
    nlohmann::json InspectedSettings(const std::string& file) {
        const std::string out =
            Kst("inspect " + Quote(kFilterName) + " --json --settings " + Quote(file), /*withErrors=*/false);
        nlohmann::json parsed = nlohmann::json::parse(out, nullptr, /*allow_exceptions=*/false);
        if (parsed.is_discarded() || !parsed.contains("settings")) {
            ADD_FAILURE() << "kst inspect gave no settings:\n" << out;
            return nlohmann::json::object();
        }
        return parsed["settings"];
    }

    std::string m_socket;
    std::string m_folder;
    std::string m_store;
};

TEST_F(KstPropsInTmux, ShowsTheSynthesizerPageWithItsControlsAndDefaults) {
    Start();
    ASSERT_TRUE(WaitForScreen("F2/F3 Page  F5 Apply  F10 Close"));
    for (const char* text :
         {kFilterName, "Multiple Channel Synthesizer", "Output Pins", "Channel", "Input Range", "+- 31.6228 V",
          "[x] Enabled", "( ) Int 16", "(*) Int 32", "( ) Float 32", "( ) Float 64", "Sample Freq.: 12800", "Hz",
          "Media sample: 0.1000", "Ovr. Threshold:99.85000", "Output Queue: 1.0000"}) {
        EXPECT_TRUE(WaitForScreen(text)) << text;
    }
    // The channel list starts at the first channel and offers all sixteen.
    const std::string screen = Screen();
    const std::size_t label = screen.find("Channel");
    ASSERT_NE(std::string::npos, label);
    EXPECT_NE(std::string::npos, screen.find(" 1 ", label)) << screen;
    Keys("Enter End");
    EXPECT_TRUE(WaitForScreen("\u250216")); // the open list, framed at its left
    Keys("Escape");                         // closes the open list, not the pages
    EXPECT_TRUE(WaitUntil([&] { return Screen().find("\u250216") == std::string::npos; })) << Screen();
    EXPECT_TRUE(WaitForScreen("[x] Enabled"));
    Keys("F10");
    EXPECT_EQ(0, ExitStatus()) << Screen();
}

TEST_F(KstPropsInTmux, AChannelAndTheRateChangedAndAppliedAreSavedAndLoadAgain) {
    const std::string saved = m_folder + "/settings.kst";
    Start("--save-settings " + Quote(saved));
    ASSERT_TRUE(WaitForScreen("Sample Freq.: 12800"));

    // Channel 5 from the channel list (focused first), then off with its Enabled switch.
    Keys("Enter Down Down Down Down Enter");
    ASSERT_TRUE(WaitUntil([&] {
        const std::string screen = Screen();
        const std::size_t label = screen.find("Channel");
        return label != std::string::npos && screen.find(" 5 ", label) != std::string::npos;
    })) << Screen();
    Keys("Tab Tab Space"); // past the input range to the switch
    ASSERT_TRUE(WaitForScreen("[ ] Enabled"));

    // On past the format group to the rate field: a new rate, and the field left.
    Keys("Tab Tab");
    Keys("BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace");
    Text("25600");
    ASSERT_TRUE(WaitForScreen("Sample Freq.: 25600"));
    Keys("Tab");
    EXPECT_TRUE(WaitForScreen("modified"));
    EXPECT_FALSE(std::filesystem::exists(saved)); // saved when the pages apply, not before

    Keys("F5");
    ASSERT_TRUE(WaitForScreen("Applied and saved to"));
    ASSERT_TRUE(std::filesystem::exists(saved));
    Keys("F10");
    ASSERT_EQ(0, ExitStatus()) << Screen();

    // The saved stream, loaded into a new filter, holds the new rate and channel 5 switched off.
    const nlohmann::json settings = InspectedSettings(saved);
    EXPECT_EQ(25600.0, settings.value("sample_rate", 0.0)) << settings.dump(2);
    ASSERT_TRUE(settings.contains("channels")) << settings.dump(2);
    ASSERT_EQ(16u, settings["channels"].size()) << settings.dump(2);
    for (const nlohmann::json& channel : settings["channels"]) {
        const int number = channel.value("channel", 0);
        EXPECT_EQ(number != 5, channel.value("enabled", number == 5)) << "channel " << number;
    }
    // Unchanged settings keep their values.
    EXPECT_DOUBLE_EQ(0.1, settings.value("media_sample_length", 0.0));
    EXPECT_DOUBLE_EQ(99.85, settings.value("overrange_threshold", 0.0));

    // And the pages shown over the loaded file show the new rate.
    const std::string printed = Kst("props --settings " + Quote(saved) + " --print");
    EXPECT_NE(std::string::npos, printed.find("Sample Freq.: 25600")) << printed;
    EXPECT_NE(std::string::npos, printed.find("Media sample: 0.1000")) << printed;
}

TEST_F(KstPropsInTmux, EditsNotAppliedAreNotSavedAndEscapeWarnsOfThem) {
    const std::string saved = m_folder + "/settings.kst";
    Start("--save-settings " + Quote(saved));
    ASSERT_TRUE(WaitForScreen("Sample Freq.: 12800"));
    Keys("Tab Tab Space"); // a switch goes to the filter at once and leaves the page clean
    ASSERT_TRUE(WaitForScreen("[ ] Enabled"));
    Keys("Tab Tab");
    Keys("BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace");
    Text("6400");
    Keys("Tab");
    ASSERT_TRUE(WaitForScreen("modified"));
    Keys("Escape"); // warns of the edits not applied and stays open
    ASSERT_TRUE(WaitForScreen("Not applied yet: F5 applies, F10 closes."));
    EXPECT_TRUE(WaitForScreen("Sample Freq.: 6400"));
    Keys("F10");
    ASSERT_EQ(0, ExitStatus()) << Screen();
    EXPECT_FALSE(std::filesystem::exists(saved));
}

// `kst acquire --meter` on a terminal: the levels of each recorded channel drawn in place a few
// times a second from the delivered data (peak and RMS of a sine of half full scale, the set
// frequency and the measured one), the share done and the time left on the progress line, and
// a recording that loses nothing; a sine beyond full scale is marked overrange.
class KstAcquireInTmux : public KstPropsInTmux {};

TEST_F(KstAcquireInTmux, MeterShowsLiveLevelsAndTheProgressShowsTheShareDone) {
    StartKst("acquire --channels 1,3 --format 3:float32 --duration 3 --signal-frequency 1000 --meter", 160, 30,
             /*keepScreen=*/true);
    ASSERT_TRUE(WaitForScreen("% done, "));
    ASSERT_TRUE(WaitForScreen("measured Hz"));
    // A frame or two later the block has been redrawn in place: one header, one line per channel.
    ASSERT_TRUE(WaitForScreen("s left"));
    ASSERT_TRUE(WaitForScreen("Recorded 3.000 s of 2 channels"));
    const std::string screen = Screen();
    std::size_t headers = 0;
    for (std::size_t at = 0; (at = screen.find("measured Hz", at)) != std::string::npos; ++at)
        ++headers;
    EXPECT_EQ(1u, headers) << screen;
    for (const char* channel : {"\n   1 ", "\n   3 "}) {
        const std::size_t at = screen.find(channel);
        ASSERT_NE(std::string::npos, at) << channel << screen;
        std::istringstream line(screen.substr(at + 1, screen.find('\n', at + 1) - at - 1));
        int number = 0;
        double peakVolts = 0, rmsVolts = 0, peakDbfs = 0, rmsDbfs = 0, set = 0, measured = 0;
        line >> number >> peakVolts >> rmsVolts >> peakDbfs >> rmsDbfs >> set >> measured;
        EXPECT_NEAR(31.62278 / 2, peakVolts, 0.5) << line.str();
        EXPECT_NEAR(31.62278 / 2 / std::sqrt(2.0), rmsVolts, 0.3) << line.str();
        EXPECT_NEAR(-6.0, peakDbfs, 0.5) << line.str();
        EXPECT_NEAR(-9.0, rmsDbfs, 0.5) << line.str();
        EXPECT_EQ(1000.0, set) << line.str();
        EXPECT_NEAR(1000.0, measured, 1.0) << line.str();
        EXPECT_EQ(std::string::npos, line.str().find("OVER")) << line.str();
    }
    EXPECT_NE(std::string::npos, screen.find("no data lost")) << screen;
    EXPECT_EQ(0, ExitStatus());
}

TEST_F(KstAcquireInTmux, MeterMarksOverrange) {
    StartKst("acquire --channels 2 --duration 1 --signal-amplitude 1 --snr -20 --meter", 160, 30,
             /*keepScreen=*/true);
    ASSERT_TRUE(WaitForScreen("OVER"));
    EXPECT_EQ(0, ExitStatus());
}

} // namespace
