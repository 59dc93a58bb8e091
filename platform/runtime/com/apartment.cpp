// Per-thread COM initialisation: the apartment mode a thread chose and how many
// successful initialisations it still has to balance.
#include <platform/com.h>

namespace {

// The calling thread's initialisation state; nothing is shared between threads.
struct ThreadApartment {
    ULONG count = 0;
    DWORD mode = COINIT_MULTITHREADED;
};

thread_local ThreadApartment t_apartment;

DWORD ModeOf(DWORD dwCoInit) {
    return (dwCoInit & COINIT_APARTMENTTHREADED) != 0 ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED;
}

} // namespace

PLATFORM_API HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

PLATFORM_API HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
    constexpr DWORD kKnownFlags = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;
    if (pvReserved != nullptr || (dwCoInit & ~kKnownFlags) != 0) return E_INVALIDARG;
    ThreadApartment& apartment = t_apartment;
    const DWORD mode = ModeOf(dwCoInit);
    if (apartment.count == 0) {
        apartment.mode = mode;
        apartment.count = 1;
        return S_OK;
    }
    if (apartment.mode != mode) return RPC_E_CHANGED_MODE; // not counted: nothing to balance
    ++apartment.count;
    return S_FALSE;
}

PLATFORM_API void CoUninitialize() {
    ThreadApartment& apartment = t_apartment;
    if (apartment.count > 0) --apartment.count;
}
