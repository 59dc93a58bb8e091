// Client declarations of the maker's pin and sample components: the pin-properties component
// with its channel and signal information interfaces, the allocator whose media samples carry
// the sample-properties interfaces, and the common property page.
//
// Slot numbers count the three IUnknown slots. Strings returned as BSTR are freed by the
// caller with SysFreeString; interfaces returned carry one reference for the caller.
#pragma once

#include <platform/com.h>
#include <platform/types.h>

#include <cstddef>

// Class identifiers.
PLATFORM_DEFINE_GUID(CLSID_KaiAllocator, 0x1D1798E0, 0xFE3C, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2);
PLATFORM_DEFINE_GUID(CLSID_KaiPinProperties, 0x1D1798E1, 0xFE3C, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24,
                     0xB2);
PLATFORM_DEFINE_GUID(CLSID_KaiCommonPropertyPage, 0x1D1798E2, 0xFE3C, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24,
                     0xB2);

// Converter resolution and polarity the source pins describe (channel slot 10, main slot 20).
#define KAI_CONVERTER_BITS 24
// Signal kind of a sampled analog voltage channel (signal slot 15).
#define KAI_SIGNAL_KIND_ANALOG_INPUT 7

// ---------------------------------------------------------------------------------------------
// Pin-properties component: one per output pin. It describes what a stored code of the pin's
// samples means and remembers the component of the pin upstream (slot 12). Defaults: scale
// factors 1.0, offset 0.0, sensitivity 1.0, resolution 0, empty texts, no upstream component.
struct IKaiPinProperties : IUnknown {
    STDMETHOD(GetScaleNorm)(double* pdScale) PURE;           // 3
    STDMETHOD(SetScaleNorm)(double dScale) PURE;             // 4: full-scale fraction per stored code
    STDMETHOD(GetScaleVolt)(double* pdScale) PURE;           // 5
    STDMETHOD(SetScaleVolt)(double dScale) PURE;             // 6: volts per stored code
    STDMETHOD(GetOffset)(double* pdOffset) PURE;             // 7
    STDMETHOD(SetOffset)(double dOffset) PURE;               // 8: volts at code 0
    STDMETHOD(GetUnit)(BSTR* pbstrUnit) PURE;                // 9
    STDMETHOD(SetUnit)(LPCOLESTR pszUnit) PURE;              // 10: physical unit text; null = empty
    STDMETHOD(GetSourceProperties)(IUnknown** ppProps) PURE; // 11: S_FALSE and null when none
    // 12: keeps the upstream pin's component (one reference); null forgets it; the component
    // itself is refused with E_INVALIDARG.
    STDMETHOD(SetSourceProperties)(IUnknown* pProps) PURE;
    STDMETHOD(GetLabel)(BSTR* pbstrLabel) PURE;            // 13
    STDMETHOD(SetLabel)(LPCOLESTR pszLabel) PURE;          // 14: the channel's label; null = empty
    STDMETHOD(GetSensitivity)(double* pdSensitivity) PURE; // 15
    STDMETHOD(SetSensitivity)(double dSensitivity) PURE;   // 16: sensor units per volt
    STDMETHOD(GetScaleVoltCopy)(double* pdScale) PURE;     // 17
    STDMETHOD(SetScaleVoltCopy)(double dScale) PURE;       // 18: volts per code as reported
    STDMETHOD(GetResolution)(INT* piBits) PURE;            // 19
    STDMETHOD(SetResolution)(INT iBits) PURE;              // 20: converter resolution in bits (24)
};
PLATFORM_INTERFACE_IID(IKaiPinProperties, 0xD23D42A3, 0xFE39, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2);

