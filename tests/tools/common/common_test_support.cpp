// Shared helpers of the support library's tests.
#include "common_test_support.h"

#include <thread>

#include <common/system/language.h>
#include <common/text/kaitext.h>
#include <platform/kernel.h>
#include <platform/utf.h>

#include <temp_registry.h>

namespace {
// Gives the tests control over state outside their own objects: the module language, the thread's
// COM error information and the thread itself. Language and string cache change together for a
// scope and are put back at its end. Error information is published and taken through the slot COM
// keeps for the calling thread, so both must happen on the same thread. The text helpers turn
// codes and UTF-16 into strings for comparing and printing. The constant below exists for its
// initialiser, which calls the registry helper without any test asking for it.
const bool g_registryRegistered = kst_test::UseTemporaryRegistry();
} // namespace

namespace kai_test {

// The old language is read in the initialiser list, before the body overwrites it; nested scopes
// therefore restore correctly when they end in reverse order.
ModuleLanguageScope::ModuleLanguageScope(LANGID language) : m_previous(Kairon::Language::GetModuleLanguage()) {
    Kairon::Language::SetModuleLanguage(language);
    Kairon::Text::ClearStringCache();
}

ModuleLanguageScope::~ModuleLanguageScope() {
    Kairon::Language::SetModuleLanguage(m_previous);
    Kairon::Text::ClearStringCache();
}

ErrorInfoRecord TakeErrorInfo() {
    ErrorInfoRecord record;
    IErrorInfo* info = nullptr;
    // An empty slot gives S_FALSE, which SUCCEEDED would accept, hence the comparison with S_OK.
    // On success the slot is cleared and the reference belongs to this function.
    if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return record;
    record.present = true;
    BSTR text = nullptr;
    if (SUCCEEDED(info->GetDescription(&text)) && text != nullptr) record.description.assign(text, SysStringLen(text));
    SysFreeString(text);
    // Reset so that a failing GetSource cannot lead to a second free of the description.
    text = nullptr;
    if (SUCCEEDED(info->GetSource(&text)) && text != nullptr) record.source.assign(text, SysStringLen(text));
    SysFreeString(text);
    info->GetHelpContext(&record.helpContext);
    // Expects to drop the last reference, so one still held by the code under test fails here.
    EXPECT_EQ(0u, info->Release());
    return record;
}

void PublishErrorInfo(const std::u16string& description, const std::u16string& source, DWORD helpContext) {
    ICreateErrorInfo* create = nullptr;
    ASSERT_EQ(S_OK, CreateErrorInfo(&create));
    // The setters take non-const pointers, hence the writable copies.
    std::u16string d = description, s = source;
    create->SetDescription(d.data());
    create->SetSource(s.data());
    create->SetHelpContext(helpContext);
    IErrorInfo* info = nullptr;
    ASSERT_EQ(S_OK, create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)));
    ASSERT_EQ(S_OK, SetErrorInfo(0, info));
    // The slot keeps its own reference, so both local ones are dropped.
    info->Release();
    create->Release();
}

// An exception leaving fn would end the process, so fn has to catch what it expects.
void RunOnFreshThread(const std::function<void()>& fn) {
    std::thread thread(fn);
    thread.join();
}

std::u16string SystemText(HRESULT code) {
    LPWSTR buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
        static_cast<DWORD>(code), LANG_USER_DEFAULT, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::u16string text;
    if (length != 0 && buffer != nullptr) text.assign(buffer, length);
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n'))
        text.pop_back();
    return text;
}

std::string Utf8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

} // namespace kai_test
