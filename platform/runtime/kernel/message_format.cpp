// The FormatMessage template engine.
//
// Inserts: %1..%99, each optionally with a printf conversion between '!' marks
// ("%1!d!", "%2!08X!", "%3!*s!"); the default is "!s!", a wide string. Escapes: "%%",
// "%n" (line break "\r\n"), "%0" (end of text, no line break), "%." "%!" "% " (the
// character itself); any other character after '%' stands for itself. A '*' width or
// precision takes the argument numbered after the insert, the value the one after that.
#include "kernel/message_format.h"

#include "kernel/utf.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace kernel {
namespace {

// Expands a message template in passes: Tokenize splits it into literals and inserts,
// ExpandMessage works out which argument numbers they read and as what type, fetches those
// arguments, and has Render format each insert. Wrap then breaks lines if a width limit is set.
// All inserts must be known before the first argument is fetched, because a va_list can only be
// read front to back and each step needs the right type. ArgType carries that type from the parsed
// conversion to the fetch and on to the number formatting. The caller's output is assigned only
// when every pass has succeeded.
enum class ArgType { Pointer, Int32, Int64, Double };

// The defaults describe "!s!", so an insert without a conversion uses a fresh Spec as it is.
struct Spec {
    std::string flags;
    int width = -1;     // -1: none
    int precision = -1; // -1: none
    // With a star, width or precision stays -1 here; ExpandMessage takes the value from the
    // arguments.
    bool widthStar = false;
    bool precisionStar = false;
    char length = 0; // 'h' short/narrow, 'l' 32-bit/wide, 'L' 64-bit, 'w' wide, 'I' pointer-size
    char conversion = 's';
};

// A literal uses text, an insert uses index and spec. Tokenize initialises tokens by position, so
// kind and text must remain the first two members.
struct Token {
    enum Kind { Literal, Insert } kind;
    std::u16string text; // literal text
    int index = 0;       // insert number
    Spec spec;
    std::u16string raw; // the insert as written (for IGNORE_INSERTS)
};

// ASCII digits only, so that subtracting u'0' from an accepted character gives 0 to 9.
bool IsDigit(char16_t c) noexcept { return c >= u'0' && c <= u'9'; }

// Parses "flags width .precision length conversion" of an insert's printf conversion.
bool ParseSpec(std::u16string_view s, Spec& spec) {
    // The parts are consumed strictly left to right. "08X" gives flag '0', width 8 and conversion
    // 'X'; "-10.3s" gives flag '-', width 10, precision 3 and conversion 's'.
    std::size_t i = 0;
    // Runs before the width is read, so a leading zero is taken as a flag and not as a digit.
    while (i < s.size() && (s[i] == u'-' || s[i] == u'+' || s[i] == u' ' || s[i] == u'#' || s[i] == u'0')) {
        spec.flags.push_back(static_cast<char>(s[i++]));
    }
    if (i < s.size() && s[i] == u'*') {
        spec.widthStar = true;
        ++i;
    } else if (i < s.size() && IsDigit(s[i])) {
        spec.width = 0;
        while (i < s.size() && IsDigit(s[i])) {
            spec.width = spec.width * 10 + (s[i++] - u'0');
            // Checked after each digit, which keeps the multiplication from overflowing and bounds
            // the padding an insert can ask for. 4096 itself is accepted.
            if (spec.width > 4096) return false;
        }
    }
    if (i < s.size() && s[i] == u'.') {
        ++i;
        if (i < s.size() && s[i] == u'*') {
            spec.precisionStar = true;
            ++i;
        } else {
            // A dot without digits means precision 0, as in printf.
            spec.precision = 0;
            while (i < s.size() && IsDigit(s[i])) {
                spec.precision = spec.precision * 10 + (s[i++] - u'0');
                if (spec.precision > 4096) return false;
            }
        }
    }
    // Length prefixes: h, l, ll, w, I, I32, I64, z, j, t.
    if (i < s.size()) {
        std::u16string_view rest = s.substr(i);
        // Longer prefixes are tested before their shorter beginnings: I64 and I32 before I, ll
        // before l. Otherwise "I64d" would leave "64d" behind and be rejected.
        if (rest.substr(0, 3) == u"I64" || rest.substr(0, 2) == u"ll" || rest.substr(0, 1) == u"j") {
            spec.length = 'L';
            i += rest[0] == u'I' ? 3 : (rest[0] == u'l' ? 2 : 1);
        } else if (rest.substr(0, 3) == u"I32") {
            spec.length = 'l';
            i += 3;
        } else if (rest[0] == u'I' || rest[0] == u'z' || rest[0] == u't') {
            spec.length = 'I';
            ++i;
        } else if (rest[0] == u'h' || rest[0] == u'l' || rest[0] == u'w') {
            spec.length = static_cast<char>(rest[0]);
            ++i;
        }
    }
    // Exactly one character, the conversion, must be left. This rejects an empty "!!" as well as
    // trailing text, and makes the read of s[i] valid.
    if (i + 1 != s.size()) {
        return false;
    }
    const char16_t c = s[i];
    // A closed list: whatever is missing, such as printf's 'n', fails the template and so never
    // gets into the format string that Render builds.
    switch (c) {
    case u'd':
    case u'i':
    case u'u':
    case u'o':
    case u'x':
    case u'X':
    case u'c':
    case u'C':
    case u's':
    case u'S':
    case u'p':
    case u'e':
    case u'E':
    case u'f':
    case u'g':
    case u'G':
        spec.conversion = static_cast<char>(c);
        return true;
    default:
        return false;
    }
}

// Gives the type the argument has after the default promotions of a variadic call: characters and
// 'h' integers arrive as int. 'l' counts as 32 bits here, so "ld" is Int32 and "lld" is Int64.
ArgType TypeOf(const Spec& spec) noexcept {
    switch (spec.conversion) {
    case 's':
    case 'S':
    case 'p':
        return ArgType::Pointer;
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
        return ArgType::Double;
    case 'c':
    case 'C':
        return ArgType::Int32;
    default:
        break;
    }
    if (spec.length == 'L') return ArgType::Int64;
    if (spec.length == 'I') return ArgType::Pointer;
    return ArgType::Int32;
}

// Splits a template into literal runs and inserts; stops at "%0".
DWORD Tokenize(std::u16string_view text, bool ignoreInserts, DWORD maxWidth, std::vector<Token>& tokens) {
    std::u16string literal;
    // Ends the current literal run. The clear is needed because a moved-from string has no
    // specified content and literal is used again.
    auto flush = [&] {
        if (!literal.empty()) {
            tokens.push_back(Token{Token::Literal, std::move(literal)});
            literal.clear();
        }
    };
    // True for FORMAT_MESSAGE_MAX_WIDTH_MASK too: the template's lines are then joined, but
    // ExpandMessage does not wrap the result.
    const bool joinLines = maxWidth != 0;
    for (std::size_t i = 0; i < text.size();) {
        const char16_t c = text[i];
        if (c != u'%') {
            if (joinLines && (c == u'\r' || c == u'\n')) {
                // With a width limit, line breaks of the template itself become blanks.
                if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
                literal.push_back(u' ');
            } else {
                literal.push_back(c);
            }
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) {
            ++i; // a lone '%' at the end stands for nothing
            continue;
        }
        const char16_t next = text[i + 1];
        // Only the scan ends; the text gathered so far is still pushed by the flush after the
        // loop.
        if (next == u'0') {
            break;
        }
        if (IsDigit(next)) {
            std::size_t j = i + 1;
            int index = next - u'0';
            ++j;
            // At most two digits belong to the number: "%123" is insert 12 followed by the literal
            // "3". As "%0" was handled above, index is between 1 and 99.
            if (j < text.size() && IsDigit(text[j])) {
                index = index * 10 + (text[j] - u'0');
                ++j;
            }
            Spec spec;
            if (j < text.size() && text[j] == u'!') {
                const std::size_t close = text.find(u'!', j + 1);
                // No closing '!'. When inserts are ignored, j stays on the opening mark, so "%1"
                // is copied and the rest is scanned as ordinary text.
                if (close == std::u16string_view::npos) {
                    if (!ignoreInserts) {
                        return ERROR_INVALID_PARAMETER;
                    }
                } else {
                    // The conversion is parsed only if it will be used; with inserts ignored even
                    // an invalid one is copied as written.
                    if (!ignoreInserts && !ParseSpec(text.substr(j + 1, close - j - 1), spec)) {
                        return ERROR_INVALID_PARAMETER;
                    }
                    j = close + 1;
                }
            }
            if (ignoreInserts) {
                literal.append(text.substr(i, j - i));
            } else {
                // The text before the insert must be pushed first to keep the tokens in template
                // order.
                flush();
                Token token{Token::Insert};
                token.index = index;
                token.spec = spec;
                tokens.push_back(std::move(token));
            }
            i = j;
            continue;
        }
        if (next == u'n') {
            // Appended directly, past the joining above, so "%n" stays a real line break under a
            // width limit. It is expanded even when inserts are ignored.
            literal.append(u"\r\n");
        } else if (ignoreInserts) {
            // Escapes other than %0 and %n pass through as written.
            literal.push_back(u'%');
            literal.push_back(next);
        } else {
            literal.push_back(next);
        }
        i += 2;
    }
    flush();
    return ERROR_SUCCESS;
}

// An argument as fetched: bits holds integers and pointers, real only a Double. Render interprets
// bits according to the conversion and, for numbers, type.
struct ArgValue {
    ArgType type = ArgType::Pointer;
    std::uint64_t bits = 0;
    double real = 0.0;
};

// Pads strings, characters and pointers; numbers get their width from snprintf. Fills with blanks
// even under the '0' flag and never shortens: "ab" at width 5 gives three blanks and "ab", or "ab"
// and three blanks with '-'.
std::u16string Pad(std::u16string body, const Spec& spec, int width) {
    // The test for a positive width comes first because -1 (none) would become a huge value when
    // cast to size_t.
    if (width > 0 && body.size() < static_cast<std::size_t>(width)) {
        const std::size_t fill = static_cast<std::size_t>(width) - body.size();
        const bool left = spec.flags.find('-') != std::string::npos;
        if (left) {
            body.append(fill, u' ');
        } else {
            body.insert(0, fill, u' ');
        }
    }
    return body;
}

std::u16string Widen(const char* s) {
    std::u16string out;
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended: 0xE4 must
    // become 0x00E4, not 0xFFE4.
    for (; *s; ++s)
        out.push_back(static_cast<unsigned char>(*s));
    return out;
}

// Renders one insert from its value (and its '*' width and precision).
DWORD Render(const Spec& spec, const ArgValue& value, int width, int precision, std::u16string& out) {
    const char conv = spec.conversion;
    if (conv == 's' || conv == 'S') {
        // In a wide function "s" is wide text and "S" narrow text; h and l/w say it outright.
        const bool narrow = spec.length == 'h' || (conv == 'S' && spec.length != 'l' && spec.length != 'w');
        std::u16string text;
        const void* p = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(value.bits));
        if (p == nullptr) {
            text = u"(null)";
        } else if (narrow) {
            const char* s = static_cast<const char*>(p);
            // With a precision, at most that many bytes are examined, so the source needs no
            // terminator within them. The wide branch below keeps the same rule.
            text = ToUtf16(precision >= 0 ? std::string_view(s, strnlen(s, static_cast<std::size_t>(precision)))
                                          : std::string_view(s));
        } else {
            const auto* s = static_cast<const WCHAR*>(p);
            if (precision >= 0) {
                std::size_t n = 0;
                while (n < static_cast<std::size_t>(precision) && s[n])
                    ++n;
                text.assign(s, n);
            } else {
                text.assign(s);
            }
        }
        // Wide text already fits here. The cut also applies to "(null)", which precision 3 turns
        // into "(nu".
        if (precision >= 0 && text.size() > static_cast<std::size_t>(precision)) {
            text.resize(static_cast<std::size_t>(precision));
        }
        out += Pad(std::move(text), spec, width);
        return ERROR_SUCCESS;
    }
    if (conv == 'c' || conv == 'C') {
        const bool narrow = spec.length == 'h' || (conv == 'C' && spec.length != 'l' && spec.length != 'w');
        const char16_t ch =
            narrow ? static_cast<char16_t>(static_cast<unsigned char>(value.bits)) : static_cast<char16_t>(value.bits);
        out += Pad(std::u16string(1, ch), spec, width);
        return ERROR_SUCCESS;
    }
    if (conv == 'p') {
        char buffer[32];
        // Fixed form: upper-case hexadecimal, zero-filled to two digits per byte of a pointer, so
        // 16 digits on a 64-bit target. Precision is ignored, and of the flags only '-' matters,
        // through Pad.
        std::snprintf(buffer, sizeof buffer, "%0*llX", static_cast<int>(sizeof(void*) * 2),
                      static_cast<unsigned long long>(value.bits));
        out += Pad(Widen(buffer), spec, width);
        return ERROR_SUCCESS;
    }
    // Numbers: rebuild a narrow conversion and let the C library format it.
    std::string format = "%" + spec.flags;
    // Width and precision go in as '*' and are passed as arguments. "%1!08X!" becomes "%0*X" with
    // 8 for a 32-bit value and "%0*llX" for a 64-bit one.
    if (width >= 0) format += "*";
    if (precision >= 0) format += ".*";
    const int w = width >= 0 ? width : 0;
    const int pr = precision >= 0 ? precision : 0;
    std::string printed;
    bool ok = true;
    // Reads format by reference when called, so each branch below must append the conversion
    // before it calls print.
    auto print = [&](auto v) {
        auto run = [&](char* buffer, std::size_t size) {
            // One call per combination, since the arguments must match the stars in the format
            // exactly.
            if (width >= 0 && precision >= 0) return std::snprintf(buffer, size, format.c_str(), w, pr, v);
            if (width >= 0) return std::snprintf(buffer, size, format.c_str(), w, v);
            if (precision >= 0) return std::snprintf(buffer, size, format.c_str(), pr, v);
            return std::snprintf(buffer, size, format.c_str(), v);
        };
        // The first run only measures. The second needs one extra byte for the terminator snprintf
        // writes, which the last resize removes again.
        const int n = run(nullptr, 0);
        if (n < 0) {
            ok = false;
            return;
        }
        printed.resize(static_cast<std::size_t>(n) + 1);
        run(printed.data(), printed.size());
        printed.resize(static_cast<std::size_t>(n));
    };
    const bool isSigned = conv == 'd' || conv == 'i';
    if (value.type == ArgType::Double) {
        format.push_back(conv);
        print(value.real);
    } else if (value.type == ArgType::Int32 || (value.type == ArgType::Pointer && sizeof(void*) == 4)) {
        format.push_back(conv);
        const auto v32 = static_cast<std::uint32_t>(value.bits);
        // The argument arrived as an int, so it is cut to 16 bits here: 0x1FFFF prints as -1 with
        // "hd" and 65535 with "hu". No 'h' goes into the format because the value passed is an int
        // again.
        if (spec.length == 'h') {
            if (isSigned)
                print(static_cast<int>(static_cast<std::int16_t>(v32)));
            else
                print(static_cast<unsigned>(static_cast<std::uint16_t>(v32)));
        } else if (isSigned) {
            print(static_cast<int>(v32));
        } else {
            print(static_cast<unsigned>(v32));
        }
    } else {
        // 64-bit values, including pointer-size ones on a 64-bit target. "ll" matches the long
        // long passed below, whatever prefix the template used.
        format += "ll";
        format.push_back(conv);
        if (isSigned)
            print(static_cast<long long>(value.bits));
        else
            print(static_cast<unsigned long long>(value.bits));
    }
    if (!ok) {
        return ERROR_INVALID_PARAMETER;
    }
    out += Widen(printed.c_str());
    return ERROR_SUCCESS;
}

