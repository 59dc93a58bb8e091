// UTF-16, UTF-32 and UTF-8 conversions and the mnemonic prefix of control texts.
#include "text_convert.h"

#include <platform/utf.h>

#include <algorithm>

namespace kst_tui {

namespace {

// Converts between encodings by way of code points: UTF-16 passes through ToU32 on its way to
// UTF-8, and Utf8ToU16 gathers code points before ending in ToU16. No function reports an error;
// bad input that is detected is replaced and the conversion goes on. StripMnemonic and WrapWords
// also count in code points, which matches the one cell per code point of Screen::Put.
constexpr char32_t kReplacement = 0xFFFD;

} // namespace

std::u32string ToU32(std::u16string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        // A pair needs both halves, and the length test comes before the look at the next unit.
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. An unpaired half uses up only
        // itself, so the unit after it is still read on its own.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out += static_cast<char32_t>(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out += kReplacement;
        } else {
            out += c;
        }
    }
    return out;
}

std::u16string ToU16(std::u32string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c >= 0x10000 && c <= 0x10FFFF) {
            // This leaves 20 bits, ten for each half: U+1F600 becomes 0xF600, which splits into
            // D83D and DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += static_cast<char16_t>(kReplacement);
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// UTF-8 goes through the runtime's converter, the one every layer uses.
std::string ToUtf8(std::u32string_view text) { return platform::Utf16ToUtf8(ToU16(text)); }

std::string ToUtf8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

std::u16string Utf8ToU16(std::string_view text) { return platform::Utf8ToUtf16(text); }

ShownText StripMnemonic(std::u32string_view text) {
    ShownText shown;
    shown.text.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The first marked character wins, and its index counts in the stripped text: "Save &As"
        // gives "Save As" with mnemonic 5. A lone "&" at the very end is kept as text.
        if (text[i] == U'&' && i + 1 < text.size()) {
            ++i;
            if (text[i] != U'&' && shown.mnemonic < 0) shown.mnemonic = static_cast<int>(shown.text.size());
        }
        shown.text += text[i];
    }
    return shown;
}

std::vector<std::u32string> WrapWords(std::u32string_view text, int width) {
    std::vector<std::u32string> lines;
    if (width <= 0) return lines;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == U' ')
            ++at;
        std::size_t end = std::min(text.size(), at + static_cast<std::size_t>(width));
        // The character at end is the first that does not fit; if it is a space, the line already
        // ends on a whole word. Otherwise the line backs up to the last space: "one two three" at
        // width 8 gives "one two" and "three". With no space after at, the word is cut at the
        // width.
        if (end < text.size() && text[end] != U' ') {
            std::size_t space = text.rfind(U' ', end);
            if (space != std::u32string_view::npos && space > at) end = space;
        }
        if (end > at) lines.emplace_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

} // namespace kst_tui
