// Registry API semantics: keys, values, enumeration, deletion, handles and access rights.
#include "registry_test_support.h"

#include <platform/registry.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

using regtest::Bytes;
using regtest::GetValue;
using regtest::Key;
using regtest::SetValue;

// The fixture gives each test a store of its own, because the test framework builds a new fixture
// object per test. Tests create keys through Key, which exposes the status and disposition of the
// call, write with SetValue, and read back with GetValue or the plain Reg functions. Touching a
// store file makes the next access parse its text again, which separates what was written to the
// file from what was held in memory. Outputs of calls that should fail are filled with marker
// values first, so that an unwanted write shows.
class RegistryApi : public ::testing::Test {
protected:
    regtest::TempStore m_store;
};

// Returns the name of the subkey at index, or an empty string on failure, with the code in status
// if the caller asks for it. cch goes in as the capacity including the terminator and comes back
// as the length without it, 5 for "alpha", which is why the string is built from name and cch.
std::u16string EnumKeyName(HKEY key, DWORD index, LSTATUS* status = nullptr) {
    WCHAR name[256];
    DWORD cch = 256;
    const LSTATUS s = RegEnumKeyExW(key, index, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (status) *status = s;
    return s == ERROR_SUCCESS ? std::u16string(name, cch) : std::u16string();
}

TEST_F(RegistryApi, CreateMakesEveryLevelAndOpenFindsItInAnyCase) {
    Key created(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kairon\\KstMultipleChSynth");
    ASSERT_EQ(ERROR_SUCCESS, created.status);
    EXPECT_EQ(DWORD{REG_CREATED_NEW_KEY}, created.disposition);

    // The path differs in case and ends in a backslash. One trailing separator is accepted, while
    // a leading or doubled one is refused with ERROR_BAD_PATHNAME in the next test.
    Key again(HKEY_LOCAL_MACHINE, u"software\\KAIRON\\kstmultiplechsynth\\");
    ASSERT_EQ(ERROR_SUCCESS, again.status);
    EXPECT_EQ(DWORD{REG_OPENED_EXISTING_KEY}, again.disposition);

    HKEY opened = nullptr;
    // The parent is opened so that the created key can be listed. Its name must have the spelling
    // of the first create, although the second one used lower case.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\kairon", 0, KEY_READ, &opened));
    EXPECT_EQ(u"KstMultipleChSynth", EnumKeyName(opened, 0)) << "the name keeps the case it was created with";
    // A relative open from an opened key, and a new handle to the same key with an empty path.
    HKEY child = nullptr, same = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(opened, u"KSTMULTIPLECHSYNTH", 0, KEY_READ, &child));
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(opened, nullptr, 0, KEY_READ, &same));
    // Two opens of one key give two handles, and each of them has to be closed.
    EXPECT_NE(opened, same);
    for (HKEY h : {child, same, opened})
        EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(h));

    // The 32- and 64-bit views are the same store.
    HKEY view32 = nullptr;
    // The key was created without a view flag, so finding it with KEY_WOW64_32KEY shows that the
    // flag does not lead to a separate subtree.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kairon\\KstMultipleChSynth", 0,
                                           KEY_READ | KEY_WOW64_32KEY, &view32));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(view32));
}

