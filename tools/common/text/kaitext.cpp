// Template formatting over UTF-16 and the localized resource-string lookup.
//
// Lock model: the string cache is guarded by a reader-writer lock (lookups share it,
// insertions take it exclusively). The seen-languages list is written without the lock;
// its entries are atomic, so two threads may at worst both load a satellite library.
#include <common/text/kaitext.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <common/system/language.h>
#include <common/system/module.h>
#include <platform/kernel.h>
#include <platform/utf.h>

// Expands templates into UTF-16 text and finds the string resources that templates can refer to.
// FormatStringV resolves the template first, which may run a resource lookup, and then hands it to
// the printf-style or the insert-style formatter; both compare the type tag of an argument with
// what the template asks for before its value is used. LoadStringResource tries the cache, then
// this module, then other loaded modules as the mode allows, and stores what it finds under the id
// and the effective language. Errors raised here use literal templates, so reporting a missing
// string does not need another string.
KAI_SOURCE("tools/common/text/kaitext");

namespace Kairon::Text {

namespace {

// Shared by the helpers below, so a formatting error names the same operation whichever helper
// raises it.
constexpr const char* FormatOperation = "`anonymous-namespace'::FormatStringV";
constexpr const WCHAR* MismatchTemplate =
    u"Insufficient number of arguments or incorrect\nargument types for the %1 string:\n\n   '%2'";
// %1 is the id, %2 the locale name and %3 the list of searched modules, in the order
// LoadStringResource passes them to SetArguments.
constexpr const WCHAR* NotFoundTemplate = u"Resource string %1 not found for locale '%2'.\n\nNone of these loaded "
                                          u"modules contains this string resource:\n%3";

// The line comes from the caller, because __LINE__ in here would be the same for each mismatch.
// Since it does not return, callers may use the argument after the check without an else branch.
[[noreturn]] void ThrowMismatch(FormatKind kind, const std::u16string& formatTemplate, int line) {
    CKaiException error(AssertionTemplate, MismatchTemplate);
    error.SetLocation(Exception::MakeLocation(FormatOperation, kaiSourceName, line));
    error.SetArguments(kind == FormatKind::Message ? u"FormatMessage" : u"printf format", formatTemplate, u"", u"",
                       u"");
    error.Throw();
}

std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// snprintf into a string.
template <class... T>
std::string NarrowPrintf(const std::string& spec, T... values) {
    // Covers both snprintf calls, so the measured length and the written text follow the same
    // locale. The activation in language.h does not list the numeric category, so the decimal
    // separator stays that of "C".
    const Language::CModuleLocaleScope moduleLocale;
    // With no buffer, snprintf only reports the length it needs, without the terminator.
    const int length = std::snprintf(nullptr, 0, spec.c_str(), values...);
    if (length < 0) {
        KAI_OPERATION(FormatOperation);
        KAI_THROW_HR(E_INVALIDARG);
    }
    // One extra place for the terminator that snprintf writes; the resize below drops it. For
    // "%05lld" and 42 the length is 5, the buffer 6 and the result "00042".
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), spec.c_str(), values...);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Width counts UTF-16 units and is a minimum: longer text is never cut, and a width of -1 (none
// given) adds nothing. "abc" with width 5 gives two leading spaces, or two trailing ones when left
// is set.
void Pad(std::u16string& out, std::u16string text, int width, bool left) {
    if (width > 0 && text.size() < static_cast<std::size_t>(width)) {
        const std::u16string fill(static_cast<std::size_t>(width) - text.size(), u' ');
        text = left ? text + fill : fill + text;
    }
    out += text;
}

// printf-style formatting with typed arguments: every conversion is checked against its
// argument before anything is written.
std::u16string FormatPrintf(const std::u16string& tmpl, FormatArgs args) {
    // The result is built locally, so an error halfway through the template leaves the caller with
    // no partial text.
    std::u16string out;
    std::size_t next = 0;
    // Hands out the arguments strictly in order, including those used up by '*' for width or
    // precision. Arguments left over at the end are ignored.
    const auto take = [&](int line) -> const CFormatArg& {
        if (next >= args.size()) ThrowMismatch(FormatKind::Printf, tmpl, line);
        return args[next++];
    };
    const std::size_t n = tmpl.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t c = tmpl[i];
        if (c != u'%') {
            out += c;
            continue;
        }
        // Remembers the '%' so that a conversion cut off by the end of the template can be copied
        // out unchanged.
        const std::size_t start = i;
        if (++i >= n) {
            out += u'%';
            break;
        }
        if (tmpl[i] == u'%') {
            out += u'%';
            continue;
        }
        // Each flag is kept once. A leading '0' is taken here as a flag, so "%08X" yields the flag
        // '0' and then the width 8.
        std::string flags;
        while (i < n && (tmpl[i] == u'-' || tmpl[i] == u'+' || tmpl[i] == u' ' || tmpl[i] == u'#' || tmpl[i] == u'0')) {
            if (flags.find(static_cast<char>(tmpl[i])) == std::string::npos) flags += static_cast<char>(tmpl[i]);
            ++i;
        }
        // -1 stands for "not given", which differs from an explicit 0.
        int width = -1;
        if (i < n && tmpl[i] == u'*') {
            const CFormatArg& a = take(__LINE__);
            if (a.GetType() != CFormatArg::Type::Signed && a.GetType() != CFormatArg::Type::Unsigned) {
                ThrowMismatch(FormatKind::Printf, tmpl, __LINE__);
            }
            width = static_cast<int>(a.GetSigned());
            // As in C, a negative '*' width means left alignment with the absolute width: -6
            // becomes the flag '-' and width 6.
            if (width < 0) {
                if (flags.find('-') == std::string::npos) flags += '-';
                width = -width;
            }
            ++i;
        } else {
            while (i < n && tmpl[i] >= u'0' && tmpl[i] <= u'9') {
                width = (width < 0 ? 0 : width) * 10 + (tmpl[i] - u'0');
                // Testing after each digit keeps the arithmetic within int: the largest value that
                // can arise before the error is 100000 * 10 + 9.
                if (width > 100000) ThrowMismatch(FormatKind::Printf, tmpl, __LINE__);
                ++i;
            }
        }
        int precision = -1;
        if (i < n && tmpl[i] == u'.') {
            ++i;
            // A '.' without digits means precision 0, so "%.f" prints no decimals and "%.s" prints
            // no text.
            precision = 0;
            if (i < n && tmpl[i] == u'*') {
                const CFormatArg& a = take(__LINE__);
                if (a.GetType() != CFormatArg::Type::Signed && a.GetType() != CFormatArg::Type::Unsigned) {
                    ThrowMismatch(FormatKind::Printf, tmpl, __LINE__);
                }
                // A negative value stays below 0 and therefore counts as no precision in the tests
                // further down, as C requires.
                precision = static_cast<int>(a.GetSigned());
                ++i;
            } else {
                while (i < n && tmpl[i] >= u'0' && tmpl[i] <= u'9') {
                    precision = precision * 10 + (tmpl[i] - u'0');
                    if (precision > 100000) ThrowMismatch(FormatKind::Printf, tmpl, __LINE__);
                    ++i;
                }
            }
        }
        // Length modifiers: integer widths as on the platform (long is 32 bits there).
        int bits = 32;
        bool narrowText = false;
        bool wideText = false;
        // Takes modifiers until the first character that is not one; that character is the
        // conversion.
        for (bool more = true; more && i < n;) {
            switch (tmpl[i]) {
            case u'h':
                // The first 'h' selects 16 bits and a second one 8, as in "%hhd".
                bits = (bits == 16) ? 8 : 16;
                narrowText = true;
                ++i;
                break;
            case u'l':
                // For "ll" the comma expression steps over the first 'l' and the increment below
                // over the second.
                bits = (i + 1 < n && tmpl[i + 1] == u'l') ? (++i, 64) : 32;
                wideText = true;
                ++i;
                break;
            case u'L':
            case u'j':
            case u'z':
            case u't':
                bits = 64;
                ++i;
                break;
            case u'w':
                wideText = true;
                ++i;
                break;
            case u'I':
                // "I64" and "I32" name the width; a bare 'I' is the pointer-sized integer, taken
                // as 64 bits.
                if (i + 2 < n && tmpl[i + 1] == u'6' && tmpl[i + 2] == u'4') {
                    bits = 64;
                    i += 3;
                } else if (i + 2 < n && tmpl[i + 1] == u'3' && tmpl[i + 2] == u'2') {
                    bits = 32;
                    i += 3;
                } else {
                    bits = 64;
                    ++i;
                }
                break;
            default:
                more = false;
                break;
            }
        }
        // The template ended before a conversion letter, so the unfinished part appears literally:
        // "50%-5" gives "50%-5".
        if (i >= n) {
            out.append(tmpl, start, std::u16string::npos);
            break;
        }
        const char16_t conversion = tmpl[i];
        // The specification is rebuilt without the template's length modifier, because integers
        // are handed to snprintf as 64-bit values with "ll" added below.
        std::string spec = "%" + flags;
        if (width >= 0) spec += std::to_string(width);
        if (precision >= 0) spec += "." + std::to_string(precision);
        const bool left = flags.find('-') != std::string::npos;
        switch (conversion) {
        case u'd':
        case u'i':
        case u'u':
        case u'x':
        case u'X':
        case u'o': {
            const CFormatArg& a = take(__LINE__);
            if (a.GetType() != CFormatArg::Type::Signed && a.GetType() != CFormatArg::Type::Unsigned) {
                ThrowMismatch(FormatKind::Printf, tmpl, __LINE__);
            }
            // Signed and unsigned arguments share the union, so this reads the raw 64 bits of
            // either. The mask then cuts them to the requested width: a negative 32-bit value with
            // the bits 80004005 prints under "%08X" as "80004005", not as sixteen digits.
            const std::uint64_t raw = a.GetUnsigned();
            // The 64-bit case is separate because shifting a 64-bit value by 64 is undefined.
            const std::uint64_t mask = bits >= 64 ? ~0ull : ((1ull << bits) - 1);
            if (conversion == u'd' || conversion == u'i') {
                std::int64_t value = static_cast<std::int64_t>(raw & mask);
                // Restores the sign after masking. With "%hd" and -1 the masked value is 65535,
                // bit 15 is set, and subtracting 65536 gives -1 again.
                if (bits < 64 && (value & (1ll << (bits - 1))) != 0) value -= (1ll << bits);
                out += Widen(NarrowPrintf(spec + "lld", static_cast<long long>(value)));
            } else {
                out += Widen(NarrowPrintf(spec + "ll" + static_cast<char>(conversion),
                                          static_cast<unsigned long long>(raw & mask)));
            }
            break;
        }
        case u'c':
        case u'C': {
            const CFormatArg& a = take(__LINE__);
            if (a.GetType() != CFormatArg::Type::Signed && a.GetType() != CFormatArg::Type::Unsigned) {
                ThrowMismatch(FormatKind::Printf, tmpl, __LINE__);
            }
            // Only 'h' narrows the character to one byte; otherwise a full UTF-16 unit is kept,
            // for 'C' as well as 'c'.
            const auto mask = narrowText ? 0xFFu : 0xFFFFu;
            Pad(out, std::u16string(1, static_cast<char16_t>(a.GetUnsigned() & mask)), width, left);
            break;
        }
        case u's':
        case u'S':
        case u'Z': {
            const CFormatArg& a = take(__LINE__);
            // Wide and narrow texts are both accepted for each of these letters. The argument's
            // own type decides how it is read, so neither the letter nor an 'l', 'w' or 'h'
            // modifier can cause a misread.
            if (a.GetType() != CFormatArg::Type::Text && a.GetType() != CFormatArg::Type::NarrowText) {
                ThrowMismatch(FormatKind::Printf, tmpl, __LINE__);
            }
            (void)wideText;
            std::u16string text = a.GetText(false);
            // Precision limits the UTF-16 units taken and also applies to the "(null)"
            // replacement: "%.3s" with a null text gives "(nu".
            if (precision >= 0 && text.size() > static_cast<std::size_t>(precision)) {
                text.resize(static_cast<std::size_t>(precision));
            }
            Pad(out, std::move(text), width, left);
            break;
        }
        case u'e':
        case u'E':
        case u'f':
        case u'F':
        case u'g':
        case u'G':
        case u'a':
        case u'A': {
            const CFormatArg& a = take(__LINE__);
            // Integers are not converted: their bits lie in the same union and would be read as an
            // unrelated double.
            if (a.GetType() != CFormatArg::Type::Float) ThrowMismatch(FormatKind::Printf, tmpl, __LINE__);
            out += Widen(NarrowPrintf(spec + static_cast<char>(conversion), a.GetFloat()));
            break;
        }
        case u'p': {
            const CFormatArg& a = take(__LINE__);
            // Takes pointers, integers and texts; for a text the address is printed, not its
            // characters. Flags other than '-' and the precision have no effect, as the number is
            // always sixteen digits: 0x1A2B gives "0000000000001A2B".
            if (a.GetType() == CFormatArg::Type::Float) ThrowMismatch(FormatKind::Printf, tmpl, __LINE__);
            const auto value = a.GetType() == CFormatArg::Type::Pointer || a.GetType() == CFormatArg::Type::Text ||
                                       a.GetType() == CFormatArg::Type::NarrowText
                                   ? static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(a.GetPointer()))
                                   : static_cast<unsigned long long>(a.GetUnsigned());
            Pad(out, Widen(NarrowPrintf("%016llX", value)), width, left);
            break;
        }
        case u'n':
            // Writing through an argument is never allowed.
            ThrowMismatch(FormatKind::Printf, tmpl, __LINE__);
        default: {
            // An unknown conversion letter is an invalid template rather than an argument
            // mismatch, hence the different error.
            KAI_OPERATION(FormatOperation);
            KAI_THROW_HR(E_INVALIDARG);
        }
        }
    }
    return out;
}

