// Local memory: the allocator of FormatMessageW's buffers, freed with LocalFree.
#include <platform/kernel.h>

#include <cstdlib>

PLATFORM_API HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    const SIZE_T size = uBytes == 0 ? 1 : uBytes;
    void* p = (uFlags & LMEM_ZEROINIT) ? std::calloc(1, size) : std::malloc(size);
    if (!p) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return p;
}

// Returns null on success, as on the platform.
PLATFORM_API HLOCAL LocalFree(HLOCAL hMem) {
    std::free(hMem);
    return nullptr;
}
