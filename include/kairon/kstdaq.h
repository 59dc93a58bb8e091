// Client declarations of the control interfaces of the maker's acquisition filters, the class
// identifiers of the synthesizer filter and its property page, the maker's filter category, and the notifications the
// filters send to connected client sinks (kstnotify.h).
//
// Each interface is declared in its newest version, every slot in order after the three of
// IUnknown. The older versions extend one another up to the newest one, so an older
// identifier is answered by the same table; a client written against an older version uses
// the leading slots. Slots without a purpose of their own keep the table's layout and answer
// a fixed result (E_NOTIMPL unless their comment says otherwise).
#pragma once

#include <platform/com.h>
#include <platform/types.h>

// ---- Classes ---------------------------------------------------------------------------------

// "Kairon Multiple Channel Synthesizer".
PLATFORM_DEFINE_GUID(CLSID_KstMultipleChSynth, 0xAA39BA60, 0x1768, 0x11D3, 0x8E, 0x98, 0x00, 0x10, 0x4B, 0xB9, 0x24,
                     0xB2);
// Its property page.
PLATFORM_DEFINE_GUID(CLSID_KstMuChSynthPropPage, 0xAA39BA61, 0x1768, 0x11D3, 0x8E, 0x98, 0x00, 0x10, 0x4B, 0xB9, 0x24,
                     0xB2);
// The maker's filter category "Kairon Source Filter", in which the synthesizer is registered.
PLATFORM_DEFINE_GUID(CLSID_KstSourceFilterCategory, 0xA7C154B2, 0xC008, 0x11D2, 0x84, 0xEB, 0x00, 0x60, 0x08, 0x96,
                     0x29, 0x6E);

// ---- IKstDaqCommon2: opening the device and the preroll time -----------------------------------
struct IKstDaqCommon2 : IUnknown {
    // Slot 3: opens the device (the arguments are the device's own; the synthesizer ignores them).
    STDMETHOD(OpenDevice)(INT iDevice, INT iOptions) PURE;
    // Slot 4: the largest preroll of the connected and enabled pins, in seconds.
    STDMETHOD(GetMaxPrerollTime)(double* pdMaxPrerollTime) PURE;
    // Slot 5: reserved form of OpenDevice.
    STDMETHOD(OpenDeviceReserved)(INT iDevice, INT iOptions) PURE;
};
PLATFORM_INTERFACE_IID(IKstDaqCommon2, 0x2D4612A0, 0xF89F, 0x489C, 0xB5, 0xF5, 0x8B, 0xF5, 0x29, 0xAD, 0xB0, 0xAC);
PLATFORM_DEFINE_GUID(IID_IKstDaqCommon, 0x8CBC5A5F, 0x44DA, 0x4B22, 0x9E, 0x47, 0x29, 0x5C, 0xD9, 0x67, 0x4A, 0x8E);

