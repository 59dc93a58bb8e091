// CKaiPinProperties: the pin-properties component, one per output pin. It keeps what the pin
// tells it about its stored codes, its channel and its signal, and the objects handed to it
// (the upstream pin's component, forwarded channel and signal information) so that clients
// read them back.
//
// Lock model: one critical section m_lock guards every value and object pointer. The only
// call out of the object under the lock is AddRef on a held object for a reader; objects
// given to the component are checked, referenced and released outside it.
#pragma once

#include <baseclasses/unknown.h>
#include <kairon/kstcomponents.h>

#include <baseclasses/critsec.h>
#include <string>

class CKaiPinProperties final : public CUnknown,
                                public IKaiPinProperties,
                                public IKaiChannelInfo,
                                public IKaiSignalInfo {
public:
    // The class factory's creation function.
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    DECLARE_IUNKNOWN
    // IKaiPinProperties, IKaiChannelInfo, IKaiSignalInfo, IUnknown.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IKaiPinProperties
    STDMETHODIMP GetScaleNorm(double* pdScale) override;
    STDMETHODIMP SetScaleNorm(double dScale) override;
    STDMETHODIMP GetScaleVolt(double* pdScale) override;
    STDMETHODIMP SetScaleVolt(double dScale) override;
    STDMETHODIMP GetOffset(double* pdOffset) override;
    STDMETHODIMP SetOffset(double dOffset) override;
    STDMETHODIMP GetUnit(BSTR* pbstrUnit) override;
    STDMETHODIMP SetUnit(LPCOLESTR pszUnit) override;
    STDMETHODIMP GetSourceProperties(IUnknown** ppProps) override;
    STDMETHODIMP SetSourceProperties(IUnknown* pProps) override;
    STDMETHODIMP GetLabel(BSTR* pbstrLabel) override;
    STDMETHODIMP SetLabel(LPCOLESTR pszLabel) override;
    STDMETHODIMP GetSensitivity(double* pdSensitivity) override;
    STDMETHODIMP SetSensitivity(double dSensitivity) override;
    STDMETHODIMP GetScaleVoltCopy(double* pdScale) override;
    STDMETHODIMP SetScaleVoltCopy(double dScale) override;
    STDMETHODIMP GetResolution(INT* piBits) override;
    STDMETHODIMP SetResolution(INT iBits) override;

    // IKaiChannelInfo
    STDMETHODIMP GetDeviceName(BSTR* pbstrName) override;
    STDMETHODIMP SetDeviceName(LPCOLESTR pszName) override;
    STDMETHODIMP GetChannelName(BSTR* pbstrName) override;
    STDMETHODIMP SetChannelName(LPCOLESTR pszName) override;
    STDMETHODIMP GetCoupling(INT* piCoupling) override;
    STDMETHODIMP SetCoupling(INT iCoupling) override;
    STDMETHODIMP GetConverter(INT* piBits, BOOL* pbBipolar) override;
    STDMETHODIMP SetConverter(INT iBits, BOOL bBipolar) override;
    STDMETHODIMP GetChannelIndex(INT* piChannel) override;
    STDMETHODIMP SetChannelIndex(INT iChannel) override;
    STDMETHODIMP ClearChannelInfo() override;
    STDMETHODIMP GetChannelsPerPin(INT* piCount) override;
    STDMETHODIMP SetChannelsPerPin(INT iCount) override;
    STDMETHODIMP GetGroup(INT* piGroup) override;
    STDMETHODIMP SetGroup(INT iGroup) override;
    STDMETHODIMP GetForwardedChannelInfo(IUnknown** ppInfo) override;
    STDMETHODIMP SetForwardedChannelInfo(IUnknown* pInfo) override;

    // IKaiSignalInfo
    STDMETHODIMP GetSignalName(BSTR* pbstrName) override;
    STDMETHODIMP SetSignalName(LPCOLESTR pszName) override;
    STDMETHODIMP GetSignalUnit(BSTR* pbstrUnit) override;
    STDMETHODIMP SetSignalUnit(LPCOLESTR pszUnit) override;
    STDMETHODIMP ClearSignalInfo() override;
    STDMETHODIMP GetForwardedSignalInfo(IUnknown** ppInfo) override;
    STDMETHODIMP SetForwardedSignalInfo(IUnknown* pInfo) override;
    STDMETHODIMP GetSampleRate(double* pdRate) override;
    STDMETHODIMP SetSampleRate(double dRate) override;
    STDMETHODIMP GetRange(double* pdMin, double* pdMax) override;
    STDMETHODIMP SetRange(double dMin, double dMax) override;
    STDMETHODIMP GetSignal(INT* piKind, INT* piChannel) override;
    STDMETHODIMP SetSignal(INT iKind, INT iChannel) override;

private:
    explicit CKaiPinProperties(LPUNKNOWN pUnk);
    // Releases the objects still held.
    ~CKaiPinProperties() override;

    struct ChannelInfo {
        std::u16string deviceName;
        std::u16string channelName;
        INT iCoupling = 0;
        INT iBits = 0;
        BOOL bBipolar = FALSE;
        INT iChannel = -1;
        INT iChannelsPerPin = 0;
        INT iGroup = 0;
    };
    struct SignalInfo {
        std::u16string name;
        std::u16string unit;
        double dSampleRate = 0.0;
        double dMin = -1.0;
        double dMax = 1.0;
        INT iKind = 0;
        INT iChannel = -1;
    };

    // Reads or writes one value under the lock.
    template <class T>
    HRESULT Read(const T& field, T* pValue);
    template <class T>
    HRESULT Write(T& field, const T& value);
    HRESULT ReadText(const std::u16string& field, BSTR* pbstr);
    HRESULT WriteText(std::u16string& field, LPCOLESTR psz);
    // The object in a holder slot, with a reference for the caller (S_FALSE and null if none).
    HRESULT ReadObject(IUnknown* const& slot, IUnknown** ppObject);
    // Puts p (referenced) in a holder slot and releases what was there; the component itself
    // is refused, as holding it would keep it alive for ever.
    HRESULT WriteObject(IUnknown*& slot, IUnknown* p);
    // Empties a holder slot; returns what was there for the caller to release after unlocking.
    [[nodiscard]] static IUnknown* TakeObject(IUnknown*& slot) noexcept;
    bool IsThisObject(IUnknown* p);

    CCritSec m_lock;
    double m_dScaleNorm = 1.0;               // guarded by m_lock
    double m_dScaleVolt = 1.0;               // guarded by m_lock
    double m_dScaleVoltCopy = 1.0;           // guarded by m_lock
    double m_dOffset = 0.0;                  // guarded by m_lock
    double m_dSensitivity = 1.0;             // guarded by m_lock
    INT m_iResolution = 0;                   // guarded by m_lock
    std::u16string m_unit;                   // guarded by m_lock
    std::u16string m_label;                  // guarded by m_lock
    ChannelInfo m_channel;                   // guarded by m_lock
    SignalInfo m_signal;                     // guarded by m_lock
    IUnknown* m_pSourceProperties = nullptr; // referenced; guarded by m_lock
    IUnknown* m_pChannelForward = nullptr;   // referenced; guarded by m_lock
    IUnknown* m_pSignalForward = nullptr;    // referenced; guarded by m_lock
};
