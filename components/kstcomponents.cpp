// The components module: its class table, the four COM server entry points and its
// resource directory (the common page's dialog and title).
#include "kaiallocator.h"
#include "kaicommonpage.h"
#include "kaipinproperties.h"

#include <platform/comguard.h>

#include <baseclasses/classfactory.h>
#include <baseclasses/registration.h>
#include <kairon/kstcomponents.h>
#include <platform/kernel.h>
#include <platform/resources.h>
#include <platform/window.h>

using platform::ComGuard;

namespace {

const CFactoryTemplate g_Templates[] = {
    {u"Kairon Allocator", &CLSID_KaiAllocator, CKaiAllocator::CreateInstance, nullptr, nullptr},
    {u"Kairon Pin Properties", &CLSID_KaiPinProperties, CKaiPinProperties::CreateInstance, nullptr, nullptr},
    {u"Kairon Common Property Page", &CLSID_KaiCommonPropertyPage, CKaiCommonPropertyPage::CreateInstance, nullptr,
     nullptr},
};
constexpr int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

const PLATFORM_STRING_RESOURCE kStrings[] = {
    {IDS_KAICOMMONPAGE_TITLE, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), u"Output Pins"},
    {IDS_KAICOMMONPAGE_TITLE, 0x0407, u"Ausgangspins"},
};
const PLATFORM_DIALOG_TEMPLATE* const kDialogs[] = {&CKaiCommonPropertyPage::DialogTemplate()};

} // namespace

PLATFORM_DEFINE_MODULE_RESOURCE_DIRECTORY(kStrings, sizeof(kStrings) / sizeof(kStrings[0]), kDialogs,
                                          sizeof(kDialogs) / sizeof(kDialogs[0]), nullptr, 0)

// A new class factory for one of the module's classes.
PLATFORM_API HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return ComGuard([&] { return AMovieDllGetClassObject(g_Templates, g_cTemplates, rclsid, riid, ppv); });
}

// S_OK once no object, class factory or server lock of the module is left.
PLATFORM_API HRESULT DllCanUnloadNow() {
    return ComGuard([] { return AMovieDllCanUnloadNow(); });
}

// Writes the class keys of the three classes; a store that cannot be written is left as it
// was (0x8007xxxx).
PLATFORM_API HRESULT DllRegisterServer() {
    return ComGuard([] { return AMovieDllRegisterServer2(g_Templates, g_cTemplates, TRUE); });
}

// Removes the class keys of the three classes.
PLATFORM_API HRESULT DllUnregisterServer() {
    return ComGuard([] { return AMovieDllRegisterServer2(g_Templates, g_cTemplates, FALSE); });
}