// ---- IKstDaqSampling7: input ranges, rate, channels, buffers, formats, amplitude monitoring -----
struct IKstDaqSampling7 : IUnknown {
    // Slot 3: the full-scale voltage of a channel's input range.
    STDMETHOD(GetChannelInputRange)(INT iChannel, double* pdRange) PURE;
    // Slot 4: the number of input ranges.
    STDMETHOD(GetInputRangeCount)(INT* piCount) PURE;
    // Slot 5: the full-scale voltage of input range iIndex.
    STDMETHOD(GetInputRangeValue)(INT iIndex, double* pdRange) PURE;
    // Slot 6: selects the input range whose full-scale voltage is dRange.
    STDMETHOD(SetChannelInputRange)(INT iChannel, double dRange) PURE;
    // Slot 7.
    STDMETHOD(GetInputMode)(INT iChannel, INT* piMode) PURE;
    // Slot 8.
    STDMETHOD(SetInputMode)(INT iChannel, INT iMode) PURE;
    // Slot 9: writes 1.
    STDMETHOD(GetInputModeCount)(INT* piCount) PURE;
    // Slot 10.
    STDMETHOD(GetInputModeDefault)(BOOL bFlag, INT* piMode) PURE;
    // Slot 11: samples per second and channel.
    STDMETHOD(GetFrequency)(double* pdFrequency) PURE;
    // Slot 12.
    STDMETHOD(GetFrequencyMax)(double* pdMaxFrequency) PURE;
    // Slot 13.
    STDMETHOD(GetFrequencyMin)(double* pdMinFrequency) PURE;
    // Slot 14: a valid rate near *pdFrequency; iMode 1 nearest, 2 up, 3 down.
    STDMETHOD(GetFrequencyNearest)(double* pdFrequency, INT iMode) PURE;
    // Slot 15: sets the rate; iMode 0 exact, 1 nearest, 2 up, 3 down.
    STDMETHOD(SetFrequency)(double dFrequency, INT iMode) PURE;
    // Slots 16 to 19: write 1.
    STDMETHOD(GetSamplingOption16)(INT* pValue) PURE;
    STDMETHOD(GetSamplingOption17)(INT* pValue) PURE;
    STDMETHOD(GetSamplingOption18)(INT* pValue) PURE;
    STDMETHOD(GetSamplingOption19)(INT* pValue) PURE;
    // Slot 20: S_FALSE.
    STDMETHOD(SamplingReserved20)() PURE;
    // Slot 21: the enable switch of the channel's pin.
    STDMETHOD(GetChannelEnable)(INT iChannel, BOOL* pbEnable) PURE;
    // Slot 22.
    STDMETHOD(SetChannelEnable)(INT iChannel, BOOL bEnable) PURE;
    // Slot 23.
    STDMETHOD(GetChannelCountMax)(INT* piCount) PURE;
    // Slot 24.
    STDMETHOD(GetChannelCount)(INT* piCount) PURE;
    // Slot 25: the board's ring buffer length in samples (boards that keep one).
    STDMETHOD(GetRingBufferLength)(DWORD* pdwSamples) PURE;
    // Slot 26.
    STDMETHOD(SetRingBufferLength)(DWORD dwSamples) PURE;
    // Slot 27: buffer length in seconds.
    STDMETHOD(GetBufferLenTime)(double* pdSeconds) PURE;
    // Slot 28.
    STDMETHOD(SetBufferLenTime)(double dSeconds) PURE;
    // Slot 29: duration of one media sample in seconds.
    STDMETHOD(GetMediaSampleLenTime)(double* pdSeconds) PURE;
    // Slot 30: 0.001 to 2.0 seconds.
    STDMETHOD(SetMediaSampleLenTime)(double dSeconds) PURE;
    // Slot 31: the channel's sample format.
    STDMETHOD(GetSampleFormat)(INT iChannel, WORD* pwFormatTag, WORD* pwBitsPerSample) PURE;
    // Slot 32.
    STDMETHOD(SetSampleFormat)(INT iChannel, WORD wFormatTag, WORD wBitsPerSample) PURE;
    // Slot 33: overrange threshold in percent of full scale.
    STDMETHOD(GetOverrangeThreshold)(double* pdPercent) PURE;
    // Slot 34: greater than 0.
    STDMETHOD(SetOverrangeThreshold)(double dPercent) PURE;
    // Slots 35 and 36.
    STDMETHOD(SamplingReserved35)() PURE;
    STDMETHOD(SamplingReserved36)() PURE;
    // Slot 37: signal amplitude monitoring.
    STDMETHOD(GetSignalAmplOn)(BOOL* pbSignalAmplOn) PURE;
    // Slot 38: takes effect at the next acquisition.
    STDMETHOD(SetSignalAmplOn)(BOOL bOn) PURE;
    // Slot 39: interval of the amplitude evaluation in seconds.
    STDMETHOD(GetSignalAmplInterval)(double* pdIntervalInSec) PURE;
    // Slot 40.
    STDMETHOD(SetSignalAmplInterval)(double dIntervalInSec) PURE;
    // Slot 41: the largest peak of the last evaluation (percent of full scale) and its channel.
    STDMETHOD(GetActSignalAmpl)(INT* piChannel, double* pdSignalAmpl) PURE;
    // Slots 42 to 55.
    STDMETHOD(SamplingReserved42)() PURE;
    STDMETHOD(SamplingReserved43)() PURE;
    STDMETHOD(SamplingReserved44)() PURE;
    STDMETHOD(SamplingReserved45)() PURE;
    STDMETHOD(SamplingReserved46)() PURE;
    STDMETHOD(SamplingReserved47)() PURE;
    STDMETHOD(SamplingReserved48)() PURE;
    STDMETHOD(SamplingReserved49)() PURE;
    STDMETHOD(SamplingReserved50)() PURE;
    STDMETHOD(SamplingReserved51)() PURE;
    STDMETHOD(SamplingReserved52)() PURE;
    STDMETHOD(SamplingReserved53)() PURE;
    STDMETHOD(SamplingReserved54)() PURE;
    STDMETHOD(SamplingReserved55)() PURE;
};
PLATFORM_INTERFACE_IID(IKstDaqSampling7, 0x4ACB860B, 0x6DE4, 0x4D92, 0x87, 0xC2, 0xFF, 0x68, 0xFC, 0x0C, 0x89, 0x70);
PLATFORM_DEFINE_GUID(IID_IKstDaqSampling, 0xD23D42C0, 0xFE39, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2);
PLATFORM_DEFINE_GUID(IID_IKstDaqSampling2, 0xD23D42D2, 0xFE39, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2);
PLATFORM_DEFINE_GUID(IID_IKstDaqSampling3, 0xB6A87EC0, 0xB394, 0x4817, 0x8D, 0x8B, 0x88, 0x04, 0x66, 0xF6, 0x62, 0xF1);
PLATFORM_DEFINE_GUID(IID_IKstDaqSampling4, 0x3398B3F5, 0x984E, 0x4289, 0xA5, 0x96, 0xCD, 0x8A, 0xA5, 0x22, 0x5C, 0x65);
PLATFORM_DEFINE_GUID(IID_IKstDaqSampling5, 0x21A39220, 0x06FA, 0x4967, 0xBE, 0xF3, 0x5B, 0x5E, 0x34, 0xEB, 0xCC, 0xCF);
PLATFORM_DEFINE_GUID(IID_IKstDaqSampling6, 0x2F35376D, 0xA3CE, 0x4862, 0x82, 0xC3, 0x2D, 0x6C, 0xE1, 0x8C, 0x45, 0xE5);

