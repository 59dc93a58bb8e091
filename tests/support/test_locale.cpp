// The German locale of the locale tests.
#include "test_locale.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace kst_test {

namespace {

bool CanCreate() {
    const locale_t locale = ::newlocale(LC_ALL_MASK, kGermanLocale, static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) return false;
    ::freelocale(locale);
    return true;
}

} // namespace

bool HaveGermanLocale() {
    if (CanCreate()) return true;
#ifdef KST_TEST_LOCPATH
    ::setenv("LOCPATH", KST_TEST_LOCPATH, 1);
    return CanCreate();
#else
    return false;
#endif
}

} // namespace kst_test
