// The user's language from the environment, per-thread languages and locales, default
// locales and locale information.
#include "kernel_test_util.h"

#include <cstdlib>
#include <optional>
#include <string>

using namespace kernel_test;

namespace {

// Saves LC_ALL, LC_MESSAGES and LANG and restores them when the test ends.
class LocaleEnvironment : public testing::Test {
protected:
    // Each value is copied into a string because the pointer from getenv may go stale once setenv
    // runs. An unset variable is stored as nullopt, so it stays distinct from one that is set but
    // empty.
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            const char* v = std::getenv(kNames[i]);
            m_saved[i] = v ? std::optional<std::string>(v) : std::nullopt;
        }
    }
    // Puts the environment back before m_guard is destroyed, because gtest calls TearDown ahead of
    // the fixture's destructor. A variable that was unset before the test is removed again rather
    // than left as an empty string.
    void TearDown() override {
        for (int i = 0; i < 3; ++i)
            Set(kNames[i], m_saved[i] ? m_saved[i]->c_str() : nullptr);
    }
    // Null removes the variable and "" leaves it set with an empty value. The precedence table
    // needs both forms, since an empty value must be skipped just like a missing one.
    static void Set(const char* name, const char* value) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // The index of a name here is also the index of its saved value in m_saved.
    static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::optional<std::string> m_saved[3];
    // Clears the language and locale that a test set on the gtest thread, so the next test starts
    // without an override.
    ThreadLanguageGuard m_guard;
};

// Precedence (LC_ALL over LC_MESSAGES over LANG, empty values skipped) and the mapping of
// language and country.
TEST_F(LocaleEnvironment, UserLanguageFollowsTheFirstSetVariable) {
    // A null entry means unset, "" means set but empty. In the third row both empty values are
    // passed over and de_AT from LANG gives 0x0C07: primary language 7 in the low ten bits,
    // sublanguage 3 above them (3 * 0x400 + 7). The "dex" row shows that a name merely starting
    // with "de" does not count as German and gets the English default, as French, "C" and "POSIX"
    // do.
    const struct {
        const char *all, *messages, *lang;
        LANGID expected;
    } cases[] = {
        {"de_DE.UTF-8", nullptr, "en_US.UTF-8", 0x0407},
        {nullptr, "en_GB.UTF-8", "de_DE.UTF-8", 0x0809},
        {"", "", "de_AT", 0x0C07},
        {nullptr, nullptr, "en_US.UTF-8", 0x0409},
        {nullptr, nullptr, "en", 0x0409},
        {nullptr, nullptr, "de", 0x0407},
        {nullptr, nullptr, "C", 0x0409},
        {nullptr, nullptr, "POSIX", 0x0409},
        {nullptr, nullptr, "fr_FR.UTF-8", 0x0409},
        {nullptr, nullptr, "dex", 0x0409},
        {nullptr, nullptr, nullptr, 0x0409},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " "
                                        << (c.lang ? c.lang : "-"));
        // All three variables are written for each row, so nothing from the previous row remains.
        // As the process stays the same, the lookups must notice a changed environment and cannot
        // keep the first answer.
        Set("LC_ALL", c.all);
        Set("LC_MESSAGES", c.messages);
        Set("LANG", c.lang);
        EXPECT_EQ(c.expected, GetUserDefaultUILanguage());
        EXPECT_EQ(c.expected, GetUserDefaultLangID());
        // An LCID is wider than a LANGID. With a zero sort order the two have the same numeric
        // value, so the expected language is just widened.
        EXPECT_EQ(static_cast<LCID>(c.expected), GetUserDefaultLCID());
        EXPECT_EQ(c.expected, GetThreadUILanguage()) << "an unset thread language follows the user";
        EXPECT_EQ(static_cast<LCID>(c.expected), GetThreadLocale());
    }
}

// Overrides the language and the locale on this thread with two different values, 0x0407 and
// 0x0807, so that mixing them up would show. A second thread then reports what it sees, and
// finally both overrides are undone.
TEST_F(LocaleEnvironment, ThreadLanguageAndLocaleArePerThread) {
    Set("LC_ALL", "en_US.UTF-8");
    EXPECT_EQ(0x0407, SetThreadUILanguage(0x0407));
    EXPECT_EQ(0x0407, GetThreadUILanguage());
    ASSERT_TRUE(SetThreadLocale(0x0807));
    EXPECT_EQ(0x0807u, GetThreadLocale());
    // The exit code is the one result the thread hands back, so both 16-bit values are packed into
    // it: language in the low half, locale in the high half. The expected English values give
    // 0x04090409.
    ScopedHandle other(StartThread(
        [] { return static_cast<DWORD>(GetThreadUILanguage()) | (static_cast<DWORD>(GetThreadLocale()) << 16); }));
    // The wait has to come before GetExitCodeThread, which reports STILL_ACTIVE for a thread that
    // has not ended.
    Join(other.get());
    DWORD code = 0;
    GetExitCodeThread(other.get(), &code);
    EXPECT_EQ(0x0409u, code & 0xFFFF) << "another thread keeps the user's language";
    EXPECT_EQ(0x0409u, code >> 16);
    EXPECT_EQ(0x0409, SetThreadUILanguage(0)) << "0 returns to the user's language";
    // The return value is the language now in effect, not the argument: 0x0009 has no sublanguage
    // bits and comes back as 0x0409.
    EXPECT_EQ(0x0409, SetThreadUILanguage(0x0009)) << "a neutral language becomes its default locale";
    // LOCALE_USER_DEFAULT drops the thread's 0x0807, so the next read follows LC_ALL again.
    ASSERT_TRUE(SetThreadLocale(LOCALE_USER_DEFAULT));
    EXPECT_EQ(0x0409u, GetThreadLocale());
}