// ---- IKstSequence2: starting and stopping a sequence -------------------------------------------
struct IKstSequence2 : IUnknown {
    // Slot 3: sets the sequence index and activates acquisition.
    STDMETHOD(StartSequence)(INT iSequenceIndex, double dTime) PURE;
    // Slot 4: asks the running sequence to stop within dStopTime seconds; returns at once.
    STDMETHOD(Stop)(double dStopTime) PURE;
    // Slot 5: the same as Stop.
    STDMETHOD(StopSequence)(double dStopTime) PURE;
};
PLATFORM_INTERFACE_IID(IKstSequence2, 0x261F67E6, 0xB2C2, 0x4976, 0xAA, 0xE5, 0x83, 0x18, 0x89, 0x15, 0x12, 0xA4);
PLATFORM_DEFINE_GUID(IID_IKstSequence, 0xD23D42DA, 0xFE39, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2);

// ---- IKstTrigger5: activation, stop requests, trigger, blocks and sequences --------------------
struct IKstTrigger5 : IUnknown {
    // Slot 3: a stop request (bFlag 0) handled by the filter's request thread; S_FALSE.
    STDMETHOD(RequestStop)(double dStopTime, BOOL bFlag) PURE;
    // Slot 4: starts a sequence; dTime 0.0 to 10.0.
    STDMETHOD(Activate)(double dTime) PURE;
    // Slot 5: 10.0.
    STDMETHOD(GetActivateTimeMax)(double* pdTime) PURE;
    // Slot 6: E_NOTIMPL for a nonzero argument, else S_OK.
    STDMETHOD(TriggerReserved6)(BOOL bValue) PURE;
    // Slot 7: writes 0.
    STDMETHOD(TriggerReserved7)(INT* pValue) PURE;
    // Slot 8: 0x04 waiting or triggered, 0x02 waiting, 0x01 waiting for the first block's trigger.
    STDMETHOD(GetTriggerStatus)(DWORD* pdwStatus) PURE;
    // Slot 9: S_FALSE.
    STDMETHOD(TriggerReserved9)() PURE;
    // Slots 10 and 11: write 0.
    STDMETHOD(TriggerReserved10)(INT* pValue) PURE;
    STDMETHOD(TriggerReserved11)(INT* pValue) PURE;
    // Slot 12: writes 0.
    STDMETHOD(TriggerReserved12)(INT iValue, INT* pValue) PURE;
    // Slot 13: 0 no trigger source, 2 a channel trigger.
    STDMETHOD(GetTriggerSource)(INT* piSource) PURE;
    // Slot 14.
    STDMETHOD(SetTriggerSource)(INT iSource) PURE;
    // Slot 15: writes 0.
    STDMETHOD(TriggerReserved15)(INT iValue, INT* pValue) PURE;
    // Slots 16 to 29; slot 19 is the trigger channel.
    STDMETHOD(TriggerReserved16)() PURE;
    STDMETHOD(TriggerReserved17)() PURE;
    STDMETHOD(TriggerReserved18)() PURE;
    STDMETHOD(GetTriggerChannel)(INT* piChannel) PURE;
    STDMETHOD(TriggerReserved20)() PURE;
    STDMETHOD(TriggerReserved21)() PURE;
    STDMETHOD(TriggerReserved22)() PURE;
    STDMETHOD(TriggerReserved23)() PURE;
    STDMETHOD(TriggerReserved24)() PURE;
    STDMETHOD(TriggerReserved25)() PURE;
    STDMETHOD(TriggerReserved26)() PURE;
    STDMETHOD(TriggerReserved27)() PURE;
    STDMETHOD(TriggerReserved28)() PURE;
    STDMETHOD(TriggerReserved29)() PURE;
    // Slot 30: data samples per block (low 32 bits); 0 is continuous acquisition.
    STDMETHOD(GetSamplesPerBlock)(DWORD* pdwSamples) PURE;
    // Slot 31: iMode 0 to 3.
    STDMETHOD(SetSamplesPerBlock)(DWORD dwSamples, INT iMode) PURE;
    // Slots 32 to 34: the board's block size limits, and a size clamped to them.
    STDMETHOD(GetSamplesPerBlockMin)(DWORD* pdwSamples) PURE;
    STDMETHOD(GetSamplesPerBlockMax)(DWORD* pdwSamples) PURE;
    STDMETHOD(GetSamplesPerBlockNearest)(DWORD* pdwSamples) PURE;
    // Slot 35: blocks per sequence (0: until a stop request).
    STDMETHOD(GetBlockCount)(INT* piCount) PURE;
    // Slot 36.
    STDMETHOD(SetBlockCount)(INT iCount) PURE;
    // Slot 37: the index stamped into every media sample of a sequence.
    STDMETHOD(GetSequenceIndex)(INT* piIndex) PURE;
    // Slot 38.
    STDMETHOD(SetSequenceIndex)(INT iIndex) PURE;
    // Slots 39 and 40.
    STDMETHOD(TriggerReserved39)() PURE;
    STDMETHOD(TriggerReserved40)() PURE;
    // Slot 41: 1 not armed, 2 armed, 3 triggered.
    STDMETHOD(GetTriggerState)(INT* piState) PURE;
    // Slot 42: 1 none, 2 ends in time, 3 ends after the current block, 4 stopped at once,
    // 5 stopped before any data.
    STDMETHOD(GetStopState)(INT* piState) PURE;
    // Slots 43 to 47: the block size in 64 bits.
    STDMETHOD(GetSamplesPerBlockLarge)(ULONGLONG* pullSamples) PURE;
    STDMETHOD(SetSamplesPerBlockLarge)(ULONGLONG ullSamples, INT iMode) PURE;
    STDMETHOD(GetSamplesPerBlockMinLarge)(ULONGLONG* pullSamples) PURE;
    STDMETHOD(GetSamplesPerBlockMaxLarge)(ULONGLONG* pullSamples) PURE;
    // In/out: read as a signed number; a negative one becomes the largest block size.
    STDMETHOD(GetSamplesPerBlockNearestLarge)(ULONGLONG* pullSamples) PURE;
    // Slots 48 to 57.
    STDMETHOD(TriggerReserved48)() PURE;
    STDMETHOD(TriggerReserved49)() PURE;
    STDMETHOD(TriggerReserved50)() PURE;
    STDMETHOD(TriggerReserved51)() PURE;
    STDMETHOD(TriggerReserved52)() PURE;
    STDMETHOD(TriggerReserved53)() PURE;
    STDMETHOD(TriggerReserved54)() PURE;
    STDMETHOD(TriggerReserved55)() PURE;
    STDMETHOD(TriggerReserved56)() PURE;
    STDMETHOD(TriggerReserved57)() PURE;
};
PLATFORM_INTERFACE_IID(IKstTrigger5, 0x1AEE75FA, 0xD96E, 0x4E9D, 0x95, 0xFF, 0x32, 0x5F, 0xFA, 0xD7, 0x54, 0x30);
PLATFORM_DEFINE_GUID(IID_IKstTrigger, 0xD23D42B6, 0xFE39, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2);
PLATFORM_DEFINE_GUID(IID_IKstTrigger2, 0xD23D42D1, 0xFE39, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2);
PLATFORM_DEFINE_GUID(IID_IKstTrigger3, 0xD23D42D7, 0xFE39, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2);
PLATFORM_DEFINE_GUID(IID_IKstTrigger4, 0x6D1CF446, 0xA5CF, 0x4AF1, 0x9A, 0x6D, 0xD1, 0x57, 0x15, 0x61, 0x8A, 0xEB);

