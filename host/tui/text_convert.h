// Conversions between the window model's UTF-16 texts, the screen's code points and the
// UTF-8 of the terminal and the command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kst_tui {

// Code points of UTF-16 text; an unpaired surrogate becomes U+FFFD.
std::u32string ToU32(std::u16string_view text);
std::u16string ToU16(std::u32string_view text);
std::string ToUtf8(std::u32string_view text);
std::string ToUtf8(std::u16string_view text);
// A malformed sequence becomes one U+FFFD (<platform/utf.h>).
std::u16string Utf8ToU16(std::string_view text);

// A control's text as shown: "&x" marks x as the mnemonic and "&&" is one "&".
struct ShownText {
    std::u32string text;
    int mnemonic = -1; // index of the marked character, or -1
};
ShownText StripMnemonic(std::u32string_view text);

// The words of text in lines of at most width cells; a longer word is cut into pieces.
std::vector<std::u32string> WrapWords(std::u32string_view text, int width);

} // namespace kst_tui
