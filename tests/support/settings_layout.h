// Expected bytes of the settings stream that filters save, built by hand: a value's native
// bytes, and the part the engine writes for a filter that has not been configured.
#pragma once

#include <platform/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kst_test {

// Appends the native bytes of `value`.
template <class T>
void Append(std::vector<BYTE>& bytes, T value) {
    const auto* p = reinterpret_cast<const BYTE*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof value);
}

// The version header and the engine's fields, in the order it writes them, of an engine that
// was never configured: `channels` channels at `rate` samples/s.
inline void AppendFreshEngineFields(std::vector<BYTE>& bytes, std::int32_t channels, double rate) {
    for (char16_t c : std::u16string(u"00000000000 "))
        Append(bytes, static_cast<std::uint16_t>(c));
    Append(bytes, channels);         // channel count
    Append(bytes, rate);             // rate
    Append(bytes, std::int64_t{0});  // samples per block
    Append(bytes, std::int32_t{0});  // trigger source
    Append(bytes, std::int32_t{0});  // reserved
    Append(bytes, std::int32_t{0});  // reserved
    Append(bytes, 0.0);              // reserved
    Append(bytes, 0.0);              // reserved
    Append(bytes, 99.85);            // overrange threshold
    Append(bytes, std::int32_t{-1}); // sequence index
    Append(bytes, std::int32_t{1});  // block count
    Append(bytes, 0.0);              // reserved
    Append(bytes, 0.1);              // media sample length
    Append(bytes, 0.0);              // no ring buffer
    Append(bytes, 1.0);              // buffer length
}

} // namespace kst_test
