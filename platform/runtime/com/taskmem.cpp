// Task memory: the allocator whose blocks callers free with CoTaskMemFree.
#include <platform/com.h>

#include <cstdlib>

PLATFORM_API LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb == 0 ? 1 : cb); }

PLATFORM_API LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) { return std::realloc(pv, cb == 0 ? 1 : cb); }

PLATFORM_API void CoTaskMemFree(LPVOID pv) { std::free(pv); }