// ---- IKstDaqCounter2: the board's counters (filters whose board has them) ----------------------
struct IKstDaqCounter2 : IUnknown {
    // Slot 3.
    STDMETHOD(GetCounterCount)(INT* piCount) PURE;
    // Slot 4.
    STDMETHOD(GetCounterSource)(INT iCounter, INT* piSource) PURE;
    // Slots 5 and 6.
    STDMETHOD(CounterReserved5)() PURE;
    STDMETHOD(CounterReserved6)() PURE;
    // Slot 7.
    STDMETHOD(SetCounterSource)(INT iCounter, INT iSource) PURE;
    // Slots 8 and 9: the enable switch of the channel's pin.
    STDMETHOD(GetSelectCounter)(INT iChannel, BOOL* pbSelected) PURE;
    STDMETHOD(SetSelectCounter)(INT iChannel, BOOL bSelected) PURE;
    // Slots 10 to 14.
    STDMETHOD(GetCounterPolarity)(INT iCounter, INT* piPolarity) PURE;
    STDMETHOD(SetCounterPolarity)(INT iCounter, INT iPolarity) PURE;
    STDMETHOD(GetCounterPrescaling)(INT iCounter, INT* piPrescaling) PURE;
    STDMETHOD(SetCounterPrescaling)(INT iCounter, INT iPrescaling) PURE;
    STDMETHOD(GetCounterGate)(INT iCounter, INT* piGate) PURE;
    // Slots 15 and 16.
    STDMETHOD(CounterReserved15)() PURE;
    STDMETHOD(CounterReserved16)() PURE;
    // Slots 17 to 19.
    STDMETHOD(SetCounterGate)(INT iCounter, INT iGate) PURE;
    STDMETHOD(GetCounterGatePolarity)(INT iCounter, INT* piPolarity) PURE;
    STDMETHOD(SetCounterGatePolarity)(INT iCounter, INT iPolarity) PURE;
};
PLATFORM_INTERFACE_IID(IKstDaqCounter2, 0xD23D42D0, 0xFE39, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2);
PLATFORM_DEFINE_GUID(IID_IKstDaqCounter, 0xD23D42C1, 0xFE39, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2);

