// kst-reg: adding, querying and deleting values and keys, confirmations, and the exit codes
// and messages of failures and bad usage.
#include "reg_tool.h"

#include "registry_test_support.h"

#include <platform/registry.h>

#include <sstream>

namespace {

using regtest::Bytes;
using regtest::GetValue;

// The code starts at -1, which no test here expects, so a run that never got a result cannot pass
// for an exit code of 0, 1 or 2.
struct ToolRun {
    int code = -1;
    std::string out, err;
};

// GoogleTest builds a new fixture for each test, so each test has its own m_store, while
// successive Tool calls within a test build on what the earlier ones wrote.
class RegTool : public ::testing::Test {
protected:
    ToolRun Tool(std::vector<std::string> args, const std::string& input = "") {
        // args is a copy, so the program name can go in front, where main would have argv[0],
        // without changing the caller's list.
        args.insert(args.begin(), "kst-reg");
        std::vector<char*> argv;
        // argv points into the strings of args, which must not be resized or changed until
        // RunRegTool has returned.
        for (auto& a : args)
            argv.push_back(a.data());
        std::ostringstream out, err;
        // With the default empty input, a question meets the end of the input at once instead of
        // waiting on the terminal.
        std::istringstream in(input);
        ToolRun r;
        r.code = RunRegTool(static_cast<int>(argv.size()), argv.data(), out, err, in);
        r.out = out.str();
        r.err = err.str();
        return r;
    }
    // Reads a value through the registry API rather than through the tool's own query, so a
    // mistake in query cannot hide one in add. A null name reads the default value. The status may
    // come from opening the key or from reading the value, so ERROR_FILE_NOT_FOUND alone does not
    // tell which of them is missing.
    regtest::ReadResult Value(const char16_t* key, const char16_t* name) {
        HKEY h = nullptr;
        regtest::ReadResult r;
        r.status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h);
        if (r.status != ERROR_SUCCESS) return r;
        r = GetValue(h, name);
        RegCloseKey(h);
        return r;
    }

    regtest::TempStore m_store;
};

// The same key in two forms, to be changed together: the tool takes the root as part of the path,
// the API takes it as a separate handle.
constexpr const char* kSynth = "HKLM\\SOFTWARE\\Kairon\\KstMultipleChSynth";
constexpr const char16_t* kSynthKey = u"SOFTWARE\\Kairon\\KstMultipleChSynth";

TEST_F(RegTool, SetsTheSynthesizerSignalValuesAsStringsAndShowsThem) {
    // std::pair deduces const char* for both members whatever the length of the literals, so the
    // three pairs share one type and can form a list.
    for (const auto& [name, data] :
         {std::pair{"SignalFrequency", "1000"}, std::pair{"SignalNormalizedAmplitude", "0.8"},
          std::pair{"SignalToNoiseRatio", "-60"}}) {
        const ToolRun r = Tool({"add", kSynth, "/v", name, "/t", "REG_SZ", "/d", data, "/f"});
        ASSERT_EQ(0, r.code) << r.err;
        EXPECT_EQ("The operation completed successfully.\n", r.out);
    }
    const auto stored = Value(kSynthKey, u"SignalFrequency");
    EXPECT_EQ(DWORD{REG_SZ}, stored.type);
    EXPECT_EQ(Bytes(u"1000"), stored.data) << "a terminated UTF-16 text";

    // The name is matched without regard to case, and the row repeats it as typed; the full
    // listing further down prints the stored spelling.
    ToolRun r = Tool({"query", kSynth, "/v", "signalfrequency"});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_EQ("HKEY_LOCAL_MACHINE\\SOFTWARE\\Kairon\\KstMultipleChSynth\n"
              "    signalfrequency    REG_SZ    1000\n",
              r.out);
    // Lower-case root, dash options, the type defaulting to REG_SZ.
    r = Tool({"ADD", "hklm\\SOFTWARE\\Kairon\\KstMultipleChSynth\\Sub", "-v", "x", "-d", "y", "-F"});
    ASSERT_EQ(0, r.code) << r.err;
    // Without /s, a subkey is listed by its path only: the value x of Sub does not appear.
    r = Tool({"query", kSynth});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_EQ("HKEY_LOCAL_MACHINE\\SOFTWARE\\Kairon\\KstMultipleChSynth\n"
              "    SignalFrequency    REG_SZ    1000\n"
              "    SignalNormalizedAmplitude    REG_SZ    0.8\n"
              "    SignalToNoiseRatio    REG_SZ    -60\n"
              "\n"
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Kairon\\KstMultipleChSynth\\Sub\n",
              r.out);
    // With /s, each key gets a block closed by a blank line, the last one included. Kairon has no
    // values, so its block is just the path.
    r = Tool({"query", "HKLM\\SOFTWARE\\Kairon", "/s"});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_EQ("HKEY_LOCAL_MACHINE\\SOFTWARE\\Kairon\n"
              "\n"
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Kairon\\KstMultipleChSynth\n"
              "    SignalFrequency    REG_SZ    1000\n"
              "    SignalNormalizedAmplitude    REG_SZ    0.8\n"
              "    SignalToNoiseRatio    REG_SZ    -60\n"
              "\n"
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Kairon\\KstMultipleChSynth\\Sub\n"
              "    x    REG_SZ    y\n"
              "\n",
              r.out);
}

