// Reading and writing the regedit export text of one root key.
#include "registry/regfile.h"

#include "registry/regtext.h"

#include <cstdio>
#include <optional>
#include <vector>

namespace kst::reg {
namespace {

using View = std::u16string_view;

// Converts between the bytes of a store file and a RegKey tree, in both directions. For reading,
// the bytes are decoded to UTF-16 and split into numbered lines; Parser then walks them once, with
// key lines choosing the current key and value lines changing it. Helpers record a message and
// return false, and Run turns it into a file and line error. For writing, the tree is walked
// recursively, each key before its subkeys, and a value that has no exact quoted or dword form is
// written as hex. The two directions share one syntax, so escapes, type numbers and line
// continuation must change together.
bool IsSpace(char16_t c) { return c == u' ' || c == u'\t'; }

View TrimLeft(View v) {
    while (!v.empty() && IsSpace(v.front()))
        v.remove_prefix(1);
    return v;
}
View TrimRight(View v) {
    while (!v.empty() && IsSpace(v.back()))
        v.remove_suffix(1);
    return v;
}
View Trim(View v) { return TrimRight(TrimLeft(v)); }

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Parses 1 to maxDigits hex digits forming all of v.
std::optional<DWORD> ParseHexNumber(View v, std::size_t maxDigits) {
    // With at most 8 digits, as the callers here ask, the number fits a DWORD and the shifts below
    // drop no bits.
    if (v.empty() || v.size() > maxDigits) return std::nullopt;
    DWORD n = 0;
    for (char16_t c : v) {
        const int d = HexDigit(c);
        if (d < 0) return std::nullopt;
        // Each digit moves the earlier ones up by four bits: "1f" gives 1, then 0x1f, which is 31.
        n = (n << 4) | static_cast<DWORD>(d);
    }
    return n;
}

bool StartsWithNoCase(View v, std::string_view prefix) {
    if (v.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (platform::ToUpperCase(v[i]) != platform::ToUpperCase(static_cast<char16_t>(prefix[i]))) return false;
    }
    return true;
}

// Shows text from the file in an error message, cut to 40 UTF-16 units so that a very long line
// does not flood the message.
std::string Quote(View v) {
    constexpr std::size_t kMax = 40;
    std::string s = ToUtf8(v.substr(0, kMax));
    return "\"" + s + (v.size() > kMax ? "...\"" : "\"");
}

// One line without its line end. The text is a view into the decoded buffer, so that buffer must
// outlive the lines and stay unchanged.
struct Line {
    View text;
    std::size_t number;
    bool ended; // a line end follows (false only for the file's last line)
};

// The file's text as UTF-16 split into lines; false (with error) when it cannot be decoded.
bool DecodeLines(std::string_view bytes, std::u16string& text, std::vector<Line>& lines, std::string& what,
                 std::size_t& whatLine) {
    // Plain char may be signed; without the cast a byte such as 0xFF could compare as -1 and the
    // byte-order marks would not match.
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && ((byteAt(0) == 0xFF && byteAt(1) == 0xFE) || (byteAt(0) == 0xFE && byteAt(1) == 0xFF))) {
        const bool little = byteAt(0) == 0xFF;
        const std::size_t units = (bytes.size() - 2) / 2;
        text.resize(units);
        for (std::size_t i = 0; i < units; ++i) {
            // The byte-order mark decides which byte of each pair is the low one: after FF FE the
            // pair 41 00 gives 0x0041, and after FE FF the pair 00 41 gives the same.
            const unsigned lo = byteAt(2 + 2 * i + (little ? 0 : 1));
            const unsigned hi = byteAt(2 + 2 * i + (little ? 1 : 0));
            text[i] = static_cast<char16_t>(lo | (hi << 8));
        }
        if (bytes.size() % 2 != 0) {
            what = "the UTF-16 text ends in half a character";
            whatLine = 1;
            for (char16_t c : text)
                whatLine += (c == u'\n');
            return false;
        }
    } else {
        std::string_view body = bytes;
        if (body.size() >= 3 && byteAt(0) == 0xEF && byteAt(1) == 0xBB && byteAt(2) == 0xBF) body.remove_prefix(3);
        std::size_t bad = 0;
        if (!FromUtf8(body, text, &bad)) {
            what = "invalid UTF-8 text";
            whatLine = 1;
            for (std::size_t i = 0; i < bad; ++i)
                whatLine += (body[i] == '\n');
            return false;
        }
    }
    View rest = text;
    std::size_t number = 1;
    while (!rest.empty()) {
        std::size_t end = 0;
        while (end < rest.size() && rest[end] != u'\n' && rest[end] != u'\r')
            ++end;
        // A text that ends in a line end adds no empty line after it: "a\n" gives one line with
        // ended true, "a" one line with ended false.
        lines.push_back(Line{rest.substr(0, end), number++, end < rest.size()});
        // CR LF counts as one line end; taken as two, it would add an empty line and put the line
        // numbers in errors out of step.
        if (end < rest.size() && rest[end] == u'\r' && end + 1 < rest.size() && rest[end + 1] == u'\n') ++end;
        rest.remove_prefix(end < rest.size() ? end + 1 : end);
    }
    return true;
}

class Parser {
public:
    // Keeps a view of the file name and a reference to the root, so both must outlive the parser.
    Parser(std::string_view fileName, RegKey& root) : m_fileName(fileName), m_root(root) {}

