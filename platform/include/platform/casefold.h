// The case of UTF-16 letters for every layer: one fixed table (never the process locale) of
// the Latin letters of Latin-1 and Latin Extended-A, Greek and Cyrillic; every other unit
// has no case. Names are equal when their upper-case forms are.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

namespace casefold_detail {

// Latin Extended-A pairs its letters upper-lower from an even unit, except in the two runs
// that pair them from an odd one; U+0138, U+0149 and U+017F have no other case.
constexpr bool OddUpperRun(char16_t c) noexcept { return (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E); }
constexpr bool Caseless(char16_t c) noexcept { return c == 0x138 || c == 0x149 || c == 0x17F; }

} // namespace casefold_detail

constexpr char16_t ToUpperCase(char16_t c) noexcept {
    using namespace casefold_detail;
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17F) {
        if (Caseless(c)) return c;
        if (OddUpperRun(c)) return (c % 2 == 0) ? static_cast<char16_t>(c - 1) : c;
        return (c % 2 == 1) ? static_cast<char16_t>(c - 1) : c;
    }
    if (c == 0x3C2) return 0x3A3;                                         // final sigma
    if (c >= 0x3B1 && c <= 0x3C9) return static_cast<char16_t>(c - 0x20); // Greek
    if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20); // Cyrillic
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
    return c;
}

constexpr char16_t ToLowerCase(char16_t c) noexcept {
    using namespace casefold_detail;
    if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
    if (c == 0x178) return 0xFF;
    if (c >= 0x100 && c <= 0x17F) {
        if (Caseless(c)) return c;
        if (OddUpperRun(c)) return (c % 2 == 1) ? static_cast<char16_t>(c + 1) : c;
        return (c % 2 == 0) ? static_cast<char16_t>(c + 1) : c;
    }
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return static_cast<char16_t>(c + 0x20); // Greek
    if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 0x20);               // Cyrillic
    if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 0x50);
    return c;
}

inline bool EqualNoCase(std::u16string_view a, std::u16string_view b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char16_t x, char16_t y) { return ToUpperCase(x) == ToUpperCase(y); });
}

// Orders by the lower-case forms (of the upper-case ones, so that it agrees with EqualNoCase):
// "_" sorts before the letters, as sorted lists and CStringW::CompareNoCase want. -1, 0 or 1.
inline int CompareNoCase(std::u16string_view a, std::u16string_view b) noexcept {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t x = ToLowerCase(ToUpperCase(a[i]));
        const char16_t y = ToLowerCase(ToUpperCase(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// The lower (upper) case of the ASCII letters of UTF-8 text: file extensions, command words.
// Other bytes are pieces of UTF-8 and stay as they are.
inline std::string AsciiToLower(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x80) c = static_cast<char>(ToLowerCase(static_cast<char16_t>(c)));
    }
    return text;
}

inline std::string AsciiToUpper(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x80) c = static_cast<char>(ToUpperCase(static_cast<char16_t>(c)));
    }
    return text;
}

} // namespace platform
