// CComBSTR: the BSTR holder's out-of-line operations.
#include <baseclasses/combstr.h>

#include <baseclasses/kstring.h>
#include <platform/casefold.h>
#include <platform/utf.h>

#include <cstring>
#include <string_view>

// Builds, extends, recases and compares counted BSTR text. Append makes a new string and swaps it
// in, the case functions rewrite the text in place, and the comparisons go through ViewOfBstr,
// which treats a null BSTR as empty text.
CComBSTR::CComBSTR(const char* psz) {
    if (psz == nullptr) return;
    const std::u16string wide = platform::Utf8ToUtf16(psz);
    m_str = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// On failure the held string stays as it was, because m_str is replaced only after the new one is
// complete.
HRESULT CComBSTR::Append(const OLECHAR* pch, int nLength) {
    if (nLength < 0) return E_INVALIDARG;
    if (nLength == 0) return S_OK;
    if (pch == nullptr) return E_POINTER;
    const UINT oldLength = Length();
    // A null source leaves the characters unset; the two copies below fill them.
    BSTR joined = SysAllocStringLen(nullptr, oldLength + static_cast<UINT>(nLength));
    if (joined == nullptr) return E_OUTOFMEMORY;
    if (oldLength != 0) std::memcpy(joined, m_str, oldLength * sizeof(OLECHAR));
    // pch may point into m_str: copy before freeing it.
    std::memcpy(joined + oldLength, pch, static_cast<std::size_t>(nLength) * sizeof(OLECHAR));
    joined[oldLength + static_cast<UINT>(nLength)] = 0;
    SysFreeString(m_str);
    m_str = joined;
    return S_OK;
}

HRESULT CComBSTR::Append(const OLECHAR* psz) {
    if (psz == nullptr) return S_OK;
    return Append(psz, static_cast<int>(KstStrLenW(psz)));
}

HRESULT CComBSTR::ToLower() {
    // The length is read once, since mapping unit by unit cannot change it. A length of zero never
    // touches m_str.
    for (UINT i = 0, n = Length(); i < n; ++i)
        m_str[i] = platform::ToLowerCase(m_str[i]);
    return S_OK;
}

HRESULT CComBSTR::ToUpper() {
    for (UINT i = 0, n = Length(); i < n; ++i)
        m_str[i] = platform::ToUpperCase(m_str[i]);
    return S_OK;
}

namespace {
// The BSTR's counted text (embedded zeros included).
std::u16string_view ViewOfBstr(BSTR p) noexcept {
    return p == nullptr ? std::u16string_view() : std::u16string_view(p, SysStringLen(p));
}
} // namespace

bool operator==(const CComBSTR& a, const OLECHAR* b) noexcept {
    // b ends at its first zero, while the BSTR side counts embedded zeros, so text containing one
    // never equals b.
    const std::u16string_view vb = b == nullptr ? std::u16string_view() : std::u16string_view(b, KstStrLenW(b));
    return ViewOfBstr(a.m_str) == vb;
}

bool operator==(const CComBSTR& a, const CComBSTR& b) noexcept { return ViewOfBstr(a.m_str) == ViewOfBstr(b.m_str); }

// Orders by UTF-16 code unit, with no locale or case rules.
bool operator<(const CComBSTR& a, const CComBSTR& b) noexcept { return ViewOfBstr(a.m_str) < ViewOfBstr(b.m_str); }