// FormatMessage-style formatting: the inserts %1..%99 are checked against the arguments,
// then the platform formats the text.
std::u16string FormatInserts(const std::u16string& tmpl, FormatArgs args) {
    // This pass only validates. FormatMessageW gets a bare array without count or types, so an
    // insert beyond the array or a number used as a text pointer must be stopped here.
    const std::size_t n = tmpl.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (tmpl[i] != u'%') continue;
        if (++i >= n) break;
        const char16_t c = tmpl[i];
        if (c == u'0') break; // ends the message
        // Escapes such as "%n" and "%%" use no argument. Both characters are passed over, so "%%1"
        // is not taken for insert 1.
        if (c < u'1' || c > u'9') continue;
        std::size_t number = static_cast<std::size_t>(c - u'0');
        // At most two digits belong to an insert: "%12" is insert 12, while "%123" is insert 12
        // followed by '3'.
        if (i + 1 < n && tmpl[i + 1] >= u'0' && tmpl[i + 1] <= u'9') {
            number = number * 10 + static_cast<std::size_t>(tmpl[++i] - u'0');
        }
        bool textInsert = true;
        // An insert without "!type!" is a text. With one, only the listed string types ask for a
        // text, so "%1!d!" needs a non-text argument.
        if (i + 1 < n && tmpl[i + 1] == u'!') {
            const std::size_t close = tmpl.find(u'!', i + 2);
            if (close != std::u16string::npos) {
                const std::u16string type = tmpl.substr(i + 2, close - i - 2);
                textInsert = type == u"s" || type == u"ls" || type == u"ws" || type == u"S";
                i = close;
            }
        }
        if (number > args.size()) ThrowMismatch(FormatKind::Message, tmpl, __LINE__);
        const CFormatArg& a = args[number - 1];
        const bool isText = a.GetType() == CFormatArg::Type::Text || a.GetType() == CFormatArg::Type::NarrowText;
        // Checks both directions: a text under "!d!" fails just as a number under a plain "%1"
        // does.
        if (textInsert != isText) ThrowMismatch(FormatKind::Message, tmpl, __LINE__);
    }

    std::vector<std::u16string> texts;
    // Needed for correctness: values holds pointers into these strings, and a reallocation would
    // move short strings together with their characters.
    texts.reserve(args.size());
    // The extra zero entry keeps the array non-empty when there are no arguments.
    std::vector<DWORD_PTR> values(args.size() + 1, 0);
    for (std::size_t k = 0; k < args.size(); ++k) {
        const CFormatArg& a = args[k];
        if (a.GetType() == CFormatArg::Type::Text || a.GetType() == CFormatArg::Type::NarrowText) {
            texts.push_back(a.GetText(true));
            values[k] = reinterpret_cast<DWORD_PTR>(texts.back().c_str());
        } else if (a.GetType() == CFormatArg::Type::Pointer) {
            values[k] = reinterpret_cast<DWORD_PTR>(a.GetPointer());
        } else {
            values[k] = static_cast<DWORD_PTR>(a.GetUnsigned());
        }
    }
    LPWSTR buffer = nullptr;
    // With the allocate flag the buffer parameter is really the address of a pointer, and with the
    // argument-array flag the last one is an array of DWORD_PTR; hence both casts.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY, tmpl.c_str(), 0, 0,
        reinterpret_cast<LPWSTR>(&buffer), 0, reinterpret_cast<va_list*>(values.data()));
    std::u16string result;
    // A failed call gives the empty text, not an error. The system allocated the buffer, so
    // LocalFree must release it.
    if (length != 0 && buffer != nullptr) result.assign(buffer, length);
    if (buffer != nullptr) ::LocalFree(buffer);
    return result;
}

