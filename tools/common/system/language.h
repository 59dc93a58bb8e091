// The module language: set from the per-user setting "LCID" under
// HKEY_CURRENT_USER\SOFTWARE\Kairon\Locale when the module is loaded, and the effective
// language of resource lookups.
#pragma once

#include <string>

#include <platform/types.h>

namespace Kairon::Language {

// The module language (0 until set); process-wide.
LANGID GetModuleLanguage() noexcept;
void SetModuleLanguage(LANGID language) noexcept;

// The language activation: reads "LCID" and, when it is set, makes it the module language,
// the thread's user-interface language and locale, and the C runtime's locale categories.
// Never throws.
class CLanguageActivater {
public:
    CLanguageActivater() noexcept { Activate(); }
    static void Activate() noexcept;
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
