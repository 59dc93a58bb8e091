// Languages and locales: the user's language from LC_ALL / LC_MESSAGES / LANG, the
// per-thread UI language and locale, default locales and a small locale table.
#include "kernel/locale.h"
#include "kernel/utf.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kernel {
namespace {

// Works out which language and locale a thread runs under and answers locale queries from a fixed
// table. The user's language is read from the environment on every call, and two thread-local
// values override it for the calling thread while they are non-zero. ConvertDefaultLocale turns
// neutral identifiers into concrete ones; both setters store its result, and GetLocaleInfoW
// applies it before looking for a table row. A language can therefore be in effect for a thread
// without having a row in the table.
constexpr LANGID kEnglishUS = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
constexpr LANGID kEnglishUK = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_UK);
constexpr LANGID kGermanGermany = MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN);

// 0 = follow the user's language.
thread_local LANGID t_uiLanguage = 0;
// 0 = follow the user's locale. Independent of t_uiLanguage: setting one leaves the other as it
// was.
thread_local LCID t_locale = 0;

// One row of the locale table. The strings are literals, so pointers to them stay valid for the
// life of the program.
struct LocaleInfo {
    LCID lcid;
    const WCHAR* englishLanguage;
    const WCHAR* englishCountry;
    const WCHAR* abbrevCountry;
    const WCHAR* iso639;
    const WCHAR* iso3166;
    const WCHAR* name;
    DWORD ansiCodePage;
    DWORD oemCodePage;
};

// Keyed by language identifier without sort bits, which is how FindLocale compares. A language
// without a row here makes GetLocaleInfoW fail with ERROR_INVALID_PARAMETER.
constexpr LocaleInfo kLocales[] = {
    {0x0409, u"English", u"United States", u"USA", u"en", u"US", u"en-US", 1252, 437},
    {0x0809, u"English", u"United Kingdom", u"GBR", u"en", u"GB", u"en-GB", 1252, 850},
    {0x0C09, u"English", u"Australia", u"AUS", u"en", u"AU", u"en-AU", 1252, 850},
    {0x1009, u"English", u"Canada", u"CAN", u"en", u"CA", u"en-CA", 1252, 850},
    {0x0407, u"German", u"Germany", u"DEU", u"de", u"DE", u"de-DE", 1252, 850},
    {0x0807, u"German", u"Switzerland", u"CHE", u"de", u"CH", u"de-CH", 1252, 850},
    {0x0C07, u"German", u"Austria", u"AUT", u"de", u"AT", u"de-AT", 1252, 850},
};

// Compares only the language part, so 0x00010407 (German with another sort order) still finds the
// 0x0407 row. Neutral identifiers have no row; callers resolve them with ConvertDefaultLocale
// first.
const LocaleInfo* FindLocale(LCID lcid) noexcept {
    for (const LocaleInfo& info : kLocales) {
        if (info.lcid == LANGIDFROMLCID(lcid)) {
            return &info;
        }
    }
    return nullptr;
}

// Matches a language code only as a whole word: "de", "de_AT" and "de.UTF-8" match "de", while
// "den" does not. The comparison is case-sensitive.
bool StartsWithLanguage(std::string_view text, std::string_view code) noexcept {
    if (text.size() < code.size() || text.substr(0, code.size()) != code) {
        return false;
    }
    if (text.size() == code.size()) {
        return true;
    }
    const char next = text[code.size()];
    return next == '_' || next == '-' || next == '.' || next == '@';
}

} // namespace