// The user language is German here so that the three placeholder locales resolve to 0x0407. Under
// an English environment their result could not be told from the general English default.
TEST_F(LocaleEnvironment, ConvertDefaultLocaleGivesTheDefaultOfALanguage) {
    Set("LC_ALL", "de_DE.UTF-8");
    // Neutral sublanguages, specific locales, the user and system defaults.
    const struct {
        // The value passed and the value expected. Specific locales such as 0x0C07 come back
        // unchanged, while 0x0007 gains its default sublanguage and becomes 0x0407.
        LCID in, out;
    } cases[] = {
        {0x0009, 0x0409},
        {0x0007, 0x0407},
        {0x0809, 0x0809},
        {0x0C07, 0x0C07},
        {0x0407, 0x0407},
        {LOCALE_USER_DEFAULT, 0x0407},
        {LOCALE_SYSTEM_DEFAULT, 0x0407},
        {LOCALE_NEUTRAL, 0x0407},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.in);
        EXPECT_EQ(c.out, ConvertDefaultLocale(c.in));
    }
}

// Checks each answer twice, first as a size query and then as text. The 0x0007 row shows that a
// neutral language is answered like its default locale, and the last row that
// LOCALE_NOUSEROVERRIDE does not change the answer.
TEST(LocaleInfo, AnswersTheTableForEnglishAndGermanLocales) {
    const struct {
        LCID locale;
        LCTYPE type;
        std::u16string expected;
    } cases[] = {
        {0x0409, LOCALE_SENGLANGUAGE, u"English"},
        {0x0809, LOCALE_SENGLANGUAGE, u"English"},
        {0x0407, LOCALE_SENGLANGUAGE, u"German"},
        {0x0409, LOCALE_SABBREVCTRYNAME, u"USA"},
        {0x0809, LOCALE_SABBREVCTRYNAME, u"GBR"},
        {0x0407, LOCALE_SABBREVCTRYNAME, u"DEU"},
        {0x0409, LOCALE_IDEFAULTANSICODEPAGE, u"1252"},
        {0x0407, LOCALE_IDEFAULTANSICODEPAGE, u"1252"},
        {0x0409, LOCALE_IDEFAULTCODEPAGE, u"437"},
        {0x0809, LOCALE_IDEFAULTCODEPAGE, u"850"},
        {0x0407, LOCALE_IDEFAULTCODEPAGE, u"850"},
        {0x0407, LOCALE_SISO639LANGNAME, u"de"},
        {0x0809, LOCALE_SISO639LANGNAME, u"en"},
        {0x0809, LOCALE_SISO3166CTRYNAME, u"GB"},
        {0x0407, LOCALE_SISO3166CTRYNAME, u"DE"},
        {0x0007, LOCALE_SABBREVCTRYNAME, u"DEU"},
        {0x0407, LOCALE_SNAME, u"de-DE"},
        {0x0809, LOCALE_ILANGUAGE, u"0809"},
        {0x0407, LOCALE_SENGLANGUAGE | LOCALE_NOUSEROVERRIDE, u"German"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.locale << "/" << c.type);
        // A null buffer of size 0 asks for the required length in characters, which for "German"
        // is 6 + 1 = 7.
        const int needed = GetLocaleInfoW(c.locale, c.type, nullptr, 0);
        EXPECT_EQ(static_cast<int>(c.expected.size()) + 1, needed) << "the size query counts the terminator";
        WCHAR buffer[32];
        // This is an ASSERT because the buffer has no contents to compare unless the call filled
        // it.
        ASSERT_EQ(needed, GetLocaleInfoW(c.locale, c.type, buffer, 32));
        EXPECT_EQ(c.expected, std::u16string(buffer));
    }
}

TEST(LocaleInfo, ReportsShortBuffersUnknownLocalesAndTypes) {
    // The '#' marks the first slot, so a failed call that wrote anything there would be noticed.
    WCHAR buffer[8] = {u'#'};
    SetLastError(0);
    EXPECT_EQ(0, GetLocaleInfoW(0x0407, LOCALE_SENGLANGUAGE, buffer, 6)) << "German needs 7";
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(u'#', buffer[0]);
    // 0x0412 is a locale without answers. The expected error differs from the previous one, so a
    // leftover code would not pass.
    EXPECT_EQ(0, GetLocaleInfoW(0x0412, LOCALE_SENGLANGUAGE, buffer, 8));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    EXPECT_EQ(0, GetLocaleInfoW(0x0409, 0x7777, buffer, 8));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_FLAGS), GetLastError());
    DWORD number = 0;
    // With LOCALE_RETURN_NUMBER the value arrives as a binary DWORD instead of the text "437". The
    // size is still counted in WCHARs, and a DWORD fills two of them, hence the 2 as both argument
    // and result.
    ASSERT_EQ(2, GetLocaleInfoW(0x0409, LOCALE_IDEFAULTCODEPAGE | LOCALE_RETURN_NUMBER,
                                reinterpret_cast<LPWSTR>(&number), 2));
    EXPECT_EQ(437u, number);
    // A language name has no numeric form, so asking for it as a number is refused as a bad flag
    // combination.
    EXPECT_EQ(0, GetLocaleInfoW(0x0409, LOCALE_SENGLANGUAGE | LOCALE_RETURN_NUMBER, buffer, 8));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_FLAGS), GetLastError());
}

} // namespace
