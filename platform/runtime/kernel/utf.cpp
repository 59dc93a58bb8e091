// UTF-8 <-> UTF-16 conversion.
#include "kernel/utf.h"

namespace kernel {

// The two converters work one character at a time and check each sequence before writing it. In
// strict mode the first malformed sequence ends the call with false and leaves the part converted
// so far in the output; otherwise it becomes U+FFFD and the conversion goes on. The output is
// cleared first, so the input must not view that same string. ToUtf8 and ToUtf16 use the lenient
// mode, whose result is true for every input.
bool Utf8ToUtf16(std::string_view in, std::u16string& out, bool strict) {
    out.clear();
    // Enough for every input, as no sequence yields more UTF-16 units than it has bytes.
    out.reserve(in.size());
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        char32_t cp = 0;
        std::size_t len = 0;
        char32_t min = 0;
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
            min = 0x10000;
        }
        // len is still 0 for a stray continuation byte or a lead byte from 0xF8 up. The length
        // test keeps the loop from reading past a sequence that the end of the input cuts off.
        bool ok = len != 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                ok = false;
            } else {
                cp = (cp << 6) | (p[i + k] & 0x3F);
            }
        }
        // min rejects overlong forms: C0 80 decodes to 0, which is below 0x80. Encoded surrogates
        // are refused as well.
        ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (!ok) {
            if (strict) {
                return false;
            }
            out.push_back(0xFFFD);
            // Skip the lead byte and any continuation bytes that follow it.
            ++i;
            while (i < n && (p[i] & 0xC0) == 0x80) {
                ++i;
            }
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper bits 0x3D and lower ten bits 0x200 give the pair
            // D83D DE00.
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

bool Utf16ToUtf8(std::u16string_view in, std::string& out, bool strict) {
    out.clear();
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            if (strict) {
                return false;
            }
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // U+20AC is split into 2, 0x02 and 0x2C and becomes E2 82 AC.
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
    (void)Utf16ToUtf8(in, out, false);
    return out;
}

std::u16string ToUtf16(std::string_view in) {
    std::u16string out;
    (void)Utf8ToUtf16(in, out, false);
    return out;
}

} // namespace kernel
