// Client declarations of the outgoing notification interfaces of the maker's filters. A client
// implements them and connects them through the filter's IConnectionPointContainer; the
// filter calls them on the thread that raised the event, and ignores what they return.
#pragma once

#include <platform/com.h>
#include <platform/types.h>

// Events: the first method after the three of IUnknown is the one called.
struct IKstNotifyClient : IUnknown {
    // pSender is the filter's IUnknown; riid names the control interface the event belongs
    // to, iCode the event within it.
    STDMETHOD(OnNotify)(IUnknown* pSender, REFIID riid, INT iCode) PURE;
};
PLATFORM_INTERFACE_IID(IKstNotifyClient, 0xD67F3C62, 0xC12D, 0x11D4, 0xA8, 0x1D, 0x00, 0x10, 0x5A, 0x49, 0x1F, 0x41);

// Errors: the first method after the three of IUnknown is the one called.
struct IKstNotifyError : IUnknown {
    // pErrorInfo carries the error's description and riid as its identifier; iError is the
    // error number within the interface riid.
    STDMETHOD(OnError)(IUnknown* pSender, REFIID riid, IErrorInfo* pErrorInfo, INT iError) PURE;
};
PLATFORM_INTERFACE_IID(IKstNotifyError, 0x17B65300, 0xC47C, 0x11D4, 0xA8, 0x1F, 0x00, 0x10, 0x5A, 0x49, 0x1F, 0x41);