// Channel information, on the pin-properties component. Defaults: index -1, resolution 0,
// unipolar, 0 channels per pin, coupling 0, group 0, empty texts, no forwarded object.
struct IKaiChannelInfo : IUnknown {
    STDMETHOD(GetDeviceName)(BSTR* pbstrName) PURE;             // 3
    STDMETHOD(SetDeviceName)(LPCOLESTR pszName) PURE;           // 4: null = empty
    STDMETHOD(GetChannelName)(BSTR* pbstrName) PURE;            // 5
    STDMETHOD(SetChannelName)(LPCOLESTR pszName) PURE;          // 6: null = empty
    STDMETHOD(GetCoupling)(INT* piCoupling) PURE;               // 7
    STDMETHOD(SetCoupling)(INT iCoupling) PURE;                 // 8: 0 DC, 1 AC (kept as given)
    STDMETHOD(GetConverter)(INT* piBits, BOOL* pbBipolar) PURE; // 9: either pointer may be null
    STDMETHOD(SetConverter)(INT iBits, BOOL bBipolar) PURE;     // 10: resolution (24), bipolar (1)
    STDMETHOD(GetChannelIndex)(INT* piChannel) PURE;            // 11
    STDMETHOD(SetChannelIndex)(INT iChannel) PURE;              // 12: zero-based channel of the device
    STDMETHOD(ClearChannelInfo)() PURE;                         // 13: back to the defaults
    STDMETHOD(GetChannelsPerPin)(INT* piCount) PURE;            // 14
    STDMETHOD(SetChannelsPerPin)(INT iCount) PURE;              // 15: channels interleaved in a sample (1)
    STDMETHOD(GetGroup)(INT* piGroup) PURE;                     // 16
    STDMETHOD(SetGroup)(INT iGroup) PURE;                       // 17: channel group of the device
    STDMETHOD(GetForwardedChannelInfo)(IUnknown** ppInfo) PURE; // 18: S_FALSE and null when none
    STDMETHOD(SetForwardedChannelInfo)(IUnknown* pInfo) PURE;   // 19: keeps pInfo (one reference); null forgets
};
PLATFORM_INTERFACE_IID(IKaiChannelInfo, 0x99825EDE, 0x3394, 0x11D3, 0x8E, 0xAD, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2);

// Signal information, on the pin-properties component. Defaults: kind 0, channel -1, rate 0.0,
// range -1.0 to 1.0, empty texts, no forwarded object.
struct IKaiSignalInfo : IUnknown {
    STDMETHOD(GetSignalName)(BSTR* pbstrName) PURE;            // 3
    STDMETHOD(SetSignalName)(LPCOLESTR pszName) PURE;          // 4: null = empty
    STDMETHOD(GetSignalUnit)(BSTR* pbstrUnit) PURE;            // 5
    STDMETHOD(SetSignalUnit)(LPCOLESTR pszUnit) PURE;          // 6: null = empty
    STDMETHOD(ClearSignalInfo)() PURE;                         // 7: back to the defaults
    STDMETHOD(GetForwardedSignalInfo)(IUnknown** ppInfo) PURE; // 8: S_FALSE and null when none
    STDMETHOD(SetForwardedSignalInfo)(IUnknown* pInfo) PURE;   // 9: keeps pInfo (one reference); null forgets
    STDMETHOD(GetSampleRate)(double* pdRate) PURE;             // 10
    STDMETHOD(SetSampleRate)(double dRate) PURE;               // 11: samples per second; negative: E_INVALIDARG
    STDMETHOD(GetRange)(double* pdMin, double* pdMax) PURE;    // 12: either pointer may be null
    STDMETHOD(SetRange)(double dMin, double dMax) PURE;        // 13: min above max: E_INVALIDARG
    STDMETHOD(GetSignal)(INT* piKind, INT* piChannel) PURE;    // 14: either pointer may be null
    STDMETHOD(SetSignal)(INT iKind, INT iChannel) PURE;        // 15: kind code (7) and channel
};
PLATFORM_INTERFACE_IID(IKaiSignalInfo, 0xE68EA16E, 0x8AD4, 0x11D3, 0x8F, 0x08, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2);