// Inserts the line breaks of a width limit: at the last blank before the limit, or hard
// at the limit when a word is longer. Existing line breaks restart the count.
std::u16string Wrap(const std::u16string& text, DWORD width) {
    std::u16string out;
    std::size_t lineStart = 0;
    std::size_t lastBlank = std::u16string::npos;
    // With width 5, "abc def" exceeds the limit at 'e'; the blank at index 3 becomes a line break,
    // giving "abc" and "def". With width 4, "abcdef" has no blank, so the break goes in before
    // 'e'.
    for (char16_t c : text) {
        if (c == u'\n') {
            out.push_back(c);
            lineStart = out.size();
            lastBlank = std::u16string::npos;
            continue;
        }
        out.push_back(c);
        if (c == u' ') {
            lastBlank = out.size() - 1;
        }
        // '\r' is not counted, so a line that exactly fills the width before its own "\r\n" gets
        // no second break.
        if (c != u'\r' && out.size() - lineStart > width) {
            if (lastBlank != std::u16string::npos && lastBlank >= lineStart) {
                out.replace(lastBlank, 1, u"\r\n");
                // The new line starts after the two inserted characters; what followed the blank
                // already counts towards it.
                lineStart = lastBlank + 2;
            } else {
                out.insert(out.size() - 1, u"\r\n");
                lineStart = out.size() - 1;
            }
            // The carried-over text holds no blank, since it began after the last one, so the
            // search starts afresh.
            lastBlank = std::u16string::npos;
        }
    }
    return out;
}

} // namespace

