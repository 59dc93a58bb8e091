// Test module without resources that links a module which has them, so that a symbol
// search through the loader also sees the dependency's resource directory.
#include <platform/types.h>

PLATFORM_API int KernelTestResourcesMarker();

PLATFORM_API int KernelTestDependentValue() { return KernelTestResourcesMarker() + 1; }
