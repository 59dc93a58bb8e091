// The store files: folder choice, the text written, files edited by hand, malformed files,
// and several processes (forked children) sharing the store.
#include "registry_test_support.h"

#include <platform/registry.h>

#include <csignal>
#include <dirent.h>
#include <sys/stat.h>

namespace {

using regtest::Bytes;
using regtest::GetValue;
using regtest::Key;
using regtest::ReadFile;
using regtest::SetValue;
using regtest::WriteFile;

constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n";

// Googletest builds a new fixture object for each test, so m_store is set up anew each time and
// files written by one test are not carried over through it. The two helpers look at the folder
// itself, because some tests must see lock files and leftovers that the registry functions do not
// report.
class RegistryStore : public ::testing::Test {
protected:
    // Skips names that begin with a dot, which drops "." and ".." but would also hide a dot file
    // of the store. A folder that cannot be opened gives an empty list, not a failure.
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        if (DIR* dir = opendir(m_store.Folder().c_str())) {
            while (const dirent* e = readdir(dir)) {
                if (e->d_name[0] != '.') names.emplace_back(e->d_name);
            }
            closedir(dir);
        }
        // readdir promises no order, and the caller compares the whole list with a fixed one.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Looks for the marker inside the name, so what follows it does not matter: "X.reg.tmp.1"
    // counts, while "X.reg" and "X.reg.lock" do not.
    bool HasTempFile() const {
        const auto names = FolderEntries();
        return std::any_of(names.begin(), names.end(),
                           [](const std::string& n) { return n.find(".reg.tmp.") != std::string::npos; });
    }

