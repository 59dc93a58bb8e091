// Conformance checks for COM objects.
#include "com_checks.h"

#include <cstdio>
#include <string>

namespace kst_test {

std::string HresultText(HRESULT hr) {
    char text[16];
    // The cast matches %X, which takes an unsigned value: E_NOINTERFACE prints as 0x80004002. Ten
    // characters and the terminator fit the buffer.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

::testing::AssertionResult IsReleased(IUnknown* p) {
    if (p == nullptr) return ::testing::AssertionFailure() << "the object pointer is null";
    // The check uses up the caller's reference even when it fails, so p must not be used
    // afterwards. With two references held, one is left and is reported.
    const ULONG left = p->Release();
    if (left == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the object still holds " << left
                                         << " reference(s) after the caller's last Release (expected 0)";
}

::testing::AssertionResult SupportsInterface(IUnknown* p, REFIID riid) {
    if (p == nullptr) return ::testing::AssertionFailure() << "the object pointer is null";
    WCHAR name[39];
    StringFromGUID2(riid, name, 39);
    // The GUID text has 38 ASCII characters and a terminator, so narrowing each one loses nothing.
    const std::string iid(name, name + 38);
    void* itf = nullptr;
    const HRESULT hr = p->QueryInterface(riid, &itf);
    if (FAILED(hr))
        return ::testing::AssertionFailure() << "QueryInterface(" << iid << ") failed with " << HresultText(hr);
    if (itf == nullptr)
        return ::testing::AssertionFailure() << "QueryInterface(" << iid << ") succeeded with a null pointer";
    auto* asked = static_cast<IUnknown*>(itf);
    IUnknown* identityOfObject = nullptr;
    IUnknown* identityOfInterface = nullptr;
    // Interface pointers of one object may differ, so p and asked cannot be compared directly; COM
    // guarantees equality only for the IUnknown pointers each returns.
    p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identityOfObject));
    asked->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identityOfInterface));
    const bool same = identityOfObject != nullptr && identityOfObject == identityOfInterface;
    // The comparison is done, so the references taken here are returned before either result,
    // leaving the object's count as it was.
    if (identityOfObject != nullptr) identityOfObject->Release();
    if (identityOfInterface != nullptr) identityOfInterface->Release();
    asked->Release();
    if (!same)
        return ::testing::AssertionFailure() << "the interface " << iid << " has another COM identity than the object";
    return ::testing::AssertionSuccess();
}

} // namespace kst_test
