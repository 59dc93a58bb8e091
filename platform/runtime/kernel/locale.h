// The user's language from the environment and the per-thread language settings, for the
// message and resource lookups of the kernel area.
#pragma once

#include <platform/kernel.h>

namespace kernel {

// The language named by a POSIX locale text ("de_DE.UTF-8" -> 0x0407); English US otherwise.
LANGID LanguageFromLocaleName(const char* name) noexcept;

} // namespace kernel