// Returns ERROR_SUCCESS or the first error found, in which case out keeps its old content. A
// maxWidth of 0 leaves the template's line breaks alone.
DWORD ExpandMessage(std::u16string_view text, bool ignoreInserts, DWORD maxWidth, const MessageArguments& arguments,
                    std::u16string& out) {
    std::vector<Token> tokens;
    DWORD error = Tokenize(text, ignoreInserts, maxWidth, tokens);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    // The argument numbers each insert reads and their types (first use decides).
    int highest = 0;
    // Indexed by argument number, so slot 0 stays unused. A slot no insert claims keeps the zero
    // value, ArgType::Pointer.
    ArgType types[100] = {};
    bool typed[100] = {};
    auto use = [&](int index, ArgType type) {
        // Recorded even beyond 99: "%99!*.*f!" reaches 101. The arrays are not touched for such
        // numbers, and the check after the loop rejects them.
        if (index > highest) highest = index;
        if (index < 100 && !typed[index]) {
            types[index] = type;
            typed[index] = true;
        }
    };
    for (const Token& token : tokens) {
        if (token.kind != Token::Insert) continue;
        int index = token.index;
        // Stars take their numbers before the value: "%1!*.*f!" reads the width from 1, the
        // precision from 2 and the number from 3. The rendering loop below must count in the same
        // order.
        if (token.spec.widthStar) use(index++, ArgType::Int32);
        if (token.spec.precisionStar) use(index++, ArgType::Int32);
        use(index, TypeOf(token.spec));
    }
    if (highest > 99) {
        return ERROR_INVALID_PARAMETER;
    }
    ArgValue values[100];
    // A template without inserts never looks at the arguments, so neither an array nor a list is
    // needed for it.
    if (highest > 0) {
        if (arguments.array) {
            // Checked against the highest number before any element is read; the array is
            // zero-based while inserts count from 1.
            if (static_cast<DWORD>(highest) > arguments.arrayCount) {
                return ERROR_INVALID_PARAMETER;
            }
            for (int i = 1; i <= highest; ++i) {
                values[i].type = types[i];
                if (types[i] == ArgType::Double) {
                    // Floating-point values cannot travel in an argument array.
                    return ERROR_INVALID_PARAMETER;
                }
                values[i].bits = arguments.array[i - 1];
            }
        } else if (arguments.list) {
            // Sequential arguments are read in order, each with the type its insert gives
            // (an argument no insert uses is read as a pointer-sized value).
            for (int i = 1; i <= highest; ++i) {
                values[i].type = types[i];
                switch (typed[i] ? types[i] : ArgType::Pointer) {
                case ArgType::Pointer:
                    // Each va_arg advances the caller's own list through the pointer, so the
                    // caller cannot read the same arguments from it again.
                    values[i].bits = reinterpret_cast<std::uintptr_t>(va_arg(*arguments.list, void*));
                    break;
                case ArgType::Int32:
                    // The cast to unsigned keeps the upper half of bits zero for negative values;
                    // signed uses cast back to 32 bits.
                    values[i].bits = static_cast<std::uint32_t>(va_arg(*arguments.list, int));
                    break;
                case ArgType::Int64:
                    values[i].bits = static_cast<std::uint64_t>(va_arg(*arguments.list, long long));
                    break;
                case ArgType::Double:
                    values[i].real = va_arg(*arguments.list, double);
                    break;
                }
            }
        } else {
            return ERROR_INVALID_PARAMETER;
        }
    }
    std::u16string result;
    for (const Token& token : tokens) {
        if (token.kind == Token::Literal) {
            result += token.text;
            continue;
        }
        int index = token.index;
        int width = token.spec.width;
        int precision = token.spec.precision;
        if (token.spec.widthStar) {
            width = static_cast<int>(static_cast<std::int32_t>(values[index++].bits));
            // A negative width is an error here, while a negative precision below means none, as
            // in printf. The upper limit is the one ParseSpec sets for written numbers.
            if (width < 0 || width > 4096) return ERROR_INVALID_PARAMETER;
        }
        if (token.spec.precisionStar) {
            precision = static_cast<int>(static_cast<std::int32_t>(values[index++].bits));
            if (precision > 4096) return ERROR_INVALID_PARAMETER;
            if (precision < 0) precision = -1;
        }
        // After the increments for the stars, index is the number of the value itself.
        error = Render(token.spec, values[index], width, precision, result);
        if (error != ERROR_SUCCESS) {
            return error;
        }
    }
    // Wrapping comes last so that the inserted values count towards the line length too.
    if (maxWidth != 0 && maxWidth != FORMAT_MESSAGE_MAX_WIDTH_MASK) {
        result = Wrap(result, maxWidth);
    }
    out = std::move(result);
    return ERROR_SUCCESS;
}

} // namespace kernel
