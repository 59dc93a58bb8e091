// UTF conversion, GUID text and result-code messages through the platform runtime.
#include "com_text.h"

#include <platform/kernel.h>
#include <platform/utf.h>

#include <cstdio>

namespace kst::cli {

std::u16string Widen(const std::string& text) { return platform::Utf8ToUtf16(text); }

std::string Narrow(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

// A null pointer gives an empty string, so text that an interface may leave unset can be passed
// without a test.
std::string Narrow(const char16_t* text) { return text == nullptr ? std::string() : Narrow(std::u16string(text)); }

std::string GuidText(REFGUID guid) {
    // The braced form has 38 characters; the 39th place holds the terminating null.
    WCHAR text[39] = {};
    StringFromGUID2(guid, text, 39);
    return Narrow(text);
}

std::optional<GUID> ParseGuid(const std::string& text) {
    std::string braced = text;
    // 36 characters are the form without braces, so they are added because CLSIDFromString wants
    // them. After that only a length of 38 goes on to the parser, which judges the digits and
    // hyphens.
    if (braced.size() == 36) braced = "{" + braced + "}";
    if (braced.size() != 38) return std::nullopt;
    GUID guid{};
    if (CLSIDFromString(Widen(braced).c_str(), &guid) != S_OK) return std::nullopt;
    return guid;
}

std::string ResultCodeText(HRESULT hr) {
    char text[16];
    // The cast to unsigned makes a negative failure code print as its eight hex digits, as in
    // 0x80070005.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

std::string SystemMessage(HRESULT hr) {
    WCHAR buffer[1024] = {};
    // Inserts are ignored because no arguments are passed for placeholders such as %1; they stay
    // in the text as written.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   static_cast<DWORD>(hr), 0, buffer, 1024, nullptr);
    std::string message = n > 0 ? Narrow(std::u16string(buffer, n)) : std::string();
    // One line: the table's messages end with a line break.
    for (char& c : message) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    // A closing "\r\n" has become two spaces by now, which are dropped here.
    while (!message.empty() && message.back() == ' ')
        message.pop_back();
    return message;
}

std::string DescribeResult(HRESULT hr) {
    const std::string message = SystemMessage(hr);
    return message.empty() ? ResultCodeText(hr) : ResultCodeText(hr) + ": " + message;
}

std::string TakeErrorDescription() {
    IErrorInfo* info = nullptr;
    // GetErrorInfo hands over the thread's error object and clears it, so a second call finds
    // nothing. The reference and the description string belong to this function, which frees both.
    if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return {};
    BSTR description = nullptr;
    std::string text;
    if (SUCCEEDED(info->GetDescription(&description)) && description != nullptr) {
        text = Narrow(description);
        SysFreeString(description);
    }
    info->Release();
    return text;
}

} // namespace kst::cli
