// String resources of a test module: string blocks in the platform's layout, exact and
// fallback language lookup, LoadStringW, the message table and resource types.
#include "kernel_test_util.h"

#include <atomic>
#include <set>
#include <vector>

using namespace kernel_test;

namespace {

// Reads the string blocks, message table and type list of a test module, both through the raw
// resource calls and through LoadStringW. The fixture loads the module for each test and frees it
// afterwards, so handles and text pointers are valid only within a test. String n lies in block (n
// >> 4) + 1 at index n & 15, and blocks exist per language. Exact lookup with FindResourceExW
// supplies the expected handles for the fallback search of FindResourceW. Tests that depend on the
// language set it on their thread, and the guard resets it.
class Resources : public testing::Test {
protected:
    void SetUp() override {
        m_module = LoadLibraryW(TestModulePath(kResourceModule).c_str());
        ASSERT_NE(nullptr, m_module);
    }
    void TearDown() override {
        // TearDown also runs when the ASSERT in SetUp has failed, and then there is no module to
        // free.
        if (m_module) {
            EXPECT_TRUE(FreeLibrary(m_module));
        }
    }
    // The 16 strings of a block found for a language.
    std::vector<std::u16string> Block(HRSRC found) {
        // A block is a run of strings without terminators, each a length word followed by that
        // many characters. An absent string is a zero length word, so it still takes up its index.
        std::vector<std::u16string> strings;
        HGLOBAL data = LoadResource(m_module, found);
        const auto* p = static_cast<const WCHAR*>(LockResource(data));
        const DWORD size = SizeofResource(m_module, found);
        // The resource size is in bytes, while the pointer moves in 16-bit units.
        const WCHAR* end = p + size / sizeof(WCHAR);
        // Stops at the end of the data as well as after 16 strings, so a block that is too short
        // gives fewer strings and not a read past the end.
        for (int i = 0; i < 16 && p < end; ++i) {
            const WORD length = *p++;
            strings.emplace_back(p, length);
            p += length;
        }
        EXPECT_EQ(end, p) << "the block is exactly 16 counted strings";
        return strings;
    }
    // A missing string has length 0 and so becomes an empty string here.
    std::u16string String(UINT id) {
        WCHAR buffer[128];
        const int n = LoadStringW(m_module, id, buffer, 128);
        return std::u16string(buffer, static_cast<size_t>(n));
    }
    HMODULE m_module = nullptr;
    ThreadLanguageGuard m_guard;
};

// Compares the raw blocks of two languages: both have string 1, but string 3 is present in the
// German one alone.
TEST_F(Resources, StringBlocksHoldSixteenCountedStringsPerLanguage) {
    HRSRC english = FindResourceExW(m_module, RT_STRING, MAKEINTRESOURCEW(1), 0x0409);
    ASSERT_NE(nullptr, english);
    std::vector<std::u16string> strings = Block(english);
    ASSERT_EQ(16u, strings.size());
    EXPECT_EQ(u"One", strings[1]);
    EXPECT_TRUE(strings[0].empty());
    EXPECT_TRUE(strings[3].empty()) << "string 3 exists in German only";
    // Sixteen length words and the three characters of "One" make 32 + 6 = 38 bytes. The exact
    // size also shows that no terminators or further strings are stored.
    EXPECT_EQ(16u * sizeof(WORD) + 3 * sizeof(WCHAR), SizeofResource(m_module, english));

    HRSRC german = FindResourceExW(m_module, RT_STRING, MAKEINTRESOURCEW(1), 0x0407);
    ASSERT_NE(nullptr, german);
    strings = Block(german);
    EXPECT_EQ(u"Eins", strings[1]);
    EXPECT_EQ(u"Nur Deutsch", strings[3]);

    // Block (1005 >> 4) + 1 = 63 holds string 1005 at index 1005 & 15 = 13.
    HRSRC settings = FindResourceExW(m_module, RT_STRING, MAKEINTRESOURCEW(63), 0x0407);
    ASSERT_NE(nullptr, settings);
    EXPECT_EQ(u"Es wurden unzulässige Einstellungen vorgenommen!", Block(settings)[13]);
}

// FindResourceExW does no fallback: asking for British English does not find the US block, and
// asking for neutral does not find a language-specific one.
TEST_F(Resources, ExactLookupNeedsTheLanguageItselfAndNeutralFindsNeutralOnly) {
    // Block 2 holds strings 16 to 31, and its text exists as neutral only.
    EXPECT_NE(nullptr, FindResourceExW(m_module, RT_STRING, MAKEINTRESOURCEW(2), LANG_NEUTRAL));
    EXPECT_NE(nullptr, FindResourceExW(m_module, RT_STRING, u"#2", LANG_NEUTRAL)) << "the #number form";
    // The error names the first level that fails, in the order type, name, language. Block 99 is
    // therefore a missing name, whatever the language, and a dialog is a missing type although
    // block 1 exists for strings.
    const struct {
        LPCWSTR type;
        LPCWSTR name;
        WORD language;
        DWORD error;
    } failures[] = {
        {RT_STRING, MAKEINTRESOURCEW(2), 0x0409, ERROR_RESOURCE_LANG_NOT_FOUND},
        {RT_STRING, MAKEINTRESOURCEW(1), LANG_NEUTRAL, ERROR_RESOURCE_LANG_NOT_FOUND},
        {RT_STRING, MAKEINTRESOURCEW(1), 0x0809, ERROR_RESOURCE_LANG_NOT_FOUND},
        {RT_STRING, MAKEINTRESOURCEW(99), 0x0409, ERROR_RESOURCE_NAME_NOT_FOUND},
        {RT_STRING, u"NAMED", 0x0409, ERROR_RESOURCE_NAME_NOT_FOUND},
        {RT_DIALOG, MAKEINTRESOURCEW(1), 0x0409, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {MAKEINTRESOURCEW(3), MAKEINTRESOURCEW(1), 0x0409, ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(testing::Message() << "language " << std::hex << f.language << " error " << std::dec << f.error);
        // Clears the code left by the previous row, as several rows expect the same error.
        SetLastError(0);
        EXPECT_EQ(nullptr, FindResourceExW(m_module, f.type, f.name, f.language));
        EXPECT_EQ(f.error, GetLastError());
    }
}

// Equal handles mean that the fallback search chose the same resource as the exact lookup.
TEST_F(Resources, FindResourcePrefersTheThreadLanguageThenNeutralThenEnglishThenAny) {
    SetThreadUILanguage(0x0407);
    EXPECT_EQ(FindResourceExW(m_module, RT_STRING, MAKEINTRESOURCEW(1), 0x0407),
              FindResourceW(m_module, MAKEINTRESOURCEW(1), RT_STRING));
    EXPECT_EQ(FindResourceExW(m_module, RT_STRING, MAKEINTRESOURCEW(2), 0),
              FindResourceW(m_module, MAKEINTRESOURCEW(2), RT_STRING));
    // 0x0C07 shares its primary language with 0x0407, yet the German block is not chosen. The
    // search goes on to neutral and then US English without trying related sublanguages.
    SetThreadUILanguage(0x0C07);
    EXPECT_EQ(FindResourceExW(m_module, RT_STRING, MAKEINTRESOURCEW(1), 0x0409),
              FindResourceW(m_module, MAKEINTRESOURCEW(1), RT_STRING))
        << "no Austrian block: English US";
    // Block 7 (string 100) exists in British English only.
    EXPECT_EQ(FindResourceExW(m_module, RT_STRING, MAKEINTRESOURCEW(7), 0x0809),
              FindResourceW(m_module, MAKEINTRESOURCEW(7), RT_STRING));
}

// Loads by string id, so the block is found through the fallback order first and the string is
// picked from it afterwards.
TEST_F(Resources, LoadStringFollowsTheThreadLanguage) {
    SetThreadUILanguage(0x0409);
    EXPECT_EQ(u"Invalid settings!", String(1005));
    EXPECT_EQ(u"Neutral seventeen", String(17));
    EXPECT_EQ(u"Colour", String(100));
    // The language is settled for the block, not for the single string. Once the English block 1
    // is found, its empty slot is the answer, even though German has a text there.
    EXPECT_EQ(u"", String(3)) << "the English block has no string 3";
    SetThreadUILanguage(0x0407);
    EXPECT_EQ(u"Es wurden unzulässige Einstellungen vorgenommen!", String(1005));
    EXPECT_EQ(u"Nur Deutsch", String(3));
    EXPECT_EQ(u"Eins", String(1));
}

TEST_F(Resources, LoadStringTruncatesOrHandsOutTheTextItself) {
    SetThreadUILanguage(0x0409);
    WCHAR buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    // Five places take four characters and the terminator, and the result counts the characters
    // alone.
    EXPECT_EQ(4, LoadStringW(m_module, 1005, buffer, 5));
    EXPECT_EQ(u"Inva", std::u16string(buffer)) << "truncated and terminated";
    // One place has room for the terminator only, so the text is empty and the count 0.
    EXPECT_EQ(0, LoadStringW(m_module, 1005, buffer, 1));
    EXPECT_EQ(u'\0', buffer[0]);

    const WCHAR* text = nullptr;
    // With size 0 the buffer argument is taken as the address of a pointer, which receives the
    // position of the text. Nothing is copied.
    ASSERT_EQ(17, LoadStringW(m_module, 1005, reinterpret_cast<LPWSTR>(&text), 0));
    ASSERT_NE(nullptr, text);
    // The text in the block has no terminator, so the length 17 must be passed along with the
    // pointer.
    EXPECT_EQ(u"Invalid settings!", std::u16string(text, 17)) << "a read-only pointer into the block";

    buffer[0] = u'#';
    // Overwriting the '#' shows that a missing string still clears the buffer. Id 4000 would be in
    // block 251.
    EXPECT_EQ(0, LoadStringW(m_module, 4000, buffer, 8));
    EXPECT_EQ(u'\0', buffer[0]) << "a missing string gives the empty text";
    EXPECT_EQ(0, LoadStringW(m_module, 1, nullptr, 8));
}

// The table starts with the number of blocks, followed by three DWORDs for each: first id, last id
// and the offset of its entries. Words 1 to 3 describe the block of message 1, words 4 to 6 that
// of message 7.
TEST_F(Resources, MessageTableUsesThePlatformLayout) {
    HRSRC table = FindResourceExW(m_module, RT_MESSAGETABLE, MAKEINTRESOURCEW(1), 0x0409);
    ASSERT_NE(nullptr, table);
    const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(m_module, table)));
    const auto* words = reinterpret_cast<const DWORD*>(bytes);
    ASSERT_EQ(2u, words[0]) << "ids 1 and 7: two blocks";
    EXPECT_EQ(1u, words[1]);
    EXPECT_EQ(1u, words[2]);
    EXPECT_EQ(7u, words[4]);
    EXPECT_EQ(7u, words[5]);
    // The offset counts from the start of the table, not from the block's own description.
    const BYTE* entry = bytes + words[3];
    const WORD length = *reinterpret_cast<const WORD*>(entry);
    EXPECT_EQ(1, *reinterpret_cast<const WORD*>(entry + 2)) << "UTF-16 text";
    // The entry length includes its 4-byte header and is padded to a multiple of 4. Header, 18
    // characters and terminator take 4 + 38 = 42 bytes, so padding is needed to keep the next
    // entry aligned.
    EXPECT_EQ(0u, length % 4);
    EXPECT_EQ(u"Message one: %1.\r\n", std::u16string(reinterpret_cast<const WCHAR*>(entry + 4)));
    // Block one covers a single id, so adding the length of its one entry leads straight to the
    // second block.
    EXPECT_EQ(words[6], words[3] + length) << "the second block follows the first";
}

// The type arrives as a small number in a pointer argument, so it is stored as an integer and
// never read as text. Returning TRUE continues the enumeration.
BOOL CollectType(HMODULE, LPWSTR type, LONG_PTR lParam) {
    reinterpret_cast<std::vector<ULONG_PTR>*>(lParam)->push_back(reinterpret_cast<ULONG_PTR>(type));
    return TRUE;
}

// Counts its calls and returns FALSE, which ends the enumeration at once.
BOOL StopAtFirst(HMODULE, LPWSTR, LONG_PTR lParam) {
    ++*reinterpret_cast<int*>(lParam);
    return FALSE;
}

TEST_F(Resources, EnumerationReportsTheTypesAModuleHas) {
    std::vector<ULONG_PTR> types;
    ASSERT_TRUE(EnumResourceTypesW(m_module, &CollectType, reinterpret_cast<LONG_PTR>(&types)));
    // 6 is RT_STRING and 11 is RT_MESSAGETABLE; the comparison also fixes their ascending order.
    EXPECT_EQ((std::vector<ULONG_PTR>{6, 11}), types) << "strings and messages, no dialogs";
    int calls = 0;
    SetLastError(0);
    // The module has two types, so a count of 1 shows that FALSE stopped the walk. The last error
    // tells this stop from a real failure.
    EXPECT_FALSE(EnumResourceTypesW(m_module, &StopAtFirst, reinterpret_cast<LONG_PTR>(&calls)));
    EXPECT_EQ(1, calls);
    EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_ENUM_USER_STOP), GetLastError());
    EXPECT_FALSE(EnumResourceTypesW(m_module, nullptr, 0));
}

