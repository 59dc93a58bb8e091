// kst-reg: query, add and delete over the registry API.
#include "reg_tool.h"

#include <platform/casefold.h>
#include <platform/registry.h>
#include <platform/utf.h>

#include <cctype>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

// Repeats by hand the rules that ParseOptions, ParseKey and ParseData enforce, so a changed option
// needs a change here too.
const char kUsage[] = "Usage:\n"
                      "  kst-reg query  KEY [/v NAME | /ve] [/s]\n"
                      "  kst-reg add    KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
                      "  kst-reg delete KEY [/v NAME | /ve | /va] [/f]\n"
                      "\n"
                      "  KEY    ROOT\\SUBKEY, ROOT one of HKLM, HKCU, HKCR, HKU (or the full names);\n"
                      "         quote it in the shell, e.g. 'HKLM\\SOFTWARE\\Kairon\\KstMultipleChSynth'\n"
                      "  /v     the value NAME          /ve  the default (unnamed) value\n"
                      "  /va    every value of the key  /s   query: the whole tree below the key;\n"
                      "                                      add: the separator of REG_MULTI_SZ items (\\0)\n"
                      "  /t     REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD,\n"
                      "         REG_BINARY, REG_NONE\n"
                      "  /d     the data: text, a number (decimal or 0x hex) or hex digits for binary\n"
                      "  /f     overwrite or delete without asking\n"
                      "Options may also start with '-'. The store folder is $KST_REGISTRY_DIR, else\n"
                      "$XDG_CONFIG_HOME/kairon/registry, else ~/.config/kairon/registry.\n";

// The command line itself is wrong. RunRegTool answers with a pointer to the usage and exit code
// 2.
struct UsageError {
    std::string message;
};
// The command was understood but could not be carried out, or the user declined: exit code 1. Like
// UsageError it does not derive from std::exception, so it needs its own catch clause.
struct Failure {
    std::string message;
};

std::u16string Widen(const std::string& s) {
    // Malformed UTF-8 is refused rather than replaced, so a damaged argument cannot name some
    // other key or value.
    std::optional<std::u16string> wide = platform::Utf8ToUtf16Strict(s);
    if (!wide) throw UsageError{"the argument \"" + s + "\" is not UTF-8 text"};
    return std::move(*wide);
}

std::string Narrow(std::u16string_view s) { return platform::Utf16ToUtf8(s); }

// The upper case of the command's words (operations, options, roots, types, answers).
std::string Upper(std::string s) { return platform::AsciiToUpper(std::move(s)); }

std::u16string StoreError() {
    // The first call asks for the length, the second fetches the text. The extra unit is for the
    // terminator, and it keeps the buffer from being empty when there is no error text.
    std::vector<WCHAR> buffer(RegGetLastStoreErrorW(nullptr, 0) + 1);
    RegGetLastStoreErrorW(buffer.data(), static_cast<DWORD>(buffer.size()));
    return buffer.data();
}

// Why a store call failed; the store's own error counts when it changed since before.
std::string Reason(LSTATUS status, const std::u16string& storeErrorBefore) {
    const std::u16string storeError = StoreError();
    // The store's text can be left from an earlier call. For a denied access, which can occur
    // without one, it is quoted only if it differs from the text before the call.
    const bool fresh = !storeError.empty() && storeError != storeErrorBefore;
    switch (status) {
    case ERROR_FILE_NOT_FOUND:
        return "it does not exist";
    case ERROR_KEY_DELETED:
        return "the key was deleted meanwhile";
    case ERROR_BAD_PATHNAME:
        return "the key path is malformed (empty key name)";
    case ERROR_INVALID_NAME:
        return "key names cannot contain control characters";
    case ERROR_ACCESS_DENIED:
        return fresh ? "access is denied (" + Narrow(storeError) + ")" : "access is denied";
    case ERROR_REGISTRY_CORRUPT:
        return "the store file is malformed: " + Narrow(storeError);
    case ERROR_REGISTRY_IO_FAILED:
    case ERROR_DISK_FULL:
        return "the store cannot be read or written: " + Narrow(storeError);
    default:
        return "error " + std::to_string(status);
    }
}