    regtest::TempStore m_store;
};

// Asks twice: the call without a buffer gives the size to allocate, the second fills it. The
// returned string is built from a bare pointer and stops at the first zero, so the size has to
// include room for the terminator.
std::u16string RootText() {
    std::vector<WCHAR> buffer(RegGetStoreRootW(nullptr, 0));
    RegGetStoreRootW(buffer.data(), static_cast<DWORD>(buffer.size()));
    return buffer.data();
}

// Restores one environment variable at scope end.
class EnvGuard {
public:
    // Copies the value at once, since the pointer from getenv may no longer hold after the setenv
    // calls that follow. Only the pointer to the name is kept, so the name must outlive the guard,
    // as a string literal does.
    explicit EnvGuard(const char* name) : m_name(name) {
        if (const char* v = std::getenv(name)) m_old = v;
    }
    // A variable that was not set is removed again instead of being set to an empty string, so
    // code that tells the two states apart finds the one it had before.
    ~EnvGuard() {
        if (m_old) {
            setenv(m_name, m_old->c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }

private:
    const char* m_name;
    // Without a value when the variable was unset; a variable set to nothing is held as an empty
    // string.
    std::optional<std::string> m_old;
};

// Walks down the order of choice: KST_REGISTRY_DIR as it stands but without its trailing slash,
// then XDG_CONFIG_HOME, then HOME with .config, the last two with kairon/registry added. The
// answers change between calls in one process, so the folder must be worked out from the current
// environment and not remembered from the first call.
TEST_F(RegistryStore, FolderComesFromTheEnvironmentAndIsCreatedByTheFirstWrite) {
    EnvGuard dir("KST_REGISTRY_DIR"), xdg("XDG_CONFIG_HOME"), home("HOME");
    setenv("KST_REGISTRY_DIR", "/some/where/", 1);
    EXPECT_EQ(u"/some/where", RootText());
    unsetenv("KST_REGISTRY_DIR");
    setenv("XDG_CONFIG_HOME", "/xdg", 1);
    EXPECT_EQ(u"/xdg/kairon/registry", RootText());
    setenv("XDG_CONFIG_HOME", "relative", 1);
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(u"/home/someone/.config/kairon/registry", RootText()) << "a relative XDG_CONFIG_HOME is ignored";
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(u"/home/someone/.config/kairon/registry", RootText());

    // Two missing levels, so the first write has to create the parent folder as well as the store
    // folder.
    const std::string nested = m_store.Folder() + "/not/yet";
    setenv("KST_REGISTRY_DIR", nested.c_str(), 1);
    HKEY out = nullptr;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &out));
    EXPECT_FALSE(std::filesystem::exists(nested)) << "reading creates nothing";
    // Key creates what it does not find: the plain open of the same path has just failed, and this
    // one must succeed and bring the folder and the file into being.
    Key key(HKEY_LOCAL_MACHINE, u"SOFTWARE");
    ASSERT_EQ(ERROR_SUCCESS, key.status);
    EXPECT_TRUE(std::filesystem::exists(nested + "/HKEY_LOCAL_MACHINE.reg"));
}

// Compares the whole file, byte for byte, so order and spacing count too. Values stand in the
// order they were set, not sorted, and the parents SOFTWARE and Kairon get sections of their own
// although only the deepest path was named.
TEST_F(RegistryStore, WritesRegeditExportTextOneFilePerRoot) {
    {
        Key synth(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kairon\\KstMultipleChSynth");
        ASSERT_EQ(ERROR_SUCCESS, SetValue(synth, u"SignalFrequency", REG_SZ, Bytes(u"1000")));
        ASSERT_EQ(ERROR_SUCCESS, SetValue(synth, nullptr, REG_SZ, Bytes(u"Synth")));
        ASSERT_EQ(ERROR_SUCCESS, SetValue(synth, u"Path \"q\"", REG_SZ, Bytes(u"C:\\dir \u00e4")));
        // The bytes are little-endian, lowest first: 0a 00 00 00 is the number 10 and is written
        // as dword:0000000a.
        ASSERT_EQ(ERROR_SUCCESS, SetValue(synth, u"Count", REG_DWORD, {0x0a, 0, 0, 0}));
        ASSERT_EQ(ERROR_SUCCESS, SetValue(synth, u"Expand", REG_EXPAND_SZ, Bytes(u"%A%")));
        // The explicit length 2 keeps the zero after "a", and Bytes adds one more terminator. That
        // makes three UTF-16 units, the six bytes 61,00,00,00,00,00 in the file.
        ASSERT_EQ(ERROR_SUCCESS, SetValue(synth, u"Multi", REG_MULTI_SZ, Bytes(std::u16string(u"a\0", 2))));
        ASSERT_EQ(ERROR_SUCCESS, SetValue(synth, u"Q", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0x80}));
        ASSERT_EQ(ERROR_SUCCESS, SetValue(synth, u"None", REG_NONE, {}));
        // Passing false leaves out the terminator, so the data are just 31,00. The quoted form
        // reads back with a terminator, which would make the value two bytes longer; the writer
        // therefore has to fall back to hex(1).
        ASSERT_EQ(ERROR_SUCCESS, SetValue(synth, u"Raw", REG_SZ, Bytes(u"1", false)));
        // Thirty bytes are enough to force a line break: 22 go on the first line, which ends in a
        // comma and a backslash, and 8 on the next, indented by two spaces.
        ASSERT_EQ(ERROR_SUCCESS, SetValue(synth, u"Bin", REG_BINARY, std::vector<BYTE>(30, 0xab)));
        Key user(HKEY_CURRENT_USER, u"SOFTWARE\\Kairon\\Locale");
        ASSERT_EQ(ERROR_SUCCESS, SetValue(user, u"LCID", REG_DWORD, {0x07, 0x04, 0, 0}));
    }
    EXPECT_EQ(std::string(kHeader) +
                  "\n"
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n"
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kairon]\n\n"
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kairon\\KstMultipleChSynth]\n"
                  "\"SignalFrequency\"=\"1000\"\n"
                  "@=\"Synth\"\n"
                  "\"Path \\\"q\\\"\"=\"C:\\\\dir \xc3\xa4\"\n"
                  "\"Count\"=dword:0000000a\n"
                  "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\n"
                  "\"Multi\"=hex(7):61,00,00,00,00,00\n"
                  "\"Q\"=hex(b):01,00,00,00,00,00,00,80\n"
                  "\"None\"=hex(0):\n"
                  "\"Raw\"=hex(1):31,00\n"
                  "\"Bin\"=hex:ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,\\\n"
                  "  ab,ab,ab,ab,ab,ab,ab,ab\n"
                  "\n",
              ReadFile(m_store.File()));
    EXPECT_EQ(std::string(kHeader) + "\n"
                                     "[HKEY_CURRENT_USER\\SOFTWARE]\n\n"
                                     "[HKEY_CURRENT_USER\\SOFTWARE\\Kairon]\n\n"
                                     "[HKEY_CURRENT_USER\\SOFTWARE\\Kairon\\Locale]\n"
                                     "\"LCID\"=dword:00000407\n\n",
              ReadFile(m_store.File("HKEY_CURRENT_USER")));
    // Each root has a lock file beside its store file. The full list also shows that no temporary
    // file is left after the changes.
    EXPECT_EQ((std::vector<std::string>{"HKEY_CURRENT_USER.reg", "HKEY_CURRENT_USER.reg.lock", "HKEY_LOCAL_MACHINE.reg",
                                        "HKEY_LOCAL_MACHINE.reg.lock"}),
              FolderEntries());
}

