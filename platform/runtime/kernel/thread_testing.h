// Test-only hook of the threads CreateThread starts. Not part of the platform API; exported so
// that test programs linked against the runtime can tell whether a component ended its threads.
#pragma once

#include <platform/types.h>

// Number of threads started by CreateThread whose routine has not returned yet, i.e. whose
// handle is not signalled. A thread that returned may still be leaving the system's task list.
PLATFORM_API DWORD KernelTestLiveThreads();
