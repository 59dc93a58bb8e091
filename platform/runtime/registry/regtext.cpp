// UTF conversions and name folding of the settings store.
#include "registry/regtext.h"

#include "kernel/utf.h"

namespace kst::reg {

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    (void)kernel::Utf16ToUtf8(text, out, kernel::BadText::KeepSurrogates);
    return out;
}

bool FromUtf8(std::string_view text, std::u16string& out, std::size_t* badOffset) {
    return kernel::Utf8ToUtf16(text, out, kernel::BadText::KeepSurrogates, badOffset);
}

char16_t FoldChar(char16_t c) noexcept {
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17F) {
        // Latin Extended-A: upper/lower pairs, even-odd except in the two odd-even runs.
        const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (c == 0x138 || c == 0x149 || c == 0x17F) return c;
        if (oddUpper) return (c % 2 == 0) ? static_cast<char16_t>(c - 1) : c;
        return (c % 2 == 1) ? static_cast<char16_t>(c - 1) : c;
    }
    if (c == 0x3C2) return 0x3A3;                                         // final sigma
    if (c >= 0x3B1 && c <= 0x3C9) return static_cast<char16_t>(c - 0x20); // Greek
    if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20); // Cyrillic
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
    return c;
}

std::u16string Fold(std::u16string_view name) {
    std::u16string out(name);
    for (auto& c : out)
        c = FoldChar(c);
    return out;
}

bool EqualNames(std::u16string_view a, std::u16string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldChar(a[i]) != FoldChar(b[i])) return false;
    }
    return true;
}

} // namespace kst::reg
