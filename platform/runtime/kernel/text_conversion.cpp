// MultiByteToWideChar / WideCharToMultiByte. Every supported code page is UTF-8 here.
#include "kernel/utf.h"

#include <platform/kernel.h>

#include <cstring>

namespace {

// Converts between UTF-8 and UTF-16 behind the Win32 calling convention. Both conversion functions
// follow the same path: check the arguments, settle the input length, convert the whole input into
// a temporary string, then report its size or copy it out. The copy comes last, after the size
// check, so a failed call leaves the caller's buffer untouched. Failures return 0 with the reason
// in the thread's last error, and exceptions from the temporary string end up there as
// ERROR_NOT_ENOUGH_MEMORY.
bool IsSupportedCodePage(UINT cp) noexcept {
    return cp == CP_ACP || cp == CP_OEMCP || cp == CP_MACCP || cp == CP_THREAD_ACP || cp == CP_UTF8;
}

} // namespace

PLATFORM_API UINT GetACP() { return CP_UTF8; }

PLATFORM_API int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                                     LPWSTR lpWideCharStr, int cchWideChar) {
    // An input length of 0 is refused, and -1 is the only negative one accepted. A null output
    // pointer passes only with cchWideChar 0, the size query.
    if (!IsSupportedCodePage(CodePage) || lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 ||
        cchWideChar < 0 || (cchWideChar > 0 && lpWideCharStr == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    try {
        // A length of -1 reads up to and including the terminator.
        const std::size_t length =
            cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);
        std::u16string wide;
        if (!kernel::Utf8ToUtf16(std::string_view(lpMultiByteStr, length), wide,
                                 (dwFlags & MB_ERR_INVALID_CHARS) != 0 ? kernel::BadText::Fail
                                                                       : kernel::BadText::Replace)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        // Size query: the result counts UTF-16 units, with the terminator only if the input length
        // covered it. An "é" passed with length -1 is three bytes (C3 A9 00) and gives 2.
        if (cchWideChar == 0) {
            return static_cast<int>(wide.size());
        }
        if (wide.size() > static_cast<std::size_t>(cchWideChar)) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        // No terminator is added here: if an explicit length left it out, the buffer receives
        // none.
        std::memcpy(lpWideCharStr, wide.data(), wide.size() * sizeof(WCHAR));
        return static_cast<int>(wide.size());
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

PLATFORM_API int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                                     LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                                     LPBOOL lpUsedDefaultChar) {
    if (!IsSupportedCodePage(CodePage) || lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 ||
        cbMultiByte < 0 || (cbMultiByte > 0 && lpMultiByteStr == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // UTF-8 has no default character: every character can be encoded.
    if (CodePage == CP_UTF8 && (lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    try {
        const std::size_t length =
            cchWideChar == -1 ? kernel::WideLength(lpWideCharStr) + 1 : static_cast<std::size_t>(cchWideChar);
        std::string narrow;
        if (!kernel::Utf16ToUtf8(std::u16string_view(lpWideCharStr, length), narrow,
                                 (dwFlags & WC_ERR_INVALID_CHARS) != 0 ? kernel::BadText::Fail
                                                                       : kernel::BadText::Replace)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        // Size query in bytes: the euro sign passed with length 1 gives 3.
        if (cbMultiByte == 0) {
            // Reached with a non-null pointer only for code pages other than CP_UTF8, which was
            // refused above. The answer is FALSE because lpDefaultChar is never used; a lone
            // surrogate becomes U+FFFD instead.
            if (lpUsedDefaultChar) {
                *lpUsedDefaultChar = FALSE;
            }
            return static_cast<int>(narrow.size());
        }
        if (narrow.size() > static_cast<std::size_t>(cbMultiByte)) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(lpMultiByteStr, narrow.data(), narrow.size());
        if (lpUsedDefaultChar) {
            *lpUsedDefaultChar = FALSE;
        }
        return static_cast<int>(narrow.size());
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}