TEST_F(RegistryStore, ReadsFilesWrittenByHand) {
    // UTF-8 with a byte-order mark and CRLF line ends, comments, blank lines, spacing around
    // '=', escapes, a continued hex value, sections in any case merging into one key, a key
    // line that only creates parents later, and removal lines of the import format.
    WriteFile(m_store.File(), "\xEF\xBB\xBF" + std::string("Windows Registry Editor Version 5.00\r\n") +
                                  "; settings of the synthesizer\r\n"
                                  "\r\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kairon\\KstMultipleChSynth]\r\n"
                                  "\"SignalFrequency\" = \"1000\"\r\n"
                                  "@=\"default \\\"quoted\\\" C:\\\\x\"\r\n"
                                  "\"Blob\"=hex:01,02,\\\r\n"
                                  "    03,04\r\n"
                                  "\"Gone\"=\"soon\"\r\n"
                                  "\r\n"
                                  "  ; indented comment\r\n"
                                  "[hkey_local_machine\\software\\KAIRON\\kstmultiplechsynth]\r\n"
                                  "\"Count\"=dword:FF\r\n"
                                  "\"Gone\"=-\r\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Old\\Sub]\r\n"
                                  "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\r\n");
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kairon\\KstMultipleChSynth", 0, KEY_READ, &key));
    // The spaces around '=' in the file belong to neither the name nor the data.
    EXPECT_EQ(Bytes(u"1000"), GetValue(key, u"SignalFrequency").data);
    EXPECT_EQ(Bytes(u"default \"quoted\" C:\\x"), GetValue(key, nullptr).data);
    EXPECT_EQ((std::vector<BYTE>{1, 2, 3, 4}), GetValue(key, u"Blob").data);
    // Fewer than eight digits and capitals are accepted: dword:FF is 255, stored lowest byte first
    // as FF 00 00 00.
    EXPECT_EQ((std::vector<BYTE>{0xFF, 0, 0, 0}), GetValue(key, u"Count").data);
    // Lines take effect in file order: the first section sets Gone, and the second, which names
    // the same key in other case, removes it.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetValue(key, u"Gone").status);
    HKEY old = nullptr;
    // The removal line names only Old, yet Sub was created below it just before, so the whole
    // subtree has to go.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Old", 0, KEY_READ, &old));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
}

// A lone surrogate in a name is written as its own three-byte sequence and read back so:
// the store keeps every name the API accepts, where the rest of the runtime would replace it.
TEST_F(RegistryStore, NamesWithALoneSurrogateSurviveTheFile) {
    // U+D800 encoded on its own is ED A0 80 and U+DC00 is ED B0 80, forms that strict UTF-8
    // forbids. Replacing them with U+FFFD on reading would make different names equal, and the
    // open by the original name would fail.
    WriteFile(m_store.File(), std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\K\xED\xA0\x80]\n"
                                                     "\"v\xED\xB0\x80\"=dword:00000007\n");
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\K\xD800", 0, KEY_ALL_ACCESS, &key));
    EXPECT_EQ((std::vector<BYTE>{7, 0, 0, 0}), GetValue(key, u"v\xDC00").data);
    ASSERT_EQ(ERROR_SUCCESS, SetValue(key, u"w\xD800", REG_DWORD, {8, 0, 0, 0}));
    // Looks at the bytes in the file, since a read through the open key alone would not show how
    // the name was written.
    EXPECT_NE(std::string::npos, ReadFile(m_store.File()).find("\"w\xED\xA0\x80\"=dword:00000008\n"));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
}

TEST_F(RegistryStore, ReadsUtf16FilesWithAByteOrderMark) {
    const std::u16string text = u"Windows Registry Editor Version 5.00\r\n\r\n"
                                u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kairon\\KstMultipleChSynth]\r\n"
                                u"\"SignalToNoiseRatio\"=\"-70\"\r\n"
                                u"\"Gr\u00fc\u00dfe\"=\"\u65e5\u672c\"\r\n";
    // FF FE is the mark for little-endian, so the loop below puts the low byte of each unit first:
    // U+65E5 becomes E5 65.
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text)
        bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    WriteFile(m_store.File(), bytes);

    Key key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kairon\\KstMultipleChSynth");
    ASSERT_EQ(ERROR_SUCCESS, key.status);
    EXPECT_EQ(Bytes(u"-70"), GetValue(key, u"SignalToNoiseRatio").data);
    // The name differs in case from the one in the file, including the umlaut, so matching has to
    // fold letters beyond ASCII.
    EXPECT_EQ(Bytes(u"\u65e5\u672c"), GetValue(key, u"GR\u00dc\u00dfE").data);
    // The next change writes the file back as UTF-8, keeping what was there.
    ASSERT_EQ(ERROR_SUCCESS, SetValue(key, u"SignalFrequency", REG_SZ, Bytes(u"50")));
    const std::string written = ReadFile(m_store.File());
    // Position 0 means the header comes first, so the rewritten file carries no byte-order mark.
    EXPECT_EQ(0u, written.find(kHeader));
    EXPECT_NE(std::string::npos, written.find("\"Gr\xc3\xbc\xc3\x9f"
                                              "e\"=\"\xe6\x97\xa5\xe6\x9c\xac\"\n"));
}