// Runs one registry call and turns a failure into a message naming what was attempted.
class Call {
public:
    // Takes the store's error text before the registry call. In Call(...).Check(RegX(...)) this
    // holds because C++17 evaluates the object before the arguments; a named Call must be built
    // before the calls it checks.
    explicit Call(std::string what) : m_what(std::move(what)), m_storeErrorBefore(StoreError()) {}
    LSTATUS Check(LSTATUS status) const {
        if (status != ERROR_SUCCESS) throw Failure{m_what + ": " + Reason(status, m_storeErrorBefore)};
        return status;
    }

private:
    std::string m_what;
    std::u16string m_storeErrorBefore;
};

// A key handle closed at scope end.
struct KeyHandle {
    // Stays null until an open call fills it in, so the destructor does nothing when that call
    // failed and Check threw.
    HKEY h = nullptr;
    ~KeyHandle() {
        if (h) RegCloseKey(h);
    }
};

// `root` is a predefined key that is not closed here. `subkey` has no trailing backslash and is
// empty for the root itself; Delete relies on that to recognise a root.
struct KeyPath {
    HKEY root = nullptr;
    std::string rootName;
    std::u16string subkey;
    std::string Display() const { return subkey.empty() ? rootName : rootName + "\\" + Narrow(subkey); }
};

KeyPath ParseKey(const std::string& arg) {
    static const struct {
        const char* shortName;
        const char* fullName;
        HKEY key;
    } roots[] = {
        {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
        {"HKU", "HKEY_USERS", HKEY_USERS},
    };
    // Without a backslash sep is npos, and substr takes the whole argument as the root.
    const std::size_t sep = arg.find('\\');
    const std::string root = Upper(arg.substr(0, sep));
    for (const auto& r : roots) {
        if (root == r.shortName || root == r.fullName) {
            KeyPath path{r.key, r.fullName, {}};
            if (sep != std::string::npos) {
                path.subkey = Widen(arg.substr(sep + 1));
                // Makes "hklm\Software\" the same as "HKLM\Software", and "HKLM\" the same as the
                // bare root.
                while (!path.subkey.empty() && path.subkey.back() == u'\\')
                    path.subkey.pop_back();
            }
            return path;
        }
    }
    throw UsageError{"the key \"" + arg + "\" does not start with HKLM, HKCU, HKCR or HKU"};
}

// The optional members tell an option that was not given from one given with empty text: a missing
// valueName means the whole key, an empty one the default value.
struct Options {
    std::string operation;
    KeyPath key;
    std::optional<std::string> valueName; // /v, or empty for /ve
    bool allValues = false;               // /va
    bool recursive = false;               // query /s
    std::optional<std::string> type;
    std::optional<std::string> data;
    // Two characters, a backslash and a zero digit, as typed in the shell; not a NUL.
    std::string separator = "\\0";
    bool force = false;
};

// Checks operation, key and options, in that order, and touches no store. The words are compared
// in upper case, so "Query" and "/VE" work.
Options ParseOptions(int argc, char** argv) {
    Options o;
    o.operation = argc > 1 ? Upper(argv[1]) : std::string();
    if (o.operation != "QUERY" && o.operation != "ADD" && o.operation != "DELETE") {
        throw UsageError{argc > 1 ? "unknown operation \"" + std::string(argv[1]) + "\"" : "no operation given"};
    }
    // An option in place of the key is reported as a missing key, not as a key with a bad root.
    if (argc < 3 || argv[2][0] == '/' || argv[2][0] == '-') throw UsageError{"no key given"};
    o.key = ParseKey(argv[2]);
    const bool query = o.operation == "QUERY", add = o.operation == "ADD", del = o.operation == "DELETE";
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) throw UsageError{"unexpected argument \"" + arg + "\""};
        const std::string name = Upper(arg.substr(1));
        // Takes the next argument whatever it looks like, so "/d /f" stores the text "/f" and does
        // not set force.
        const auto next = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError{arg + " needs a value"};
            return argv[++i];
        };
        // /v and /ve share valueName, so giving both is also reported as given twice.
        const auto once = [&](bool already) {
            if (already) throw UsageError{arg + " is given twice"};
        };
        if (name == "V") {
            once(o.valueName.has_value());
            o.valueName = next();
        } else if (name == "VE") {
            once(o.valueName.has_value());
            o.valueName = std::string();
        } else if (name == "VA" && del) {
            // The operation is part of the condition, so /va with query or add ends up in the last
            // branch and is refused there.
            o.allValues = true;
        } else if (name == "S" && query) {
            // For query /s is a plain switch; for add, below, it takes the separator as its value.
            o.recursive = true;
        } else if (name == "S" && add) {
            o.separator = next();
            // An empty separator would be found at position 0 every time, and the splitting loop
            // in ParseData would never get shorter.
            if (o.separator.empty()) throw UsageError{"the separator of /s cannot be empty"};
        } else if (name == "T" && add) {
            once(o.type.has_value());
            o.type = Upper(next());
        } else if (name == "D" && add) {
            once(o.data.has_value());
            o.data = next();
        } else if (name == "F" && (add || del)) {
            o.force = true;
        } else {
            throw UsageError{"\"" + arg + "\" is not an option of " + std::string(argv[1])};
        }
    }
    // Checked after the loop because the options can come in any order.
    if (o.allValues && o.valueName) throw UsageError{"/va cannot be combined with /v or /ve"};
    if (o.recursive && o.valueName) throw UsageError{"/s cannot be combined with /v or /ve"};
    return o;
}