TEST_F(RegistryApi, BadArgumentsAndMissingKeysGiveTheirCodesAndLeaveOutputsAlone) {
    Key base(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test");
    ASSERT_EQ(ERROR_SUCCESS, base.status);
    HKEY closed = nullptr;
    // Opening and closing at once yields a handle value that was valid and no longer is, while
    // base keeps the same key open.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(base, nullptr, 0, KEY_READ, &closed));
    ASSERT_EQ(ERROR_SUCCESS, RegCloseKey(closed));
    // This value serves twice: as a handle that was not handed out, and as the marker that shows
    // whether an output was written.
    const HKEY garbage = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x12345678));

    // Opens: missing key, malformed paths, bad handles.
    struct OpenCase {
        // The bad handles are paired with paths that are well formed. An empty path is valid by
        // itself, so for closed the handle must be the cause of the error.
        HKEY parent;
        const char16_t* path;
        LSTATUS expected;
    } opens[] = {
        {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Missing", ERROR_FILE_NOT_FOUND},
        {base, u"Missing\\Deeper", ERROR_FILE_NOT_FOUND},
        {HKEY_LOCAL_MACHINE, u"\\SOFTWARE", ERROR_BAD_PATHNAME},
        {HKEY_LOCAL_MACHINE, u"SOFTWARE\\\\Test", ERROR_BAD_PATHNAME},
        {closed, u"", ERROR_INVALID_HANDLE},
        {garbage, u"x", ERROR_INVALID_HANDLE},
        {nullptr, u"x", ERROR_INVALID_HANDLE},
    };
    for (const auto& c : opens) {
        SCOPED_TRACE(regtest::Narrow(c.path));
        // Set again for each case, so that a write by one case cannot hide behind another.
        HKEY out = garbage;
        EXPECT_EQ(c.expected, RegOpenKeyExW(c.parent, c.path, 0, KEY_READ, &out));
        EXPECT_EQ(garbage, out) << "output untouched on failure";
    }
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegOpenKeyExW(base, u"x", 0, KEY_READ, nullptr));

    // The failing creates below share these two markers, which are checked once after the last of
    // them. A handle or disposition written by any of the calls would show there.
    HKEY out = garbage;
    DWORD disposition = 77;
    // A null path is refused when creating, although RegOpenKeyExW takes it to mean the key
    // itself.
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegCreateKeyExW(base, nullptr, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, &disposition));
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegCreateKeyExW(base, u"x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, nullptr, &disposition));
    EXPECT_EQ(ERROR_BAD_PATHNAME,
              RegCreateKeyExW(base, u"\\x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, &disposition));
    // The path has a correct shape but the name contains a control character, which has a code of
    // its own apart from ERROR_BAD_PATHNAME.
    EXPECT_EQ(ERROR_INVALID_NAME,
              RegCreateKeyExW(base, u"a\nb", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, &disposition));
    // The first "k" and the 511 appended ones make 512 names; with the two levels of base the key
    // would lie 514 deep.
    std::u16string tooDeep = u"k";
    for (int i = 0; i < 511; ++i)
        tooDeep += u"\\k"; // 512 levels below the 2 of base
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegCreateKeyExW(base, tooDeep.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, &disposition));
    EXPECT_EQ(ERROR_INVALID_HANDLE,
              RegCreateKeyExW(garbage, u"x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, &disposition));
    EXPECT_EQ(garbage, out);
    EXPECT_EQ(77u, disposition);

    // Every other function on a bad handle.
    DWORD cb = 0, cch = 8;
    WCHAR name[8];
    BYTE byte = 0;
    // The other arguments of these calls are acceptable, so the handle is the one reason to fail.
    // The loop covers a value that was not handed out and one that has gone stale.
    for (HKEY bad : {garbage, closed}) {
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(bad));
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegQueryValueExW(bad, u"v", nullptr, nullptr, nullptr, &cb));
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegSetValueExW(bad, u"v", 0, REG_BINARY, &byte, 1));
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegDeleteValueW(bad, u"v"));
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegDeleteKeyW(bad, u"v"));
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegDeleteTreeW(bad, nullptr));
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegEnumKeyExW(bad, 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegEnumValueW(bad, 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegQueryInfoKeyW(bad, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegFlushKey(bad));
    }
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_LOCAL_MACHINE)) << "closing a root key is harmless";

    // Null pointers the functions require.
    DWORD reserved = 0;
    // The reserved pointer itself must be null; pointing it at a zero is not enough.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExW(base, u"v", &reserved, nullptr, nullptr, &cb));
    // A data buffer without a size pointer is refused, because the call could not know how much it
    // may write. The RegEnumValueW and RegQueryInfoKeyW cases below apply the same rule to the
    // data and to the class name.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExW(base, u"v", nullptr, nullptr, &byte, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegSetValueExW(base, u"v", 0, REG_BINARY, nullptr, 4));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegDeleteKeyW(base, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegEnumKeyExW(base, 0, nullptr, &cch, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegEnumKeyExW(base, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegEnumValueW(base, 0, nullptr, &cch, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegEnumValueW(base, 0, name, &cch, nullptr, nullptr, &byte, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryInfoKeyW(base, name, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                        nullptr, nullptr, nullptr, nullptr, nullptr));

    // Missing values and keys.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(base, u"v", nullptr, nullptr, nullptr, &cb));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(base, u"v"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyW(base, u"v"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteTreeW(base, u"v"));
}