// ---- String resources -----------------------------------------------------------------------

struct StringCache {
    std::shared_mutex lock;
    std::map<std::pair<UINT, LANGID>, std::u16string> strings; // guarded by lock
};

StringCache& TheStringCache() {
    static StringCache cache;
    return cache;
}

constexpr std::size_t SeenLanguageCount = 16;
// 0 marks a free slot. Slots fill from the front and are never cleared, so the first 0 ends the
// known languages.
std::array<std::atomic<LANGID>, SeenLanguageCount> g_seenLanguages{};

bool IsMfcModule(HMODULE module) {
    // A module whose name cannot be read counts as no match, so one bad handle does not end a
    // scan. The lower-case comparison relies on GetModuleBaseName lowering the name.
    try {
        return Module::GetModuleBaseName(module).starts_with(u"mfc");
    } catch (CKaiException&) {
        return false;
    }
}

// Loads the satellite resource library of the framework for a language, when the framework is loaded.
void LoadSatelliteLibrary(LANGID language) {
    // Only the first matching module is used, and the library stays loaded so that its strings can
    // be found later.
    for (HMODULE module : Module::GetModuleList()) {
        if (!IsMfcModule(module)) continue;
        const std::u16string base = Module::GetModuleBaseName(module);
        // The first six characters hold the name and version: "mfc140u" becomes "mfc140deu.dll"
        // for German and "mfc140enu.dll" for any other language.
        const std::u16string name =
            base.substr(0, 6) + (PRIMARYLANGID(language) == LANG_GERMAN ? u"deu" : u"enu") + u".dll";
        ::LoadLibraryExW(name.c_str(), nullptr, 0); // a missing library is no error
        return;
    }
}

