// The synthesizer module: its class table and filter setup data, the load and unload hook,
// and the four COM server entry points with the registration in the maker's filter category.
#include "kstmuchsynthproppage.h"
#include "kstmultiplechsynth.h"

#include <baseclasses/classfactory.h>
#include <baseclasses/registration.h>
#include <common/diagnostics/kaiexception.h>
#include <kairon/kstdaq.h>
#include <kairon/kstmediatypes.h>
#include <kstbaseclasses/kstregister.h>
#include <platform/dshow.h>
#include <platform/kernel.h>

#include <vector>

KAI_SOURCE("source filter/kstmultiplechsynth/kstmultiplechsynth_module");

namespace {

constexpr const WCHAR* kFilterName = u"Kairon Multiple Channel Synthesizer";

// ---- Setup data --------------------------------------------------------------------------------

const AMOVIESETUP_MEDIATYPE g_sudOutputTypes[] = {
    {&MEDIATYPE_Audio, nullptr}, {&MEDIATYPE_KstDoubleRateWave, &MEDIASUBTYPE_KstWave}, // the double-rate wave kind
};

const AMOVIESETUP_PIN g_sudOutputPin[] = {{
    u"Output",   // name
    FALSE,       // rendered
    TRUE,        // output
    FALSE,       // zero allowed
    FALSE,       // many allowed
    &CLSID_NULL, // connects to no particular filter
    u"Input",    // connects to pin
    sizeof(g_sudOutputTypes) / sizeof(g_sudOutputTypes[0]),
    g_sudOutputTypes,
}};

const AMOVIESETUP_FILTER g_sudKstMultipleChSynth = {
    &CLSID_KstMultipleChSynth, kFilterName, MERIT_DO_NOT_USE, 1, g_sudOutputPin,
};

const KST_REGISTER_FILTER g_regKstMultipleChSynth = {&CLSID_KstMultipleChSynth, kFilterName, u"MultipleChSynth"};

// ---- Class table -------------------------------------------------------------------------------

const CFactoryTemplate g_Templates[] = {
    {kFilterName, &CLSID_KstMultipleChSynth, CKstMultipleChSynth::CreateInstance, nullptr, &g_sudKstMultipleChSynth},
    {u"Kairon Multiple Channel Synthesizer Property Page", &CLSID_KstMuChSynthPropPage,
     CKstMuChSynthPropPage::CreateInstance, nullptr, nullptr},
};
constexpr int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

// The module's instance handle, set when it is loaded.
HINSTANCE g_hInst = nullptr;

// The load and unload hook: what a module's entry point does on process attach and detach.
class CModuleEntry {
public:
    CModuleEntry() noexcept {
        g_hInst = PLATFORM_THIS_MODULE();
        AMovieDllInitTemplates(g_Templates, g_cTemplates, TRUE);
    }
    ~CModuleEntry() { AMovieDllInitTemplates(g_Templates, g_cTemplates, FALSE); }
    CModuleEntry(const CModuleEntry&) = delete;
    CModuleEntry& operator=(const CModuleEntry&) = delete;
};
const CModuleEntry g_moduleEntry;

// The keys registration touches, taken before it so that a failure puts the store back.
std::vector<std::u16string> RegisteredKeys() {
    std::vector<CLSID> classes;
    for (const CFactoryTemplate& t : g_Templates) {
        if (t.m_ClsID != nullptr) classes.push_back(*t.m_ClsID);
    }
    return KstRegisteredKeys(g_regKstMultipleChSynth, classes);
}

// Registers (TRUE) or unregisters the classes, the filter and its category entry; a failure
// leaves the store as it was and is published as error information.
HRESULT RegisterModule(BOOL bRegister) {
    KAI_TRY(bRegister ? "DllRegisterServer" : "DllUnregisterServer") {
        CKstRegistrySnapshot before;
        HRESULT hr = before.Take(RegisteredKeys());
        if (FAILED(hr)) KAI_THROW_HR(hr);
        hr = AMovieDllRegisterServer2(g_Templates, g_cTemplates, bRegister);
        if (FAILED(hr)) {
            before.Restore();
            KAI_THROW_HR(hr);
        }
        // Publishes its own error information with its location.
        hr = g_KstRegisterFilter(bRegister, g_regKstMultipleChSynth);
        if (FAILED(hr)) before.Restore();
        return hr;
    }
    KAI_CATCH_RETURN;
}

} // namespace

// A new class factory for one of the module's classes.
PLATFORM_API HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    KAI_TRY("DllGetClassObject") { return AMovieDllGetClassObject(g_Templates, g_cTemplates, rclsid, riid, ppv); }
    KAI_CATCH_RETURN;
}

// S_OK once no object, class factory or server lock of the module is left.
PLATFORM_API HRESULT DllCanUnloadNow() {
    KAI_TRY("DllCanUnloadNow") { return AMovieDllCanUnloadNow(); }
    KAI_CATCH_RETURN;
}

// The class keys, the filter in the default filter category and in the maker's category.
PLATFORM_API HRESULT DllRegisterServer() { return RegisterModule(TRUE); }

// Removes the filter's registrations and the class keys; the maker's category stays.
PLATFORM_API HRESULT DllUnregisterServer() { return RegisterModule(FALSE); }