// Gives nullptr for a type without a name here; ShowValue then prints its number.
const char* TypeName(DWORD type) {
    switch (type) {
    case REG_NONE:
        return "REG_NONE";
    case REG_SZ:
        return "REG_SZ";
    case REG_EXPAND_SZ:
        return "REG_EXPAND_SZ";
    case REG_BINARY:
        return "REG_BINARY";
    case REG_DWORD:
        return "REG_DWORD";
    case REG_MULTI_SZ:
        return "REG_MULTI_SZ";
    case REG_QWORD:
        return "REG_QWORD";
    default:
        return nullptr;
    }
}

std::u16string UnitsOf(const std::vector<BYTE>& data) {
    std::u16string text;
    // Low byte first, the reverse of AppendUnits. An odd last byte is ignored: 5 bytes give 2
    // units.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    return text;
}

std::string HexDigits(const std::vector<BYTE>& data) {
    std::string out;
    char buf[3];
    for (BYTE b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        out += buf;
    }
    return out;
}

// The data as `reg query` shows it.
std::string ShowData(DWORD type, const std::vector<BYTE>& data) {
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        std::u16string text = UnitsOf(data);
        // Shows the text up to the first NUL. Data stored without a terminator is shown whole,
        // because find then gives npos.
        return Narrow(text.substr(0, text.find(u'\0')));
    }
    if (type == REG_MULTI_SZ) {
        std::u16string text = UnitsOf(data);
        // Drops the terminators of the last item and of the list. The NULs that remain separate
        // items and appear as \0: the items a and b show as a\0b, which add accepts again with its
        // default separator.
        while (!text.empty() && text.back() == 0)
            text.pop_back();
        std::string out;
        for (char16_t c : text)
            out += c == 0 ? std::string("\\0") : Narrow(std::u16string_view(&c, 1));
        return out;
    }
    // A number type whose data has another size falls through to the hex digits, so the bytes are
    // still shown.
    if ((type == REG_DWORD && data.size() == 4) || (type == REG_QWORD && data.size() == 8)) {
        unsigned long long n = 0;
        // Goes from the last byte to the first, as the data is little-endian: 10 27 00 00 gives
        // 0x2710.
        for (std::size_t i = data.size(); i-- > 0;)
            n = (n << 8) | data[i];
        char buf[24];
        std::snprintf(buf, sizeof buf, "0x%llx", n);
        return buf;
    }
    return HexDigits(data);
}

void ShowValue(std::ostream& out, const std::u16string& name, DWORD type, const std::vector<BYTE>& data) {
    const char* typeName = TypeName(type);
    // Declared outside the if because typeName points into it until the line is printed.
    char own[16];
    if (!typeName) {
        std::snprintf(own, sizeof own, "0x%x", type);
        typeName = own;
    }
    out << "    " << (name.empty() ? std::string("(Default)") : Narrow(name)) << "    " << typeName << "    "
        << ShowData(type, data) << "\n";
}

