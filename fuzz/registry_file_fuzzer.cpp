// Fuzz target of the settings-store file parser: any bytes either parse or give one
// "FILE:LINE: what" error, and what parses is written out and parsed back to the same tree.
#include "registry/regfile.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

constexpr char kFileName[] = "fuzz.reg";

// "fuzz.reg:LINE: what", LINE a positive number and what not empty.
bool WellFormedError(const std::string& error) {
    const std::string prefix = std::string(kFileName) + ":";
    if (error.compare(0, prefix.size(), prefix) != 0) return false;
    std::size_t i = prefix.size();
    const std::size_t digits = i;
    while (i < error.size() && std::isdigit(static_cast<unsigned char>(error[i])))
        ++i;
    if (i == digits || error[digits] == '0') return false;
    return error.compare(i, 2, ": ") == 0 && error.size() > i + 2 && error.find('\n') == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    kst::reg::RegKey root(u"HKEY_LOCAL_MACHINE");
    std::string error;
    if (!kst::reg::ParseStoreFile(bytes, kFileName, root, error)) {
        if (!WellFormedError(error)) __builtin_trap();
        return 0;
    }
    const std::string text = kst::reg::FormatStoreFile(root);
    kst::reg::RegKey again(u"HKEY_LOCAL_MACHINE");
    if (!kst::reg::ParseStoreFile(text, kFileName, again, error)) __builtin_trap();
    if (!again.SameContent(root) || kst::reg::FormatStoreFile(again) != text) __builtin_trap();
    return 0;
}