// A module that links the resource module sees its directory through dlsym, but the
// directory is not the module's own.
TEST_F(Resources, ModulesWithoutTheirOwnDirectoryHaveNoResources) {
    HMODULE dependent = LoadLibraryW(TestModulePath(kDependentModule).c_str());
    ASSERT_NE(nullptr, dependent);
    std::vector<ULONG_PTR> types;
    SetLastError(0);
    EXPECT_FALSE(EnumResourceTypesW(dependent, &CollectType, reinterpret_cast<LONG_PTR>(&types)));
    EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND), GetLastError());
    EXPECT_TRUE(types.empty());
    EXPECT_EQ(nullptr, FindResourceW(dependent, MAKEINTRESOURCEW(1), RT_STRING));
    // A null module means the executable, which has no resource directory either.
    EXPECT_EQ(nullptr, FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_STRING)) << "nor has the test program";
    EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND), GetLastError());
    EXPECT_TRUE(FreeLibrary(dependent));
    int onTheStack = 0;
    // An address in no module is an invalid handle, which differs from a valid module that lacks
    // resources.
    EXPECT_EQ(nullptr, FindResourceW(reinterpret_cast<HMODULE>(&onTheStack), MAKEINTRESOURCEW(1), RT_STRING));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    // A resource handle that does not belong to the module's directory must be refused, not
    // followed.
    EXPECT_EQ(nullptr, LoadResource(m_module, reinterpret_cast<HRSRC>(&onTheStack)));
    EXPECT_EQ(0u, SizeofResource(m_module, nullptr));
}