// Remembers the language; the first time it is seen (or when the list is full) the
// satellite library is tried.
void NoteLanguage(LANGID language) {
    for (auto& entry : g_seenLanguages) {
        LANGID seen = entry.load(std::memory_order_relaxed);
        if (seen == language) return;
        if (seen == 0) {
            // Claims the slot in one step. If another thread was faster, seen now holds its
            // language: the same one ends the search, a different one moves on to the next slot.
            if (entry.compare_exchange_strong(seen, language, std::memory_order_relaxed)) {
                LoadSatelliteLibrary(language);
                return;
            }
            if (seen == language) return;
        }
    }
    LoadSatelliteLibrary(language);
}

// One string of a module's string table in one language.
std::u16string FindString(HMODULE module, UINT id, LANGID language) {
    // String tables are stored in blocks of 16, numbered from 1. Id 25000 is in block 1563 (25000
    // / 16 = 1562, plus 1) at index 8.
    const HRSRC resource = ::FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW((id >> 4) + 1), language);
    if (resource == nullptr) return {};
    const auto* block = static_cast<const WCHAR*>(::LockResource(::LoadResource(module, resource)));
    if (block == nullptr) return {};
    const std::size_t size = ::SizeofResource(module, resource) / sizeof(WCHAR);
    std::size_t pos = 0;
    for (UINT index = 0; index < 16 && pos < size; ++index) {
        // Each entry is a length followed by that many characters, without a terminator, so
        // earlier entries must be walked to reach the wanted one. An unused entry has length 0 and
        // looks to callers like a missing string.
        const std::size_t length = block[pos++];
        // A length that runs past the resource ends the search instead of reading beyond it.
        if (pos + length > size) return {};
        if (index == (id & 15u)) return std::u16string(block + pos, length);
        pos += length;
    }
    return {};
}