// Null, "C", "POSIX" and languages other than German and English all end at English US, so the
// result is never neutral.
LANGID LanguageFromLocaleName(const char* name) noexcept {
    if (name == nullptr) {
        return kEnglishUS;
    }
    const std::string_view text(name);
    if (StartsWithLanguage(text, "de")) {
        // "de_AT.UTF-8" yields "AT". The length test guarantees two characters after the
        // underscore; without them the country stays empty and the language's default country is
        // used.
        const std::string_view country = text.size() >= 5 && text[2] == '_' ? text.substr(3, 2) : std::string_view();
        if (country == "AT") return 0x0C07;
        if (country == "CH") return 0x0807;
        return kGermanGermany;
    }
    if (StartsWithLanguage(text, "en")) {
        const std::string_view country = text.size() >= 5 && text[2] == '_' ? text.substr(3, 2) : std::string_view();
        if (country == "GB") return kEnglishUK;
        if (country == "AU") return 0x0C09;
        if (country == "CA") return 0x1009;
        return kEnglishUS;
    }
    return kEnglishUS;
}

} // namespace kernel

using namespace kernel;

namespace {

// The first non-empty of LC_ALL, LC_MESSAGES and LANG, as the C library resolves messages.
LANGID UserLanguage() noexcept {
    // An empty variable counts as unset. The first non-empty one decides even if its language is
    // unknown: LC_ALL=fr_FR gives English US without a look at LANG.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) {
            return LanguageFromLocaleName(value);
        }
    }
    return kEnglishUS;
}

} // namespace

PLATFORM_API LANGID GetUserDefaultUILanguage() { return UserLanguage(); }

PLATFORM_API LANGID GetUserDefaultLangID() { return UserLanguage(); }

// The sort part is the default one, so the LCID has the same numeric value as the language
// identifier.
PLATFORM_API LCID GetUserDefaultLCID() { return MAKELCID(UserLanguage(), SORT_DEFAULT); }

PLATFORM_API LANGID GetThreadUILanguage() { return t_uiLanguage != 0 ? t_uiLanguage : UserLanguage(); }

// 0 returns the thread to the user's language; the language now in effect is returned.
PLATFORM_API LANGID SetThreadUILanguage(LANGID LangId) {
    // A bare language is completed before it is stored, so 0x0007 becomes 0x0407. The cast drops
    // the sort bits that an LCID can carry.
    t_uiLanguage = LangId == 0 ? 0 : static_cast<LANGID>(ConvertDefaultLocale(LangId));
    return GetThreadUILanguage();
}

PLATFORM_API LCID GetThreadLocale() { return t_locale != 0 ? t_locale : GetUserDefaultLCID(); }