// ---- IKstSignalDelay2: reserved ----------------------------------------------------------------
struct IKstSignalDelay2 : IUnknown {
    // Slots 3 to 6.
    STDMETHOD(SignalDelayReserved3)() PURE;
    STDMETHOD(SignalDelayReserved4)() PURE;
    STDMETHOD(SignalDelayReserved5)() PURE;
    STDMETHOD(SignalDelayReserved6)() PURE;
};
PLATFORM_INTERFACE_IID(IKstSignalDelay2, 0x399181D3, 0xDC53, 0x4CD1, 0xB6, 0xBE, 0xBD, 0x5F, 0x6D, 0x1F, 0x5B, 0x74);

// ---- Notifications -----------------------------------------------------------------------------
// IKstNotifyClient::OnNotify and IKstNotifyError::OnError receive the identifier of the control
// interface an event belongs to and a code within it.

// Source of the trigger and stop events (IID_IKstTrigger2).
inline constexpr const IID& KSTNOTIFY_SOURCE_TRIGGER = IID_IKstTrigger2;
// The trigger state became 2 (armed) or 3 (triggered): read it with GetTriggerState.
inline constexpr INT KSTNOTIFY_TRIGGER_STATE = 1;
// The stop state changed because of a stop request: read it with GetStopState.
inline constexpr INT KSTNOTIFY_STOP_STATE = 2;