std::u16string CompactPath(const std::u16string& path) {
    // The size includes the terminator, so at most 110 characters remain, the same limit as in the
    // fallback.
    WCHAR buffer[111] = {};
    if (!::PathCompactPathExW(buffer, path.c_str(), 111, 0)) return path.substr(0, 110);
    return std::u16string(buffer);
}

std::u16string ModuleNameForList(HMODULE module) {
    try {
        return CompactPath(Module::GetModuleFilename(module));
    } catch (CKaiException&) {
        return {};
    }
}

} // namespace

// ---- Arguments and templates -----------------------------------------------------------------------

std::u16string CFormatArg::GetText(bool nullAsEmpty) const {
    if (m_type == Type::Text) {
        // Counted text is copied by its length, so it may contain zero characters and never turns
        // into "(null)".
        if (m_bCounted) return std::u16string(m_value.w, m_length);
        if (m_value.w == nullptr) return nullAsEmpty ? std::u16string() : std::u16string(u"(null)");
        return std::u16string(m_value.w);
    }
    if (m_type == Type::NarrowText) {
        if (m_value.n == nullptr) return nullAsEmpty ? std::u16string() : std::u16string(u"(null)");
        return FromAnsi(m_value.n);
    }
    return {};
}

std::u16string CFormatTemplate::Resolve() const {
    // Views come first because their m_pText is null, which the next test would take for an empty
    // template.
    if (m_bView) return std::u16string(m_view);
    if (m_pText == nullptr) return {};
    // Null must be ruled out before this, since it also lies in the identifier range. A missing
    // resource raises the error of LoadStringResource.
    if (IS_INTRESOURCE(m_pText)) {
        return LoadStringResource(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(m_pText)), 0, SearchMode::MfcModules);
    }
    return std::u16string(m_pText);
}

