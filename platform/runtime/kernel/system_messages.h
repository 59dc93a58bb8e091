// The system message table: texts for the Win32 error codes and the COM, storage,
// connection-point and filter-graph result codes, in English and German.
#pragma once

#include <platform/types.h>

namespace kernel {

// The text for a code (a Win32 code n and its 0x8007xxxx form are the same message) in
// German when the language's primary language is German, else in English; null when the
// table has no such code. Texts end with "\r\n".
const WCHAR* SystemMessageText(DWORD id, LANGID language) noexcept;

} // namespace kernel