// Each level adds a backslash and "k", so the result can follow a root name directly: two levels
// give "\k\k". The case that uses 513 levels is one past the limit of 512 named in its error.
std::string DeepPath(int levels) {
    std::string path;
    for (int i = 0; i < levels; ++i)
        path += "\\k";
    return path;
}

// Malformed files, one class of mistake each: header, placement, key lines, names, each
// kind of data, continuation, encoding. The error names the file and the line.
TEST_F(RegistryStore, MalformedFilesGiveTheFileLineAndWhatIsWrong) {
    const std::string h = std::string(kHeader) + "\n[HKEY_LOCAL_MACHINE\\K]\n"; // values start on line 4
    struct Case {
        std::string text;
        int line;
        const char* what;
    } cases[] = {
        {"hello\n", 1, "expected the header line"},
        {"REGEDIT4\n", 1, "REGEDIT4 files are not supported"},
        {std::string(kHeader) + "\n\"v\"=\"x\"\n", 3, "must follow a [key] line"},
        {std::string(kHeader) + "[HKEY_CURRENT_USER\\K]\n", 2, "does not belong to this file's root"},
        {std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\K\n", 2, "must end with ']'"},
        {std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\\\K]\n", 2, "empty key name"},
        {std::string(kHeader) + "[-HKEY_LOCAL_MACHINE]\n", 2, "root key cannot be removed"},
        {h + "just words\n", 4, "expected a [key] line"},
        {h + "\"v\" \"x\"\n", 4, "expected '='"},
        {h + "\"v=\"x\"\n", 4, "expected '='"},
        {h + "\"v\"=\"abc\n", 4, "has no closing"},
        {h + "\"v\"=\"a\\qb\"\n", 4, "unknown escape \\q"},
        {h + "\"v\"=\"abc\" junk\n", 4, "unexpected text after"},
        {h + "\"v\"=word:1\n", 4, "unknown value data"},
        {h + "\"v\"=dword:xyz\n", 4, "dword value needs 1 to 8 hex digits"},
        {h + "\"v\"=dword:123456789\n", 4, "dword value needs 1 to 8 hex digits"},
        {h + "\"v\"=hex(zz):00\n", 4, "type in hex(type)"},
        {h + "\"v\"=hex;00\n", 4, "expected ':' after hex"},
        {h + "\"v\"=hex:0a,zz\n", 4, "bad byte \"zz\""},
        {h + "\"v\"=hex:0a,123\n", 4, "bad byte \"123\""},
        {h + "\"ok\"=hex:0a,\\\n  0b,,0c\n", 5, "missing between two commas"},
        {h + "\"v\"=hex:0a,\\\n", 4, "continues past the end of the file"},
        // Cut after a complete byte, a number or its comma: what is left would still parse.
        {h + "\"v\"=hex:0a,0b,\n", 4, "may have been cut short"},
        {h + "\"v\"=hex:0a,\\\n  0b,", 5, "may have been cut short"},
        {h + "\"v\"=hex:0a,0b", 4, "may have been cut short"},
        {h + "\"v\"=hex:0a,\\\n  0b", 5, "may have been cut short"},
        {h + "\"v\"=dword:0000", 4, "may have been cut short"},
        {h + "\"ok\"=\"x\"\n\"v\"=\"\xff\"\n", 5, "invalid UTF-8"},
        {std::string(kHeader) + "[HKEY_LOCAL_MACHINE" + DeepPath(513) + "]\n", 2, "more than 512 levels deep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        WriteFile(m_store.File(), c.text);
        HKEY out = nullptr;
        ASSERT_EQ(ERROR_REGISTRY_CORRUPT, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"K", 0, KEY_READ, &out));
        const std::string error = regtest::Narrow(regtest::LastStoreError());
        const std::string where = m_store.File() + ":" + std::to_string(c.line) + ": ";
        // Finding the text at position 0 makes it a prefix: path, colon, line, colon, space.
        EXPECT_EQ(0u, error.find(where)) << error;
        EXPECT_NE(std::string::npos, error.find(c.what)) << error;
    }
}

TEST_F(RegistryStore, AMalformedFileIsNeverReplacedAndWorksAgainOnceFixed) {
    Key key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kairon");
    ASSERT_EQ(ERROR_SUCCESS, SetValue(key, u"v", REG_SZ, Bytes(u"1")));
    const std::string broken = std::string(kHeader) + "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kairon]\n\"v\"=dword:zz\n";
    WriteFile(m_store.File(), broken);

    HKEY out = nullptr;
    DWORD size = 0;
    // The handle was opened while the file was good. Even asking for a size through it must report
    // the damage and not answer from the tree read earlier.
    EXPECT_EQ(ERROR_REGISTRY_CORRUPT, RegQueryValueExW(key, u"v", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(ERROR_REGISTRY_CORRUPT, SetValue(key, u"v", REG_SZ, Bytes(u"2")));
    EXPECT_EQ(ERROR_REGISTRY_CORRUPT,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr));
    // Deleting everything would not need the old content, yet it is refused too, since it would
    // replace a file the user may still want to repair.
    EXPECT_EQ(ERROR_REGISTRY_CORRUPT, RegDeleteTreeW(HKEY_LOCAL_MACHINE, nullptr));
    EXPECT_EQ(m_store.File() + ":4: a dword value needs 1 to 8 hex digits, as in dword:0000000a",
              regtest::Narrow(regtest::LastStoreError()));
    EXPECT_EQ(broken, ReadFile(m_store.File())) << "the file is left as it was";

    // Other roots are separate files and keep working.
    Key user(HKEY_CURRENT_USER, u"SOFTWARE");
    EXPECT_EQ(ERROR_SUCCESS, user.status);

    // Repaired by hand with other data than before, 5 in place of the string "1", so the next read
    // can only succeed from the new file.
    WriteFile(m_store.File(), std::string(kHeader) + "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kairon]\n\"v\"=dword:5\n");
    EXPECT_EQ((std::vector<BYTE>{5, 0, 0, 0}), GetValue(key, u"v").data) << "the open handle works again";
    EXPECT_EQ(ERROR_SUCCESS, SetValue(key, u"w", REG_SZ, Bytes(u"2")));
}

// The configured folder is a regular file, so the system cannot reach a store file below it. The
// error has to name the path that was tried and the system's reason in words.
TEST_F(RegistryStore, AStoreFolderThatIsAFileGivesAnInputOutputError) {
    const std::string file = m_store.Folder() + "/plain-file";
    WriteFile(file, "x");
    EnvGuard dir("KST_REGISTRY_DIR");
    setenv("KST_REGISTRY_DIR", file.c_str(), 1);
    HKEY out = nullptr;
    EXPECT_EQ(ERROR_REGISTRY_IO_FAILED,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr));
    const std::string error = regtest::Narrow(regtest::LastStoreError());
    EXPECT_EQ(0u, error.find(file + "/HKEY_LOCAL_MACHINE.reg: cannot")) << error;
    EXPECT_NE(std::string::npos, error.find(": Not a directory")) << "the system's reason, not its number: " << error;
}

TEST_F(RegistryStore, AFileChangedByAnotherProcessIsReadAgain) {
    Key key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared");
    Key doomed(key, u"Doomed");
    ASSERT_EQ(ERROR_SUCCESS, SetValue(key, u"v", REG_SZ, Bytes(u"1")));
    ASSERT_EQ(Bytes(u"1"), GetValue(key, u"v").data); // cached now

    // Same size, so only the file's identity tells the change.
    const pid_t child = regtest::Fork([] {
        // The child opens a handle of its own, as an unrelated process would. The different return
        // numbers tell the failing step in the parent's check of Wait.
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared", 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return 1;
        if (SetValue(k, u"v", REG_SZ, Bytes(u"2")) != ERROR_SUCCESS) return 2;
        if (RegDeleteKeyW(k, u"Doomed") != ERROR_SUCCESS) return 3;
        return 0;
    });
    ASSERT_EQ(0, regtest::Wait(child));
    EXPECT_EQ(Bytes(u"2"), GetValue(key, u"v").data);
    // The parent's handle stays open after the key is gone. It has to report the deletion, and not
    // a missing value or a missing file.
    EXPECT_EQ(ERROR_KEY_DELETED, RegFlushKey(HKEY(doomed))) << "deleted by the other process";
    DWORD size = 0;
    EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExW(doomed, u"v", nullptr, nullptr, nullptr, &size));
}

