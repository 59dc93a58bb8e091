// CStringW: counted UTF-16 strings.
#include <baseclasses/kstring.h>

#include <platform/casefold.h>
#include <platform/utf.h>

#include <algorithm>
#include <stdexcept>

// Implements a counted UTF-16 string on top of std::u16string. Pointer arguments pass through
// ViewOf or an explicit length check, so null acts as empty text or as no match. Operations that
// take a pointer and change the string copy the source first, because it may lie inside the string
// being changed. Positions and counts are signed and mostly clamped to the string, while GetAt and
// SetAt throw instead. GetBuffer lends out the storage for direct writing, and ReleaseBuffer must
// follow to set the length again.
std::size_t KstStrLenW(const WCHAR* psz) noexcept {
    if (psz == nullptr) return 0;
    std::size_t n = 0;
    while (psz[n] != 0)
        ++n;
    return n;
}

namespace {

bool IsSpace(WCHAR ch) noexcept {
    // 0x00A0 is the no-break space, so the trim functions remove it as well.
    return ch == u' ' || ch == u'\t' || ch == u'\n' || ch == u'\r' || ch == u'\v' || ch == u'\f' || ch == 0x00A0;
}

std::u16string_view ViewOf(const WCHAR* psz) noexcept {
    return psz == nullptr ? std::u16string_view() : std::u16string_view(psz, KstStrLenW(psz));
}

} // namespace

CStringW::CStringW(const WCHAR* psz) : m_str(ViewOf(psz)) {}

CStringW::CStringW(const WCHAR* pch, int nLength) {
    // Takes exactly nLength units, embedded zeros included; a null pointer or a length of zero or
    // less gives an empty string.
    if (pch != nullptr && nLength > 0) m_str.assign(pch, static_cast<std::size_t>(nLength));
}

CStringW::CStringW(WCHAR ch, int nRepeat) {
    if (nRepeat > 0) m_str.assign(static_cast<std::size_t>(nRepeat), ch);
}

CStringW::CStringW(const char* psz) {
    if (psz != nullptr) m_str = platform::Utf8ToUtf16(psz);
}

CStringW& CStringW::operator=(const WCHAR* psz) {
    // psz may point into this string.
    std::u16string copy(ViewOf(psz));
    m_str.swap(copy);
    return *this;
}

CStringW& CStringW::operator=(WCHAR ch) {
    m_str.assign(1, ch);
    return *this;
}

WCHAR CStringW::GetAt(int iChar) const {
    // The index equal to the length is refused too, so the terminator cannot be read or, through
    // SetAt, overwritten.
    if (iChar < 0 || iChar >= GetLength()) throw std::out_of_range("CStringW::GetAt: index outside the string");
    return m_str[static_cast<std::size_t>(iChar)];
}

void CStringW::SetAt(int iChar, WCHAR ch) {
    if (iChar < 0 || iChar >= GetLength()) throw std::out_of_range("CStringW::SetAt: index outside the string");
    m_str[static_cast<std::size_t>(iChar)] = ch;
}

CStringW& CStringW::Append(const WCHAR* psz) {
    std::u16string_view add = ViewOf(psz);
    m_str.append(std::u16string(add)); // copy first: psz may point into this string
    return *this;
}

CStringW& CStringW::Append(const WCHAR* pch, int nLength) {
    // The temporary string keeps the source intact if the append moves this string's storage while
    // pch points into it.
    if (pch != nullptr && nLength > 0) m_str.append(std::u16string(pch, static_cast<std::size_t>(nLength)));
    return *this;
}

CStringW& CStringW::Append(const CStringW& str) {
    if (&str == this) {
        std::u16string copy(m_str);
        m_str.append(copy);
    } else {
        m_str.append(str.m_str);
    }
    return *this;
}

CStringW& CStringW::AppendChar(WCHAR ch) {
    m_str.push_back(ch);
    return *this;
}

