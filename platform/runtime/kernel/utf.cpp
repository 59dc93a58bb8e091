// UTF-8 <-> UTF-16 conversion.
#include "kernel/utf.h"

namespace kernel {

namespace {

// Converts between UTF-8 and UTF-16 one code point at a time, with BadText deciding what malformed
// input does. Replace substitutes U+FFFD and always succeeds, Fail stops with false, and
// KeepSurrogates lets lone surrogates through in both directions. Both converters clear the output
// first and may leave it partly filled on failure. ToUtf8 and ToUtf16 wrap them in Replace mode,
// while SystemNameToUtf8 uses Fail and sets its output only on success.
constexpr char16_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t c) noexcept { return c >= 0xD800 && c <= 0xDFFF; }

} // namespace

bool Utf8ToUtf16(std::string_view in, std::u16string& out, BadText bad, std::size_t* badOffset) {
    constexpr std::size_t kNone = std::string_view::npos;
    out.clear();
    out.reserve(in.size());
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        char32_t cp = 0;
        std::size_t len = 0;
        char32_t min = 0;
        // The lead byte gives the length, its payload bits and the smallest value that needs this
        // length. A stray continuation byte, or 0xF8 and above, matches no case and leaves len at
        // 0.
        if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F, len = 2, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F, len = 3, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07, len = 4, min = 0x10000;
        }
        // Testing the length first keeps the loop below from reading past the end of a truncated
        // sequence.
        std::size_t wrong = (len == 0 || i + len > n) ? i : kNone;
        for (std::size_t k = 1; wrong == kNone && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                wrong = i + k;
            } else {
                cp = (cp << 6) | (p[i + k] & 0x3F);
            }
        }
        // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80. Such faults are
        // reported at the lead byte, a bad continuation byte at its own offset.
        if (wrong == kNone && (cp < min || cp > 0x10FFFF || (IsSurrogate(cp) && bad != BadText::KeepSurrogates))) {
            wrong = i;
        }
        if (wrong != kNone) {
            // KeepSurrogates tolerates surrogates only; other malformed input fails as with Fail.
            if (bad != BadText::Replace) {
                if (badOffset) *badOffset = wrong;
                return false;
            }
            out.push_back(kReplacement);
            // Skip the lead byte and any continuation bytes that follow it.
            ++i;
            // One bad sequence thus gives one replacement: E2 82 41 becomes U+FFFD followed by
            // "A".
            while (i < n && (p[i] & 0xC0) == 0x80) {
                ++i;
            }
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into 0x3D and 0x200 and gives the pair D83D
            // DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return true;
}

bool Utf16ToUtf8(std::u16string_view in, std::string& out, BadText bad) {
    out.clear();
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            // The low half was used too, so it is skipped.
            ++i;
        } else if (IsSurrogate(cp)) {
            if (bad == BadText::Fail) {
                return false;
            }
            // Under KeepSurrogates the value stays and takes the three-byte form below: D800
            // becomes ED A0 80.
            if (bad == BadText::Replace) {
                cp = kReplacement;
            }
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return true;
}

std::string ToUtf8(std::u16string_view in) {
    std::string out;
    (void)Utf16ToUtf8(in, out, BadText::Replace);
    return out;
}

std::u16string ToUtf16(std::string_view in) {
    std::u16string out;
    (void)Utf8ToUtf16(in, out, BadText::Replace);
    return out;
}

bool SystemNameToUtf8(std::u16string_view name, std::string& out) {
    // C-string system calls would stop at an embedded null and act on a shorter name.
    if (name.find(u'\0') != std::u16string_view::npos) return false;
    std::string utf8;
    if (!Utf16ToUtf8(name, utf8, BadText::Fail)) return false;
    out = std::move(utf8);
    return true;
}

} // namespace kernel