TEST_F(RegistryStore, TwoProcessesWritingAtTheSameTimeLoseNothing) {
    constexpr int kKeys = 30;
    // Builds the body of one child. The pipe is captured by reference, so it must exist until the
    // child has been forked; the name is a pointer to a literal.
    const auto writer = [](const char16_t* name, regtest::Pipe& go) {
        return [name, &go] {
            // While the child kept its own write end open, the end of the pipe could never reach
            // it, and Receive could wait forever if the parent went away.
            go.CloseWrite();
            if (go.Receive() != 'g') return 10;
            Key mine(HKEY_LOCAL_MACHINE, (std::u16string(u"SOFTWARE\\") + name).c_str());
            // Each round makes two separate changes, a key and a value, and both processes change
            // the same root file. A writer that started from a tree read before the other's last
            // change would wipe that change out, and the counts below would fall short of 30.
            for (int i = 0; i < kKeys; ++i) {
                const std::u16string sub = u"K" + std::u16string(1, char16_t(u'A' + i));
                Key k(mine, sub.c_str());
                if (k.status != ERROR_SUCCESS) return 1;
                if (SetValue(mine, sub.c_str(), REG_DWORD, {BYTE(i), 0, 0, 0}) != ERROR_SUCCESS) return 2;
            }
            return 0;
        };
    };
    regtest::Pipe goFirst, goSecond;
    const pid_t first = regtest::Fork(writer(u"First", goFirst));
    const pid_t second = regtest::Fork(writer(u"Second", goSecond));
    // Both children exist before the first signal is sent. Starting the first earlier could let it
    // finish before the second begins, and nothing would overlap.
    goFirst.Send('g');
    goSecond.Send('g');
    ASSERT_EQ(0, regtest::Wait(first));
    ASSERT_EQ(0, regtest::Wait(second));

    for (const char16_t* name : {u"SOFTWARE\\First", u"SOFTWARE\\Second"}) {
        SCOPED_TRACE(regtest::Narrow(name));
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, name, 0, KEY_READ, &key));
        DWORD subkeys = 0, values = 0;
        ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                                  nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(DWORD{kKeys}, subkeys);
        EXPECT_EQ(DWORD{kKeys}, values);
        EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
    }
}