// Prints the key's path and values, then either the paths of its direct subkeys or, if recursive,
// the same for the whole tree. The maximum lengths queried first size the buffers of the loops.
void ShowKey(std::ostream& out, HKEY key, const std::string& display, bool recursive) {
    DWORD subkeys = 0, maxSubkey = 0, values = 0, maxName = 0, maxData = 0;
    Call("cannot read " + display)
        .Check(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &maxSubkey, nullptr, &values, &maxName,
                                &maxData, nullptr, nullptr));
    out << display << "\n";
    for (DWORD i = 0; i < values; ++i) {
        std::vector<WCHAR> name(maxName + 1);
        std::vector<BYTE> data(maxData);
        // Both lengths go in as capacity and come back as the length used, so they are set anew
        // for each value. The name's capacity includes the terminator, the returned length does
        // not.
        DWORD cch = maxName + 1, cb = maxData, type = 0;
        Call("cannot read the values of " + display)
            .Check(RegEnumValueW(key, i, name.data(), &cch, nullptr, &type, data.data(), &cb));
        // Cuts the buffer, sized for the largest value, to this one; otherwise shorter values
        // would show trailing zeros.
        data.resize(cb);
        ShowValue(out, std::u16string(name.data(), cch), type, data);
    }
    // Names are gathered before any subkey is opened, so both kinds of output below use the same
    // list.
    std::vector<std::u16string> names;
    for (DWORD i = 0; i < subkeys; ++i) {
        std::vector<WCHAR> name(maxSubkey + 1);
        DWORD cch = maxSubkey + 1;
        Call("cannot read the subkeys of " + display)
            .Check(RegEnumKeyExW(key, i, name.data(), &cch, nullptr, nullptr, nullptr, nullptr));
        names.emplace_back(name.data(), cch);
    }
    if (recursive) {
        out << "\n";
        for (const auto& name : names) {
            const std::string subDisplay = display + "\\" + Narrow(name);
            // Closed at the end of each round, so the handles open at one time are those on the
            // path down to the current key.
            KeyHandle sub;
            Call("cannot open " + subDisplay).Check(RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, &sub.h));
            ShowKey(out, sub.h, subDisplay, true);
        }
        return;
    }
    if (!names.empty()) out << "\n";
    for (const auto& name : names)
        out << display << "\\" << Narrow(name) << "\n";
}

// A missing name and an empty one both mean the default value, as when add gets /d without /v.
std::string ValueDisplay(const std::optional<std::string>& name, const KeyPath& key) {
    return (name && !name->empty() ? "the value \"" + *name + "\"" : std::string("the default value")) + " of " +
           key.Display();
}

int Query(const Options& o, std::ostream& out) {
    KeyHandle key;
    Call("cannot open " + o.key.Display()).Check(RegOpenKeyExW(o.key.root, o.key.subkey.c_str(), 0, KEY_READ, &key.h));
    // Without /v or /ve the whole key is shown. /s matters only here, since ParseOptions refuses
    // it together with a value name.
    if (!o.valueName) {
        ShowKey(out, key.h, o.key.Display(), o.recursive);
        return 0;
    }
    const std::u16string name = Widen(*o.valueName);
    const Call call("cannot read " + ValueDisplay(o.valueName, o.key));
    DWORD type = 0, size = 0;
    // With a null buffer the call reports only type and size; the next one fetches the data.
    call.Check(RegQueryValueExW(key.h, name.c_str(), nullptr, &type, nullptr, &size));
    std::vector<BYTE> data(size);
    call.Check(RegQueryValueExW(key.h, name.c_str(), nullptr, &type, data.data(), &size));
    // The second call sets the size again, so a value that shrank in between is cut to its present
    // length.
    data.resize(size);
    out << o.key.Display() << "\n";
    ShowValue(out, name, type, data);
    return 0;
}

std::optional<unsigned long long> ParseNumber(const std::string& text, unsigned long long max) {
    // std::stoull would skip leading spaces and accept a sign, turning "-1" into a huge number, so
    // these are refused first.
    if (text.empty() || text[0] == '-' || text[0] == '+' || std::isspace(static_cast<unsigned char>(text[0]))) {
        return std::nullopt;
    }
    try {
        std::size_t used = 0;
        const unsigned long long n = std::stoull(text, &used, 0);
        // The whole text must be used: "12abc" stops after 2 of 5 characters and is refused.
        // Numbers too large for std::stoull end in the catch block with the same result.
        if (used != text.size() || n > max) return std::nullopt;
        return n;
    } catch (...) {
        return std::nullopt;
    }
}

// Writes UTF-16 low byte first and always adds the terminator, so "A" becomes 41 00 00 00 and an
// empty text 00 00.
void AppendUnits(std::vector<BYTE>& data, const std::u16string& text) {
    for (char16_t c : text)
        data.insert(data.end(), {static_cast<BYTE>(c & 0xFF), static_cast<BYTE>(c >> 8)});
    data.insert(data.end(), {0, 0});
}

