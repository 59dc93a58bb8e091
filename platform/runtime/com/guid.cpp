// GUID text forms: the registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and its parsing.
#include <platform/com.h>

#include <cstdio>

namespace {

// Converts GUIDs to and from the 38-character braced text. Formatting goes through one fixed-size
// routine, used both for a caller's buffer and for strings allocated in task memory. Parsing
// checks length and punctuation first, then decodes the hex groups into a local GUID, so a failed
// parse leaves the caller's value unchanged. No state is shared between calls.
constexpr int kGuidChars = 38; // without the terminator

int HexValue(WCHAR c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Reads `digits` hex digits at text[pos]; false on any non-hex character.
bool ReadHex(LPCOLESTR text, int pos, int digits, std::uint64_t& value) {
    value = 0;
    for (int i = 0; i < digits; ++i) {
        const int v = HexValue(text[pos + i]);
        if (v < 0) return false;
        // Earlier digits move up four bits for each new one: "1F" gives 1, then 1 * 16 + 15 = 31.
        value = (value << 4) | static_cast<std::uint64_t>(v);
    }
    return true;
}

void FormatGuid(REFGUID g, WCHAR out[kGuidChars + 1]) {
    char narrow[kGuidChars + 1];
    std::snprintf(narrow, sizeof narrow, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    // The bound is inclusive so that the terminator at index 38 is copied too.
    for (int i = 0; i <= kGuidChars; ++i)
        out[i] = static_cast<WCHAR>(narrow[i]);
}

bool ParseGuid(LPCOLESTR text, GUID& g) {
    // Rules out shorter strings first, because the checks below index up to text[38] directly.
    for (int i = 0; i < kGuidChars; ++i) {
        if (text[i] == 0) return false;
    }
    if (text[kGuidChars] != 0 || text[0] != u'{' || text[9] != u'-' || text[14] != u'-' || text[19] != u'-' ||
        text[24] != u'-' || text[37] != u'}') {
        return false;
    }
    std::uint64_t v = 0;
    GUID r{};
    if (!ReadHex(text, 1, 8, v)) return false;
    r.Data1 = static_cast<std::uint32_t>(v);
    if (!ReadHex(text, 10, 4, v)) return false;
    r.Data2 = static_cast<std::uint16_t>(v);
    if (!ReadHex(text, 15, 4, v)) return false;
    r.Data3 = static_cast<std::uint16_t>(v);
    // Data4 is read byte by byte in text order; the jump from 22 to 25 steps over the dash at 24.
    static constexpr int kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text, kBytePos[i], 2, v)) return false;
        r.Data4[i] = static_cast<std::uint8_t>(v);
    }
    g = r;
    return true;
}

// On success the caller owns the string and frees it with CoTaskMemFree.
HRESULT AllocGuidString(REFGUID g, LPOLESTR* out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = static_cast<LPOLESTR>(CoTaskMemAlloc((kGuidChars + 1) * sizeof(WCHAR)));
    if (*out == nullptr) return E_OUTOFMEMORY;
    FormatGuid(g, *out);
    return S_OK;
}

} // namespace

PLATFORM_API int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    // A buffer under 39 characters is left untouched; the count returned on success includes the
    // terminator.
    if (lpsz == nullptr || cchMax < kGuidChars + 1) return 0;
    FormatGuid(rguid, lpsz);
    return kGuidChars + 1;
}

PLATFORM_API HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) { return AllocGuidString(rclsid, lplpsz); }

PLATFORM_API HRESULT StringFromIID(REFIID riid, LPOLESTR* lplpsz) { return AllocGuidString(riid, lplpsz); }

PLATFORM_API HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (pclsid == nullptr) return E_INVALIDARG;
    // A null string succeeds and yields the null CLSID, while malformed text is an error.
    if (lpsz == nullptr) {
        *pclsid = CLSID_NULL;
        return S_OK;
    }
    return ParseGuid(lpsz, *pclsid) ? S_OK : CO_E_CLASSSTRING;
}

PLATFORM_API HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
    if (lpiid == nullptr) return E_INVALIDARG;
    if (lpsz == nullptr) {
        *lpiid = IID_NULL;
        return S_OK;
    }
    return ParseGuid(lpsz, *lpiid) ? S_OK : CO_E_IIDSTRING;
}
