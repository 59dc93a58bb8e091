// CComBSTR: owns one BSTR and frees it when it goes, in the manner of the platform's holder.
// A null BSTR is the empty string, as everywhere at COM boundaries.
#pragma once

#include <platform/com.h>

#include <memory>
#include <utility>

class CComBSTR {
public:
    BSTR m_str = nullptr;

    CComBSTR() noexcept = default;
    // Copies of the text; on out of memory the holder stays empty (check with !).
    CComBSTR(const OLECHAR* psz) : m_str(psz == nullptr ? nullptr : SysAllocString(psz)) {}
    CComBSTR(int nSize, const OLECHAR* psz) : m_str(SysAllocStringLen(psz, nSize < 0 ? 0u : UINT(nSize))) {}
    // Narrow text in the ANSI code page (UTF-8 here).
    explicit CComBSTR(const char* psz);
    CComBSTR(const CComBSTR& src) : m_str(src.Copy()) {}
    CComBSTR(CComBSTR&& src) noexcept : m_str(std::exchange(src.m_str, nullptr)) {}
    ~CComBSTR() { SysFreeString(m_str); }

    CComBSTR& operator=(const CComBSTR& src) {
        if (this != std::addressof(src)) {
            BSTR copy = src.Copy();
            SysFreeString(m_str);
            m_str = copy;
        }
        return *this;
    }
    CComBSTR& operator=(CComBSTR&& src) noexcept {
        if (this != std::addressof(src)) {
            SysFreeString(m_str);
            m_str = std::exchange(src.m_str, nullptr);
        }
        return *this;
    }
    CComBSTR& operator=(const OLECHAR* psz) {
        if (psz != m_str) {
            BSTR copy = psz == nullptr ? nullptr : SysAllocString(psz);
            SysFreeString(m_str);
            m_str = copy;
        }
        return *this;
    }

    operator BSTR() const noexcept { return m_str; }
    bool operator!() const noexcept { return m_str == nullptr; }
    // For out-parameters: frees what the holder had, then hands out the slot.
    BSTR* operator&() noexcept {
        Empty();
        return &m_str;
    }

    // Characters, without the terminator.
    unsigned int Length() const noexcept { return SysStringLen(m_str); }
    unsigned int ByteLength() const noexcept { return SysStringByteLen(m_str); }
    // A new copy that the caller frees (null for an empty holder or out of memory).
    BSTR Copy() const {
        return m_str == nullptr ? nullptr : SysAllocStringByteLen(reinterpret_cast<const char*>(m_str), ByteLength());
    }
    // Copies into *pbstr (which the caller owns); E_POINTER or E_OUTOFMEMORY on failure.
    HRESULT CopyTo(BSTR* pbstr) const {
        if (pbstr == nullptr) return E_POINTER;
        *pbstr = Copy();
        return (*pbstr == nullptr && m_str != nullptr) ? E_OUTOFMEMORY : S_OK;
    }
    // Takes ownership of src, freeing what the holder had.
    void Attach(BSTR src) noexcept {
        if (src != m_str) {
            SysFreeString(m_str);
            m_str = src;
        }
    }
    // Gives up ownership; the caller frees the result.
    BSTR Detach() noexcept { return std::exchange(m_str, nullptr); }
    void Empty() noexcept {
        SysFreeString(m_str);
        m_str = nullptr;
    }

    HRESULT Append(const OLECHAR* pch, int nLength);
    HRESULT Append(const OLECHAR* psz);
    HRESULT Append(const CComBSTR& src) { return Append(src.m_str, int(src.Length())); }
    HRESULT AppendBSTR(BSTR src) { return Append(src, int(SysStringLen(src))); }
    CComBSTR& operator+=(const OLECHAR* psz) {
        Append(psz);
        return *this;
    }
    CComBSTR& operator+=(const CComBSTR& src) {
        Append(src);
        return *this;
    }

    HRESULT ToLower();
    HRESULT ToUpper();

    // Ordinal comparison; null equals the empty string.
    friend bool operator==(const CComBSTR& a, const OLECHAR* b) noexcept;
    friend bool operator==(const CComBSTR& a, const CComBSTR& b) noexcept;
    friend bool operator<(const CComBSTR& a, const CComBSTR& b) noexcept;
};
