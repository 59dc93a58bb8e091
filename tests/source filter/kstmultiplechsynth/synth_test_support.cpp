// Fixtures of the board tests: settings-store helpers, the allocation-failure switch (a
// replacement of the global allocation functions for this test program) and error texts.
#include "synth_test_support.h"

#include "temp_registry.h"

#include <platform/com.h>

#include <cstdlib>
#include <new>

namespace {

// Allocations of at least this size fail on this thread; 0 switches the failures off.
thread_local std::size_t t_cbFailAtLeast = 0;

// Reports failure by returning null and leaves the reaction to the caller: the throwing forms turn
// it into std::bad_alloc, the nothrow forms hand it on. With the switch at 1000, a request for
// 1000 bytes fails and one for 999 goes to malloc.
void* Allocate(std::size_t cb) noexcept {
    if (t_cbFailAtLeast != 0 && cb >= t_cbFailAtLeast) return nullptr;
    // malloc(0) may return null, which the callers would take for a failed allocation, so an empty
    // request asks for one byte.
    return std::malloc(cb == 0 ? 1 : cb);
}

const bool kTemporaryRegistry = kst_test::UseTemporaryRegistry();

} // namespace

// Every allocation function of the program goes through malloc and free, so the sanitizers keep
// tracking them and the failure switch reaches every form.
void* operator new(std::size_t cb) {
    void* p = Allocate(cb);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t cb) {
    void* p = Allocate(cb);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new(std::size_t cb, const std::nothrow_t&) noexcept { return Allocate(cb); }
void* operator new[](std::size_t cb, const std::nothrow_t&) noexcept { return Allocate(cb); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace synth_test {

void ClearSettings() {
    (void)kTemporaryRegistry;
    // The tree delete also takes the Channel subkeys that WriteChannelSetting creates. Its result
    // is ignored, so clearing a store without the key is no failure.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, CMultipleChSynth::SettingsKey);
}

void WriteSetting(const WCHAR* pszName, DWORD dwType, const void* pData, DWORD cbData) {
    HKEY hKey = nullptr;
    // On failure ASSERT_EQ leaves only this function, so hKey is not used unopened, but the
    // calling test runs on.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, CMultipleChSynth::SettingsKey, 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &hKey, nullptr));
    // EXPECT_EQ rather than ASSERT_EQ, so that a failed write still reaches RegCloseKey.
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(hKey, pszName, 0, dwType, static_cast<const BYTE*>(pData), cbData));
    RegCloseKey(hKey);
}

void WriteStringSetting(const WCHAR* pszName, const std::u16string& text) {
    // The size is in bytes and includes the terminating null: "1000" is stored as (4 + 1) * 2 = 10
    // bytes.
    WriteSetting(pszName, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

void WriteChannelSetting(int iChannel, const WCHAR* pszName, DWORD dwType, const void* pData, DWORD cbData) {
    std::u16string key = std::u16string(CMultipleChSynth::SettingsKey) + u"\\Channel";
    for (char c : std::to_string(iChannel))
        key.push_back(static_cast<char16_t>(c));
    HKEY hKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(hKey, pszName, 0, dwType, static_cast<const BYTE*>(pData), cbData));
    RegCloseKey(hKey);
}

void WriteChannelStringSetting(int iChannel, const WCHAR* pszName, const std::u16string& text) {
    WriteChannelSetting(iChannel, pszName, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

// Saving the previous threshold lets guards nest. They must end in reverse order, on the thread
// that made them, because the switch is thread-local.
CFailLargeAllocations::CFailLargeAllocations(std::size_t cbAtLeast) : m_cbPrevious(t_cbFailAtLeast) {
    t_cbFailAtLeast = cbAtLeast;
}
CFailLargeAllocations::~CFailLargeAllocations() { t_cbFailAtLeast = m_cbPrevious; }

// S_FALSE (COM already initialised on this thread) counts as success too and needs its own
// CoUninitialize; a failed call must not be balanced by one.
CComThread::CComThread() : m_bInitialized(SUCCEEDED(CoInitialize(nullptr))) {}
CComThread::~CComThread() {
    if (m_bInitialized) CoUninitialize();
}

std::u16string LastErrorDescription() {
    IErrorInfo* pInfo = nullptr;
    // GetErrorInfo hands over the error object and clears it for the thread, so a second call
    // returns an empty text until another error is published.
    if (GetErrorInfo(0, &pInfo) != S_OK || pInfo == nullptr) return {};
    BSTR bstr = nullptr;
    std::u16string text;
    if (SUCCEEDED(pInfo->GetDescription(&bstr)) && bstr != nullptr) text = bstr;
    BSTR bstrSource = nullptr;
    // A description "X" with source "Y" comes back as "X", a line break and "@Y".
    if (SUCCEEDED(pInfo->GetSource(&bstrSource)) && bstrSource != nullptr) text += u"\n@" + std::u16string(bstrSource);
    SysFreeString(bstr);
    SysFreeString(bstrSource);
    pInfo->Release();
    return text;
}

std::string Narrow(const std::u16string& text) {
    std::string out;
    // Works per UTF-16 unit, so a surrogate pair becomes two question marks.
    for (char16_t c : text)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

} // namespace synth_test
