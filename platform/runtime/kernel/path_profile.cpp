// PathCompactPathExW and GetPrivateProfileIntW.
#include "kernel/utf.h"

#include <platform/casefold.h>
#include <platform/kernel.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

using namespace kernel;

namespace {

// Shortens a path to fit a buffer and reads one integer from an INI file, two independent services
// that share no state. Shortening works in UTF-16 throughout. The INI reader loads the whole file
// as UTF-8, converting marked UTF-16, and scans it line by line on each call; nothing is cached,
// so an edited file takes effect at the next call. Exceptions do not leave the two exported
// functions: they become FALSE or the caller's default.
std::u16string Dots(std::size_t n) { return std::u16string(std::min<std::size_t>(n, 3), u'.'); }

// Shortened form of a path of at most room characters.
std::u16string Compact(const std::u16string& path, std::size_t room) {
    if (path.size() <= room) {
        return path;
    }
    const std::size_t slash = path.rfind(u'/');
    const std::u16string file = slash == std::u16string::npos ? path : path.substr(slash + 1);
    // Drop leading folders until ".../rest" fits, keeping whole folder names.
    if (slash != std::u16string::npos) {
        // Starts at 1 because a cut at a leading slash would drop nothing. With
        // /home/user/docs/a.txt and room 14, the cut at 5 gives 19 characters and the cut at 10
        // gives .../docs/a.txt, exactly 14. The first fit keeps the most folders.
        std::size_t cut = path.find(u'/', 1);
        while (cut != std::u16string::npos && cut <= slash) {
            const std::u16string candidate = u"..." + path.substr(cut);
            if (candidate.size() <= room) {
                return candidate;
            }
            cut = path.find(u'/', cut + 1);
        }
    }
    // Not even ".../file" fits: the file name alone, cut with an ellipsis if need be.
    if (file.size() <= room) {
        return file;
    }
    if (room <= 3) {
        return Dots(room);
    }
    return file.substr(0, room - 3) + u"...";
}

// INI names ignore case (<platform/casefold.h>), compared as the UTF-16 the API takes them in.
bool SameName(const std::string& a, const std::string& b) { return platform::EqualNoCase(ToUtf16(a), ToUtf16(b)); }

std::string Trim(const std::string& s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    // The cast is needed because isspace is undefined for negative char values, which UTF-8 bytes
    // can be.
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// The file's text as UTF-8 (UTF-16 files with a byte-order mark are converted).
bool ReadText(const std::string& fileName, std::string& text) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF &&
        static_cast<unsigned char>(text[1]) == 0xFE) {
        // The division drops an odd last byte: 7 bytes give 2 units after the mark.
        std::u16string wide((text.size() - 2) / 2, u'\0');
        std::memcpy(wide.data(), text.data() + 2, wide.size() * 2);
        text = ToUtf8(wide);
    } else if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        // Left in place, the mark would hide the '[' of a section header on the first line.
        text.erase(0, 3);
    }
    return true;
}

// Reads a leading integer: decimal or 0x hexadecimal, optionally signed; trailing text is ignored.
bool ParseInt(const std::string& s, long long& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    int base = 10;
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    const std::size_t start = i;
    unsigned long long v = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        // Clamping at each digit keeps the next multiplication within 64 bits, however long the
        // number is.
        if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
    }
    // start lies behind the sign and prefix, so "-" and "0x" count as no number and value stays
    // untouched.
    if (i == start) return false;
    value = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
    return true;
}

} // namespace

PLATFORM_API BOOL PathCompactPathExW(LPWSTR pszOut, LPCWSTR pszSrc, UINT cchMax, DWORD) {
    if (pszOut == nullptr || pszSrc == nullptr || cchMax == 0) {
        return FALSE;
    }
    try {
        // cchMax counts the terminator, hence the - 1. The result is complete before pszOut is
        // written, so both pointers may name the same buffer.
        std::u16string result = Compact(pszSrc, cchMax - 1);
        std::memcpy(pszOut, result.data(), result.size() * sizeof(WCHAR));
        pszOut[result.size()] = 0;
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

PLATFORM_API UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName) {
    const UINT fallback = static_cast<UINT>(nDefault);
    if (lpAppName == nullptr || lpKeyName == nullptr || lpFileName == nullptr) {
        return fallback;
    }
    try {
        std::string text;
        if (!ReadText(ToUtf8(lpFileName), text)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return fallback;
        }
        const std::string section = ToUtf8(lpAppName);
        const std::string key = ToUtf8(lpKeyName);
        std::istringstream lines(text);
        std::string line;
        bool inSection = false;
        while (std::getline(lines, line)) {
            // Also removes the carriage return that binary reading leaves at the end of CRLF
            // lines.
            line = Trim(line);
            if (line.empty() || line[0] == ';') continue;
            if (line[0] == '[') {
                const std::size_t close = line.find(']');
                inSection = close != std::string::npos && SameName(Trim(line.substr(1, close - 1)), section);
                continue;
            }
            if (!inSection) continue;
            const std::size_t eq = line.find('=');
            if (eq == std::string::npos || !SameName(Trim(line.substr(0, eq)), key)) continue;
            long long value = 0;
            // The first matching key decides, even when its text is no number; later duplicates
            // are not looked at. The cast wraps, so -5 comes back as 0xFFFFFFFB.
            return ParseInt(Trim(line.substr(eq + 1)), value) ? static_cast<UINT>(value) : fallback;
        }
        return fallback;
    } catch (...) {
        return fallback;
    }
}