TEST_F(RegistryStore, AWriterKilledAfterItsTemporaryFileLeavesThePreviousFile) {
    Key key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Crash");
    ASSERT_EQ(ERROR_SUCCESS, SetValue(key, u"State", REG_SZ, Bytes(u"before")));
    const std::string before = ReadFile(m_store.File());

    const pid_t child = regtest::Fork([] {
        // Set in the child only: a forked process has its own copy of the environment, so the
        // parent's later writes are not affected.
        setenv("KST_REGISTRY_TEST_CRASH_AFTER_TEMP", "1", 1);
        HKEY k = nullptr;
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Crash", 0, KEY_ALL_ACCESS, &k);
        SetValue(k, u"State", REG_SZ, Bytes(u"after"));
        return 0; // not reached: the writer kills its process
    });
    // Wait gives 128 plus the signal number for a process that was killed, which tells the
    // intended death from a normal return of 0.
    ASSERT_EQ(128 + SIGKILL, regtest::Wait(child));
    EXPECT_EQ(before, ReadFile(m_store.File()));
    EXPECT_TRUE(HasTempFile()) << "the dead writer's temporary file";
    EXPECT_EQ(Bytes(u"before"), GetValue(key, u"State").data);

    // The lock died with the writer; the next change removes the leftover.
    ASSERT_EQ(ERROR_SUCCESS, SetValue(key, u"State", REG_SZ, Bytes(u"later")));
    EXPECT_FALSE(HasTempFile());
    regtest::Touch(m_store.File());
    EXPECT_EQ(Bytes(u"later"), GetValue(key, u"State").data);
}

// The payload of step i: its number, then i % 97 bytes of i's low byte.
std::vector<BYTE> Payload(DWORD i) {
    // The step number comes first, lowest byte first, so a reader can rebuild the rest from it.
    // Step 300 gives 2C 01 00 00 and then 300 % 97 = 9 bytes of 2C, 13 in all. Length and filling
    // both vary from step to step, which makes a mix of two states show.
    std::vector<BYTE> data{BYTE(i), BYTE(i >> 8), BYTE(i >> 16), BYTE(i >> 24)};
    data.resize(4 + i % 97, BYTE(i));
    return data;
}

