// A German C locale for the tests that check what the module does to a host's locale: the
// system's when it has one, else the one the build generated from the system's locale sources
// (found through LOCPATH, which child processes inherit).
#pragma once

namespace kst_test {

inline constexpr const char* kGermanLocale = "de_DE.UTF-8";

// True when kGermanLocale can be used in this process (and in its children); sets LOCPATH to
// the generated locales when the system has none of its own.
bool HaveGermanLocale();

} // namespace kst_test