// Threads that load strings from a module for the first time at once all get the same
// blocks (built once).
TEST_F(Resources, FirstUseFromSeveralThreadsBuildsOneSetOfBlocks) {
    constexpr int kThreads = 4;
    // A manual-reset event, so one SetEvent releases every waiting thread; an auto-reset event
    // would let a single one through.
    ScopedHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atomic<const void*> seen[kThreads] = {};
    std::vector<ScopedHandle> threads;
    for (int i = 0; i < kThreads; ++i) {
        // i is captured by value because the loop changes it while threads are starting. The rest
        // is captured by reference and stays alive as the threads are joined below.
        threads.emplace_back(StartThread([&, i] {
            // The language belongs to the thread, so it is set here. Doing it before the wait lets
            // released threads go straight to the load.
            SetThreadUILanguage(i % 2 ? 0x0407 : 0x0409);
            WaitForSingleObject(go.get(), INFINITE);
            const WCHAR* text = nullptr;
            // Size 0 returns a pointer into the block, whose address shows later whether two
            // threads were given the same copy.
            const int n = LoadStringW(m_module, 1, reinterpret_cast<LPWSTR>(&text), 0);
            seen[i] = text;
            return static_cast<DWORD>(n);
        }));
    }
    SetEvent(go.get());
    for (int i = 0; i < kThreads; ++i) {
        Join(threads[i].get());
        DWORD n = 0;
        GetExitCodeThread(threads[i].get(), &n);
        EXPECT_EQ(i % 2 ? 4u : 3u, n) << "Eins or One";
    }
    // Threads 0 and 2 read English, 1 and 3 German. Equal pointers within a pair mean that both
    // used one block, which comparing the text could not show.
    EXPECT_EQ(seen[0].load(), seen[2].load());
    EXPECT_EQ(seen[1].load(), seen[3].load());
}

} // namespace
