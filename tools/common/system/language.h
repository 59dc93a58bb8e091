// The module language: set from the per-user setting "LCID" under
// HKEY_CURRENT_USER\SOFTWARE\Kairon\Locale when the module is loaded, and the effective
// language of resource lookups.
#pragma once

#include <locale.h>

#include <string>

#include <platform/types.h>

namespace Kairon::Language {

// The module language (0 until set); process-wide.
LANGID GetModuleLanguage() noexcept;
void SetModuleLanguage(LANGID language) noexcept;

// The language activation: reads "LCID" and, when its language part is set, makes it the
// module language, the thread's user-interface language and locale, and the collation,
// character, money and time categories of the module's own locale (GetModuleLocale). The
// process's C locale is never changed. Never throws; a call from inside the activation on the
// same thread returns at once.
class CLanguageActivater {
public:
    CLanguageActivater() noexcept { Activate(); }
    static void Activate() noexcept;
};

// The module's C runtime locale: "C" with the categories the activation set. Null only when
// the system cannot create a locale object.
locale_t GetModuleLocale() noexcept;

// Makes the module's locale the calling thread's for its lifetime, for the C runtime's
// formatting and parsing inside the module; the thread's previous locale comes back after.
class CModuleLocaleScope {
public:
    CModuleLocaleScope() noexcept;
    ~CModuleLocaleScope();
    CModuleLocaleScope(const CModuleLocaleScope&) = delete;
    CModuleLocaleScope& operator=(const CModuleLocaleScope&) = delete;

private:
    locale_t m_previous = static_cast<locale_t>(nullptr);
};

// The language a resource lookup uses for `requested` (0 or 0xFFFF: the module language,
// else the user's user-interface language), as the default locale of its primary language.
LANGID GetEffectiveLanguage(LANGID requested);

// "English language name_country abbreviation.code page", e.g. "German_DEU.1252"; parts the
// system cannot give are left out.
std::u16string GetLocaleName(LANGID language);
// The POSIX locale name of a language, e.g. "de_DE.UTF-8"; empty when unknown.
std::string GetPosixLocaleName(LANGID language);

} // namespace Kairon::Language
