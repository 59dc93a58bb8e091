// The product's two server modules loaded by their files for a test program's run, and
// registered in its private settings store as an application's installer would leave them.
#pragma once

#include <platform/com.h>
#include <platform/kernel.h>

namespace kst_test {

// A loaded server module and its four entry points.
struct ServerModule {
    HMODULE hModule = nullptr;
    HRESULT (*pfnGetClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT (*pfnCanUnloadNow)() = nullptr;
    HRESULT (*pfnRegisterServer)() = nullptr;
    HRESULT (*pfnUnregisterServer)() = nullptr;
};

// Each of these adds the program-wide environment that initialises COM on the main thread,
// runs pfnFirst (when given), loads the modules with their entry points and frees them at the
// end. Call one at namespace scope after kst_test::UseTemporaryRegistry(); it returns true.

// Loads and registers the components module, then the synthesizer module (its pins need the
// components).
bool UseRegisteredServerModules(const char* pszComponentsFile, const char* pszSynthesizerFile);
// Loads and registers only the components module, for a program that carries the filter
// itself (the pins find the pin-properties component and the allocator through the store).
bool UseRegisteredComponents(const char* pszComponentsFile, void (*pfnFirst)() = nullptr);
// Loads both modules without registering them, for tests that register them in a store of
// their own.
bool UseLoadedServerModules(const char* pszComponentsFile, const char* pszSynthesizerFile);

// The modules the environment loaded (an empty entry for one it does not load).
const ServerModule& SynthesizerModule();
const ServerModule& ComponentsModule();

} // namespace kst_test
