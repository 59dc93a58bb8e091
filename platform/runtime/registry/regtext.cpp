// UTF conversions and name folding of the settings store.
#include "registry/regtext.h"

namespace kst::reg {

// Converts setting names and text between UTF-16 and UTF-8 and folds letters to upper case one
// unit at a time. Both converters walk the input once and append to a string. ToUtf8 cannot fail,
// while FromUtf8 stops at the first malformed sequence. FoldChar holds the folding rules, and Fold
// and EqualNames both apply it, so equality and the folded form agree.
std::string ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Each half carries 10 bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600. An unpaired half skips this and takes the three-byte branch below.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// After a failure, out still holds the units decoded before the bad sequence, so callers must
// check the result before using it.
bool FromUtf8(std::string_view text, std::u16string& out, std::size_t* badOffset) {
    out.clear();
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            out += static_cast<char16_t>(b0);
            ++i;
            continue;
        }
        std::size_t len = 0;
        char32_t c = 0;
        char32_t min = 0;
        if ((b0 & 0xE0) == 0xC0) {
            len = 2, c = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3, c = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4, c = b0 & 0x07, min = 0x10000;
        } else {
            if (badOffset) *badOffset = i;
            return false;
        }
        // A sequence cut off by the end of the text is reported at its lead byte. This check also
        // keeps the loop below inside the text.
        if (i + len > text.size()) {
            if (badOffset) *badOffset = i;
            return false;
        }
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) {
                if (badOffset) *badOffset = i + k;
                return false;
            }
            c = (c << 6) | (b & 0x3F);
        }
        // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80. Surrogate values
        // pass, because ToUtf8 writes lone ones in this form.
        if (c < min || c > 0x10FFFF) {
            if (badOffset) *badOffset = i;
            return false;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += len;
    }
    return true;
}

char16_t FoldChar(char16_t c) noexcept {
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
    // 0xF7 is the division sign, which has no upper case.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17F) {
        // Latin Extended-A: upper/lower pairs, even-odd except in the two odd-even runs.
        const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (c == 0x138 || c == 0x149 || c == 0x17F) return c;
        if (oddUpper) return (c % 2 == 0) ? static_cast<char16_t>(c - 1) : c;
        return (c % 2 == 1) ? static_cast<char16_t>(c - 1) : c;
    }
    // Must precede the Greek range, where subtracting 0x20 would give 0x3A2 instead of the capital
    // sigma.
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
    // Folding maps one unit to one unit, so names of different length cannot be equal.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldChar(a[i]) != FoldChar(b[i])) return false;
    }
    return true;
}

} // namespace kst::reg
