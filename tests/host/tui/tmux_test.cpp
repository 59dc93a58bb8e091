// kst-tui-demo driven in a private tmux server, as a user at a terminal drives it: the screen is
// captured and polled for the texts expected (a bounded number of tries), keys and mouse clicks
// are sent with send-keys, and the demo object's record of its calls is read from its log file.
// Skipped where tmux is missing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

// Runs a shell command; its standard output (and error).
std::string Shell(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

bool TmuxAvailable() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

// Whether the first occurrence of text in a capture with escape sequences is drawn dim
// (SGR 2, until SGR 0, 22 or an empty reset).
bool ShownDim(const std::string& escaped, const std::string& text) {
    bool dim = false;
    for (std::size_t i = 0; i < escaped.size();) {
        if (escaped.compare(i, text.size(), text) == 0) return dim;
        if (escaped[i] == '\x1b' && i + 1 < escaped.size() && escaped[i + 1] == '[') {
            std::size_t end = escaped.find_first_of("ABCDEFGHJKSTfmhlnsu", i + 2);
            if (end == std::string::npos) break;
            if (escaped[end] == 'm') {
                std::stringstream params(escaped.substr(i + 2, end - i - 2));
                std::string param;
                bool any = false;
                while (std::getline(params, param, ';')) {
                    any = true;
                    if (param.empty() || param == "0" || param == "22") dim = false;
                    if (param == "2") dim = true;
                }
                if (!any) dim = false;
            }
            i = end + 1;
            continue;
        }
        ++i;
    }
    return false;
}

class DemoInTmux : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
        static std::atomic<int> counter{0};
        m_socket = "kst-tui-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        char folder[] = "/tmp/kst-tui-test-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(folder));
        m_folder = folder;
        m_log = m_folder + "/calls.log";
    }
    void TearDown() override {
        if (!m_socket.empty()) Tmux("kill-server");
        if (!m_folder.empty()) std::filesystem::remove_all(m_folder);
    }

    std::string Tmux(const std::string& args) {
        return Shell("LANG=C.UTF-8 tmux -L " + m_socket + " -f /dev/null " + args);
    }
    // Starts the demo in a detached session of the given size.
    void Start(const std::string& args = "", int columns = 80, int rows = 24) {
        // The shell stays to note the exit status (a sanitizer's report at the end changes it).
        std::string command =
            Quote(KST_TUI_DEMO) + " --log " + Quote(m_log) + " " + args + "; echo $? > " + Quote(m_folder + "/status");
        Tmux("new-session -d -s demo -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " " +
             Quote(command));
    }
    std::string Screen(bool escapes = false) {
        return Tmux(std::string("capture-pane -p ") + (escapes ? "-e " : "") + "-t demo");
    }
    std::string Log() {
        std::ifstream file(m_log);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    bool LogHas(const std::string& line) { return ("\n" + Log()).find("\n" + line + "\n") != std::string::npos; }
    void Keys(const std::string& keys) { Tmux("send-keys -t demo " + keys); }
    void Text(const std::string& text) { Tmux("send-keys -t demo -l " + Quote(text)); }
    // A left click (press and release, in the terminal's basic mouse encoding) on a cell.
    void Click(int row, int col) {
        char bytes[64];
        std::snprintf(bytes, sizeof(bytes), "1b 5b 4d %02x %02x %02x 1b 5b 4d %02x %02x %02x", 32, 33 + col, 33 + row,
                      35, 33 + col, 33 + row);
        Tmux(std::string("send-keys -t demo -H ") + bytes);
    }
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
    ::testing::AssertionResult WaitForLog(const std::string& line) {
        if (WaitUntil([&] { return LogHas(line); })) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "\"" << line << "\" not logged; the log:\n" << Log();
    }
    // Where a text is on the screen (row, column), or (-1, -1).
    std::pair<int, int> Find(const std::string& text) {
        std::stringstream lines(Screen());
        std::string line;
        for (int row = 0; std::getline(lines, line); ++row) {
            std::size_t at = line.find(text);
            if (at == std::string::npos) continue;
            // Columns count characters, and the frame's lines are several bytes each.
            int col = 0;
            for (std::size_t i = 0; i < at; ++i)
                if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++col;
            return {row, col};
        }
        return {-1, -1};
    }
    // The demo's exit status once it ended, or -1 when it did not end.
    int ExitStatus() {
        const std::string file = m_folder + "/status";
        if (!WaitUntil([&] { return std::filesystem::exists(file) && std::filesystem::file_size(file) > 0; }))
            return -1;
        std::ifstream status(file);
        int code = -1;
        status >> code;
        return code;
    }
    // The demo's process: the child of the pane's shell.
    std::string DemoPid() {
        std::string shell = Tmux("display-message -p -t demo '#{pane_pid}'");
        std::string pid;
        WaitUntil([&] {
            pid = Shell("pgrep -P " + std::to_string(std::atoi(shell.c_str())));
            return !pid.empty();
        });
        return std::to_string(std::atoi(pid.c_str()));
    }

    std::string m_socket;
    std::string m_folder;
    std::string m_log;
};

