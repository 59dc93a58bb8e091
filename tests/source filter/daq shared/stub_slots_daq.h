// An engine whose concrete filter's slots of the sampling and trigger interfaces, and its part
// of the settings stream, answer E_NOTIMPL: the test filters override the ones they need.
#pragma once

#include "kstdaq.h"

namespace daq_test {

// Base for test filters, with the constructors of CKstDaq taken over unchanged. The stubs hold no
// state and call nothing, so a test filter can override any of them without regard to the others,
// except where two belong together, such as a setter and its getter.
class CStubSlotsDaq : public CKstDaq {
public:
    using CKstDaq::CKstDaq;

    // Neither function touches the stream, so its position stays where it was. A filter that tests
    // saved settings overrides both, as one has to read exactly what the other wrote.
    HRESULT WriteToStreamKst(IStream*) override { return E_NOTIMPL; }
    HRESULT ReadFromStreamKst(IStream*) override { return E_NOTIMPL; }

    // As in the other getters here, the output is not written; the caller's variable keeps its
    // value, and only the result tells that nothing was answered.
    STDMETHODIMP GetChannelInputRange(INT, double*) override { return E_NOTIMPL; }
    STDMETHODIMP GetInputRangeCount(INT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetInputRangeValue(INT, double*) override { return E_NOTIMPL; }
    // The setters drop their value and report failure, so a caller that stops at the first failing
    // call does not get past them.
    STDMETHODIMP SetChannelInputRange(INT, double) override { return E_NOTIMPL; }
    STDMETHODIMP GetInputMode(INT, INT*) override { return E_NOTIMPL; }
    STDMETHODIMP SetInputMode(INT, INT) override { return E_NOTIMPL; }
    STDMETHODIMP GetInputModeCount(INT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetInputModeDefault(BOOL, INT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetFrequencyNearest(double*, INT) override { return E_NOTIMPL; }
    STDMETHODIMP SetFrequency(double, INT) override { return E_NOTIMPL; }
    STDMETHODIMP GetChannelCountMax(INT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetChannelCount(INT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetRingBufferLength(DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP SetRingBufferLength(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP SetBufferLenTime(double) override { return E_NOTIMPL; }
    STDMETHODIMP SetMediaSampleLenTime(double) override { return E_NOTIMPL; }
    STDMETHODIMP GetSampleFormat(INT, WORD*, WORD*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSampleFormat(INT, WORD, WORD) override { return E_NOTIMPL; }

    // The trigger slots follow the same rule. Those without parameters answer E_NOTIMPL too, so a
    // call that reaches one by mistake shows up as a failure and does not pass silently.
    STDMETHODIMP TriggerReserved11(INT*) override { return E_NOTIMPL; }
    STDMETHODIMP TriggerReserved12(INT, INT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTriggerSource(INT*) override { return E_NOTIMPL; }
    STDMETHODIMP SetTriggerSource(INT) override { return E_NOTIMPL; }
    STDMETHODIMP TriggerReserved15(INT, INT*) override { return E_NOTIMPL; }
    STDMETHODIMP TriggerReserved16() override { return E_NOTIMPL; }
    STDMETHODIMP TriggerReserved17() override { return E_NOTIMPL; }
    STDMETHODIMP TriggerReserved18() override { return E_NOTIMPL; }
    STDMETHODIMP GetTriggerChannel(INT*) override { return E_NOTIMPL; }
    STDMETHODIMP TriggerReserved20() override { return E_NOTIMPL; }
    STDMETHODIMP TriggerReserved21() override { return E_NOTIMPL; }
    STDMETHODIMP TriggerReserved22() override { return E_NOTIMPL; }
    STDMETHODIMP TriggerReserved23() override { return E_NOTIMPL; }
    STDMETHODIMP TriggerReserved24() override { return E_NOTIMPL; }
    STDMETHODIMP TriggerReserved25() override { return E_NOTIMPL; }
    STDMETHODIMP TriggerReserved26() override { return E_NOTIMPL; }
    STDMETHODIMP TriggerReserved27() override { return E_NOTIMPL; }
    STDMETHODIMP TriggerReserved28() override { return E_NOTIMPL; }
    STDMETHODIMP TriggerReserved29() override { return E_NOTIMPL; }
};

} // namespace daq_test
