// BSTR: UTF-16 text preceded by its 32-bit byte length and followed by a zero WCHAR.
#include <platform/com.h>

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

using Prefix = std::uint32_t;

// The largest byte length whose block (prefix, text, terminator) still has a 32-bit size.
constexpr std::uint64_t kMaxByteLength = std::numeric_limits<Prefix>::max() - sizeof(Prefix) - sizeof(OLECHAR);

std::size_t Length(const OLECHAR* psz) {
    std::size_t n = 0;
    while (psz[n] != 0)
        ++n;
    return n;
}

// A block for byteLength bytes of text (copied from `bytes` when given, else zeroed), the
// prefix set and the terminator written. Null when the length is out of range or memory is out.
BSTR Allocate(const void* bytes, std::uint64_t byteLength) {
    if (byteLength > kMaxByteLength) return nullptr;
    const std::size_t text = static_cast<std::size_t>(byteLength);
    auto* block = static_cast<unsigned char*>(std::malloc(sizeof(Prefix) + text + sizeof(OLECHAR)));
    if (block == nullptr) return nullptr;
    const auto prefix = static_cast<Prefix>(text);
    std::memcpy(block, &prefix, sizeof prefix);
    unsigned char* body = block + sizeof(Prefix);
    if (bytes != nullptr) {
        std::memcpy(body, bytes, text);
    } else {
        std::memset(body, 0, text);
    }
    std::memset(body + text, 0, sizeof(OLECHAR));
    return reinterpret_cast<BSTR>(body);
}

unsigned char* BlockOf(BSTR bstr) { return reinterpret_cast<unsigned char*>(bstr) - sizeof(Prefix); }

Prefix ByteLengthOf(BSTR bstr) {
    Prefix prefix = 0;
    std::memcpy(&prefix, BlockOf(bstr), sizeof prefix);
    return prefix;
}

} // namespace

PLATFORM_API BSTR SysAllocString(const OLECHAR* psz) {
    if (psz == nullptr) return nullptr;
    return Allocate(psz, std::uint64_t{Length(psz)} * sizeof(OLECHAR));
}

PLATFORM_API BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    return Allocate(strIn, std::uint64_t{ui} * sizeof(OLECHAR));
}

PLATFORM_API BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) { return Allocate(psz, len); }

PLATFORM_API void SysFreeString(BSTR bstrString) {
    if (bstrString != nullptr) std::free(BlockOf(bstrString));
}

PLATFORM_API UINT SysStringLen(BSTR pbstr) {
    return pbstr == nullptr ? 0 : ByteLengthOf(pbstr) / static_cast<UINT>(sizeof(OLECHAR));
}

PLATFORM_API UINT SysStringByteLen(BSTR bstr) { return bstr == nullptr ? 0 : ByteLengthOf(bstr); }

PLATFORM_API INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    if (pbstr == nullptr) return FALSE;
    // Allocate before freeing: psz may point into the old string.
    BSTR fresh = SysAllocString(psz);
    if (fresh == nullptr && psz != nullptr) return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

PLATFORM_API INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT ui) {
    if (pbstr == nullptr) return FALSE;
    BSTR fresh = SysAllocStringLen(psz, ui);
    if (fresh == nullptr) return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}