TEST_F(RegistryStore, AWriterKilledAtAnyMomentLeavesACompleteEarlierState) {
    constexpr DWORD kReported = 20;
    { Key key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Loop"); }
    regtest::Pipe done;
    const pid_t child = regtest::Fork([&] {
        done.CloseRead();
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Loop", 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return 1;
        // Has no end of its own: the child runs until it is killed or a write fails.
        for (DWORD i = 1;; ++i) {
            if (SetValue(k, u"Payload", REG_BINARY, Payload(i)) != ERROR_SUCCESS) return 2;
            // Sent only after the write has returned, so the parent's count is a lower bound for
            // what the file must hold.
            done.Send();
        }
    });
    // With the parent's write end still open, a child that failed early would leave Receive
    // waiting instead of ending the loop with an error.
    done.CloseWrite();
    for (DWORD i = 0; i < kReported; ++i)
        ASSERT_EQ('x', done.Receive()) << "child failed at step " << i;
    kill(child, SIGKILL); // most likely in the middle of the next write
    ASSERT_EQ(128 + SIGKILL, regtest::Wait(child));

    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Loop", 0, KEY_ALL_ACCESS, &key));
    const auto r = GetValue(key, u"Payload");
    ASSERT_EQ(ERROR_SUCCESS, r.status);
    ASSERT_GE(r.data.size(), 4u);
    // Puts the number together again from its little-endian bytes. The last byte is widened to
    // DWORD first, because shifting it by 24 as an int could run into the sign bit.
    const DWORD step = r.data[0] | (r.data[1] << 8) | (r.data[2] << 16) | (DWORD(r.data[3]) << 24);
    // The child goes on while the parent reads its reports, so the step found may well be higher
    // than 20.
    EXPECT_GE(step, kReported) << "every reported write is in the file";
    EXPECT_EQ(Payload(step), r.data) << "one whole step, not a mix";
    EXPECT_EQ(ERROR_SUCCESS, SetValue(key, u"After", REG_SZ, Bytes(u"ok"))) << "the store stays writable";
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
}

// Store and lock files another user may have planted in a shared folder: each is refused
// with the file and what it is, before anything opens it (a FIFO would block the open), and
// nothing is written through a link.
TEST_F(RegistryStore, StoreAndLockFilesThatAreNotRegularFilesAreRefused) {
    const std::string target = m_store.Folder() + "/target.reg";
    // Valid store text, so a store that did follow the link would open it without complaint and
    // the test would notice.
    const std::string text = std::string(kHeader) + "\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"v\"=\"1\"\n";
    enum Kind { kFifo, kFolder, kLinkToFile, kDanglingLink };
    const struct Case {
        const char* name; // the planted file's suffix to the store file's name
        Kind kind;
        const char* what;
    } kCases[] = {
        {"", kFifo, "the store file is a FIFO"},
        {"", kFolder, "the store file is a folder"},
        {"", kLinkToFile, "the store file is a symbolic link, which the store does not follow"},
        {"", kDanglingLink, "the store file is a symbolic link, which the store does not follow"},
        {".lock", kFifo, "the lock file is a FIFO"},
        {".lock", kDanglingLink, "the lock file is a symbolic link, which the store does not follow"},
        {".lock", kLinkToFile, "the lock file is a symbolic link, which the store does not follow"},
    };
    for (const Case& c : kCases) {
        const std::string planted = m_store.File() + c.name;
        SCOPED_TRACE(planted + ": " + c.what);
        // A lock file or an object from an earlier case may stand here, a folder included, hence
        // remove_all, which removes a link and not its target. The target goes as well, or the
        // dangling link would point to an existing file.
        std::filesystem::remove_all(planted);
        std::filesystem::remove(target);
        switch (c.kind) {
        case kFifo:
            ASSERT_EQ(0, mkfifo(planted.c_str(), 0600));
            break;
        case kFolder:
            std::filesystem::create_directory(planted);
            break;
        case kLinkToFile:
            WriteFile(target, text);
            // Unusually wide permissions, so that a store tightening the mode through the link
            // would be seen in the check below.
            std::filesystem::permissions(target, std::filesystem::perms::all);
            [[fallthrough]];
        case kDanglingLink:
            std::filesystem::create_symlink(target, planted);
            break;
        }
        const bool lockFile = *c.name != 0;
        HKEY out = nullptr;
        // Opening for reading is checked for a planted store file only; for a planted lock file
        // the test asks just for the change below, which has to take the lock.
        if (!lockFile) {
            EXPECT_EQ(ERROR_REGISTRY_IO_FAILED, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &out));
            EXPECT_EQ(planted + ": " + c.what + "; it must be a regular file",
                      regtest::Narrow(regtest::LastStoreError()));
        }
        EXPECT_EQ(ERROR_REGISTRY_IO_FAILED, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\New", 0, nullptr, 0,
                                                            KEY_ALL_ACCESS, nullptr, &out, nullptr));
        EXPECT_EQ(planted + ": " + c.what + "; it must be a regular file", regtest::Narrow(regtest::LastStoreError()));
        EXPECT_EQ(nullptr, out);
        if (c.kind == kLinkToFile) {
            EXPECT_EQ(text, ReadFile(target)) << "the link's target is left as it was";
            EXPECT_EQ(std::filesystem::perms::all,
                      std::filesystem::status(target).permissions() & std::filesystem::perms::all);
        }
        if (c.kind == kDanglingLink) {
            EXPECT_FALSE(std::filesystem::exists(target)) << "no file made through the link";
        }
        // exists follows links and is false for a dangling one, so the link itself has to be asked
        // about first.
        EXPECT_TRUE(std::filesystem::is_symlink(planted) || std::filesystem::exists(planted)) << "left in place";
        std::filesystem::remove_all(planted);
    }
    Key key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\New");
    EXPECT_EQ(ERROR_SUCCESS, key.status) << "works again once the planted file is gone";
}

