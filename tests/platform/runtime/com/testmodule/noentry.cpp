// A loadable module without DllGetClassObject, for the runtime's CO_E_ERRORINDLL case.
#include <platform/types.h>

extern "C" PLATFORM_EXPORT int KstTestModuleWithoutEntryPoint() { return 42; }