// LOCALE_USER_DEFAULT returns the thread to the user's locale.
PLATFORM_API BOOL SetThreadLocale(LCID Locale) {
    // Stored as 0 rather than as the current locale, so that later changes of the environment
    // still reach this thread.
    if (Locale == LOCALE_USER_DEFAULT) {
        t_locale = 0;
        return TRUE;
    }
    // Other neutral values, such as LOCALE_SYSTEM_DEFAULT, are resolved here to a concrete locale,
    // which then stays fixed for the thread. Whether kLocales has a row for the result is not
    // checked.
    const LCID converted = ConvertDefaultLocale(Locale);
    if (PRIMARYLANGID(LANGIDFROMLCID(converted)) == LANG_NEUTRAL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t_locale = converted;
    return TRUE;
}

PLATFORM_API LCID ConvertDefaultLocale(LCID Locale) {
    const LANGID language = LANGIDFROMLCID(Locale);
    const WORD primary = PRIMARYLANGID(language);
    const WORD sub = SUBLANGID(language);
    if (primary == LANG_NEUTRAL) {
        // Neutral, user default and system default all mean the user's locale here.
        return GetUserDefaultLCID();
    }
    // Completes a bare language with its default sublanguage: 0x0007 becomes 0x0407. The invariant
    // locale is left out because its identifier, 0x007F, properly has a neutral sublanguage.
    if (sub == SUBLANG_NEUTRAL && primary != LANG_INVARIANT) {
        return MAKELCID(MAKELANGID(primary, SUBLANG_DEFAULT), SORT_DEFAULT);
    }
    // Already specific: returned unchanged, sort bits included, whether or not the table knows it.
    return Locale;
}

// Returns the count of WCHARs written, terminator included, or 0 with the last error set. With
// cchData 0 nothing is written and the required count is returned, so a caller can size its buffer
// first.
PLATFORM_API int GetLocaleInfoW(LCID Locale, LCTYPE LCType, LPWSTR lpLCData, int cchData) {
    if (cchData < 0 || (cchData > 0 && lpLCData == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const LocaleInfo* info = FindLocale(ConvertDefaultLocale(Locale));
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const bool asNumber = (LCType & LOCALE_RETURN_NUMBER) != 0;
    // The modifier bits must go before the switch, which compares the bare type. The table has no
    // user overrides, so LOCALE_NOUSEROVERRIDE changes nothing.
    const LCTYPE type = LCType & ~(LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP | LOCALE_RETURN_NUMBER);
    const WCHAR* text = nullptr;
    // Large enough for the longest DWORD, ten digits plus the terminator. Declared outside the
    // switch because text may point into it until the final copy.
    WCHAR numberText[16];
    DWORD number = 0;
    bool numeric = false;
    switch (type) {
    case LOCALE_SENGLANGUAGE:
        text = info->englishLanguage;
        break;
    case LOCALE_SENGCOUNTRY:
        text = info->englishCountry;
        break;
    case LOCALE_SABBREVCTRYNAME:
        text = info->abbrevCountry;
        break;
    case LOCALE_SISO639LANGNAME:
        text = info->iso639;
        break;
    case LOCALE_SISO3166CTRYNAME:
        text = info->iso3166;
        break;
    case LOCALE_SNAME:
        text = info->name;
        break;
    case LOCALE_IDEFAULTANSICODEPAGE:
        number = info->ansiCodePage;
        numeric = true;
        break;
    case LOCALE_IDEFAULTCODEPAGE:
        number = info->oemCodePage;
        numeric = true;
        break;
    case LOCALE_ILANGUAGE: {
        // Four hexadecimal digits of the language identifier.
        static const char16_t digits[] = u"0123456789abcdef";
        const WORD id = LANGIDFROMLCID(info->lcid);
        // Takes the digits from the top down with shifts of 12, 8, 4 and 0, keeping leading zeros:
        // 0x0407 gives "0407".
        for (int i = 0; i < 4; ++i) {
            numberText[i] = digits[(id >> (12 - 4 * i)) & 0xF];
        }
        numberText[4] = 0;
        text = numberText;
        break;
    }
    default:
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    if (asNumber) {
        // Only the types that set numeric, the two code pages, can be returned as a number.
        if (!numeric) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        // The number itself, as a DWORD in the first two WCHARs.
        constexpr int size = sizeof(DWORD) / sizeof(WCHAR);
        if (cchData == 0) {
            return size;
        }
        if (cchData < size) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        // Copied bytewise because a WCHAR buffer need not be aligned for a DWORD.
        std::memcpy(lpLCData, &number, sizeof(number));
        return size;
    }
    if (numeric) {
        int n = 0;
        char16_t reversed[16];
        // Digits come out lowest first, 1252 as 2, 5, 2, 1, and the loop below turns them round.
        // Testing at the end makes 0 print as "0" instead of an empty text.
        do {
            reversed[n++] = static_cast<char16_t>(u'0' + number % 10);
            number /= 10;
        } while (number != 0);
        for (int i = 0; i < n; ++i) {
            numberText[i] = reversed[n - 1 - i];
        }
        numberText[n] = 0;
        text = numberText;
    }
    // Counts the terminator: "en-US" needs 6. The final copy relies on this to terminate the
    // caller's buffer.
    const int needed = static_cast<int>(WideLength(text)) + 1;
    if (cchData == 0) {
        return needed;
    }
    // Too small a buffer is left untouched; no truncated text is written.
    if (cchData < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpLCData, text, static_cast<std::size_t>(needed) * sizeof(WCHAR));
    return needed;
}