TEST_F(RegistryApi, QueryReportsTypeAndSizeAndRefusesShortBuffers) {
    Key key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kairon\\KstMultipleChSynth");
    // Four digits and the terminator are 5 units of 2 bytes, which gives the 10 bytes expected
    // below.
    const auto text = Bytes(u"2500");
    ASSERT_EQ(ERROR_SUCCESS, SetValue(key, u"SignalFrequency", REG_SZ, text));

    DWORD type = 0, size = 0;
    // With a null data pointer the call is a size query: it succeeds and reports the size instead
    // of returning ERROR_MORE_DATA.
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"signalfrequency", nullptr, &type, nullptr, &size));
    EXPECT_EQ(DWORD{REG_SZ}, type);
    EXPECT_EQ(10u, size) << "bytes, terminator included";
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"SignalFrequency", nullptr, nullptr, nullptr, nullptr))
        << "existence check only";

    BYTE buffer[16];
    // The fill pattern makes any byte written by the refused call visible, and after the
    // successful one it marks where the value ends.
    std::memset(buffer, 0xCD, sizeof buffer);
    // One byte less than needed, the closest size that must still fail. Type and required size are
    // reported all the same, so a caller can allocate and try again.
    size = 9;
    type = 0;
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(key, u"SignalFrequency", nullptr, &type, buffer, &size));
    EXPECT_EQ(10u, size) << "the size needed";
    EXPECT_EQ(DWORD{REG_SZ}, type);
    EXPECT_TRUE(std::all_of(buffer, buffer + sizeof buffer, [](BYTE b) { return b == 0xCD; })) << "data untouched";

    // An exact fit must succeed. It fills buffer[0] to buffer[9], so buffer[10] still holds the
    // pattern.
    size = 10;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"SignalFrequency", nullptr, &type, buffer, &size));
    EXPECT_EQ(0, std::memcmp(buffer, text.data(), text.size()));
    EXPECT_EQ(0xCD, buffer[10]) << "nothing written past the value";

    // The default value: null and empty names are the same value, and unset until written.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key, nullptr, nullptr, nullptr, nullptr, &size));
    // Written under the null name, read and deleted under the empty one, then missing under null
    // again: each step fails if the two names lead to different values.
    ASSERT_EQ(ERROR_SUCCESS, SetValue(key, nullptr, REG_SZ, Bytes(u"synth")));
    EXPECT_EQ(Bytes(u"synth"), GetValue(key, u"").data);
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(key, u""));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetValue(key, nullptr).status);
}