// The type and bytes that /t and /d describe.
std::pair<DWORD, std::vector<BYTE>> ParseData(const Options& o) {
    // Without /t the value is REG_SZ, and without /d its text is empty, so "add KEY /v NAME"
    // stores an empty string.
    const std::string typeName = o.type.value_or("REG_SZ");
    const std::string text = o.data.value_or("");
    std::vector<BYTE> data;
    if (typeName == "REG_SZ" || typeName == "REG_EXPAND_SZ") {
        AppendUnits(data, Widen(text));
        return {typeName == "REG_SZ" ? REG_SZ : REG_EXPAND_SZ, data};
    }
    if (typeName == "REG_MULTI_SZ") {
        std::string rest = text;
        // Splits at the separator: "a\0b" gives the items a and b, each with its terminator. A
        // separator at the very end adds no further item, and an empty text gives none at all.
        while (!rest.empty()) {
            const std::size_t sep = rest.find(o.separator);
            AppendUnits(data, Widen(rest.substr(0, sep)));
            rest = sep == std::string::npos ? std::string() : rest.substr(sep + o.separator.size());
        }
        // The empty item that ends the list.
        data.insert(data.end(), {0, 0});
        return {REG_MULTI_SZ, data};
    }
    if (typeName == "REG_DWORD" || typeName == "REG_QWORD") {
        const bool dword = typeName == "REG_DWORD";
        // The limit keeps a REG_DWORD within 32 bits: 4294967296 is refused there and accepted as
        // a REG_QWORD. A missing /d is an empty text and so is refused for both types.
        const auto n = ParseNumber(text, dword ? 0xFFFFFFFFull : ~0ull);
        if (!n) {
            throw UsageError{"the data \"" + text + "\" is not a " + (dword ? "32" : "64") +
                             "-bit number (decimal, or hex with 0x)"};
        }
        // Low byte first, as ShowData reads it: 258 as a REG_DWORD becomes 02 01 00 00.
        for (int i = 0; i < (dword ? 4 : 8); ++i)
            data.push_back(static_cast<BYTE>(*n >> (8 * i)));
        return {dword ? REG_DWORD : REG_QWORD, data};
    }
    if (typeName == "REG_BINARY" || typeName == "REG_NONE") {
        std::string digits;
        for (char c : text) {
            // Separators are dropped before the digits are paired, so "0a,0b 0c" gives the three
            // bytes 0A 0B 0C, and "a,b" the single byte AB.
            if (c == ',' || c == ' ') continue;
            if (!std::isxdigit(static_cast<unsigned char>(c))) {
                throw UsageError{"the data \"" + text + "\" is not hex digits (such as 0a0b0c)"};
            }
            digits += c;
        }
        if (digits.size() % 2 != 0) throw UsageError{"the data \"" + text + "\" has an odd number of hex digits"};
        for (std::size_t i = 0; i < digits.size(); i += 2) {
            data.push_back(static_cast<BYTE>(std::stoi(digits.substr(i, 2), nullptr, 16)));
        }
        return {typeName == "REG_BINARY" ? REG_BINARY : REG_NONE, data};
    }
    throw UsageError{"unknown type \"" + typeName +
                     "\"; use REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY or REG_NONE"};
}

// Returns only for a yes and throws otherwise, so the callers need not look at the result. At the
// end of the input the answer stays empty and counts as a no, so a script without /f does not hang
// there.
bool Confirm(const std::string& question, const Options& o, std::ostream& out, std::istream& in) {
    if (o.force) return true;
    out << question << " (Yes/No)? " << std::flush;
    std::string answer;
    std::getline(in, answer);
    answer = Upper(answer);
    if (answer == "Y" || answer == "YES") return true;
    throw Failure{"cancelled, nothing was changed"};
}

int Add(const Options& o, std::ostream& out, std::istream& in) {
    // Any of /v, /ve, /d or /t means that a value is written; without them add just creates the
    // key.
    const bool setsValue = o.valueName || o.data || o.type;
    // Check the data before anything is created.
    const auto [type, data] = setsValue ? ParseData(o) : std::pair<DWORD, std::vector<BYTE>>{};
    // A root always exists, so there is nothing to create; values directly in a root are allowed.
    if (o.key.subkey.empty() && !setsValue) throw UsageError{"add needs a subkey below " + o.key.rootName};
    KeyHandle key;
    // RegCreateKeyExW opens a key that already exists, so adding to one is not an error.
    Call("cannot create " + o.key.Display())
        .Check(RegCreateKeyExW(o.key.root, o.key.subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                               nullptr, &key.h, nullptr));
    if (setsValue) {
        const std::u16string name = Widen(o.valueName.value_or(""));
        const std::string display = ValueDisplay(o.valueName, o.key);
        // With all outputs null the call only tests for the value. Failures other than a missing
        // value are not reported here but left to the set call below.
        if (RegQueryValueExW(key.h, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
            Confirm(display + " exists; overwrite it", o, out, in);
        }
        Call("cannot set " + display)
            .Check(RegSetValueExW(key.h, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())));
    }
    out << "The operation completed successfully.\n";
    return 0;
}

