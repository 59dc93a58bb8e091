// The FormatMessage template engine: inserts, escapes and their arguments.
#pragma once

#include <platform/kernel.h>

#include <cstdarg>
#include <string>
#include <string_view>

namespace kernel {

// Where the arguments of the inserts come from.
struct MessageArguments {
    va_list* list = nullptr;          // sequential arguments (typed by their inserts)
    const DWORD_PTR* array = nullptr; // one slot per insert number
    DWORD arrayCount = 0xFFFFFFFFu;   // slots in array, when the caller knows it
};

// Expands a template into out. maxWidth is the FORMAT_MESSAGE_MAX_WIDTH_MASK part of the
// flags. Returns ERROR_SUCCESS or the error code of the failure.
[[nodiscard]] DWORD ExpandMessage(std::u16string_view text, bool ignoreInserts, DWORD maxWidth,
                                  const MessageArguments& arguments, std::u16string& out);

} // namespace kernel