// Sets the process's umask for a scope.
class UmaskGuard {
public:
    // umask sets the new mask and returns the old one in a single call, so this also saves the
    // value to restore.
    explicit UmaskGuard(mode_t mask) : m_old(umask(mask)) {}
    ~UmaskGuard() { umask(m_old); }

private:
    mode_t m_old;
};

// Uses lstat, so a link would give its own mode and not its target's. The mask drops the file type
// and keeps the permission bits. A failed call is recorded by EXPECT and gives 0, since ASSERT
// cannot be used in a function that returns a value.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
    return st.st_mode & 07777;
}

// The store names modules that programs load: whatever the umask, the folders it creates
// and its files are the owner's alone; a file replaced by a change keeps others' read bits,
// never their write bits.
TEST_F(RegistryStore, StoreFilesAreTheOwnersAloneWhateverTheUmask) {
    EnvGuard dir("KST_REGISTRY_DIR");
    // A mask of 0 removes nothing, so modes must be narrow from the start. 0277 removes even the
    // owner's write bit: 0700 would become 0500 and 0600 would become 0400, so the store cannot
    // leave the result to the mask.
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        // The number is printed in decimal, so the folders are umask0, umask18 and umask191. The
        // parent is missing too, which makes the store create two levels under each mask.
        const std::string parent = m_store.Folder() + "/umask" + std::to_string(mask);
        const std::string folder = parent + "/registry";
        setenv("KST_REGISTRY_DIR", folder.c_str(), 1);
        {
            UmaskGuard guard(mask);
            Key key(HKEY_LOCAL_MACHINE, u"SOFTWARE");
            ASSERT_EQ(ERROR_SUCCESS, key.status);
            EXPECT_EQ(ERROR_SUCCESS, SetValue(key, u"v", REG_SZ, Bytes(u"again"))) << "the second change too";
        }
        EXPECT_EQ(0700u, ModeOf(parent));
        EXPECT_EQ(0700u, ModeOf(folder));
        EXPECT_EQ(0600u, ModeOf(folder + "/HKEY_LOCAL_MACHINE.reg"));
        EXPECT_EQ(0600u, ModeOf(folder + "/HKEY_LOCAL_MACHINE.reg.lock"));
    }
    setenv("KST_REGISTRY_DIR", m_store.Folder().c_str(), 1);
    Key key(HKEY_LOCAL_MACHINE, u"SOFTWARE");
    // chmod is not subject to the umask, so the file really has 0666. The change then keeps read
    // for group and others, 0044, beside the owner's 0600, which gives 0644.
    ASSERT_EQ(0, chmod(m_store.File().c_str(), 0666));
    ASSERT_EQ(ERROR_SUCCESS, SetValue(key, u"v", REG_SZ, Bytes(u"1")));
    EXPECT_EQ(0644u, ModeOf(m_store.File()));
}

// A change that would make the file larger than the store reads is refused; before, it was
// written and then locked the user out of every key of the root.
TEST_F(RegistryStore, AChangeThatWouldOutgrowWhatTheStoreReadsIsRefused) {
    Key key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Big");
    ASSERT_EQ(ERROR_SUCCESS, SetValue(key, u"Small", REG_SZ, Bytes(u"kept")));
    const std::string before = ReadFile(m_store.File());
    // Written as "hh," per byte, 23 MiB of binary data take more than 64 MiB of text.
    EXPECT_EQ(ERROR_REGISTRY_IO_FAILED, SetValue(key, u"Huge", REG_BINARY, std::vector<BYTE>(23u << 20, 0x5a)));
    const std::string error = regtest::Narrow(regtest::LastStoreError());
    EXPECT_EQ(0u, error.find(m_store.File() + ": the change is refused")) << error;
    EXPECT_NE(std::string::npos, error.find("64 MiB")) << error;
    EXPECT_EQ(before, ReadFile(m_store.File()));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetValue(key, u"Huge").status) << "the cached tree was taken back";
    EXPECT_EQ(Bytes(u"kept"), GetValue(key, u"Small").data);
    // Would be refused as well if the huge value were still in memory, because a change writes the
    // whole root again.
    EXPECT_EQ(ERROR_SUCCESS, SetValue(key, u"Later", REG_SZ, Bytes(u"ok")));
}

} // namespace
