// The test server module's class and interface, shared by the module and its tests.
#pragma once

#include <platform/com.h>

// The one class the module serves.
PLATFORM_DEFINE_GUID(CLSID_KstTestModuleObject, 0x3F6A51C0, 0x7E21, 0x4D8B, 0xA4, 0x0C, 0x5B, 0x91, 0x2E, 0x77, 0x10,
                     0x01);

// A trivial interface: each call returns the next number.
struct IKstTestModuleObject : IUnknown {
    STDMETHOD_(LONG, Next)() PURE;
};
PLATFORM_INTERFACE_IID(IKstTestModuleObject, 0x3F6A51C0, 0x7E21, 0x4D8B, 0xA4, 0x0C, 0x5B, 0x91, 0x2E, 0x77, 0x10,
                       0x02);
