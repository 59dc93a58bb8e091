// UTF-8 <-> UTF-16 for C++ code above the runtime: string forms of MultiByteToWideChar and
// WideCharToMultiByte, so that the runtime's one converter serves every layer.
#pragma once

#include <platform/kernel.h>

#include <climits>
#include <cstddef>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

namespace utf_detail {

inline int Length(std::size_t size) {
    if (size > static_cast<std::size_t>(INT_MAX)) throw std::length_error("text too long to convert");
    return static_cast<int>(size);
}

} // namespace utf_detail

// Text of a code page to UTF-16; nothing when the call fails (with MB_ERR_INVALID_CHARS in
// flags: malformed text). Embedded zeros are converted like any other character.
inline std::optional<std::u16string> MultiByteToWide(std::string_view text, UINT codePage, DWORD flags) {
    if (text.empty()) return std::u16string();
    const int length = utf_detail::Length(text.size());
    const int needed = ::MultiByteToWideChar(codePage, flags, text.data(), length, nullptr, 0);
    if (needed <= 0) return std::nullopt;
    std::u16string wide(static_cast<std::size_t>(needed), u'\0');
    const int written = ::MultiByteToWideChar(codePage, flags, text.data(), length, wide.data(), needed);
    if (written <= 0) return std::nullopt;
    wide.resize(static_cast<std::size_t>(written));
    return wide;
}

// UTF-16 to text of a code page; nothing when the call fails (with WC_ERR_INVALID_CHARS in
// flags: a lone surrogate).
inline std::optional<std::string> WideToMultiByte(std::u16string_view text, UINT codePage, DWORD flags) {
    if (text.empty()) return std::string();
    const int length = utf_detail::Length(text.size());
    const int needed = ::WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return std::nullopt;
    std::string narrow(static_cast<std::size_t>(needed), '\0');
    const int written =
        ::WideCharToMultiByte(codePage, flags, text.data(), length, narrow.data(), needed, nullptr, nullptr);
    if (written <= 0) return std::nullopt;
    narrow.resize(static_cast<std::size_t>(written));
    return narrow;
}

// UTF-8 to UTF-16; a malformed sequence (a lead byte with the continuation bytes after it)
// becomes one U+FFFD. Throws std::bad_alloc when the runtime runs out of memory.
inline std::u16string Utf8ToUtf16(std::string_view text) {
    auto wide = MultiByteToWide(text, CP_UTF8, 0);
    if (!wide) throw std::bad_alloc();
    return std::move(*wide);
}

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
inline std::string Utf16ToUtf8(std::u16string_view text) {
    auto narrow = WideToMultiByte(text, CP_UTF8, 0);
    if (!narrow) throw std::bad_alloc();
    return std::move(*narrow);
}

// UTF-8 to UTF-16, or nothing for malformed text (overlong forms, surrogates and values past
// U+10FFFF included).
inline std::optional<std::u16string> Utf8ToUtf16Strict(std::string_view text) {
    return MultiByteToWide(text, CP_UTF8, MB_ERR_INVALID_CHARS);
}

} // namespace platform
