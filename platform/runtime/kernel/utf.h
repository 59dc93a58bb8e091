// UTF-8 <-> UTF-16 conversion of the whole runtime (text conversion API, file and module
// names, message formatting, the settings store). Other layers reach it through
// MultiByteToWideChar and WideCharToMultiByte, wrapped in <platform/utf.h>.
#pragma once

#include <platform/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kernel {

// What a conversion does with text that is not well-formed.
enum class BadText {
    Replace,        // a bad sequence or lone surrogate becomes one U+FFFD
    Fail,           // the call fails
    KeepSurrogates, // a lone surrogate is written and read as its own three-byte sequence, so
                    // that any UTF-16 survives a round trip (store files); anything else fails
};

// Decodes UTF-8. A bad sequence is its lead byte with the continuation bytes that follow it.
// On failure *badOffset (when given) is the offset of the byte found wrong.
[[nodiscard]] bool Utf8ToUtf16(std::string_view in, std::u16string& out, BadText bad, std::size_t* badOffset = nullptr);
// Encodes UTF-16; fails only for a lone surrogate under BadText::Fail.
[[nodiscard]] bool Utf16ToUtf8(std::u16string_view in, std::string& out, BadText bad);

// Lenient conversions for names and paths.
std::string ToUtf8(std::u16string_view in);
std::u16string ToUtf16(std::string_view in);

// A name handed to the system (module path, stream file): false, with out untouched, for
// text with a lone surrogate or an embedded zero, which no file name can carry.
[[nodiscard]] bool SystemNameToUtf8(std::u16string_view name, std::string& out);

inline std::size_t WideLength(const WCHAR* s) noexcept { return std::char_traits<char16_t>::length(s); }

} // namespace kernel