int CStringW::Compare(const WCHAR* psz) const noexcept {
    const int r = View().compare(ViewOf(psz));
    // Reduces the library's result, of which only the sign has meaning, to -1, 0 or 1.
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CStringW::CompareNoCase(const WCHAR* psz) const noexcept { return platform::CompareNoCase(m_str, ViewOf(psz)); }

CStringW CStringW::Left(int nCount) const {
    nCount = std::clamp(nCount, 0, GetLength());
    return CStringW(m_str.data(), nCount);
}

// Passes the full length as the count and lets the other overload cut it down to what follows
// iFirst.
CStringW CStringW::Mid(int iFirst) const { return Mid(iFirst, GetLength()); }

CStringW CStringW::Mid(int iFirst, int nCount) const {
    iFirst = std::clamp(iFirst, 0, GetLength());
    // Clamped against the rest after iFirst: on a string of 5, Mid(3, 10) gives the last 2
    // characters.
    nCount = std::clamp(nCount, 0, GetLength() - iFirst);
    return CStringW(m_str.data() + iFirst, nCount);
}

CStringW CStringW::Right(int nCount) const {
    nCount = std::clamp(nCount, 0, GetLength());
    return CStringW(m_str.data() + (GetLength() - nCount), nCount);
}

int CStringW::Find(WCHAR ch, int iStart) const noexcept {
    if (iStart < 0 || iStart >= GetLength()) return -1;
    const std::size_t pos = m_str.find(ch, static_cast<std::size_t>(iStart));
    return pos == std::u16string::npos ? -1 : static_cast<int>(pos);
}

int CStringW::Find(const WCHAR* pszSub, int iStart) const noexcept {
    // Unlike the single-character search, a start equal to the length is allowed, where an empty
    // pszSub is still found.
    if (pszSub == nullptr || iStart < 0 || iStart > GetLength()) return -1;
    const std::size_t pos = m_str.find(ViewOf(pszSub), static_cast<std::size_t>(iStart));
    return pos == std::u16string::npos ? -1 : static_cast<int>(pos);
}

int CStringW::ReverseFind(WCHAR ch) const noexcept {
    const std::size_t pos = m_str.rfind(ch);
    return pos == std::u16string::npos ? -1 : static_cast<int>(pos);
}

int CStringW::Insert(int iIndex, const WCHAR* psz) {
    iIndex = std::clamp(iIndex, 0, GetLength());
    m_str.insert(static_cast<std::size_t>(iIndex), std::u16string(ViewOf(psz)));
    return GetLength();
}

int CStringW::Delete(int iIndex, int nCount) {
    // A negative index becomes 0 without shortening nCount, so Delete(-2, 3) removes the first
    // three characters.
    iIndex = std::max(iIndex, 0);
    if (nCount > 0 && iIndex < GetLength()) {
        nCount = std::min(nCount, GetLength() - iIndex);
        m_str.erase(static_cast<std::size_t>(iIndex), static_cast<std::size_t>(nCount));
    }
    return GetLength();
}

int CStringW::Replace(const WCHAR* pszOld, const WCHAR* pszNew) {
    const std::u16string oldText(ViewOf(pszOld));
    const std::u16string newText(ViewOf(pszNew));
    // An empty pattern would match everywhere without moving forward, and the loop would never
    // end.
    if (oldText.empty()) return 0;
    int count = 0;
    std::u16string out;
    std::size_t from = 0;
    // The search resumes behind each match in the old text, so inserted text is never searched.
    // Replacing "aa" with "a" in "aaaa" gives "aa" and a count of 2.
    for (std::size_t pos = m_str.find(oldText); pos != std::u16string::npos; pos = m_str.find(oldText, from)) {
        out.append(m_str, from, pos - from);
        out.append(newText);
        from = pos + oldText.size();
        ++count;
    }
    if (count > 0) {
        // Adds the tail behind the last match. With no match the string is left untouched.
        out.append(m_str, from, std::u16string::npos);
        m_str.swap(out);
    }
    return count;
}

int CStringW::Replace(WCHAR chOld, WCHAR chNew) {
    int count = 0;
    for (auto& ch : m_str) {
        if (ch == chOld) {
            ch = chNew;
            ++count;
        }
    }
    return count;
}

CStringW& CStringW::MakeLower() {
    for (auto& ch : m_str)
        ch = platform::ToLowerCase(ch);
    return *this;
}

CStringW& CStringW::MakeUpper() {
    for (auto& ch : m_str)
        ch = platform::ToUpperCase(ch);
    return *this;
}

// The right end goes first, so the left trim has fewer characters to move.
CStringW& CStringW::Trim() { return TrimRight().TrimLeft(); }

CStringW& CStringW::TrimLeft() {
    std::size_t n = 0;
    while (n < m_str.size() && IsSpace(m_str[n]))
        ++n;
    m_str.erase(0, n);
    return *this;
}

CStringW& CStringW::TrimRight() {
    std::size_t n = m_str.size();
    while (n > 0 && IsSpace(m_str[n - 1]))
        --n;
    m_str.resize(n);
    return *this;
}

WCHAR* CStringW::GetBuffer(int nMinBufferLength) {
    // Grows only, filling with zeros. The length then includes that fill until ReleaseBuffer cuts
    // it off.
    if (nMinBufferLength > GetLength()) m_str.resize(static_cast<std::size_t>(nMinBufferLength));
    return m_str.data();
}

WCHAR* CStringW::GetBufferSetLength(int nLength) {
    m_str.resize(static_cast<std::size_t>(std::max(nLength, 0)));
    return m_str.data();
}

void CStringW::ReleaseBuffer(int nNewLength) {
    if (nNewLength < 0) {
        // A negative length means that the text ends at its first zero, as after writing a
        // terminated string into the buffer.
        m_str.resize(KstStrLenW(m_str.c_str()));
    } else {
        // Can only shorten: a length beyond the current size is cut to it, so no unwritten
        // characters are added.
        m_str.resize(std::min(static_cast<std::size_t>(nNewLength), m_str.size()));
    }
}

BSTR CStringW::AllocSysString() const { return SysAllocStringLen(m_str.data(), static_cast<UINT>(m_str.size())); }

BSTR CStringW::SetSysString(BSTR* pbstr) const {
    if (pbstr == nullptr) return nullptr;
    // The old BSTR in pbstr is replaced by this call; on failure the function returns null.
    if (!SysReAllocStringLen(pbstr, m_str.data(), static_cast<UINT>(m_str.size()))) return nullptr;
    return *pbstr;
}

std::string CStringW::ToNarrow() const { return platform::Utf16ToUtf8(m_str); }

CStringW operator+(const CStringW& a, const CStringW& b) {
    CStringW r(a);
    r.m_str.append(b.m_str);
    return r;
}

CStringW operator+(const CStringW& a, const WCHAR* b) {
    CStringW r(a);
    r.Append(b);
    return r;
}

CStringW operator+(const WCHAR* a, const CStringW& b) {
    CStringW r(a);
    r.Append(b);
    return r;
}

CStringW operator+(const CStringW& a, WCHAR b) {
    CStringW r(a);
    r.AppendChar(b);
    return r;
}
