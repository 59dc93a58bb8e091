// UTF-16 to UTF-8 for file names handed to the system (module paths, stream files).
#pragma once

#include <string>
#include <string_view>

namespace kst_com {

// False (out untouched) for text with an unpaired surrogate or an embedded zero.
[[nodiscard]] bool Utf16ToUtf8(std::u16string_view text, std::string& out);

} // namespace kst_com
