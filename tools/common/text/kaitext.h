// Wide-text formatting from templates (printf style and FormatMessage style) and localized
// string resources.
//
//     std::u16string name = Kairon::Text::Format(u"Channel%d", 3);                  // "Channel3"
//     std::u16string hex = Kairon::Text::Format(u"%08X", hr);                      // "80430000"
//     std::u16string msg = Kairon::Text::FormatMessage(u"'%1' in %2", u"x", name); // "'x' in Channel3"
//     std::u16string title = Kairon::Text::LoadStringResource(1002);
//
// The arguments carry their types, so a template that asks for more arguments than given, or
// for another type than given, raises the "Insufficient number of arguments" error
// (CKaiException::AssertionCode) before anything is formatted.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <common/diagnostics/kaiexception.h>
#include <platform/types.h>

namespace Kairon::Text {

enum class FormatKind : int {
    Printf = 0,  // %d %u %X %08X %s (wide text) %g %.5f %011d ...
    Message = 1, // %1 .. %99, each a text
};

// A template: a wide text, or a resource string identifier (a pointer value 1..0xFFFF, as
// MAKEINTRESOURCEW(id), or ResourceId{id}) looked up in this module and the mfc modules.
class CFormatTemplate {
public:
    CFormatTemplate(const WCHAR* text) noexcept : m_pText(text) {}
    CFormatTemplate(std::u16string_view text) noexcept : m_pText(nullptr), m_view(text), m_bView(true) {}
    CFormatTemplate(const std::u16string& text) noexcept : CFormatTemplate(std::u16string_view(text)) {}
    CFormatTemplate(ResourceId id) noexcept : m_pText(reinterpret_cast<const WCHAR*>(static_cast<ULONG_PTR>(id.id))) {}
    // The template text (a resource template is loaded here).
    std::u16string Resolve() const;

private:
    const WCHAR* m_pText;
    std::u16string_view m_view;
    bool m_bView = false;
};

// One formatting argument with its type.
class CFormatArg {
public:
    enum class Type { Signed, Unsigned, Float, Text, NarrowText, Pointer };

    template <class T>
    requires(std::is_integral_v<T>&& std::is_signed_v<T> && !std::is_same_v<T, char>) CFormatArg(T value)
    noexcept : m_type(Type::Signed), m_size(sizeof(T)) { m_value.i = value; }
    template <class T>
    requires(std::is_integral_v<T>&& std::is_unsigned_v<T> && !std::is_same_v<T, bool>) CFormatArg(T value)
    noexcept : m_type(Type::Unsigned), m_size(sizeof(T)) { m_value.u = value; }
    CFormatArg(bool value) noexcept : m_type(Type::Signed), m_size(sizeof(int)) { m_value.i = value ? 1 : 0; }
    CFormatArg(char value) noexcept : m_type(Type::Signed), m_size(1) { m_value.i = value; }
    template <class T>
    requires std::is_enum_v<T> CFormatArg(T value)
    noexcept : CFormatArg(static_cast<std::underlying_type_t<T>>(value)) {}
    CFormatArg(double value) noexcept : m_type(Type::Float), m_size(sizeof(double)) { m_value.d = value; }
    CFormatArg(float value) noexcept : CFormatArg(static_cast<double>(value)) {}
    CFormatArg(long double value) noexcept : CFormatArg(static_cast<double>(value)) {}
    CFormatArg(const WCHAR* text) noexcept : m_type(Type::Text), m_size(sizeof(void*)) { m_value.w = text; }
    CFormatArg(WCHAR* text) noexcept : CFormatArg(static_cast<const WCHAR*>(text)) {}
    CFormatArg(const std::u16string& text) noexcept : CFormatArg(std::u16string_view(text)) {}
    CFormatArg(std::u16string_view text) noexcept
        : m_type(Type::Text), m_size(sizeof(void*)), m_length(text.size()), m_bCounted(true) {
        m_value.w = text.data();
    }
    CFormatArg(CTextArg text) noexcept : CFormatArg(text.View()) {}
    CFormatArg(const char* text) noexcept : m_type(Type::NarrowText), m_size(sizeof(void*)) { m_value.n = text; }
    CFormatArg(char* text) noexcept : CFormatArg(static_cast<const char*>(text)) {}
    CFormatArg(const std::string& text) noexcept : CFormatArg(text.c_str()) {}
    CFormatArg(const void* pointer) noexcept : m_type(Type::Pointer), m_size(sizeof(void*)) { m_value.p = pointer; }
    CFormatArg(std::nullptr_t) noexcept : CFormatArg(static_cast<const WCHAR*>(nullptr)) {}

