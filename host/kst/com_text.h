// Text around COM calls for the command line: UTF-8 and UTF-16, GUIDs, result codes with the
// system's message, and the error information a failed call left.
#pragma once

#include <platform/com.h>

#include <optional>
#include <string>

namespace kst::cli {

std::u16string Widen(const std::string& text);
std::string Narrow(const std::u16string& text);
std::string Narrow(const char16_t* text);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string GuidText(REFGUID guid);
// A GUID in its text form, with or without braces.
std::optional<GUID> ParseGuid(const std::string& text);

// "0x80070005".
std::string ResultCodeText(HRESULT hr);
// The system's message for a result code, on one line ("" when it has none).
std::string SystemMessage(HRESULT hr);
// "0x80070005: Access to the object was refused." (the code alone when there is no message).
std::string DescribeResult(HRESULT hr);
// The description of the calling thread's error information, which is taken (cleared); "" if
// there is none.
std::string TakeErrorDescription();

} // namespace kst::cli