// ---------------------------------------------------------------------------------------------
// Marker of the maker's allocator: answered by the allocator, no methods of its own. The
// allocator itself is created as IMemAllocator.
struct IKaiAllocator : IUnknown {};
PLATFORM_INTERFACE_IID(IKaiAllocator, 0xD23D42A0, 0xFE39, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2);

// The per-sample properties as one record: what the property block of slots 32 and 33 holds.
// cbSize is sizeof(KAI_SAMPLE_PROPERTIES); fields appear in slot order.
struct KAI_SAMPLE_PROPERTIES {
    DWORD cbSize;
    BOOL bOverrange;         // slots 3, 4
    BOOL bTriggered;         // slots 5, 6
    LONG lTriggerPosition;   // slots 7, 8
    LONG lPrerollSamples;    // slots 9, 10
    LONG lBlockOffset;       // slots 11, 12
    LONG lBlockLength;       // slots 13, 14
    LONG lSequenceIndex;     // slots 15, 16
    LONG lBlockIndex;        // slots 17, 18
    LONG lSequenceLength;    // slots 19, 20
    BOOL bMediaTimesValid;   // slots 21, 22
    DWORD dwReserved;        // zero
    double dMediaStart;      // slots 21, 22
    double dMediaStop;       // slots 21, 22
    BOOL bStartOfBlock;      // slots 23, 24
    BOOL bEndOfBlock;        // slots 25, 26
    BOOL bStartOfSequence;   // slots 27, 28
    BOOL bEndOfSequence;     // slots 29, 30
    double dScaleNorm;       // slots 34, 35
    double dScaleVolt;       // slots 36, 37
    double dScaleVoltCopy;   // slots 38, 39
    DWORD dwUserFlags;       // slots 40, 41
    DWORD dwReserved2;       // zero
    double dStartCorrection; // slots 42, 43
    double dStopCorrection;  // slots 42, 43
};
static_assert(sizeof(KAI_SAMPLE_PROPERTIES) == 128 && offsetof(KAI_SAMPLE_PROPERTIES, dMediaStart) == 48,
              "the property block's layout is part of the binary interface");

