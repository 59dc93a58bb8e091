// Text helpers of the settings store: UTF-8 <-> UTF-16 and the case folding that makes key
// and value names case-insensitive.
#pragma once

#include <platform/casefold.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kst::reg {

// UTF-16 to UTF-8. A lone surrogate is written as its own three-byte sequence, so that any
// name survives a round trip through a store file (kernel::BadText::KeepSurrogates; the rest
// of the runtime replaces or refuses lone surrogates instead).
std::string ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16, accepting the three-byte form of lone surrogates written by ToUtf8.
// On malformed input returns false and sets *badOffset to the offset of the bad byte.
[[nodiscard]] bool FromUtf8(std::string_view text, std::u16string& out, std::size_t* badOffset = nullptr);

// The folded form of a name, the upper case of <platform/casefold.h>: names are compared by
// it and a key's subkeys are kept, and enumerated, in its order.
std::u16string Fold(std::u16string_view name);
inline bool EqualNames(std::u16string_view a, std::u16string_view b) noexcept { return platform::EqualNoCase(a, b); }

} // namespace kst::reg