// Trigger states reported by IKstTrigger5::GetTriggerState.
inline constexpr INT KSTTRIGGERSTATE_NOT_ARMED = 1; // no trigger armed (free running, or idle)
inline constexpr INT KSTTRIGGERSTATE_ARMED = 2;     // the board waits for a trigger
inline constexpr INT KSTTRIGGERSTATE_TRIGGERED = 3; // the trigger has fired

// Stop states reported by IKstTrigger5::GetStopState.
inline constexpr INT KSTSTOPSTATE_NONE = 1;        // no stop requested
inline constexpr INT KSTSTOPSTATE_IN_TIME = 2;     // the sequence finishes within the stop time by itself
inline constexpr INT KSTSTOPSTATE_AFTER_BLOCK = 3; // the sequence ends after the current block
inline constexpr INT KSTSTOPSTATE_AT_ONCE = 4;     // stopped at once
inline constexpr INT KSTSTOPSTATE_BEFORE_DATA = 5; // stopped before any data arrived

// Source of the signal amplitude event (IID_IKstDaqSampling3).
inline constexpr const IID& KSTNOTIFY_SOURCE_SIGNALAMPL = IID_IKstDaqSampling3;
// A new signal amplitude is available: read it with GetActSignalAmpl.
inline constexpr INT KSTNOTIFY_SIGNAL_AMPLITUDE = 1;

// Source of board errors (IID_IKstDaqSampling).
inline constexpr const IID& KSTNOTIFY_SOURCE_BOARD = IID_IKstDaqSampling;
// The board failed to start or to deliver data; the acquisition has ended.
inline constexpr INT KSTERROR_BOARD_FAILED = 5;

// Source of settings errors (IID_IKstTrigger).
inline constexpr const IID& KSTNOTIFY_SOURCE_SETTINGS = IID_IKstTrigger;
// The trigger channel cannot be used: no such channel, or its pin is not connected.
inline constexpr INT KSTERROR_INVALID_SETTINGS = 1;