// Sample properties, on every media sample of the maker's allocator. A sample starts with the
// defaults of slot 31 and gets them again when it returns to its allocator. Defaults: flags
// FALSE, positions, offsets and lengths 0, sequence index -1 (none), block index 0, media
// times 0.0 and not valid, scale factors 1.0, user flags 0, corrections 0.0.
struct IKaiSampleProperties : IUnknown {
    STDMETHOD(GetOverrange)(BOOL* pbOverrange) PURE;      // 3
    STDMETHOD(SetOverrange)(BOOL bOverrange) PURE;        // 4: a value reached the overrange threshold
    STDMETHOD(GetTriggered)(BOOL* pbTriggered) PURE;      // 5
    STDMETHOD(SetTriggered)(BOOL bTriggered) PURE;        // 6: a trigger fell into the sample
    STDMETHOD(GetTriggerPosition)(LONG* plPosition) PURE; // 7
    STDMETHOD(SetTriggerPosition)(LONG lPosition) PURE;   // 8: value index of the trigger
    STDMETHOD(GetPrerollSamples)(LONG* plCount) PURE;     // 9
    STDMETHOD(SetPrerollSamples)(LONG lCount) PURE;       // 10: leading values that are preroll
    STDMETHOD(GetBlockOffset)(LONG* plOffset) PURE;       // 11
    STDMETHOD(SetBlockOffset)(LONG lOffset) PURE;         // 12: index of the first value in its block
    STDMETHOD(GetBlockLength)(LONG* plLength) PURE;       // 13
    STDMETHOD(SetBlockLength)(LONG lLength) PURE;         // 14: values per block
    STDMETHOD(GetSequenceIndex)(LONG* plIndex) PURE;      // 15
    STDMETHOD(SetSequenceIndex)(LONG lIndex) PURE;        // 16: sequence the sample belongs to
    STDMETHOD(GetBlockIndex)(LONG* plIndex) PURE;         // 17
    STDMETHOD(SetBlockIndex)(LONG lIndex) PURE;           // 18: block within the sequence
    STDMETHOD(GetSequenceLength)(LONG* plBlocks) PURE;    // 19
    STDMETHOD(SetSequenceLength)(LONG lBlocks) PURE;      // 20: blocks per sequence
    // 21: any pointer may be null; S_FALSE (times still written) when not valid.
    STDMETHOD(GetMediaTimes)(double* pdStart, double* pdStop, BOOL* pbValid) PURE;
    // 22: seconds from the block's first value, kept as given.
    STDMETHOD(SetMediaTimes)(double dStart, double dStop, BOOL bValid) PURE;
    STDMETHOD(IsStartOfBlock)(BOOL* pbStart) PURE;    // 23
    STDMETHOD(SetStartOfBlock)(BOOL bStart) PURE;     // 24
    STDMETHOD(IsEndOfBlock)(BOOL* pbEnd) PURE;        // 25
    STDMETHOD(SetEndOfBlock)(BOOL bEnd) PURE;         // 26
    STDMETHOD(IsStartOfSequence)(BOOL* pbStart) PURE; // 27
    STDMETHOD(SetStartOfSequence)(BOOL bStart) PURE;  // 28
    STDMETHOD(IsEndOfSequence)(BOOL* pbEnd) PURE;     // 29
    STDMETHOD(SetEndOfSequence)(BOOL bEnd) PURE;      // 30
    STDMETHOD(ResetProperties)() PURE;                // 31: back to the defaults
    // 32: a copy of all properties as a KAI_SAMPLE_PROPERTIES in task memory; the caller frees
    // it with CoTaskMemFree. *ppBlock is null and *pcbBlock 0 on failure.
    STDMETHOD(GetPropertyBlock)(BYTE** ppBlock, DWORD* pcbBlock) PURE;
    // 33: sets all properties from a block of slot 32 (copied; the caller still frees it). A
    // cbSize below the record's, or a block shorter than its cbSize: E_INVALIDARG, nothing
    // changed. Bytes beyond the record are ignored.
    STDMETHOD(SetPropertyBlock)(const BYTE* pBlock, DWORD cbBlock) PURE;
    STDMETHOD(GetScaleNorm)(double* pdScale) PURE;     // 34
    STDMETHOD(SetScaleNorm)(double dScale) PURE;       // 35: full-scale fraction per code
    STDMETHOD(GetScaleVolt)(double* pdScale) PURE;     // 36
    STDMETHOD(SetScaleVolt)(double dScale) PURE;       // 37: volts per code
    STDMETHOD(GetScaleVoltCopy)(double* pdScale) PURE; // 38
    STDMETHOD(SetScaleVoltCopy)(double dScale) PURE;   // 39: volts per code as reported
};
PLATFORM_INTERFACE_IID(IKaiSampleProperties, 0xD23D42A1, 0xFE39, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24,
                       0xB2);

// Sample properties, second version: user flags and time corrections.
struct IKaiSampleProperties2 : IKaiSampleProperties {
    STDMETHOD(GetUserFlags)(DWORD* pdwFlags) PURE;                      // 40
    STDMETHOD(SetUserFlags)(DWORD dwFlags) PURE;                        // 41: free for the filters' use
    STDMETHOD(GetTimeCorrection)(double* pdStart, double* pdStop) PURE; // 42: either pointer may be null
    STDMETHOD(SetTimeCorrection)(double dStart, double dStop) PURE;     // 43: seconds added to start and stop
};
PLATFORM_INTERFACE_IID(IKaiSampleProperties2, 0xDFA51A03, 0x40FE, 0x46EC, 0x87, 0xFB, 0x99, 0x5A, 0xE1, 0x8E, 0xFC,
                       0x10);