// Values come back byte for byte, also after the store file is parsed again: strings
// without, with extra or with embedded terminators, empty data, odd sizes, numbers of the
// wrong size, every hex-written type, and names that need escapes.
TEST_F(RegistryApi, ValuesRoundTripByteForByteThroughTheFile) {
    // One value to store. Type and data are independent here: a REG_DWORD may carry 2 bytes and a
    // string an odd number, and both must come back unchanged.
    struct Case {
        const char16_t* name;
        DWORD type;
        std::vector<BYTE> data;
    };
    // "abc" with its terminator takes 8 bytes, and the "A" with a second terminator makes 12. A
    // reader that stopped at the first terminator would lose the last 4.
    auto withExtra = Bytes(u"abc");
    withExtra.insert(withExtra.end(), {0x41, 0, 0, 0});
    // Strings with embedded zeros are built with an explicit length of 5, since a plain literal
    // would be cut at the first zero. For "Multi" the last of those units is already a zero, and
    // the terminator added by Bytes makes the double zero that ends a REG_MULTI_SZ.
    const Case cases[] = {
        {u"Plain", REG_SZ, Bytes(u"1000")},
        {u"NoTerminator", REG_SZ, Bytes(u"1000", false)},
        {u"EmbeddedZero", REG_SZ, Bytes(std::u16string(u"ab\0cd", 5))},
        {u"ExtraBytes", REG_SZ, withExtra},
        {u"EmptyString", REG_SZ, {0, 0}},
        {u"ZeroLength", REG_SZ, {}},
        {u"OddLength", REG_SZ, {0x31, 0, 0x32}},
        {u"Newline", REG_SZ, Bytes(u"two\nlines")},
        {u"LoneSurrogate", REG_SZ, Bytes(std::u16string(1, char16_t(0xD800)))},
        {u"Unicode", REG_SZ, Bytes(u"Gr\u00fc\u00dfe \U0001F600 \"q\" C:\\path")},
        {u"Expand", REG_EXPAND_SZ, Bytes(u"%HOME%\\x")},
        {u"Multi", REG_MULTI_SZ, Bytes(std::u16string(u"a\0bc\0", 5))},
        {u"Dword", REG_DWORD, {0x0a, 0, 0, 0x80}},
        {u"ShortDword", REG_DWORD, {1, 2}},
        {u"Qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
        {u"Binary", REG_BINARY, std::vector<BYTE>(100, 0xAB)},
        {u"EmptyBinary", REG_BINARY, {}},
        {u"None", REG_NONE, {0xFF}},
        {u"OwnType", 0x12345, {9}},
        {u"quote\" back\\slash\nnewline", REG_DWORD, {1, 0, 0, 0}},
        {u"\u00c4rger", REG_SZ, Bytes(u"x")},
    };
    {
        // The inner scope ends this Key before the file is touched, so the values are read back
        // through a newly opened handle.
        Key key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\RoundTrip");
        for (const auto& c : cases)
            ASSERT_EQ(ERROR_SUCCESS, SetValue(key, c.name, c.type, c.data));
    }
    regtest::Touch(m_store.File()); // parse the written text again
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\RoundTrip", 0, KEY_READ, &key));
    for (const auto& c : cases) {
        SCOPED_TRACE(regtest::Narrow(c.name));
        const auto r = GetValue(key, c.name);
        ASSERT_EQ(ERROR_SUCCESS, r.status);
        EXPECT_EQ(c.type, r.type);
        EXPECT_EQ(c.data, r.data);
    }
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
}

TEST_F(RegistryApi, EnumeratesSubkeysAlphabeticallyAndValuesInCreationOrder) {
    // This test works below HKEY_CURRENT_USER, so the file to touch later has to be asked for by
    // that root's name.
    Key key(HKEY_CURRENT_USER, u"SOFTWARE\\Enum");
    // The order and the mixed case are deliberate: neither creation order nor plain code unit
    // order, which puts "Beta" and "DELTA" before "alpha", gives the expected list.
    for (const char16_t* name : {u"gamma", u"Beta", u"alpha", u"DELTA"}) {
        Key sub(key, name);
        ASSERT_EQ(ERROR_SUCCESS, sub.status);
    }
    for (const char16_t* name : {u"zeta", u"Eta", u"theta"})
        ASSERT_EQ(ERROR_SUCCESS, SetValue(key, name, REG_SZ, {}));
    // The overwrite uses another case and another type. The value keeps index 1 and the spelling
    // "Eta", while its type changes to REG_DWORD, which the check below relies on.
    ASSERT_EQ(ERROR_SUCCESS, SetValue(key, u"ETA", REG_DWORD, {1, 0, 0, 0})) << "overwriting keeps the position";

    // Runs twice, before and after the file is parsed again, so the order must come from the
    // stored text as well as from memory.
    const auto check = [&] {
        const char16_t* keys[] = {u"alpha", u"Beta", u"DELTA", u"gamma"};
        for (DWORD i = 0; i < 4; ++i)
            EXPECT_EQ(keys[i], EnumKeyName(key, i)) << i;
        // Starts as 0, the success code, so the check fails if no status is written. Index 4 is
        // one past the last of the four subkeys.
        LSTATUS status = 0;
        EnumKeyName(key, 4, &status);
        EXPECT_EQ(ERROR_NO_MORE_ITEMS, status);

        const char16_t* values[] = {u"zeta", u"Eta", u"theta"};
        for (DWORD i = 0; i < 3; ++i) {
            WCHAR name[16];
            DWORD cch = 16, type = 0;
            ASSERT_EQ(ERROR_SUCCESS, RegEnumValueW(key, i, name, &cch, nullptr, &type, nullptr, nullptr));
            EXPECT_EQ(std::u16string(values[i]), std::u16string(name, cch));
            EXPECT_EQ(i == 1 ? DWORD{REG_DWORD} : DWORD{REG_SZ}, type);
        }
        WCHAR name[16];
        DWORD cch = 16;
        EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueW(key, 3, name, &cch, nullptr, nullptr, nullptr, nullptr));
    };
    check();
    regtest::Touch(m_store.File("HKEY_CURRENT_USER"));
    check(); // the same order after the file is parsed again

    // Short buffers: name needs 6 units with its terminator ("alpha").
    WCHAR name[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', 0};
    // Room for the five letters but not for the terminator. The marker in name[0] shows that no
    // partial name is written.
    DWORD cch = 5;
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(u'#', name[0]);
    cch = 6;
    EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyExW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
    // The capacity passed in counts the terminator, 6, but the length returned does not, 5.
    EXPECT_EQ(5u, cch);
    BYTE data[4];
    // "Eta" holds 4 bytes, so a size of 3 is one short. The name buffer is large enough, so the
    // data is the cause of ERROR_MORE_DATA and cb returns the size needed.
    DWORD cb = 3, type = 0;
    cch = 8;
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(key, 1, name, &cch, nullptr, &type, data, &cb));
    EXPECT_EQ(4u, cb);
    cch = 4; // "zeta" needs 5
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr));

    // The maxima are lengths without terminators: 5 for the subkeys ("alpha", "DELTA", "gamma")
    // and 5 for the values ("theta"). The largest data is the 4 bytes of "Eta", since the other
    // two values are empty.
    DWORD subkeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
    FILETIME written{};
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &maxSub, nullptr, &values,
                                              &maxName, &maxData, nullptr, &written));
    EXPECT_EQ(4u, subkeys);
    EXPECT_EQ(5u, maxSub);
    EXPECT_EQ(3u, values);
    EXPECT_EQ(5u, maxName);
    EXPECT_EQ(4u, maxData);
    // A FILETIME counts 100-nanosecond steps since 1601, so its high half grows by one about every
    // seven minutes and is enough for a rough lower bound.
    EXPECT_GT(written.dwHighDateTime, 0x01D00000u) << "a time after 2014";
}