int Delete(const Options& o, std::ostream& out, std::istream& in) {
    // ParseKey removed trailing backslashes, so "HKLM\" is caught as well. Deleting the values of
    // a root stays possible.
    if (o.key.subkey.empty() && !o.valueName && !o.allValues) {
        throw Failure{"cannot delete " + o.key.rootName + ": a root key cannot be deleted"};
    }
    // Opened before the question, so a missing key is reported without asking the user first.
    KeyHandle key;
    Call("cannot open " + o.key.Display())
        .Check(RegOpenKeyExW(o.key.root, o.key.subkey.c_str(), 0, KEY_ALL_ACCESS, &key.h));
    if (o.valueName) {
        const std::string display = ValueDisplay(o.valueName, o.key);
        const std::u16string name = Widen(*o.valueName);
        // Looks for the value before the question, for the same reason.
        Call("cannot delete " + display)
            .Check(RegQueryValueExW(key.h, name.c_str(), nullptr, nullptr, nullptr, nullptr));
        Confirm("Delete " + display, o, out, in);
        Call("cannot delete " + display).Check(RegDeleteValueW(key.h, name.c_str()));
    } else if (o.allValues) {
        Confirm("Delete every value of " + o.key.Display(), o, out, in);
        const Call call("cannot delete the values of " + o.key.Display());
        // Always takes index 0, since deleting a value moves the others up; a rising index would
        // skip some. The loop ends when the key has no values left.
        while (true) {
            WCHAR name[16384];
            // The call overwrites cch with the length of the name, so it is set to the array's
            // size again in each round.
            DWORD cch = 16384;
            const LSTATUS status = RegEnumValueW(key.h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr);
            if (status == ERROR_NO_MORE_ITEMS) break;
            call.Check(status);
            call.Check(RegDeleteValueW(key.h, name));
        }
    } else {
        Confirm("Permanently delete " + o.key.Display() + " and everything below it", o, out, in);
        // Goes by root and path instead of key.h, so that the named key is removed together with
        // what lies below it.
        Call("cannot delete " + o.key.Display()).Check(RegDeleteTreeW(o.key.root, o.key.subkey.c_str()));
    }
    out << "The operation completed successfully.\n";
    return 0;
}

} // namespace

// Turns a command line into an exit code: 0 for success, 1 for a failure, 2 for wrong usage. The
// streams are parameters, so a caller can supply the answers and collect the output without a
// console.
int RunRegTool(int argc, char** argv, std::ostream& out, std::ostream& err, std::istream& in) {
    try {
        // Help is recognised only as the sole argument; after an operation these words are parsed
        // as usual.
        if (argc == 2 && (std::string(argv[1]) == "/?" || std::string(argv[1]) == "-h" ||
                          std::string(argv[1]) == "--help" || Upper(argv[1]) == "HELP")) {
            out << kUsage;
            return 0;
        }
        const Options o = ParseOptions(argc, argv);
        if (o.operation == "QUERY") return Query(o, out);
        if (o.operation == "ADD") return Add(o, out, in);
        // ParseOptions lets through three operations only, so what remains here is DELETE.
        return Delete(o, out, in);
    } catch (const UsageError& e) {
        err << "kst-reg: " << e.message << " (kst-reg /? shows the usage)\n";
        return 2;
    } catch (const Failure& e) {
        err << "kst-reg: " << e.message << "\n";
        return 1;
    } catch (const std::exception& e) {
        err << "kst-reg: " << e.what() << "\n";
        return 1;
    }
}

int RunRegTool(int argc, char** argv) { return RunRegTool(argc, argv, std::cout, std::cerr, std::cin); }

// With an empty text as the state before, any error text the store has counts as fresh and is
// added to a denied access.
std::string StoreFailureReason(long status) { return Reason(static_cast<LSTATUS>(status), std::u16string()); }
