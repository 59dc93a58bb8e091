// The module language from the per-user setting, and the effective language of resource lookups.
#include <common/system/language.h>

#include <atomic>
#include <clocale>

#include <common/diagnostics/kaiexception.h>
#include <common/system/registryaccess.h>
#include <common/text/kaitext.h>
#include <platform/kernel.h>
#include <platform/registry.h>

// Keeps one process-wide language identifier and derives locales and locale names from language
// identifiers. A static object at the end of the file runs the activation during static
// initialisation: it reads the per-user LCID, stores the language, then sets the thread and C
// runtime locales. GetEffectiveLanguage repeats the activation while the stored language is 0 and
// then falls back to the user's interface language.
KAI_SOURCE("tools/common/system/language");

namespace Kairon::Language {

namespace {

// constinit sets the 0 before any constructor runs, so a call from another file's static
// initialisation finds a valid value.
constinit std::atomic<LANGID> g_moduleLanguage{0};

Registry::CSettingsLocation LocaleLocation() {
    Registry::CSettingsLocation location;
    location.root = HKEY_CURRENT_USER;
    location.company = u"Kairon";
    location.section = u"Locale";
    return location;
}

std::u16string LocaleInfo(LCID locale, LCTYPE type) {
    const int needed = ::GetLocaleInfoW(locale, type, nullptr, 0);
    if (needed <= 0) return {};
    std::u16string text(static_cast<std::size_t>(needed), u'\0');
    const int written = ::GetLocaleInfoW(locale, type, text.data(), needed);
    if (written <= 0) return {};
    // Both counts include the terminating null: for "DEU" needed and written are 4, and the cut at
    // the null leaves 3 characters.
    text.resize(static_cast<std::size_t>(written));
    const auto end = text.find(u'\0');
    if (end != std::u16string::npos) text.resize(end);
    return text;
}

// Sets the C runtime's collation, character, money and time categories to the language's
// POSIX locale when the system has it; otherwise the locale stays as it is.
void SetRuntimeLocale(LANGID language) {
    const std::string name = GetPosixLocaleName(language);
    if (name.empty()) return;
    locale_t probe = ::newlocale(LC_COLLATE_MASK | LC_CTYPE_MASK | LC_MONETARY_MASK | LC_TIME_MASK, name.c_str(),
                                 static_cast<locale_t>(nullptr));
    // The probe covers the same four categories as the loop below, so an unknown locale changes
    // none of them. LC_NUMERIC is in neither, which leaves the decimal point of printf and strtod
    // as it was.
    if (probe == static_cast<locale_t>(nullptr)) return;
    ::freelocale(probe);
    for (int category : {LC_COLLATE, LC_CTYPE, LC_MONETARY, LC_TIME})
        std::setlocale(category, name.c_str());
}

} // namespace

LANGID GetModuleLanguage() noexcept { return g_moduleLanguage.load(std::memory_order_acquire); }

void SetModuleLanguage(LANGID language) noexcept { g_moduleLanguage.store(language, std::memory_order_release); }

void CLanguageActivater::Activate() noexcept {
    KAI_TRY("CLanguageActivater::CLanguageActivater"){const Registry::CSettingsLocation location = LocaleLocation();
if (PRIMARYLANGID(::GetUserDefaultUILanguage()) == LANG_NEUTRAL) {
    const Registry::CSharedHKey key = Registry::OpenSettingsKey(location);
    // The null subkey empties the Locale key but keeps the key itself, so the read below finds no
    // LCID, gets 0 and returns.
    Registry::DeleteSubKey(key.Get(), nullptr);
}
const DWORD lcid = Registry::GetProfileIntW(location, u"LCID", 0);
if (lcid == 0) return;
// Stored first because GetEffectiveLanguage calls Activate again while the module language is 0.
SetModuleLanguage(LANGIDFROMLCID(lcid));
const LANGID language = GetEffectiveLanguage(0);
::SetThreadUILanguage(language);
::SetThreadLocale(MAKELCID(language, SORT_DEFAULT));
SetRuntimeLocale(language);
} // namespace Kairon::Language
KAI_CATCH_DISCARD
}

LANGID GetEffectiveLanguage(LANGID requested) {
    LANGID base = GetModuleLanguage();
    if (base == 0) {
        CLanguageActivater::Activate();
        base = GetModuleLanguage();
        if (base == 0) base = ::GetUserDefaultUILanguage();
    }
    const LANGID language = (requested == 0 || requested == 0xFFFF) ? base : requested;
    // The mask keeps just the primary language: Austrian German 0x0C07 becomes 0x07, which
    // ConvertDefaultLocale turns into 0x0407, German for Germany.
    return LANGIDFROMLCID(::ConvertDefaultLocale(language & 0x3FF));
}

std::u16string GetLocaleName(LANGID language) {
    const LCID locale = ::ConvertDefaultLocale(MAKELCID(language, SORT_DEFAULT));
    std::u16string name = LocaleInfo(locale, LOCALE_SENGLANGUAGE);
    const std::u16string country = LocaleInfo(locale, LOCALE_SABBREVCTRYNAME);
    if (!country.empty()) name += Text::Format(u"_%s", country);
    std::u16string codePage = LocaleInfo(locale, LOCALE_IDEFAULTANSICODEPAGE);
    // Locales without an ANSI code page report "0"; the OEM code page then takes its place.
    if (codePage.empty() || codePage == u"0") codePage = LocaleInfo(locale, LOCALE_IDEFAULTCODEPAGE);
    if (!codePage.empty()) name += Text::Format(u".%s", codePage);
    return name;
}

std::string GetPosixLocaleName(LANGID language) {
    const LCID locale = ::ConvertDefaultLocale(MAKELCID(language, SORT_DEFAULT));
    const std::string languageCode = Text::ToAnsi(LocaleInfo(locale, LOCALE_SISO639LANGNAME));
    const std::string countryCode = Text::ToAnsi(LocaleInfo(locale, LOCALE_SISO3166CTRYNAME));
    if (languageCode.empty() || countryCode.empty()) return {};
    return languageCode + "_" + countryCode + ".UTF-8";
}

namespace {
// Runs once when the module that links the support library is loaded.
const CLanguageActivater g_languageActivater;
} // namespace

} // namespace Kairon::Language
