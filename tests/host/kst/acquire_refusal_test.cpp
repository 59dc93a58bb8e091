// kst acquire refusing what the synthesizer or the files make impossible, before anything runs:
// one line naming what is wrong and the accepted values, exit code 2, no file left behind.
#include "cli_run.h"
#include "filter_control.h"
#include "kst_test_support.h"

#include "temp_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using kst_cli_test::Kst;
using kst_cli_test::KstRun;

const bool kTemporaryStore = kst_test::UseTemporaryRegistry();

class AcquireRefuses : public ::testing::Test {
protected:
    void SetUp() override {
        kst_cli_test::RegisterModules();
        ASSERT_FALSE(m_folder.Path().empty());
    }
    std::string File(const std::string& name) const { return m_folder.File(name); }

    // Settings saved from a filter with only the first two channels enabled and `blocks`
    // blocks of 100 samples per sequence.
    std::string SavedSettings(int blocks) const {
        const std::string path = File("two-channels.bin");
        kst::cli::SynthesizerFilter filter;
        filter.Open();
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(S_OK, filter.Sampling()->SetChannelEnable(i, i < 2 ? TRUE : FALSE));
        EXPECT_EQ(S_OK, filter.Trigger()->SetSamplesPerBlock(100, 0));
        EXPECT_EQ(S_OK, filter.Trigger()->SetBlockCount(blocks));
        filter.SaveSettings(path);
        return path;
    }

private:
    kst_cli_test::TempFolder m_folder;
};

::testing::AssertionResult IsOneLineUsageError(const KstRun& r, const std::string& part) {
    if (r.code != 2) return ::testing::AssertionFailure() << "exit code " << r.code << ": " << r.err;
    if (!r.out.empty()) return ::testing::AssertionFailure() << "stdout: " << r.out;
    if (std::count(r.err.begin(), r.err.end(), '\n') != 1 || r.err.back() != '\n')
        return ::testing::AssertionFailure() << "not one line: " << r.err;
    if (r.err.find(part) == std::string::npos) return ::testing::AssertionFailure() << r.err;
    return ::testing::AssertionSuccess();
}

// Values the options' checks let through but the filter refuses, and stop conditions the
// filter's settings cannot meet.
TEST_F(AcquireRefuses, ValuesTheFilterCannotTake) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } kCases[] = {
        {{"--rate", "12800.5"}, "kst acquire: --rate: the synthesizer refuses 12800.5: 0x80070057"},
        {{"--sequences", "2"},
         "kst acquire: --sequences: the acquisition is continuous and has no blocks; give --samples-per-block above 0"},
        {{"--record-blocks", "3"}, "kst acquire: --record-blocks: the acquisition is continuous"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = {"acquire", "-o", File("never.h5")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_TRUE(IsOneLineUsageError(Kst(args), c.message));
        EXPECT_FALSE(std::filesystem::exists(File("never.h5")));
    }
}

// An output that cannot be made leaves none of the others behind.
TEST_F(AcquireRefuses, OutputsThatCannotBeWritten) {
    const KstRun r = Kst({"acquire", "-o", File("first.h5"), "-o", File("missing/second.csv"), "--duration", "1"});
    EXPECT_TRUE(
        IsOneLineUsageError(r, "kst acquire: --output " + File("missing/second.csv") + ": cannot write the recording"));
    EXPECT_FALSE(std::filesystem::exists(File("first.h5")));
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(File("first.h5")).parent_path()));
}

