// The readable message of a result or Win32 error code: the system's messages, the .NET
// runtime's strings and the kernel status texts.
#include <common/diagnostics/kaiexception.h>

#include <common/system/library.h>
#include <common/system/module.h>
#include <common/text/kaitext.h>
#include <platform/kernel.h>

KAI_SOURCE("tools/common/diagnostics/kaiexception"); // every part of the exception names this source

namespace Kairon {

namespace {

// The system message of a code from the system (module null) or from a loaded library.
std::u16string SystemMessage(HRESULT code, HMODULE module) {
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                        (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
    LPWSTR buffer = nullptr;
    const DWORD length = ::FormatMessageW(flags, module, static_cast<DWORD>(code), LANG_USER_DEFAULT,
                                          reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::u16string text;
    if (length != 0 && buffer != nullptr) text.assign(buffer, length);
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n'))
        text.pop_back();
    return text;
}

// The system message of a code from a named library; empty when the library is missing.
std::u16string LibraryMessage(HRESULT code, const WCHAR* libraryName) {
    const HMODULE module = ::LoadLibraryExW(libraryName, nullptr, 0);
    if (module == nullptr) return {};
    std::u16string text;
    try {
        text = SystemMessage(code, module);
    } catch (...) {
        ::FreeLibrary(module);
        throw;
    }
    ::FreeLibrary(module);
    return text;
}

// A string resource of a loaded library in one language.
std::u16string LibraryString(HMODULE module, UINT id, LANGID language) {
    const HRSRC resource = ::FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW((id >> 4) + 1), language);
    if (resource == nullptr) return {};
    const auto* block = static_cast<const WCHAR*>(::LockResource(::LoadResource(module, resource)));
    const std::size_t size = ::SizeofResource(module, resource) / sizeof(WCHAR);
    if (block == nullptr) return {};
    std::size_t pos = 0;
    for (UINT index = 0; index < 16 && pos < size; ++index) {
        const std::size_t length = block[pos++];
        if (pos + length > size) return {};
        if (index == (id & 15)) return std::u16string(block + pos, length);
        pos += length;
    }
    return {};
}

// The .NET runtime's message of a code of its facility; never throws.
std::u16string RuntimeLibraryMessage(HRESULT code) noexcept {
    if (HRESULT_FACILITY(code) != FACILITY_URT) return {};
    std::u16string text;
    KAI_TRY("GetFormatStringFromResourceDLL") {
        std::u16string path = Module::GetDotNetFrameworkDirectory();
        if (!path.empty()) {
            if (path.back() != u'\\') path += u'\\';
            path += u"mscorrc.dll";
            CLibrary library(path);
            const UINT id = static_cast<UINT>(code) & 0xFFFFu;
            text = LibraryString(library.Get(), id, ::GetThreadUILanguage());
            if (text.empty()) text = LibraryString(library.Get(), id, LANG_NEUTRAL);
        }
    }
    KAI_CATCH_DISCARD
    return text;
}

std::u16string KernelStatusMessage(HRESULT code) {
    if (static_cast<DWORD>(code) == 0xC0000005u) return CKaiException::AccessViolationTemplate;
    return LibraryMessage(code, u"ntdll.dll");
}

} // namespace

namespace Exception {

std::u16string MessageFromResult(HRESULT code) {
    std::u16string text;
    const ULONG low = static_cast<ULONG>(code) & 0xFFFFu;
    if (HRESULT_FACILITY(code) == FACILITY_WIN32 || (code >= 1 && code <= 80)) {
        text = SystemMessage(static_cast<HRESULT>(0x80030000u | low), nullptr);
        if (!text.empty()) return text;
        text = SystemMessage((code == 1 || code <= 0) ? code : static_cast<HRESULT>(0x80070000u | low), nullptr);
        if (!text.empty()) return text;
    }
    text = SystemMessage(code, nullptr);
    if (!text.empty()) return text;
    text = RuntimeLibraryMessage(code);
    if (!text.empty()) return text;
    text = KernelStatusMessage(code);
    if (!text.empty()) return text;
    return Text::Format(CKaiException::NoInformationTemplate, static_cast<DWORD>(code));
}

} // namespace Exception

} // namespace Kairon
