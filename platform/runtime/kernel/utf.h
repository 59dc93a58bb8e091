// UTF-8 <-> UTF-16 conversion shared by the kernel area (text conversion, file names,
// message formatting).
#pragma once

#include <platform/types.h>

#include <string>
#include <string_view>

namespace kernel {

// Decodes UTF-8; invalid sequences become U+FFFD, or make the call fail when strict.
[[nodiscard]] bool Utf8ToUtf16(std::string_view in, std::u16string& out, bool strict);
// Encodes UTF-16; unpaired surrogates become U+FFFD, or make the call fail when strict.
[[nodiscard]] bool Utf16ToUtf8(std::u16string_view in, std::string& out, bool strict);

// Lenient conversions for names and paths.
std::string ToUtf8(std::u16string_view in);
std::u16string ToUtf16(std::string_view in);

inline std::size_t WideLength(const WCHAR* s) noexcept { return std::char_traits<char16_t>::length(s); }

} // namespace kernel