TEST_F(DemoInTmux, ShowsThePageWithItsControls) {
    Start();
    ASSERT_TRUE(WaitForScreen("Demo Settings"));
    for (const char* text :
         {" Demo object ", "Demo Info", "Name:", "Demo", "Gain:", "x1", "[ ] Enabled", "(*) Sine", "( ) Square",
          "( ) Noise", "Rate:", "48000", "Hz", "State: stopped", "F2/F3 Page  F5 Apply  F10 Close"}) {
        EXPECT_TRUE(WaitForScreen(text)) << text;
    }
    EXPECT_TRUE(WaitForLog("SetNotifyWindow window"));
}

TEST_F(DemoInTmux, TypingIntoAnEditAndLeavingItChangesTheObject) {
    Start();
    ASSERT_TRUE(WaitForScreen("State: stopped"));
    Text("Hello"); // over the selected name
    ASSERT_TRUE(WaitForScreen("Hello"));
    EXPECT_TRUE(WaitForScreen("modified"));
    EXPECT_FALSE(LogHas("SetName Hello")); // written when the field is left
    Keys("Tab");
    EXPECT_TRUE(WaitForLog("SetName Hello"));

    // From the gain list on to the rate field, past the check box and the radio group.
    Keys("Tab Tab Tab");
    Keys("BSpace BSpace BSpace BSpace BSpace");
    Text("96000");
    Keys("BTab");
    EXPECT_TRUE(WaitForLog("SetRate 96000"));
}

TEST_F(DemoInTmux, CheckBoxTogglesWithSpaceAndWithAClick) {
    Start();
    ASSERT_TRUE(WaitForScreen("[ ] Enabled"));
    Keys("Tab Tab Space");
    EXPECT_TRUE(WaitForLog("SetEnabled 1"));
    EXPECT_TRUE(WaitForScreen("[x] Enabled"));

    auto [row, col] = Find("[x] Enabled");
    ASSERT_GE(row, 0);
    Click(row, col + 5);
    EXPECT_TRUE(WaitForLog("SetEnabled 0"));
    EXPECT_TRUE(WaitForScreen("[ ] Enabled"));
}

TEST_F(DemoInTmux, ComboBoxOpensMovesAndPicks) {
    Start();
    ASSERT_TRUE(WaitForScreen("x1"));
    Keys("Tab Enter Down Down");
    EXPECT_TRUE(WaitForScreen("x10")); // the open list shows every entry
    EXPECT_FALSE(LogHas("SetGain 2")); // moving in the list selects nothing yet
    Keys("Enter");
    EXPECT_TRUE(WaitForLog("SetGain 2"));
    EXPECT_TRUE(WaitUntil([&] { return Screen().find("x10") == std::string::npos; })) << Screen();
    EXPECT_TRUE(WaitForScreen("x5"));
}

TEST_F(DemoInTmux, ControlsAreShownDisabledWhileTheObjectRuns) {
    Start("--running");
    ASSERT_TRUE(WaitForScreen("State: running"));
    EXPECT_TRUE(WaitUntil([&] { return ShownDim(Screen(true), "[ ] Enabled"); })) << Screen(true);
    EXPECT_TRUE(ShownDim(Screen(true), "(*) Sine"));
    Keys("Tab Tab Space");

    // The object stops on a thread of its own, which sends the page its state message.
    std::string pid = DemoPid();
    ASSERT_NE("0", pid);
    Shell("kill -USR1 " + pid);
    ASSERT_TRUE(WaitForScreen("State: stopped"));
    EXPECT_TRUE(WaitUntil([&] { return !ShownDim(Screen(true), "[ ] Enabled"); })) << Screen(true);
    EXPECT_FALSE(LogHas("SetEnabled 1")); // the keys sent while it ran changed nothing
}

TEST_F(DemoInTmux, PagesSwitchApplyCommitsAndCloseEnds) {
    Start();
    ASSERT_TRUE(WaitForScreen("State: stopped"));
    Keys("F3");
    ASSERT_TRUE(WaitForScreen("Name shown:"));
    Keys("F2");
    ASSERT_TRUE(WaitForScreen("State: stopped"));
    Text("Bye");
    ASSERT_TRUE(WaitForScreen("modified"));
    Keys("F5");
    EXPECT_TRUE(WaitForLog("SetName Bye"));
    EXPECT_TRUE(WaitForLog("Commit"));
    EXPECT_TRUE(WaitForScreen("Applied."));
    Keys("F10");
    EXPECT_TRUE(WaitForLog("SetNotifyWindow null"));
    EXPECT_TRUE(WaitForLog("Closed 0"));
    EXPECT_EQ(0, ExitStatus()) << Screen();
}

TEST_F(DemoInTmux, ATerminalTooSmallShowsTheSizeNeeded) {
    Start("", 40, 12);
    ASSERT_TRUE(WaitForScreen("too small"));
    EXPECT_TRUE(WaitForScreen("52 columns x 18"));
    Tmux("resize-window -t demo -x 80 -y 24");
    EXPECT_TRUE(WaitForScreen("State: stopped"));
    Keys("Escape");
    EXPECT_TRUE(WaitForLog("Closed 0"));
    EXPECT_EQ(0, ExitStatus()) << Screen();
}

} // namespace
