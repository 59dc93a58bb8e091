// Module messages for FormatMessageW (FORMAT_MESSAGE_FROM_HMODULE).
#pragma once

#include <platform/kernel.h>

#include <string>

namespace kernel {

// The text of message id in a module's message table: ERROR_SUCCESS, or
// ERROR_RESOURCE_TYPE_NOT_FOUND (no message table), ERROR_MR_MID_NOT_FOUND (no such id),
// ERROR_RESOURCE_LANG_NOT_FOUND (not in that language) or ERROR_INVALID_HANDLE (no module).
// A language of 0 (or the user or system default) tries language-neutral, the thread's UI
// language, English US, then any.
DWORD FindModuleMessage(HMODULE module, DWORD id, DWORD languageId, std::u16string& text);

} // namespace kernel