// ---- Formatting ---------------------------------------------------------------------------------------

std::u16string FormatStringV(FormatKind kind, const CFormatTemplate& formatTemplate, FormatArgs args) {
    const std::u16string tmpl = formatTemplate.Resolve();
    // An empty template returns before any argument is looked at, so surplus or wrong arguments
    // raise nothing.
    if (tmpl.empty()) return {};
    if (kind == FormatKind::Message) return FormatInserts(tmpl, args);
    return FormatPrintf(tmpl, args);
}

// ---- Resource strings ----------------------------------------------------------------------------------

std::u16string LoadStringResource(UINT id, LANGID language, SearchMode mode) {
    if (id < 1 || id > 0xFFFF) return {};
    // The cache key uses the resolved language, so a request with 0 and one naming the same
    // language share an entry.
    const LANGID effective = Language::GetEffectiveLanguage(language);
    StringCache& cache = TheStringCache();
    {
        // Held only for the lookup: the search below can load libraries, and taking the exclusive
        // lock later while still holding this one would deadlock.
        std::shared_lock lock(cache.lock);
        const auto found = cache.strings.find({id, effective});
        if (found != cache.strings.end()) return found->second;
    }
    // Must run before the module search, so that a newly loaded satellite library can be found by
    // it.
    NoteLanguage(effective);

    const HMODULE self = PLATFORM_THIS_MODULE();
    std::u16string text = FindString(self, id, effective);
    // The language-neutral fallback applies to this module only; other modules are asked just for
    // the effective language.
    if (text.empty()) text = FindString(self, id, LANG_NEUTRAL);

    const auto eligible = [mode](HMODULE module) {
        return Module::HasStringTable(module) && (mode != SearchMode::MfcModules || IsMfcModule(module));
    };
    if (text.empty() && mode != SearchMode::ThisModule) {
        // The first pass uses the stored module list; the second takes a new snapshot, which also
        // covers a satellite library loaded just above.
        for (int pass = 0; pass < 2 && text.empty(); ++pass) {
            for (HMODULE module : Module::GetModuleList(pass == 1)) {
                if (!eligible(module)) continue;
                text = FindString(module, id, effective);
                if (!text.empty()) break;
            }
        }
    }
    if (!text.empty()) {
        std::unique_lock lock(cache.lock);
        // When two threads find the same string, emplace keeps the first entry. A neutral text is
        // stored under the requested language too, while a miss is not stored and is searched
        // again next time.
        cache.strings.emplace(std::make_pair(id, effective), text);
        return text;
    }

    std::u16string modules = ModuleNameForList(self);
    if (mode != SearchMode::ThisModule) {
        // Uses the same filter as the search, so the message names the modules that were really
        // considered.
        for (HMODULE module : Module::GetModuleList()) {
            if (module == self || !eligible(module)) continue;
            modules += u"; " + ModuleNameForList(module);
        }
    }
    KAI_OPERATION("Kairon::Text::LoadStringResource");
    CKaiException error(AssertionTemplate, NotFoundTemplate);
    error.SetLocation(KAI_LOCATION());
    error.SetArguments(DecimalText(static_cast<std::int32_t>(id)), Language::GetLocaleName(effective), modules, u"",
                       u"");
    error.Throw();
}