// Files that are not the filter's settings stream, and settings whose channels or blocks the
// other options do not fit.
TEST_F(AcquireRefuses, SettingsFilesThatDoNotFit) {
    std::ofstream(File("text.bin")) << "these are not the settings of any filter\n";
    std::ofstream(File("empty.bin"));
    const std::string saved = SavedSettings(0);
    std::ifstream whole(saved, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    std::ofstream(File("cut.bin"), std::ios::binary) << bytes.substr(0, 60);
    std::ofstream(File("twice.bin"), std::ios::binary) << bytes << bytes;

    const struct {
        std::vector<std::string> args;
        std::string message;
    } kCases[] = {
        {{"--settings", File("text.bin")},
         "--settings " + File("text.bin") +
             ": not a settings file of the synthesizer: it does not begin with the stream's version header"},
        {{"--settings", File("empty.bin")}, "it has 0 bytes, fewer than the stream's header of 24"},
        {{"--settings", File("cut.bin")}, "the synthesizer cannot load these settings (60 bytes"},
        {{"--settings", File("twice.bin")}, "376 bytes follow the settings it holds (376 bytes)"},
        {{"--settings", saved, "--format", "5:int16"},
         "kst acquire: channel 5 is not enabled in " + saved + " (it enables 1-2); give --channels"},
        {{"--settings", saved, "--sequences", "2"},
         "--sequences: a sequence of endless blocks (block count 0) never ends by itself"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = {"acquire", "-o", File("never.h5")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_TRUE(IsOneLineUsageError(Kst(args), c.message));
        EXPECT_FALSE(std::filesystem::exists(File("never.h5")));
    }
}

} // namespace

namespace {

// The property pages load settings the way acquire does, and refuse the same files.
TEST_F(AcquireRefuses, PropsRefusesASettingsFileAsAcquireDoes) {
    std::ofstream(File("text.bin")) << "not settings\n";
    const KstRun r = Kst({"props", "--settings", File("text.bin")});
    EXPECT_TRUE(IsOneLineUsageError(r, "kst props: --settings " + File("text.bin") + ": not a settings file"));
}

} // namespace

// A malformed settings store is not taken for an empty one: the board would run on its
// default signal values and the run would record them as if they were the user's.
TEST_F(AcquireRefuses, AMalformedSettingsStoreFailsTheRunWithItsFileAndLine) {
    const std::string store = kst_test::TemporaryRegistryEnvironment::Folder() + "/HKEY_LOCAL_MACHINE.reg";
    std::string before;
    if (std::ifstream in(store, std::ios::binary); in) before.assign(std::istreambuf_iterator<char>(in), {});
    {
        std::ofstream out(store + ".new", std::ios::binary);
        out << "Windows Registry Editor Version 5.00\n\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kairon\\KstMultipleChSynth]\n"
               "\"SignalFrequency\"=hex:31,00,30,\n";
    }
    std::filesystem::rename(store + ".new", store);
    const KstRun r = Kst({"acquire", "-o", File("never.csv"), "--duration", "0.1"});
    if (before.empty()) {
        std::filesystem::remove(store);
    } else {
        std::ofstream(store, std::ios::binary) << before;
    }
    EXPECT_EQ(1, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(store + ":4: the hex data ends with ','")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(File("never.csv")));
}

// The synthesizer registered without its components: the message names the module that is
// missing and the line that registers it, for acquire and inspect alike.
TEST(MissingComponents, TheMessageNamesTheModuleAndTheFix) {
    const std::string outer = kst_test::TemporaryRegistryEnvironment::Folder();
    const std::string store = outer + "/synthesizer-only";
    std::filesystem::create_directories(store);
    ::setenv("KST_REGISTRY_DIR", store.c_str(), 1);
    const KstRun registered = Kst({"register", "-q", KST_SYNTH_MODULE});
    const KstRun acquire = Kst({"acquire", "-o", store + "/never.csv", "--duration", "0.1"});
    const KstRun inspect = Kst({"inspect"});
    ::setenv("KST_REGISTRY_DIR", outer.c_str(), 1);
    ASSERT_EQ(0, registered.code) << registered.err;
    const std::string message = "the components module (kstcomponents.so) is not registered: the synthesizer's "
                                "pins need its pin-properties component {1D1798E1-FE3C-11D2-8E84-00104BB924B2}; "
                                "register it with: kst register\n";
    EXPECT_EQ(1, acquire.code);
    EXPECT_EQ("kst acquire: " + message, acquire.err);
    EXPECT_FALSE(std::filesystem::exists(store + "/never.csv"));
    EXPECT_NE(0, inspect.code);
    EXPECT_EQ("kst inspect: " + message, inspect.err);
}
