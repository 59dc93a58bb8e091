// The system helpers: registry layer, language activation and effective language, modules,
// library loading and the .NET runtime folder.
#include <common/system/dynamiclibrary.h>
#include <common/system/language.h>
#include <common/system/library.h>
#include <common/system/module.h>
#include <common/system/registryaccess.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <langinfo.h>
#include <string>
#include <unistd.h>

#include <common/text/kaitext.h>
#include <platform/kernel.h>
#include <platform/registry.h>

#include "common_test_support.h"

#include <result_codes.h>
#include <test_locale.h>

using kai_test::CaughtKai;
using Kairon::CKaiException;
namespace Registry = Kairon::Registry;
namespace Language = Kairon::Language;

namespace {

using kst_test::kAssertionCode;

// Adds nothing to the COM fixture. It groups the registry and module tests and is the base of the
// language fixture below, which saves and restores global state around each test.
class SystemTest : public kai_test::ComTest {};

// ---- Registry layer ----------------------------------------------------------------------------------

TEST_F(SystemTest, BothRegistryViewsAtOnceFailTheCondition) {
    // Each flag is translated into the matching KEY_WOW64 bit of the access mask, and no flag
    // gives 0, so an ordinary open gets no extra bits.
    EXPECT_EQ(0u, Registry::ToSam(Registry::AccessFlags::None));
    EXPECT_EQ(static_cast<REGSAM>(KEY_WOW64_32KEY), Registry::ToSam(Registry::AccessFlags::WOW64_32));
    EXPECT_EQ(static_cast<REGSAM>(KEY_WOW64_64KEY), Registry::ToSam(Registry::AccessFlags::WOW64_64));
    CKaiException e = CaughtKai([] {
        (void)Registry::OpenKey(HKEY_CURRENT_USER, u"SOFTWARE", KEY_READ,
                                Registry::AccessFlags::WOW64_32 | Registry::AccessFlags::WOW64_64);
    });
    EXPECT_EQ(kAssertionCode, e.GetCode());
    // The message quotes the condition exactly as it is spelled in the code. Rewriting that
    // expression, even with the same meaning, changes this text.
    EXPECT_EQ(u"This condition is false:\n\n   '!((accessFlags & AccessFlags::WOW64_32) == AccessFlags::WOW64_32 && "
              u"(accessFlags & AccessFlags::WOW64_64) == AccessFlags::WOW64_64)'",
              e.GetMessage());
}

// Takes one key through its life: create it, write two types, read through a handle and through a
// settings location, delete it, and find it gone.
TEST_F(SystemTest, KeysAndTypedValues) {
    const std::u16string path = u"SOFTWARE\\Kairon\\SupportLibraryTest";
    {
        // The block ends the life of both key holders, so the handle is closed before the key is
        // deleted below.
        const Registry::CSharedHKey key = Registry::CreateKey(HKEY_CURRENT_USER, path);
        ASSERT_TRUE(key);
        Registry::WriteProfileIntW(key.Get(), u"Count", 42);
        const std::u16string text = u"not a number";
        // The registry counts bytes, including the terminating null: 12 characters plus 1, times 2
        // bytes, are 26.
        ASSERT_EQ(ERROR_SUCCESS,
                  RegSetValueExW(key.Get(), u"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR))));
        const Registry::CSharedHKey copy = key; // shared: closed once, by the last holder

        // The default 7 differs from the stored 42, so the result tells whether the value was
        // found. A missing value gives the default and no error.
        EXPECT_EQ(42u, Registry::GetProfileIntW(copy.Get(), u"Count", 7));
        EXPECT_EQ(7u, Registry::GetProfileIntW(copy.Get(), u"Missing", 7));
        EXPECT_EQ(u"not a number", Registry::GetProfileStringW(copy.Get(), u"Text", u"default"));
        // The default stands in for a missing value, not for one of the wrong type. A text read as
        // a number raises 0x8007000D, the HRESULT form of ERROR_INVALID_DATA (13).
        CKaiException wrongType = CaughtKai([&] { (void)Registry::GetProfileIntW(key.Get(), u"Text", 0); });
        EXPECT_EQ(static_cast<HRESULT>(0x8007000D), wrongType.GetCode());
        EXPECT_NE(std::u16string::npos, wrongType.GetLocation().find(u"Kairon::Registry::GetProfileIntW"));
    }
    // The location builds the same path from company and application. Its root is left at the
    // default, and reading 42 instead of the default 0 shows that this root is the current user's,
    // where the key was made.
    Registry::CSettingsLocation location;
    location.company = u"Kairon";
    location.application = u"SupportLibraryTest";
    EXPECT_EQ(u"SOFTWARE\\Kairon\\SupportLibraryTest", location.SubKeyPath());
    EXPECT_EQ(42u, Registry::GetProfileIntW(location, u"Count", 0));

    Registry::DeleteSubKey(HKEY_CURRENT_USER, path);
    // Unlike the value readers, OpenKey has no default to fall back on: a missing key raises
    // 0x80070002, the HRESULT form of ERROR_FILE_NOT_FOUND (2).
    CKaiException missing = CaughtKai([&] { (void)Registry::OpenKey(HKEY_CURRENT_USER, path); });
    EXPECT_EQ(static_cast<HRESULT>(0x80070002), missing.GetCode());
    EXPECT_NE(std::u16string::npos, missing.GetLocation().find(u"Function: 'Kairon::Registry::OpenKey()'"));
}

// The same read of a missing setting runs against two roots. Both return the default 3, but they
// differ in what they leave behind, so each read is followed by an attempt to open the key.
TEST_F(SystemTest, LocalMachineSettingsAreOnlyRead) {
    Registry::CSettingsLocation location;
    location.root = HKEY_LOCAL_MACHINE;
    location.company = u"Kairon";
    location.application = u"NeverCreated";
    EXPECT_EQ(3u, Registry::GetProfileIntW(location, u"SignalFrequency", 3));
    EXPECT_FALSE(Registry::TryOpenKey(HKEY_LOCAL_MACHINE, location.SubKeyPath())) << "reading must not create the key";

    Registry::CSettingsLocation user = location;
    user.root = HKEY_CURRENT_USER;
    EXPECT_EQ(3u, Registry::GetProfileIntW(user, u"SignalFrequency", 3));
    EXPECT_TRUE(Registry::TryOpenKey(HKEY_CURRENT_USER, user.SubKeyPath())) << "other roots create missing keys";
    // The key exists because the read above created it, so it is removed again to keep later runs
    // unaffected.
    Registry::DeleteSubKey(HKEY_CURRENT_USER, user.SubKeyPath());
}

TEST_F(SystemTest, IniFileNameConditions) {
    // The two rows sit at the edges of the allowed length: an empty name, and 261 characters, one
    // more than the 260 of _MAX_PATH. The default 5 is not returned for a bad file name; the
    // condition is raised instead.
    struct Case {
        std::u16string file;
        std::u16string condition;
    } const cases[] = {
        {u"", u"cstrApplication != _T(\"\")"},
        {std::u16string(261, u'a'), u"cstrApplication.GetLength() <= _MAX_PATH"},
    };
    for (const Case& c : cases) {
        CKaiException e = CaughtKai([&] { (void)Registry::GetINIInt(c.file, u"Section", u"Key", 5); });
        EXPECT_EQ(kAssertionCode, e.GetCode());
        EXPECT_EQ(u"This condition is false:\n\n   '" + c.condition + u"'", e.GetMessage());
    }
}

// ---- Languages ---------------------------------------------------------------------------------------

TEST_F(SystemTest, EffectiveLanguageIsTheDefaultLocaleOfThePrimaryLanguage) {
    // Needed for the last two rows: 0 and 0xFFFF request no language and fall back to this one.
    kai_test::ModuleLanguageScope german(0x0407);
    // The sublanguage is dropped and the default one put in its place: 0x0809 & 0x3FF = 0x009,
    // which becomes 0x0409, and 0x0C07 becomes 0x0407. The neutral 0x0009 gets the default
    // sublanguage too.
    struct Case {
        LANGID requested;
        LANGID effective;
    } const cases[] = {
        {0x0809, 0x0409}, {0x0409, 0x0409}, {0x0009, 0x0409}, {0x0C07, 0x0407},
        {0x0407, 0x0407}, {0, 0x0407},      {0xFFFF, 0x0407},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.effective, Language::GetEffectiveLanguage(c.requested)) << std::hex << c.requested;
    }
}

// One language identifier has two names: the Windows runtime form with its code page, and the
// POSIX form that setlocale understands.
TEST_F(SystemTest, LocaleNames) {
    EXPECT_EQ(u"German_DEU.1252", Language::GetLocaleName(0x0407));
    EXPECT_EQ(u"English_USA.1252", Language::GetLocaleName(0x0409));
    EXPECT_EQ("de_DE.UTF-8", Language::GetPosixLocaleName(0x0407));
}

// Restores what the activation changes: the setting, the module language, the thread's
// languages and the runtime's locale categories.
class LanguageActivationTest : public SystemTest {
protected:
    void SetUp() override {
        // The base fixture is set up first and torn down last. In between, the current state is
        // saved before anything is changed, or TearDown would restore the values of the test
        // itself.
        SystemTest::SetUp();
        m_uiLanguage = GetThreadUILanguage();
        m_locale = GetThreadLocale();
        m_moduleLanguage = Language::GetModuleLanguage();
        // Each category is saved separately, as they may hold different locales. A null name asks
        // without changing anything, and the answer is copied into a string because later calls
        // may overwrite it.
        for (int category : {LC_COLLATE, LC_CTYPE, LC_MONETARY, LC_NUMERIC, LC_TIME}) {
            m_categories.emplace_back(category, std::setlocale(category, nullptr));
        }
        // 0 means no module language. With the string cache emptied as well, the activation starts
        // from nothing and no text from an earlier language can be returned.
        Language::SetModuleLanguage(0);
        Kairon::Text::ClearStringCache();
    }
    void TearDown() override {
        // Removes the LCID value together with its key, so the next test starts without a setting.
        // The result is not checked, because a skipped test has no key to delete.
        RegDeleteTreeW(HKEY_CURRENT_USER, u"SOFTWARE\\Kairon\\Locale");
        Language::SetModuleLanguage(m_moduleLanguage);
        SetThreadUILanguage(m_uiLanguage);
        SetThreadLocale(m_locale);
        for (const auto& [category, name] : m_categories)
            std::setlocale(category, name.c_str());
        Kairon::Text::ClearStringCache();
        SystemTest::TearDown();
    }
    // Stores the language setting that the activation reads, so it has to run before the
    // activation. It returns void because the ASSERT macros require that, and a failed one leaves
    // just this helper.
    static void WriteLcid(DWORD lcid) {
        HKEY key = nullptr;
        // Opens the key if it is already there, so repeated calls replace the value instead of
        // failing.
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Kairon\\Locale", 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &key, nullptr));
        ASSERT_EQ(ERROR_SUCCESS,
                  RegSetValueExW(key, u"LCID", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&lcid), sizeof(lcid)));
        RegCloseKey(key);
    }

    // The state found by SetUp, which TearDown puts back. The last member pairs a locale category
    // with its name.
    LANGID m_uiLanguage = 0;
    LCID m_locale = 0;
    LANGID m_moduleLanguage = 0;
    std::vector<std::pair<int, std::string>> m_categories;
};

TEST_F(LanguageActivationTest, GermanSettingWinsOverTheUsersLanguage) {
    // 1031 is 0x0407 in decimal. The checks then follow this one value into the module language,
    // the thread's UI language, the thread's locale and the language of the strings.
    WriteLcid(1031);
    Language::CLanguageActivater::Activate();
    EXPECT_EQ(0x0407, Language::GetModuleLanguage());
    EXPECT_EQ(0x0407, GetThreadUILanguage());
    EXPECT_EQ(0x0407u, LANGIDFROMLCID(GetThreadLocale()));
    EXPECT_EQ(u"Es wurden unzulässige Einstellungen vorgenommen!", Kairon::Text::LoadStringResource(1005));
}

// What the "LCID" value selects. Only its language part (the low 16 bits) names a language; a
// value whose language part is 0 is not set, whatever its sort part (0x00010000 made the
// activation run itself again without end). A sublanguage stays the module language and
// resource lookups use its primary language.
TEST_F(LanguageActivationTest, TheLanguagePartOfTheSettingDecides) {
    // Works out the expected fallback independently of the module: the mask keeps the primary
    // language and ConvertDefaultLocale adds its default sublanguage. A user language of 0x0809 is
    // cut to 0x009 and becomes 0x0409.
    const LANGID user = LANGIDFROMLCID(ConvertDefaultLocale(GetUserDefaultUILanguage() & 0x3FF));
    const std::u16string english = u"Invalid settings!";
    const std::u16string german = u"Es wurden unzulässige Einstellungen vorgenommen!";
    // 0x00010407 has the low 16 bits 0x0407 and counts as German, while 0xFFFF0000 has nothing
    // there and counts as not set. 0x0C07 stays the module language as it is, but its strings are
    // looked up under 0x0407.
    struct Case {
        DWORD lcid;
        LANGID module;    // module language after the activation
        LANGID effective; // language of resource lookups (0: the user's)
        bool bGerman;     // string 1005 in German
    } const cases[] = {
        {0x00000000, 0, 0, false},           {0x00010000, 0, 0, false},           {0xFFFF0000, 0, 0, false},
        {0x00000407, 0x0407, 0x0407, true},  {0x00010407, 0x0407, 0x0407, true},  {0x00000C07, 0x0C07, 0x0407, true},
        {0x00000409, 0x0409, 0x0409, false}, {0x00000809, 0x0809, 0x0409, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "LCID 0x" << std::hex << c.lcid);
        // SetUp resets these once per test, so each row has to do it again. Otherwise a row that
        // expects no language could see the language or the cached texts of the row before it.
        Language::SetModuleLanguage(0);
        Kairon::Text::ClearStringCache();
        WriteLcid(c.lcid);
        Language::CLanguageActivater::Activate();
        EXPECT_EQ(c.module, Language::GetModuleLanguage());
        // With no module language this runs the activation once more, which must end.
        EXPECT_EQ(c.effective != 0 ? c.effective : user, Language::GetEffectiveLanguage(0));
        // Without a module language the text follows the user's language. On a German system that
        // would be the German string, so the English comparison is skipped there.
        if (c.bGerman) {
            EXPECT_EQ(german, Kairon::Text::LoadStringResource(1005));
        } else if (c.module != 0 || PRIMARYLANGID(user) != LANG_GERMAN) {
            EXPECT_EQ(english, Kairon::Text::LoadStringResource(1005));
        }
    }
}

// German takes the module's own locale, never the process's: a host's number and date
// formatting stay as the host set them, and the module's numbers keep their decimal point.
TEST_F(LanguageActivationTest, GermanLeavesTheProcessLocaleAlone) {
    if (!kst_test::HaveGermanLocale()) GTEST_SKIP() << "no German locale on this system";
    // For LC_ALL the returned name describes all categories together, so a change to any one of
    // them makes the later comparison fail.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    WriteLcid(1031);
    Language::CLanguageActivater::Activate();
    // Stops the test if German is not active, since an unchanged process locale would then prove
    // nothing.
    ASSERT_EQ(0x0407, Language::GetModuleLanguage());
    EXPECT_EQ(before, std::setlocale(LC_ALL, nullptr));
    char text[16] = {};
    std::snprintf(text, sizeof(text), "%.1f", 1.5);
    EXPECT_STREQ("1.5", text);

    // The module's locale is an object of its own, and the _l functions query it without touching
    // the process. DAY_1 is Sunday, so the German name shows the time category, while the radix
    // character shows that numbers did not follow it.
    const locale_t module = Language::GetModuleLocale();
    ASSERT_NE(static_cast<locale_t>(nullptr), module);
    EXPECT_STREQ("Sonntag", nl_langinfo_l(DAY_1, module)) << "the module's time category is German";
    EXPECT_STREQ(".", nl_langinfo_l(RADIXCHAR, module)) << "the module's numbers keep the C form";
    EXPECT_EQ(u"1.5", Kairon::Text::Format(u"%.1f", 1.5));
}

TEST_F(LanguageActivationTest, WithoutSettingTheUsersLanguageIsUsed) {
    Language::CLanguageActivater::Activate();
    EXPECT_EQ(0, Language::GetModuleLanguage());
    // The module language stays 0, and the lookup goes on to the user's language, reduced to its
    // primary part with the default sublanguage.
    EXPECT_EQ(LANGIDFROMLCID(ConvertDefaultLocale(GetUserDefaultUILanguage() & 0x3FF)),
              Language::GetEffectiveLanguage(0));
    EXPECT_TRUE(Registry::TryOpenKey(HKEY_CURRENT_USER, u"SOFTWARE\\Kairon\\Locale"))
        << "the activation creates the section key";
}

// The order matters: the first activation finds no setting and leaves the language at 0, then the
// setting is written. Asking for the effective language finds 0, activates again and stores the
// result, so the module language is set afterwards too.
TEST_F(LanguageActivationTest, EffectiveLanguageActivatesOnceMore) {
    Language::CLanguageActivater::Activate();
    ASSERT_EQ(0, Language::GetModuleLanguage());
    WriteLcid(0x0407);
    EXPECT_EQ(0x0407, Language::GetEffectiveLanguage(0)) << "a setting written after load is picked up";
    EXPECT_EQ(0x0407, Language::GetModuleLanguage());
}

// ---- Modules and libraries ---------------------------------------------------------------------------

std::u16string ExecutablePath() {
    char path[4096] = {};
    // readlink adds no terminating null and returns the length, or -1 on failure. The string is
    // therefore built from the length, and a failure gives an empty path.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return Kairon::Text::FromAnsi(std::string(path, length > 0 ? static_cast<std::size_t>(length) : 0));
}

TEST_F(SystemTest, ModuleFileNameAndList) {
    // The handle of the module that contains this code, which is the test program itself. That is
    // why its file name must equal the path of the running executable.
    const HMODULE self = PLATFORM_THIS_MODULE();
    ASSERT_NE(nullptr, self);
    EXPECT_EQ(ExecutablePath(), Kairon::Module::GetModuleFilename(self));
    // The base name has neither folder nor extension. It is the name of the test program, so
    // renaming that program means changing this text.
    EXPECT_EQ(u"kai_common_tests", Kairon::Module::GetModuleBaseName(self));
    EXPECT_TRUE(Kairon::Module::HasStringTable(self));

    const std::vector<HMODULE> modules = Kairon::Module::GetModuleList();
    EXPECT_NE(modules.end(), std::find(modules.begin(), modules.end(), self));
    EXPECT_EQ(modules, Kairon::Module::GetModuleList()) << "the stored list is reused";
    // The argument true asks for a new list. It is searched for this module and not compared with
    // the stored one, because the set of loaded modules may have changed.
    const std::vector<HMODULE> fresh = Kairon::Module::GetModuleList(true);
    EXPECT_NE(fresh.end(), std::find(fresh.begin(), fresh.end(), self));
}

TEST_F(SystemTest, DataOnlyModuleHasNoFileName) {
    // Sets a low bit that is clear in the handle of a normally loaded module, the way Windows
    // marks modules loaded just for their resources. Nothing is loaded here; the handle merely
    // carries the mark.
    const HMODULE dataOnly = reinterpret_cast<HMODULE>(reinterpret_cast<ULONG_PTR>(PLATFORM_THIS_MODULE()) | 2u);
    CKaiException e = CaughtKai([&] { (void)Kairon::Module::GetModuleFilename(dataOnly); });
    EXPECT_EQ(u"This condition is false:\n\n   '!IsResourceOnly(hModule)'", e.GetMessage());
}

// The code contains the number of its message: the low 16 bits of 0x804361A8 are 0x61A8 = 25000,
// the string resource with the load error text. English is fixed first because that text depends
// on the module language.
TEST_F(SystemTest, FailedLibraryLoadsRaiseTheLoadError) {
    kai_test::ModuleLanguageScope english(0x0409);
    struct Case {
        const char* name;
        std::function<void()> load;
        std::u16string function;
    } const cases[] = {
        {"Open", [] { (void)Kairon::DynamicLibrary::Open(u"libkai-none.so"); }, u"Kairon::DynamicLibrary::Open"},
        {"CLibrary", [] { Kairon::CLibrary library(u"libkai-none.so"); }, u"CLibrary::CLibrary"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKaiException e = CaughtKai(c.load);
        EXPECT_EQ(static_cast<HRESULT>(0x804361A8), e.GetCode());
        EXPECT_EQ(u"The library 'libkai-none.so' could not be loaded.", e.GetMessage());
        EXPECT_EQ(0u, e.GetLocation().find(u"Function: '" + c.function + u"()'"));
    }
}

// Loading a library that is already loaded gives the same handle and counts one more reference.
// FreeLibrary returns the reference taken by Open, while the holder keeps its own.
TEST_F(SystemTest, LibraryHolderLoadsAndFrees) {
    const std::u16string runtime = u"libplatform_runtime.so";
    Kairon::CLibrary library(runtime);
    EXPECT_NE(nullptr, library.Get());
    const HMODULE opened = Kairon::DynamicLibrary::Open(runtime);
    EXPECT_EQ(library.Get(), opened);
    EXPECT_TRUE(FreeLibrary(opened));
}

// The folder is tested in three stages that build on each other: without the key the result is
// empty, with an install root alone it ends in v1.0, and with version subkeys it ends in the
// higher version.
TEST_F(SystemTest, DotNetFolderFromTheStore) {
    EXPECT_EQ(u"", Kairon::Module::GetDotNetFrameworkDirectory()) << "not installed";

    const std::u16string path = u"Software\\Microsoft\\.NETFramework";
    {
        // This handle also serves as the parent of the version keys, and it is closed at the end
        // of the block, before the whole tree is deleted.
        const Registry::CSharedHKey key = Registry::CreateKey(HKEY_LOCAL_MACHINE, path);
        const std::u16string root = u"C:\\Windows\\Microsoft.NET\\Framework";
        ASSERT_EQ(ERROR_SUCCESS,
                  RegSetValueExW(key.Get(), u"InstallRoot", 0, REG_SZ, reinterpret_cast<const BYTE*>(root.c_str()),
                                 static_cast<DWORD>((root.size() + 1) * sizeof(WCHAR))));
        EXPECT_EQ(u"C:\\Windows\\Microsoft.NET\\Framework\\v1.0", Kairon::Module::GetDotNetFrameworkDirectory())
            << "no version folder";
        // "policy" is no version and must be passed over. Of the other two, 2.0.50727 is expected
        // to win over 1.1.4322.
        for (const char16_t* name : {u"policy", u"v1.1.4322", u"v2.0.50727"}) {
            (void)Registry::CreateKey(key.Get(), name);
        }
    }
    EXPECT_EQ(u"C:\\Windows\\Microsoft.NET\\Framework\\v2.0.50727", Kairon::Module::GetDotNetFrameworkDirectory());
    // Removes the key with its version subkeys. If it stayed, the first check of this test would
    // no longer find an empty result on a later run against the same store.
    Registry::DeleteSubKey(HKEY_LOCAL_MACHINE, path);
}

} // namespace
