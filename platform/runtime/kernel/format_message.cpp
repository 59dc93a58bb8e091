// FormatMessageW: message sources (template, system table, module table), languages and
// the output buffer rules.
#include "kernel/message_format.h"
#include "kernel/resource_table.h"
#include "kernel/system_messages.h"
#include "kernel/utf.h"

#include <cstring>

using namespace kernel;

namespace {

// The language a system message is shown in: the thread's UI language for the neutral
// and default identifiers, else the one asked for (German or English here).
LANGID SystemLanguage(DWORD languageId) {
    // Only the primary language decides: 0x0400 has primary language 0 and follows the thread,
    // while 0x0407 is passed on as asked.
    const LANGID requested = LANGIDFROMLCID(languageId);
    return PRIMARYLANGID(requested) == LANG_NEUTRAL ? GetThreadUILanguage() : requested;
}

DWORD Format(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
             const MessageArguments& arguments) {
    if (buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string text;
    // A template string takes precedence: with this flag set, the module and system flags are not
    // looked at.
    if (flags & FORMAT_MESSAGE_FROM_STRING) {
        if (source == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        text = static_cast<LPCWSTR>(source);
    } else if (flags & (FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM)) {
        DWORD error = ERROR_MR_MID_NOT_FOUND;
        bool found = false;
        // The module's table is searched first and the system table only if that finds nothing.
        // With the module flag alone, the module's own error code reaches the caller.
        if (flags & FORMAT_MESSAGE_FROM_HMODULE) {
            error = FindModuleMessage(static_cast<HMODULE>(const_cast<void*>(source)), messageId, languageId, text);
            found = error == ERROR_SUCCESS;
        }
        if (!found && (flags & FORMAT_MESSAGE_FROM_SYSTEM)) {
            if (const WCHAR* system = SystemMessageText(messageId, SystemLanguage(languageId))) {
                text = system;
                found = true;
            } else {
                error = ERROR_MR_MID_NOT_FOUND;
            }
        }
        if (!found) {
            SetLastError(error);
            return 0;
        }
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }

    std::u16string out;
    // The low byte of the flags is not a set of bits but the line width handed to the expansion.
    const DWORD error = ExpandMessage(text, (flags & FORMAT_MESSAGE_IGNORE_INSERTS) != 0,
                                      flags & FORMAT_MESSAGE_MAX_WIDTH_MASK, arguments, out);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return 0;
    }
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // nSize is the least number of characters to allocate.
        const std::size_t chars = std::max<std::size_t>(out.size() + 1, size);
        // Here buffer is really the address of the caller's pointer. For 5 characters of text, a
        // size of 0 allocates 6 characters and a size of 100 allocates 100. The caller owns the
        // block and frees it with LocalFree.
        auto* p = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, chars * sizeof(WCHAR)));
        if (!p) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(p, out.c_str(), (out.size() + 1) * sizeof(WCHAR));
        *reinterpret_cast<LPWSTR*>(buffer) = p;
        return static_cast<DWORD>(out.size());
    }
    // The terminator must fit too: 5 characters need a size of at least 6. A shorter buffer is
    // left untouched rather than given cut text.
    if (out.size() + 1 > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, out.c_str(), (out.size() + 1) * sizeof(WCHAR));
    // The count returned leaves out the terminating zero.
    return static_cast<DWORD>(out.size());
}

} // namespace

PLATFORM_API DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                                  LPWSTR lpBuffer, DWORD nSize, va_list* Arguments) {
    // The strings may throw when memory runs out, and no exception may leave this C interface;
    // whatever is caught is reported as lack of memory.
    try {
        MessageArguments arguments;
        if (dwFlags & FORMAT_MESSAGE_ARGUMENT_ARRAY) {
            // With this flag the caller passes an array of DWORD_PTR values in the place of the
            // va_list pointer.
            arguments.array = reinterpret_cast<const DWORD_PTR*>(Arguments);
        } else {
            arguments.list = Arguments;
        }
        return Format(dwFlags, lpSource, dwMessageId, dwLanguageId, lpBuffer, nSize, arguments);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

PLATFORM_API DWORD PlatformFormatMessageArrayW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                                               LPWSTR lpBuffer, DWORD nSize, const DWORD_PTR* Arguments,
                                               DWORD nArguments) {
    try {
        MessageArguments arguments;
        arguments.array = Arguments;
        // Unlike FormatMessageW, this entry knows how many arguments there are; a null array
        // counts as none, whatever nArguments says.
        arguments.arrayCount = Arguments ? nArguments : 0;
        // Static, so the pointer stays valid, and non-null, so the arguments still read as an
        // array, one with a count of 0.
        static const DWORD_PTR none[1] = {0};
        if (!arguments.array) {
            arguments.array = none; // no arguments: any insert is one too many
        }
        return Format(dwFlags | FORMAT_MESSAGE_ARGUMENT_ARRAY, lpSource, dwMessageId, dwLanguageId, lpBuffer, nSize,
                      arguments);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}
