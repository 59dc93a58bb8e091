// The pin-properties component's three interfaces with every slot answering E_NOTIMPL, except
// the setters a channel pin calls whenever it hands its settings on, which answer S_OK
// (SetSourceProperties, SetConverter, SetChannelIndex, SetChannelsPerPin, SetSignal). The
// stand-ins of the component derive from them and override the slots they record; IUnknown is
// theirs to give.
#pragma once

#include <kairon/kstcomponents.h>

namespace kst_test {

class CStubPinPropertiesSlots : public IKaiPinProperties {
public:
    // E_NOTIMPL is a failure code and the output is left unwritten, so a caller must test the
    // result before it reads the value.
    STDMETHODIMP GetScaleNorm(double*) override { return E_NOTIMPL; }
    STDMETHODIMP SetScaleNorm(double) override { return E_NOTIMPL; }
    STDMETHODIMP GetScaleVolt(double*) override { return E_NOTIMPL; }
    STDMETHODIMP SetScaleVolt(double) override { return E_NOTIMPL; }
    STDMETHODIMP GetOffset(double*) override { return E_NOTIMPL; }
    STDMETHODIMP SetOffset(double) override { return E_NOTIMPL; }
    STDMETHODIMP GetUnit(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP SetUnit(LPCOLESTR) override { return E_NOTIMPL; }
    // No interface pointer is handed out, so there is no reference for the caller to release.
    STDMETHODIMP GetSourceProperties(IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP SetSourceProperties(IUnknown*) override { return S_OK; }
    STDMETHODIMP GetLabel(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP SetLabel(LPCOLESTR) override { return E_NOTIMPL; }
    STDMETHODIMP GetSensitivity(double*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSensitivity(double) override { return E_NOTIMPL; }
    STDMETHODIMP GetScaleVoltCopy(double*) override { return E_NOTIMPL; }
    STDMETHODIMP SetScaleVoltCopy(double) override { return E_NOTIMPL; }
    STDMETHODIMP GetResolution(INT*) override { return E_NOTIMPL; }
    STDMETHODIMP SetResolution(INT) override { return E_NOTIMPL; }
};

// The three S_OK slots here let a pin pass on its converter, channel index and channels per pin
// without seeing a failure, while names, coupling and group still fail.
class CStubChannelInfoSlots : public IKaiChannelInfo {
public:
    STDMETHODIMP GetDeviceName(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP SetDeviceName(LPCOLESTR) override { return E_NOTIMPL; }
    STDMETHODIMP GetChannelName(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP SetChannelName(LPCOLESTR) override { return E_NOTIMPL; }
    STDMETHODIMP GetCoupling(INT*) override { return E_NOTIMPL; }
    STDMETHODIMP SetCoupling(INT) override { return E_NOTIMPL; }
    STDMETHODIMP GetConverter(INT*, BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP SetConverter(INT, BOOL) override { return S_OK; }
    STDMETHODIMP GetChannelIndex(INT*) override { return E_NOTIMPL; }
    STDMETHODIMP SetChannelIndex(INT) override { return S_OK; }
    STDMETHODIMP ClearChannelInfo() override { return E_NOTIMPL; }
    STDMETHODIMP GetChannelsPerPin(INT*) override { return E_NOTIMPL; }
    STDMETHODIMP SetChannelsPerPin(INT) override { return S_OK; }
    STDMETHODIMP GetGroup(INT*) override { return E_NOTIMPL; }
    STDMETHODIMP SetGroup(INT) override { return E_NOTIMPL; }
    STDMETHODIMP GetForwardedChannelInfo(IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP SetForwardedChannelInfo(IUnknown*) override { return E_NOTIMPL; }
};

// SetSignal is the one slot here that succeeds; the sample rate and the range are refused in both
// directions.
class CStubSignalInfoSlots : public IKaiSignalInfo {
public:
    STDMETHODIMP GetSignalName(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSignalName(LPCOLESTR) override { return E_NOTIMPL; }
    STDMETHODIMP GetSignalUnit(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSignalUnit(LPCOLESTR) override { return E_NOTIMPL; }
    STDMETHODIMP ClearSignalInfo() override { return E_NOTIMPL; }
    STDMETHODIMP GetForwardedSignalInfo(IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP SetForwardedSignalInfo(IUnknown*) override { return E_NOTIMPL; }
    STDMETHODIMP GetSampleRate(double*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSampleRate(double) override { return E_NOTIMPL; }
    STDMETHODIMP GetRange(double*, double*) override { return E_NOTIMPL; }
    STDMETHODIMP SetRange(double, double) override { return E_NOTIMPL; }
    STDMETHODIMP GetSignal(INT*, INT*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSignal(INT, INT) override { return S_OK; }
};

} // namespace kst_test