    Type GetType() const noexcept { return m_type; }
    // Width of the original integer in bytes.
    unsigned GetSize() const noexcept { return m_size; }
    std::int64_t GetSigned() const noexcept { return m_value.i; }
    std::uint64_t GetUnsigned() const noexcept { return m_value.u; }
    double GetFloat() const noexcept { return m_value.d; }
    const void* GetPointer() const noexcept { return m_value.p; }
    // The text of a Text or NarrowText argument as UTF-16; a null text gives "(null)" in
    // printf style and the empty text in FormatMessage style.
    std::u16string GetText(bool nullAsEmpty) const;
    bool IsNullText() const noexcept {
        return (m_type == Type::Text || m_type == Type::NarrowText) && !m_bCounted && m_value.p == nullptr;
    }

private:
    Type m_type;
    unsigned m_size;
    std::size_t m_length = 0;
    bool m_bCounted = false;
    union {
        std::int64_t i;
        std::uint64_t u;
        double d;
        const WCHAR* w;
        const char* n;
        const void* p;
    } m_value{};
};

using FormatArgs = std::span<const CFormatArg>;

// Formats a template of either kind; an empty template gives the empty text. Raises the
// "Insufficient number of arguments" error when the arguments do not match.
std::u16string FormatStringV(FormatKind kind, const CFormatTemplate& formatTemplate, FormatArgs args);

// printf-style formatting of a UTF-16 template.
template <class... Args>
std::u16string Format(const CFormatTemplate& formatTemplate, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return FormatStringV(FormatKind::Printf, formatTemplate, FormatArgs());
    } else {
        const CFormatArg list[] = {CFormatArg(args)...};
        return FormatStringV(FormatKind::Printf, formatTemplate, FormatArgs(list));
    }
}

// FormatMessage-style formatting (%1..%99, each argument a text).
template <class... Args>
std::u16string FormatMessage(const CFormatTemplate& formatTemplate, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return FormatStringV(FormatKind::Message, formatTemplate, FormatArgs());
    } else {
        const CFormatArg list[] = {CFormatArg(args)...};
        return FormatStringV(FormatKind::Message, formatTemplate, FormatArgs(list));
    }
}

// Where LoadStringResource looks after this module's own string table.
enum class SearchMode : int {
    ThisModule = 0, // only this module
    MfcModules = 1, // also the loaded modules whose file name begins with "mfc"
    AllModules = 2, // also every loaded module that has a string table
};

// The string resource `id` in the effective language of `language` (0: the module's or the
// user's language), from this module's table, then (by mode) the other loaded modules. Ids
// outside 1..0xFFFF give the empty text. A missing string raises the "Resource string %1 not
// found" error (CKaiException::AssertionCode).
std::u16string LoadStringResource(UINT id, LANGID language = 0, SearchMode mode = SearchMode::ThisModule);

// The first number of the text as " %g" reads it into a float that starts at 0.0.
float FloatFromText(CTextArg text) noexcept;
// "%d" and "%08X" of a value.
std::u16string DecimalText(std::int32_t value);
std::u16string HexText(std::uint32_t value);

// UTF-16 from a text in the thread's ANSI code page, and back.
std::u16string FromAnsi(std::string_view text);
std::string ToAnsi(std::u16string_view text);

// Drops the cached resource strings (tests switch languages).
void ClearStringCache() noexcept;

} // namespace Kairon::Text