    bool Run(std::string_view bytes, std::string& error) {
        std::u16string text;
        std::vector<Line> lines;
        std::string what;
        std::size_t whatLine = 0;
        if (!DecodeLines(bytes, text, lines, what, whatLine)) return Fail(error, whatLine, what);
        // Old content goes only once decoding has succeeded; a later syntax error leaves the tree
        // with whatever was read up to that line.
        m_root.Clear();
        bool sawHeader = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const View line = Trim(lines[i].text);
            m_line = lines[i].number;
            // This comes before the header check, so blank lines and comments may precede the
            // header, and a file made of nothing else is accepted as an empty store.
            if (line.empty() || line.front() == u';') continue;
            if (!sawHeader) {
                if (line == u"REGEDIT4") {
                    return Fail(error, m_line,
                                std::string("REGEDIT4 files are not supported; the first line must be \"") +
                                    kStoreFileHeader + "\"");
                }
                if (ToUtf8(line) != kStoreFileHeader) {
                    return Fail(error, m_line, std::string("expected the header line \"") + kStoreFileHeader + "\"");
                }
                sawHeader = true;
                continue;
            }
            bool ok = false;
            if (line.front() == u'[') {
                ok = Section(line);
            } else if (line.front() == u'"' || line.front() == u'@') {
                // The index goes by reference: hex data may run over several lines, and the loop
                // must go on after the last one used.
                ok = Value(line, lines, i);
            } else {
                m_what = "expected a [key] line, a value line or a ; comment";
            }
            if (!ok) return Fail(error, m_line, m_what);
        }
        return true;
    }

private:
    bool Fail(std::string& error, std::size_t line, const std::string& what) {
        error = std::string(m_fileName) + ":" + std::to_string(line) + ": " + what;
        return false;
    }
    // Stores the message and returns false, so a helper can report and leave in one statement; Run
    // adds the file name and m_line.
    bool Error(std::string what) {
        m_what = std::move(what);
        return false;
    }
    // Numbers and bytes still parse when the file was cut inside them; a complete file ends
    // its last line, as the store writes it.
    bool CutShort(const char* what) {
        return Error(std::string("the ") + what +
                     " ends the file without a line end; the file may have been cut short");
    }