// Each type's data text, the bytes stored and how query shows them.
TEST_F(RegTool, StoresEachTypeAndShowsItLikeRegQuery) {
    // Numbers are read as decimal or, after 0x, as hexadecimal, stored with the low byte first and
    // shown in hexadecimal: 10 becomes 0a 00 00 00 and shows as 0xa. The multi-string's explicit
    // length of 5 keeps the zeros inside it, where a plain pointer would end at the first.
    struct Case {
        const char* type;
        const char* data;
        DWORD storedType;
        std::vector<BYTE> bytes;
        const char* shown;
    } cases[] = {
        {"REG_DWORD", "10", REG_DWORD, {10, 0, 0, 0}, "0xa"},
        {"REG_DWORD", "0xFFFFFFFF", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, "0xffffffff"},
        {"reg_qword", "0x100000000", REG_QWORD, {0, 0, 0, 0, 1, 0, 0, 0}, "0x100000000"},
        {"REG_EXPAND_SZ", "%HOME%", REG_EXPAND_SZ, Bytes(u"%HOME%"), "%HOME%"},
        {"REG_SZ", "", REG_SZ, {0, 0}, ""},
        {"REG_BINARY", "0a0B", REG_BINARY, {0x0a, 0x0b}, "0A0B"},
        {"REG_BINARY", "", REG_BINARY, {}, ""},
        {"REG_NONE", "ff", REG_NONE, {0xff}, "FF"},
        {"REG_MULTI_SZ", "a\\0bc", REG_MULTI_SZ, Bytes(std::u16string(u"a\0bc\0", 5)), "a\\0bc"},
    };
    // The cases all write the same value v, so from the second on /f is what avoids the question,
    // and each write must replace the type as well as the data.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.data);
        const ToolRun r = Tool({"add", "HKLM\\SOFTWARE\\Types", "/v", "v", "/t", c.type, "/d", c.data, "/f"});
        ASSERT_EQ(0, r.code) << r.err;
        const auto stored = Value(u"SOFTWARE\\Types", u"v");
        EXPECT_EQ(c.storedType, stored.type);
        EXPECT_EQ(c.bytes, stored.data);
        // query prints the type in upper case however it was typed: reg_qword comes back as
        // REG_QWORD.
        std::string typeName = c.type;
        for (auto& ch : typeName)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        const ToolRun q = Tool({"query", "HKLM\\SOFTWARE\\Types", "/v", "v"});
        EXPECT_EQ("HKEY_LOCAL_MACHINE\\SOFTWARE\\Types\n    v    " + typeName + "    " + c.shown + "\n", q.out);
    }
    // A custom separator for multi-strings, and the default value.
    ASSERT_EQ(0, Tool({"add", "HKLM\\SOFTWARE\\Types", "/v", "m", "/t", "REG_MULTI_SZ", "/s", ";", "/d", "x;y"}).code);
    // For add, /s takes a separator, while for query it stands alone and means the subkeys too.
    EXPECT_EQ(Bytes(std::u16string(u"x\0y\0", 4)), Value(u"SOFTWARE\\Types", u"m").data);
    ASSERT_EQ(0, Tool({"add", "HKLM\\SOFTWARE\\Types", "/ve", "/d", "synth"}).code);
    EXPECT_EQ(Bytes(u"synth"), Value(u"SOFTWARE\\Types", nullptr).data);
    EXPECT_NE(std::string::npos,
              Tool({"query", "HKLM\\SOFTWARE\\Types", "/ve"}).out.find("(Default)    REG_SZ    synth"));
}

