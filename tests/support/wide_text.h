// Test text as UTF-16, the form the runtime's wide entry points take. UTF-8 text (a file's
// path) is converted as an application converts it, by platform::Utf8ToUtf16.
#pragma once

#include <string>
#include <string_view>

namespace kst_test {

// ASCII text (numbers, names of keys and values, the build's paths) one byte to one UTF-16
// unit, without the runtime's conversion, so that the tests of that conversion can use it too.
inline std::u16string AsciiToWide(std::string_view text) { return std::u16string(text.begin(), text.end()); }

} // namespace kst_test
