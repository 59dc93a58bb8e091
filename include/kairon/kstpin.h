// Client declarations of the maker's pin interface IKstPin, carried by every output pin of the
// maker's filters, and of IKstNotifyPropertyPage, through which a property page asks a filter
// to tell its window about state, connection and pin property changes.
#pragma once

#include <platform/com.h>
#include <platform/types.h>

// Pin properties, enable switch and preroll sample count, passed along the connections from
// pin to pin. Slots 3 to 15, after the three of IUnknown.
struct IKstPin : IUnknown {
    // The pin's pin-properties component, with one reference for the caller.
    STDMETHOD(GetPinProperties)(IUnknown** ppProps) PURE;
    // Hands the upstream pin's pin-properties component to this pin's component.
    STDMETHOD(SetSourceProperties)(IUnknown* pProps) PURE;
    // Gives this pin's component to the next IKstPin objects downstream.
    STDMETHOD(DeliverPinProperties)() PURE;
    // The channel information interface of the pin's component.
    STDMETHOD(GetChannelInfo)(void** ppChannelInfo) PURE;
    // Passes pInfo to the channel information interface of the pin's component.
    STDMETHOD(ForwardChannelInfo)(IUnknown* pInfo) PURE;
    // The signal information interface of the pin's component.
    STDMETHOD(GetSignalInfo)(void** ppSignalInfo) PURE;
    // Passes pInfo to the signal information interface of the pin's component.
    STDMETHOD(ForwardSignalInfo)(IUnknown* pInfo) PURE;
    STDMETHOD(GetEnabled)(INT* pbEnabled) PURE;
    // Sets the switch; a connected pin passes it on to the next IKstPin objects downstream.
    STDMETHOD(SetEnabled)(INT bEnabled) PURE;
    // Sets the switch of the next IKstPin objects downstream to this pin's.
    STDMETHOD(DeliverEnabled)() PURE;
    STDMETHOD(GetPrerollSampleCount)(UINT* pdwCount) PURE;
    // Sets the count and tells the pin's filter.
    STDMETHOD(SetPrerollSampleCount)(UINT dwCount) PURE;
    // Takes the largest count of the next IKstPin objects downstream as this pin's.
    STDMETHOD(UpdatePrerollSampleCount)() PURE;
};
PLATFORM_INTERFACE_IID(IKstPin, 0xD23D42A4, 0xFE39, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2);

// Window messages from a filter to its property page. Each message goes out synchronously
// (SendMessageW with wParam 0) only while both the window and that message id are set; an id
// of 0 switches a message off.
struct IKstNotifyPropertyPage : IUnknown {
    // Sets the window; sends the state message at once (lParam 1 when stopped, else 0).
    STDMETHOD(SetNotifyWindow)(HWND hWnd) PURE;
    // State changes: lParam 1 when the filter is now stopped, else 0. Sent at once as well.
    STDMETHOD(SetStateMessage)(UINT uMsg) PURE;
    // Pin connections: lParam 1 connected, 0 disconnected. Sent at once for the first pin.
    STDMETHOD(SetConnectionMessage)(UINT uMsg) PURE;
    // Pin property changes: lParam 0. Sent at once when the filter has a pin.
    STDMETHOD(SetChangeMessage)(UINT uMsg) PURE;
};
PLATFORM_INTERFACE_IID(IKstNotifyPropertyPage, 0xD23D42A5, 0xFE39, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24,
                       0xB2);
