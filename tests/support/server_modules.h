// The product's two server modules loaded by their files for a test program's run and
// registered in its private settings store, as an application's installer would leave them.
#pragma once

#include <platform/kernel.h>

namespace kst_test {

// The entry points a test needs of a loaded server module.
struct ServerModule {
    HMODULE hModule = nullptr;
    HRESULT (*pfnCanUnloadNow)() = nullptr;
};

// Adds the program-wide environment that initialises COM, loads and registers the components
// module, then the synthesizer module (the pins need the components), and frees both at the
// end. Call it at namespace scope after kst_test::UseTemporaryRegistry(); it returns true.
bool UseRegisteredServerModules(const char* pszComponentsFile, const char* pszSynthesizerFile);

const ServerModule& SynthesizerModule();
const ServerModule& ComponentsModule();

} // namespace kst_test
