// English texts for a test program that carries the maker's text support itself (the filter
// linked in): its module language, and no string cached in another one.
#pragma once

#include <common/system/language.h>
#include <common/text/kaitext.h>

namespace kst_test {

inline void UseEnglishTexts() {
    Kairon::Language::SetModuleLanguage(0x0409);
    Kairon::Text::ClearStringCache();
}

} // namespace kst_test