    bool Section(View line) {
        // The last ']' is taken, so a name may contain one: [HKEY_USERS\a]b] names the subkey
        // "a]b". Text after the closing bracket is refused, even a comment.
        const std::size_t close = line.rfind(u']');
        if (close != line.size() - 1) return Error("a key line must end with ']'");
        View path = line.substr(1, close - 1);
        const bool remove = !path.empty() && path.front() == u'-';
        if (remove) path.remove_prefix(1);
        std::vector<View> names;
        // Splits at each backslash and adds at least one name even for an empty path, so front()
        // and back() below are valid. A leading, doubled or trailing backslash gives an empty
        // name, refused next.
        while (true) {
            const std::size_t sep = path.find(u'\\');
            names.push_back(path.substr(0, sep));
            if (sep == View::npos) break;
            path.remove_prefix(sep + 1);
        }
        for (View n : names) {
            if (n.empty()) return Error("empty key name in the key path");
        }
        // The root is the first name and does not count as a level.
        if (names.size() - 1 > kMaxKeyDepth) {
            return Error("the key path is more than " + std::to_string(kMaxKeyDepth) + " levels deep");
        }
        if (!EqualNames(names.front(), m_root.Name())) {
            return Error("the key " + Quote(names.front()) + " does not belong to this file's root " +
                         ToUtf8(m_root.Name()));
        }
        RegKey* key = &m_root;
        if (remove) {
            if (names.size() == 1) return Error("the root key cannot be removed");
            // Stops at the parent of the last name: for [-HKEY_USERS\a\b] it looks up "a" and then
            // removes "b". A missing key on the way ends the walk and is no error, as there is
            // nothing to remove.
            for (std::size_t i = 1; key && i + 1 < names.size(); ++i)
                key = key->FindSubkey(names[i]);
            if (key) key->RemoveSubkey(names.back());
            // The current key may have been inside the removed tree, so the pointer must not be
            // kept. A value line now needs a new key line first.
            m_current = nullptr;
            return true;
        }
        // Missing keys on the way are created too, so a file need not list parents first. With the
        // root name alone the loop does not run and the root becomes current.
        for (std::size_t i = 1; i < names.size(); ++i)
            key = &key->CreateSubkey(names[i]);
        m_current = key;
        return true;
    }

    // Reads a quoted text starting at v[0] == '"'; v is left after the closing quote.
    bool QuotedText(View& v, std::u16string& out, const char* what) {
        out.clear();
        std::size_t i = 1;
        for (; i < v.size() && v[i] != u'"'; ++i) {
            if (v[i] != u'\\') {
                out += v[i];
                continue;
            }
            // A backslash as the last character leaves i at the end, which the check after the
            // loop reports as a missing closing quote.
            if (++i == v.size()) break;
            // These are the escapes EscapeText writes. Line ends need them because the text is
            // split into lines before quotes are looked at.
            switch (v[i]) {
            case u'\\':
                out += u'\\';
                break;
            case u'"':
                out += u'"';
                break;
            case u'n':
                out += u'\n';
                break;
            case u'r':
                out += u'\r';
                break;
            default:
                return Error(std::string("unknown escape \\") + ToUtf8(v.substr(i, 1)) + " in the " + what +
                             " (write \\\\ for a backslash)");
            }
        }
        if (i >= v.size()) return Error(std::string("the ") + what + " has no closing '\"'");
        v.remove_prefix(i + 1);
        return true;
    }

