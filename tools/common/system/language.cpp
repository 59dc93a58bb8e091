// The module language from the per-user setting, and the effective language of resource lookups.
#include <common/system/language.h>

#include <atomic>
#include <clocale>
#include <map>
#include <mutex>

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

// The module's own locale objects, one per locale name, created on first use and freed only
// when the module is unloaded: a thread may be formatting with one while the activation
// replaces the module's locale.
class CLocaleCache {
public:
    ~CLocaleCache();
    locale_t Named(const std::string& name);

private:
    std::mutex m_mutex;
    std::map<std::string, locale_t> m_locales; // guarded by m_mutex
};

// Set once the cache is gone (static destruction): the module then formats with the
// thread's locale.
constinit std::atomic<bool> g_bLocalesGone{false};
constinit std::atomic<locale_t> g_moduleLocale{nullptr};

CLocaleCache& Locales() {
    static CLocaleCache cache;
    return cache;
}

CLocaleCache::~CLocaleCache() {
    g_bLocalesGone.store(true, std::memory_order_release);
    g_moduleLocale.store(static_cast<locale_t>(nullptr), std::memory_order_release);
    for (const auto& [name, locale] : m_locales)
        ::freelocale(locale);
}

locale_t CLocaleCache::Named(const std::string& name) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (const auto it = m_locales.find(name); it != m_locales.end()) return it->second;
    const locale_t base = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (base == static_cast<locale_t>(nullptr)) return base;
    locale_t locale = base;
    if (!name.empty()) {
        // On failure newlocale leaves the base to the caller.
        locale = ::newlocale(LC_COLLATE_MASK | LC_CTYPE_MASK | LC_MONETARY_MASK | LC_TIME_MASK, name.c_str(), base);
        if (locale == static_cast<locale_t>(nullptr)) {
            ::freelocale(base);
            return locale;
        }
    }
    try {
        m_locales.emplace(name, locale);
    } catch (...) {
        ::freelocale(locale);
        throw;
    }
    return locale;
}

// Sets the module's collation, character, money and time categories to the language's POSIX
// locale when the system has it; otherwise they stay as they are. The process's locale is left
// alone: the module formats and parses through its own locale object (CModuleLocaleScope).
void SetRuntimeLocale(LANGID language) {
    const std::string name = GetPosixLocaleName(language);
    if (name.empty()) return;
    if (g_bLocalesGone.load(std::memory_order_acquire)) return;
    const locale_t locale = Locales().Named(name);
    if (locale != static_cast<locale_t>(nullptr)) g_moduleLocale.store(locale, std::memory_order_release);
}

// The thread that runs the activation (0: none), which asks for the effective language itself.
// No thread_local: the module's dynamic TLS would outlive an unloaded module in the threads
// that ran it, which LeakSanitizer cannot scan.
constinit std::atomic<DWORD> g_dwActivatingThread{0};

void ActivateLanguage() {
    const Registry::CSettingsLocation location = LocaleLocation();
    if (PRIMARYLANGID(::GetUserDefaultUILanguage()) == LANG_NEUTRAL) {
        const Registry::CSharedHKey key = Registry::OpenSettingsKey(location);
        Registry::DeleteSubKey(key.Get(), nullptr);
    }
    // A value whose language part is 0 names no language: it counts as not set.
    const LANGID setting = LANGIDFROMLCID(Registry::GetProfileIntW(location, u"LCID", 0));
    if (setting == 0) return;
    SetModuleLanguage(setting);
    const LANGID language = GetEffectiveLanguage(0);
    ::SetThreadUILanguage(language);
    ::SetThreadLocale(MAKELCID(language, SORT_DEFAULT));
    SetRuntimeLocale(language);
}

} // namespace

LANGID GetModuleLanguage() noexcept { return g_moduleLanguage.load(std::memory_order_acquire); }

void SetModuleLanguage(LANGID language) noexcept { g_moduleLanguage.store(language, std::memory_order_release); }

void CLanguageActivater::Activate() noexcept {
    const DWORD dwSelf = ::GetCurrentThreadId();
    DWORD dwRunning = 0;
    const bool bOwner = g_dwActivatingThread.compare_exchange_strong(dwRunning, dwSelf);
    if (!bOwner && dwRunning == dwSelf) return; // re-entered from inside the activation
    KAI_TRY("CLanguageActivater::CLanguageActivater") { ActivateLanguage(); }
    KAI_CATCH_DISCARD
    if (bOwner) g_dwActivatingThread.store(0);
}

locale_t GetModuleLocale() noexcept {
    const locale_t locale = g_moduleLocale.load(std::memory_order_acquire);
    if (locale != static_cast<locale_t>(nullptr)) return locale;
    if (g_bLocalesGone.load(std::memory_order_acquire)) return static_cast<locale_t>(nullptr);
    try {
        // Until a language sets it, the module's locale is "C", as a C runtime starts.
        locale_t c = Locales().Named({});
        locale_t expected = static_cast<locale_t>(nullptr);
        if (!g_moduleLocale.compare_exchange_strong(expected, c, std::memory_order_acq_rel)) c = expected;
        return c;
    } catch (...) {
        return static_cast<locale_t>(nullptr);
    }
}

CModuleLocaleScope::CModuleLocaleScope() noexcept {
    const locale_t locale = GetModuleLocale();
    if (locale != static_cast<locale_t>(nullptr)) m_previous = ::uselocale(locale);
}

CModuleLocaleScope::~CModuleLocaleScope() {
    if (m_previous != static_cast<locale_t>(nullptr)) ::uselocale(m_previous);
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