TEST_F(RegistryApi, DeletingKeysAndTreesAndTheHandlesLeftBehind) {
    Key root(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del");
    Key parent(root, u"Parent");
    // One call creates both levels, so parent has the subkey Child, and the handle refers to
    // Grandchild.
    Key child(parent, u"Child\\Grandchild");
    ASSERT_EQ(ERROR_SUCCESS, SetValue(parent, u"v", REG_SZ, Bytes(u"x")));

    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(root, u"Parent")) << "a key with subkeys";
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"")) << "a root key";
    // Only the last key of the path is deleted. Child stays, so the recreation below has to make a
    // single level.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(parent, u"child\\GRANDCHILD"));

    // The open handle of the deleted key answers, and recreating the key does not revive it.
    DWORD size = 0;
    BYTE byte = 1;
    EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExW(child, u"v", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(ERROR_KEY_DELETED, RegSetValueExW(child, u"v", 0, REG_BINARY, &byte, 1));
    // The new key has the same path but is a different key. The old handle is bound to the key it
    // was opened on and not to the path, so it must go on reporting ERROR_KEY_DELETED.
    Key recreated(parent, u"Child\\Grandchild");
    ASSERT_EQ(DWORD{REG_CREATED_NEW_KEY}, recreated.disposition);
    EXPECT_EQ(ERROR_KEY_DELETED, RegQueryInfoKeyW(child, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr));
    HKEY out = nullptr;
    // An empty path would open the handle's own key again, which must not bring a deleted key
    // back.
    EXPECT_EQ(ERROR_KEY_DELETED, RegOpenKeyExW(child, nullptr, 0, KEY_READ, &out));
    EXPECT_EQ(ERROR_SUCCESS, RegFlushKey(parent));
    EXPECT_EQ(ERROR_KEY_DELETED, RegFlushKey(child));

    // The tree of a key with a null subkey: its contents go, the key and its handle stay.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(parent, nullptr));
    EXPECT_EQ(ERROR_KEY_DELETED, RegFlushKey(recreated)) << "a handle below the cleared key";
    // Markers other than 0, so that the zeros checked below must have been written by the call.
    // Before the clearing, parent held the value "v" and the subkey Child.
    DWORD subkeys = 9, values = 9;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(parent, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                              nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0u, subkeys);
    EXPECT_EQ(0u, values);

    // A whole tree below a key, and deleting the handle's own key with an empty path.
    Key deep(parent, u"A\\B\\C");
    // With a subkey named, that key goes together with its contents, unlike the null form above.
    // The handles to parent and to the key three levels below it both turn stale.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(root, u"parent"));
    EXPECT_EQ(ERROR_KEY_DELETED, RegFlushKey(parent));
    EXPECT_EQ(ERROR_KEY_DELETED, RegFlushKey(deep));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(root, u"Parent", 0, KEY_READ, &out));
    // This works now because root has no subkeys left; with Parent still there it would be refused
    // like the first delete.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(root, u""));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del", 0, KEY_READ, &out));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(root.h)) << "a deleted key's handle still closes";
    // The handle was closed by hand just above, so the member is cleared to keep the Key object
    // from holding a closed handle.
    root.h = nullptr;
}