    bool Value(View line, const std::vector<Line>& lines, std::size_t& index) {
        if (!m_current) return Error("a value line must follow a [key] line");
        std::u16string name;
        View rest = line;
        // '@' leaves the name empty, which means the default value; a quoted empty name reaches
        // the same value.
        if (rest.front() == u'@') {
            rest.remove_prefix(1);
        } else if (!QuotedText(rest, name, "value name")) {
            return false;
        }
        rest = TrimLeft(rest);
        if (rest.empty() || rest.front() != u'=') return Error("expected '=' after the value name");
        rest = TrimLeft(rest.substr(1));
        if (!rest.empty() && rest.front() == u'"') {
            std::u16string text;
            if (!QuotedText(rest, text, "string")) return false;
            if (!Trim(rest).empty()) return Error("unexpected text after the closing '\"' of the string");
            std::vector<BYTE> data;
            data.reserve(text.size() * 2 + 2);
            // Stores UTF-16 low byte first plus a two-byte terminator, the form CleanString
            // accepts when writing: "A" becomes 41 00 00 00, and an empty string becomes 00 00.
            for (char16_t c : text) {
                data.push_back(static_cast<BYTE>(c & 0xFF));
                data.push_back(static_cast<BYTE>(c >> 8));
            }
            data.push_back(0);
            data.push_back(0);
            m_current->SetValue(name, 1 /*REG_SZ*/, std::move(data));
            return true;
        }
        if (rest == u"-") {
            m_current->RemoveValue(name);
            return true;
        }
        if (StartsWithNoCase(rest, "dword:")) {
            const auto n = ParseHexNumber(rest.substr(6), 8);
            if (!n) return Error("a dword value needs 1 to 8 hex digits, as in dword:0000000a");
            // dword:00000010 cut after its seventh digit would read as 1. A string needs no such
            // check, since its closing quote shows that it is whole.
            if (!lines[index].ended) return CutShort("dword value");
            std::vector<BYTE> data{static_cast<BYTE>(*n), static_cast<BYTE>(*n >> 8), static_cast<BYTE>(*n >> 16),
                                   static_cast<BYTE>(*n >> 24)};
            m_current->SetValue(name, 4 /*REG_DWORD*/, std::move(data));
            return true;
        }
        if (!StartsWithNoCase(rest, "hex")) {
            return Error("unknown value data; expected \"text\", dword:, hex: or hex(type):");
        }
        // Only "hex" has been matched so far, because either ':' or a type in parentheses may
        // follow.
        rest.remove_prefix(3);
        DWORD type = 3; // REG_BINARY
        if (!rest.empty() && rest.front() == u'(') {
            const std::size_t close = rest.find(u')');
            // The missing ')' is tested first, as close - 1 would otherwise be a meaningless
            // length. The type is itself hexadecimal: hex(10): means type 16.
            const auto n = close == View::npos ? std::nullopt : ParseHexNumber(rest.substr(1, close - 1), 8);
            if (!n) return Error("the type in hex(type): must be 1 to 8 hex digits");
            type = *n;
            rest.remove_prefix(close + 1);
        }
        if (rest.empty() || rest.front() != u':') return Error("expected ':' after hex");
        rest.remove_prefix(1);
        std::vector<BYTE> data;
        // Each pass adds one physical line to data, and a final backslash asks for another. The
        // value is set only after the last line, so an error midway leaves the key's old value.
        while (true) {
            View segment = TrimRight(rest);
            const bool more = !segment.empty() && segment.back() == u'\\';
            if (more) segment.remove_suffix(1);
            if (!HexBytes(segment, more, data)) return false;
            if (!more) {
                if (!lines[index].ended) return CutShort("hex data");
                break;
            }
            if (++index == lines.size()) return Error("the hex data continues past the end of the file");
            // Moves the error position along, so a bad byte is reported on the continued line that
            // holds it, not on the line with the value name.
            m_line = lines[index].number;
            rest = TrimLeft(lines[index].text);
        }
        m_current->SetValue(name, type, std::move(data));
        return true;
    }

    // Comma-separated bytes; a trailing comma is allowed (it ends every continued line).
    bool HexBytes(View segment, bool continued, std::vector<BYTE>& data) {
        segment = Trim(segment);
        // No bytes is valid: "hex:" alone is an empty value, and AppendHex may break the line
        // before the first byte when the name is long.
        if (segment.empty()) return true;
        while (true) {
            const std::size_t comma = segment.find(u',');
            const View token = Trim(segment.substr(0, comma));
            const bool last = comma == View::npos;
            if (token.empty()) {
                // "00,\" leaves an empty token after its comma; that is fine only because the data
                // continues on the next line.
                if (last && continued) return true;
                if (last && !data.empty()) {
                    return Error("the hex data ends with ',' but does not continue on the next line (a "
                                 "continued line ends with \\); the file may have been cut short");
                }
                return Error("a byte is missing between two commas of the hex data");
            }
            const auto n = ParseHexNumber(token, 2);
            if (!n) return Error("bad byte " + Quote(token) + " in the hex data (expected two hex digits)");
            data.push_back(static_cast<BYTE>(*n));
            if (last) return true;
            segment.remove_prefix(comma + 1);
        }
    }

    std::string_view m_fileName;
    RegKey& m_root;
    // Target of value lines, owned by the tree; null before the first key line and after a
    // removal.
    RegKey* m_current = nullptr;
    std::size_t m_line = 0;
    std::string m_what;
};

