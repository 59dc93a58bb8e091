// The German locale of the locale tests.
#include "test_locale.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

namespace kst_test {

namespace {

bool CanCreate() {
    const locale_t locale = ::newlocale(LC_ALL_MASK, kGermanLocale, static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) return false;
    ::freelocale(locale);
    return true;
}

} // namespace

// glibc keeps a copy of LOCPATH for good whenever it loads a locale through it, which
// LeakSanitizer and memcheck report: under either only a locale of the system's own is used.
#if defined(__SANITIZE_ADDRESS__)
#define KST_TEST_LOCPATH_USABLE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KST_TEST_LOCPATH_USABLE 0
#endif
#endif
#ifndef KST_TEST_LOCPATH_USABLE
#define KST_TEST_LOCPATH_USABLE 1
#endif

bool HaveGermanLocale() {
    if (CanCreate()) return true;
#if defined(KST_TEST_LOCPATH) && KST_TEST_LOCPATH_USABLE
#if __has_include(<valgrind/valgrind.h>)
    if (RUNNING_ON_VALGRIND) return false;
#endif
    ::setenv("LOCPATH", KST_TEST_LOCPATH, 1);
    return CanCreate();
#else
    return false;
#endif
}

} // namespace kst_test