TEST_F(RegistryApi, AccessRightsOfAHandleAreEnforced) {
    Key writable(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Access");
    ASSERT_EQ(ERROR_SUCCESS, SetValue(writable, u"v", REG_SZ, Bytes(u"1")));
    HKEY reader = nullptr, writer = nullptr;
    // Both handles refer to the same key and differ in the rights asked for when opening, so each
    // refusal below is due to the handle and not to the key.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Access", 0, KEY_READ, &reader));
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Access", 0, KEY_SET_VALUE, &writer));
    BYTE byte = 1;
    DWORD size = 0;
    WCHAR name[8];
    DWORD cch = 8;
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetValueExW(reader, u"v", 0, REG_BINARY, &byte, 1));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteValueW(reader, u"v"));
    HKEY out = nullptr;
    // Creating a subkey changes the parent, so the rights of the handle passed in decide, and the
    // modest KEY_READ asked for the new key does not help.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyExW(reader, u"new", 0, nullptr, 0, KEY_READ, nullptr, &out, nullptr));
    // The right to set values does not include reading: the handle that may overwrite "v" can
    // neither query it nor list subkeys.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegQueryValueExW(writer, u"v", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegEnumKeyExW(writer, 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(writer, u"v", 0, REG_BINARY, &byte, 1));
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(reader, u"v", nullptr, nullptr, nullptr, &size));
    // The earlier string took 4 bytes, so a size of 1 shows that the reader sees what was written
    // through the other handle.
    EXPECT_EQ(1u, size);
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(reader));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(writer));

    // Generic rights grant the key rights they stand for.
    constexpr REGSAM kGenericRead = 0x80000000, kMaximumAllowed = 0x02000000;
    HKEY generic = nullptr, maximum = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Access", 0, kGenericRead, &generic));
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Access", 0, kMaximumAllowed, &maximum));
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(generic, u"v", nullptr, nullptr, nullptr, &size));
    // Generic read stands for the reading rights alone, so writing is refused, while the handle
    // opened with the maximum allowed may write.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetValueExW(generic, u"v", 0, REG_BINARY, &byte, 1));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(maximum, u"v", 0, REG_BINARY, &byte, 1));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(generic));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(maximum));
}

TEST_F(RegistryApi, ThreadsWritingAndReadingOneRootLoseNothing) {
    // The value index becomes a letter counted from 'A', so 25 values use 'A' to 'Y'; more than 26
    // would run past 'Z'.
    constexpr int kThreads = 4, kValues = 25;
    Key key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Threads");
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing t. The key
        // handle is shared by all the threads, so the calls compete on one handle as well as on
        // one root.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kValues; ++i) {
                // Names run from "T0_A" to "T3_Y". No two threads share one, so a missing entry at
                // the end means a lost write and not an overwrite.
                const std::u16string name =
                    u"T" + std::u16string(1, char16_t(u'0' + t)) + u"_" + std::u16string(1, char16_t(u'A' + i));
                const DWORD n = static_cast<DWORD>(t * 100 + i);
                if (RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4) != 0) {
                    ++failures;
                }
                // The subkey gets the same name as the value just written; keys and values are
                // named separately, so the two do not collide.
                Key sub(key, name.c_str());
                DWORD values = 0;
                // Other threads are adding entries at this moment, so the call has to succeed but
                // the number it returns is not checked.
                if (sub.status != 0 || RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                        &values, nullptr, nullptr, nullptr, nullptr) != 0) {
                    ++failures;
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(0, failures.load());
    // Counted after the joins, when nothing changes any more: 4 * 25 = 100 subkeys and as many
    // values.
    DWORD subkeys = 0, values = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                              nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(DWORD{kThreads * kValues}, subkeys);
    EXPECT_EQ(DWORD{kThreads * kValues}, values);
}

} // namespace