// The reverse of QuotedText. Each escape written here must be known there, or the file could not
// be read back.
std::string EscapeText(View v) {
    std::u16string out;
    out.reserve(v.size());
    for (char16_t c : v) {
        switch (c) {
        case u'\\':
            out += u"\\\\";
            break;
        case u'"':
            out += u"\\\"";
            break;
        case u'\n':
            out += u"\\n";
            break;
        case u'\r':
            out += u"\\r";
            break;
        default:
            out += c;
        }
    }
    return ToUtf8(out);
}

// The text of a REG_SZ that can be written in quotes, or nothing.
std::optional<std::u16string> CleanString(const std::vector<BYTE>& data) {
    // An odd size or a missing terminator cannot be shown in quotes, because reading a quoted
    // string yields whole units and adds a terminator. 41 00 alone therefore stays in hex form.
    if (data.size() < 2 || data.size() % 2 != 0) return std::nullopt;
    std::u16string text;
    for (std::size_t i = 0; i < data.size(); i += 2)
        text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (text.back() != 0) return std::nullopt;
    text.pop_back();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == 0 || c == u'\n' || c == u'\r') return std::nullopt;
        // A high surrogate must be followed by a low one, and the pair is stepped over together. A
        // lone surrogate has no valid UTF-8 form, so such data goes to hex, which keeps its bytes.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
    }
    return text;
}

// Writes the bytes after the given prefix, whose length counts towards the line width. A continued
// line starts with two spaces and holds up to 25 bytes: 2 + 25 * 3 = 77, and one more would pass
// 78.
void AppendHex(std::string& out, const std::string& line, const std::vector<BYTE>& data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    constexpr std::size_t kWidth = 78;
    out += line;
    std::size_t width = line.size(); // of the output line so far
    for (std::size_t i = 0; i < data.size(); ++i) {
        const char token[3] = {kDigits[data[i] >> 4], kDigits[data[i] & 0xF], ','};
        // The last byte has no comma, since the parser refuses a trailing comma on a line that
        // does not continue.
        const std::size_t size = i + 1 < data.size() ? 3 : 2;
        if (width + size > kWidth) {
            out += "\\\n  ";
            width = 2;
        }
        out.append(token, size);
        width += size;
    }
    out += '\n';
}

void AppendValue(std::string& out, const RegValue& v) {
    std::string line = v.name.empty() ? "@=" : "\"" + EscapeText(v.name) + "\"=";
    // A string that CleanString turns down falls through to the hex(1): form below.
    if (v.type == 1) {
        if (const auto text = CleanString(v.data)) {
            out += line + "\"" + EscapeText(*text) + "\"\n";
            return;
        }
    }
    // A dword of another size keeps its bytes as hex(4):, because the dword: form always reads
    // back as four bytes.
    if (v.type == 4 && v.data.size() == 4) {
        char buf[16];
        // The top byte is cast before the shift, as a value of 0x80 or more shifted by 24 would
        // not fit a signed int.
        const DWORD n = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<DWORD>(v.data[3]) << 24);
        std::snprintf(buf, sizeof buf, "dword:%08x", n);
        out += line + buf + "\n";
        return;
    }
    if (v.type == 3) {
        line += "hex:";
    } else {
        char buf[24];
        std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
        line += buf;
    }
    AppendHex(out, line, v.data);
}

void AppendKey(std::string& out, const RegKey& key, const std::string& path, bool isRoot) {
    // A root without values needs no section, since the reader starts with the root in place. An
    // empty subkey still gets its line, or it would be lost.
    if (!isRoot || !key.Values().empty()) {
        out += "[" + path + "]\n";
        for (const auto& v : key.Values())
            AppendValue(out, v);
        out += "\n";
    }
    // The map key gives only the order; the path uses the subkey's own name, which keeps its upper
    // and lower case.
    for (const auto& [folded, sub] : key.Subkeys())
        AppendKey(out, *sub, path + "\\" + ToUtf8(sub->Name()), false);
}

} // namespace

bool ParseStoreFile(std::string_view bytes, std::string_view fileName, RegKey& root, std::string& error) {
    return Parser(fileName, root).Run(bytes, error);
}

std::string FormatStoreFile(const RegKey& root) {
    std::string out = std::string(kStoreFileHeader) + "\n\n";
    AppendKey(out, root, ToUtf8(root.Name()), true);
    return out;
}

} // namespace kst::reg