// The list of seen languages stays as it is, so a satellite library already tried for a remembered
// language is not tried again.
void ClearStringCache() noexcept {
    StringCache& cache = TheStringCache();
    std::unique_lock lock(cache.lock);
    cache.strings.clear();
}

// ---- Small conversions ---------------------------------------------------------------------------------

float FloatFromText(CTextArg text) noexcept {
    std::string narrow;
    narrow.reserve(text.View().size());
    // Non-ASCII characters become a byte that no number contains, so parsing stops there instead
    // of misreading a truncated character.
    for (char16_t c : text.View())
        narrow += (c < 0x80) ? static_cast<char>(c) : '\x01';
    // Stays 0.0 when sscanf finds no number, because its result is not checked.
    float value = 0.0f;
    const Language::CModuleLocaleScope moduleLocale;
    std::sscanf(narrow.c_str(), " %g", &value);
    return value;
}

std::u16string DecimalText(std::int32_t value) { return Format(u"%d", value); }

// At least eight digits with leading zeros: 255 gives "000000FF".
std::u16string HexText(std::uint32_t value) { return Format(u"%08X", value); }

std::u16string FromAnsi(std::string_view text) {
    // If the code page conversion fails, each byte becomes one UTF-16 unit, so ASCII parts stay
    // readable.
    if (std::optional<std::u16string> wide = platform::MultiByteToWide(text, CP_THREAD_ACP, 0)) return *wide;
    return std::u16string(text.begin(), text.end());
}

std::string ToAnsi(std::u16string_view text) {
    // Unlike FromAnsi, a failed conversion gives the empty text, which callers cannot tell from
    // empty input.
    return platform::WideToMultiByte(text, CP_THREAD_ACP, 0).value_or(std::string());
}

} // namespace Kairon::Text
