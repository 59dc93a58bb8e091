// Test text as UTF-16, the form the runtime's wide entry points take.
#pragma once

#include <platform/kernel.h>

#include <string>
#include <string_view>

namespace kst_test {

// ASCII text (numbers, names of keys and values, the build's paths) one byte to one UTF-16
// unit, without the runtime's conversion, so that the tests of that conversion can use it too.
inline std::u16string AsciiToWide(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// UTF-8 text (a file's path) decoded to UTF-16 by the runtime, as an application converts it.
inline std::u16string Utf8ToWide(std::string_view text) {
    if (text.empty()) return {};
    const int cch = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), cch, nullptr, 0);
    std::u16string wide(static_cast<std::size_t>(n > 0 ? n : 0), u'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), cch, wide.data(), n);
    return wide;
}

} // namespace kst_test
