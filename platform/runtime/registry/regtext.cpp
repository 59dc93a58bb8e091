// UTF conversions and name folding of the settings store.
#include "registry/regtext.h"

#include "kernel/utf.h"

namespace kst::reg {

// Converts store text between UTF-16 and UTF-8, with KeepSurrogates in both directions because the
// two must agree for names to round-trip, and folds names for comparison.
std::string ToUtf8(std::u16string_view text) {
    std::string out;
    (void)kernel::Utf16ToUtf8(text, out, kernel::BadText::KeepSurrogates);
    return out;
}

bool FromUtf8(std::string_view text, std::u16string& out, std::size_t* badOffset) {
    return kernel::Utf8ToUtf16(text, out, kernel::BadText::KeepSurrogates, badOffset);
}

std::u16string Fold(std::u16string_view name) {
    std::u16string out(name);
    // Maps one UTF-16 unit at a time, so the length never changes and the halves of a surrogate
    // pair are looked up separately.
    for (auto& c : out)
        c = platform::ToUpperCase(c);
    return out;
}

} // namespace kst::reg
