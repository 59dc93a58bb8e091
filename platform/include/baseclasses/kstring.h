// CStringW: a counted UTF-16 string in the manner of the platform's string class, for the
// text work inside modules (names, key paths, messages). BSTRs are made at COM boundaries.
#pragma once

#include <platform/com.h>

#include <string>
#include <string_view>

class CStringW {
public:
    CStringW() = default;
    CStringW(const CStringW&) = default;
    CStringW(CStringW&&) noexcept = default;
    // A null pointer gives the empty string.
    CStringW(const WCHAR* psz);
    CStringW(const WCHAR* pch, int nLength);
    CStringW(WCHAR ch, int nRepeat = 1);
    // Narrow text in the ANSI code page (UTF-8 here); malformed bytes become U+FFFD.
    explicit CStringW(const char* psz);
    explicit CStringW(std::u16string_view text) : m_str(text) {}
    ~CStringW() = default;

    CStringW& operator=(const CStringW&) = default;
    CStringW& operator=(CStringW&&) noexcept = default;
    CStringW& operator=(const WCHAR* psz);
    CStringW& operator=(WCHAR ch);

    // Length in UTF-16 code units.
    int GetLength() const noexcept { return static_cast<int>(m_str.size()); }
    bool IsEmpty() const noexcept { return m_str.empty(); }
    void Empty() noexcept { m_str.clear(); }
    // Zero-terminated text, valid until the string changes.
    const WCHAR* GetString() const noexcept { return m_str.c_str(); }
    operator const WCHAR*() const noexcept { return m_str.c_str(); }
    std::u16string_view View() const noexcept { return m_str; }
    const std::u16string& Str() const noexcept { return m_str; }

    // Bounds are checked: an index outside the string throws std::out_of_range.
    WCHAR GetAt(int iChar) const;
    void SetAt(int iChar, WCHAR ch);

    CStringW& Append(const WCHAR* psz);
    CStringW& Append(const WCHAR* pch, int nLength);
    CStringW& Append(const CStringW& str);
    CStringW& AppendChar(WCHAR ch);
    CStringW& operator+=(const CStringW& str) { return Append(str); }
    CStringW& operator+=(const WCHAR* psz) { return Append(psz); }
    CStringW& operator+=(WCHAR ch) { return AppendChar(ch); }

    // Ordinal comparison of code units: negative, zero or positive.
    int Compare(const WCHAR* psz) const noexcept;
    // Comparison ignoring case (<platform/casefold.h>: the same whatever the process locale).
    int CompareNoCase(const WCHAR* psz) const noexcept;

    // Substrings; counts and positions are clamped to the string as the platform does.
    CStringW Left(int nCount) const;
    CStringW Mid(int iFirst) const;
    CStringW Mid(int iFirst, int nCount) const;
    CStringW Right(int nCount) const;

    // Position of the first match at or after iStart, or -1.
    int Find(WCHAR ch, int iStart = 0) const noexcept;
    int Find(const WCHAR* pszSub, int iStart = 0) const noexcept;
    // Position of the last occurrence of ch, or -1.
    int ReverseFind(WCHAR ch) const noexcept;

    int Insert(int iIndex, const WCHAR* psz);
    int Delete(int iIndex, int nCount = 1);
    // Replaces every occurrence; returns how many were replaced.
    int Replace(const WCHAR* pszOld, const WCHAR* pszNew);
    int Replace(WCHAR chOld, WCHAR chNew);

    // Case mapping of ASCII, Latin-1 and the other letters the C library knows.
    CStringW& MakeLower();
    CStringW& MakeUpper();
    CStringW& Trim();
    CStringW& TrimLeft();
    CStringW& TrimRight();

    // A writable buffer of at least nMinBufferLength characters (plus the terminator);
    // ReleaseBuffer(-1) then takes the length up to the first zero.
    WCHAR* GetBuffer(int nMinBufferLength);
    WCHAR* GetBufferSetLength(int nLength);
    void ReleaseBuffer(int nNewLength = -1);

    // A new BSTR with a copy of the text (null when out of memory); the caller frees it.
    BSTR AllocSysString() const;
    // Replaces *pbstr with a copy; returns the new BSTR (null when out of memory).
    BSTR SetSysString(BSTR* pbstr) const;

    // The text in the ANSI code page (UTF-8 here).
    std::string ToNarrow() const;

    friend CStringW operator+(const CStringW& a, const CStringW& b);
    friend CStringW operator+(const CStringW& a, const WCHAR* b);
    friend CStringW operator+(const WCHAR* a, const CStringW& b);
    friend CStringW operator+(const CStringW& a, WCHAR b);

    friend bool operator==(const CStringW& a, const CStringW& b) noexcept { return a.m_str == b.m_str; }
    friend bool operator==(const CStringW& a, const WCHAR* b) noexcept { return a.Compare(b) == 0; }
    friend bool operator<(const CStringW& a, const CStringW& b) noexcept { return a.m_str < b.m_str; }
    friend bool operator>(const CStringW& a, const CStringW& b) noexcept { return b.m_str < a.m_str; }
    friend bool operator<=(const CStringW& a, const CStringW& b) noexcept { return !(b.m_str < a.m_str); }
    friend bool operator>=(const CStringW& a, const CStringW& b) noexcept { return !(a.m_str < b.m_str); }

private:
    std::u16string m_str;
};

// Length of a zero-terminated UTF-16 string (0 for null).
std::size_t KstStrLenW(const WCHAR* psz) noexcept;