TEST_F(RegTool, AsksBeforeOverwritingOrDeletingUnlessForced) {
    ASSERT_EQ(0, Tool({"add", kSynth, "/v", "SignalFrequency", "/d", "1000"}).code) << "a new value needs no question";

    // The question goes to the output and the cancellation to the error stream, whose whole text
    // is compared below.
    ToolRun r = Tool({"add", kSynth, "/v", "SignalFrequency", "/d", "2000"}, "no\n");
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.out.find("exists; overwrite it (Yes/No)?"));
    EXPECT_EQ("kst-reg: cancelled, nothing was changed\n", r.err);
    EXPECT_EQ(Bytes(u"1000"), Value(kSynthKey, u"SignalFrequency").data);
    EXPECT_EQ(1, Tool({"add", kSynth, "/v", "SignalFrequency", "/d", "2000"}, "").code) << "no answer is no";

    ASSERT_EQ(0, Tool({"add", kSynth, "/v", "SignalFrequency", "/d", "2000"}, "yes\n").code);
    EXPECT_EQ(Bytes(u"2000"), Value(kSynthKey, u"SignalFrequency").data);

    EXPECT_EQ(1, Tool({"delete", kSynth, "/v", "SignalFrequency"}, "n\n").code);
    EXPECT_EQ(ERROR_SUCCESS, Value(kSynthKey, u"SignalFrequency").status);
    ASSERT_EQ(0, Tool({"delete", kSynth, "/v", "SignalFrequency"}, "Y\n").code);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Value(kSynthKey, u"SignalFrequency").status);

    ASSERT_EQ(0, Tool({"add", kSynth, "/v", "a", "/d", "1"}).code);
    ASSERT_EQ(0, Tool({"add", kSynth, "/v", "b", "/d", "2"}).code);
    ASSERT_EQ(0, Tool({"delete", kSynth, "/va", "/f"}).code);
    // Starts at a wrong count, so the zero below must come from the query. Opening the key also
    // shows that /va removes the values but leaves the key.
    DWORD values = 9;
    HKEY h = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSynthKey, 0, KEY_READ, &h));
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                                              nullptr, nullptr, nullptr));
    EXPECT_EQ(0u, values);
    RegCloseKey(h);

    // Kairon still holds a subkey, so this deletes a whole tree. Value then fails at opening the
    // key, and the name x plays no part.
    ASSERT_EQ(0, Tool({"delete", "HKLM\\SOFTWARE\\Kairon", "/f"}).code);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Value(u"SOFTWARE\\Kairon", u"x").status);
}

TEST_F(RegTool, FailuresNameWhatFailedAndExitWithOne) {
    ToolRun r = Tool({"query", "HKLM\\SOFTWARE\\Missing"});
    EXPECT_EQ(1, r.code);
    EXPECT_EQ("kst-reg: cannot open HKEY_LOCAL_MACHINE\\SOFTWARE\\Missing: it does not exist\n", r.err);
    ASSERT_EQ(0, Tool({"add", "HKLM\\SOFTWARE\\There"}).code);
    r = Tool({"query", "HKLM\\SOFTWARE\\There", "/v", "Nope"});
    EXPECT_EQ(1, r.code);
    EXPECT_EQ("kst-reg: cannot read the value \"Nope\" of HKEY_LOCAL_MACHINE\\SOFTWARE\\There: it does not exist\n",
              r.err);
    // /f drops the question, not the error: deleting a missing value still fails.
    r = Tool({"delete", "HKLM\\SOFTWARE\\There", "/v", "Nope", "/f"});
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.err.find("cannot delete the value \"Nope\""));
    r = Tool({"delete", "HKLM", "/f"});
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.err.find("a root key cannot be deleted"));

    regtest::WriteFile(m_store.File(), "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\X]\n\"v\"=oops\n");
    r = Tool({"add", "HKLM\\SOFTWARE\\There", "/v", "x", "/d", "1", "/f"});
    EXPECT_EQ(1, r.code);
    EXPECT_EQ(0u, r.err.find("kst-reg: cannot create HKEY_LOCAL_MACHINE\\SOFTWARE\\There: the store file is "
                             "malformed: " +
                             m_store.File() + ":4: "))
        << r.err;
}

// Bad usage: exit code 2 and a one-line message.
TEST_F(RegTool, BadUsageExitsWithTwo) {
    // Among the data errors, 0x100000000 is one more than a DWORD holds, "abc" has an odd number
    // of digits and "zz" has none that are hexadecimal.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate", "HKLM\\X"},
        {"query"},
        {"query", "/v", "x"},
        {"query", "HKXX\\SOFTWARE"},
        {"query", "HKLM\\X", "/v"},
        {"query", "HKLM\\X", "/f"},
        {"query", "HKLM\\X", "stray"},
        {"query", "HKLM\\X", "/v", "a", "/ve"},
        {"query", "HKLM\\X", "/s", "/v", "a"},
        {"add", "HKLM\\X", "/v", "a", "/t", "REG_FLOAT", "/d", "1"},
        {"add", "HKLM\\X", "/v", "a", "/t", "REG_DWORD", "/d", "ten"},
        {"add", "HKLM\\X", "/v", "a", "/t", "REG_DWORD", "/d", "0x100000000"},
        {"add", "HKLM\\X", "/v", "a", "/t", "REG_DWORD", "/d", "-1"},
        {"add", "HKLM\\X", "/v", "a", "/t", "REG_BINARY", "/d", "abc"},
        {"add", "HKLM\\X", "/v", "a", "/t", "REG_BINARY", "/d", "zz"},
        {"add", "HKLM"},
        {"delete", "HKLM\\X", "/va", "/v", "a"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        const ToolRun r = Tool(args);
        EXPECT_EQ(2, r.code);
        EXPECT_EQ(0u, r.err.find("kst-reg: "));
        // Exactly one line end means a one-line message, without the usage text after it.
        EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(m_store.File())) << "bad usage changes nothing";
    // Asking for help is no error: the text goes to the output and the exit code is 0.
    const ToolRun help = Tool({"/?"});
    EXPECT_EQ(0, help.code);
    EXPECT_EQ(0u, help.out.find("Usage:"));
}

} // namespace
