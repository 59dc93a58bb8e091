// Stand-ins for the maker's components the pins rely on, registered in-process under the
// components' class identifiers: the pin-properties component (recording the slots the pins
// call) and the allocator (a memory allocator that carries the maker's marker interface).
#pragma once

#include <baseclasses/allocator.h>
#include <baseclasses/unknown.h>
#include <kairon/kstcomponents.h>
#include <platform/com.h>
#include <stub_pin_properties.h>

#include <atomic>
#include <vector>

namespace kst_test {

// Pin-properties stand-in: every call of the main interface is counted by slot; the objects
// passed in are kept. The channel and signal information interfaces are parts of it.
class CStandInPinProperties final : public CUnknown, public IKaiPinProperties {
public:
    CStandInPinProperties();
    ~CStandInPinProperties() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP GetScaleNorm(double*) override { return Count(3); }
    STDMETHODIMP SetScaleNorm(double d) override { return Double(4, d); }
    STDMETHODIMP GetScaleVolt(double*) override { return Count(5); }
    STDMETHODIMP SetScaleVolt(double d) override { return Double(6, d); }
    STDMETHODIMP GetOffset(double*) override { return Count(7); }
    STDMETHODIMP SetOffset(double d) override { return Double(8, d); }
    STDMETHODIMP GetUnit(BSTR*) override { return Count(9); }
    STDMETHODIMP SetUnit(LPCOLESTR) override { return Count(10); }
    STDMETHODIMP GetSourceProperties(IUnknown**) override { return Count(11); }
    // Keeps the upstream pin's component (one reference); answers m_hrSlot12.
    STDMETHODIMP SetSourceProperties(IUnknown* pSourceProperties) override;
    STDMETHODIMP GetLabel(BSTR*) override { return Count(13); }
    STDMETHODIMP SetLabel(LPCOLESTR) override { return Count(14); }
    STDMETHODIMP GetSensitivity(double*) override { return Count(15); }
    STDMETHODIMP SetSensitivity(double d) override { return Double(16, d); }
    STDMETHODIMP GetScaleVoltCopy(double*) override { return Count(17); }
    STDMETHODIMP SetScaleVoltCopy(double d) override { return Double(18, d); }
    STDMETHODIMP GetResolution(INT*) override { return Count(19); }
    STDMETHODIMP SetResolution(INT i) override;

    // Calls per slot of the main interface (index = slot).
    std::atomic<int> m_calls[21] = {};
    std::atomic<int> m_forwardedChannelInfoCalls{0};
    std::atomic<int> m_forwardedSignalInfoCalls{0};
    double m_lastDouble = 0.0;
    INT m_lastInt = 0;
    IUnknown* m_pSourceProperties = nullptr; // referenced
    IUnknown* m_pChannelArg = nullptr;       // not referenced
    IUnknown* m_pSignalArg = nullptr;        // not referenced
    HRESULT m_hrSlot12 = S_OK;               // what slot 12 answers

private:
    HRESULT Count(int slot) {
        ++m_calls[slot];
        return S_OK;
    }
    HRESULT Double(int slot, double d) {
        m_lastDouble = d;
        return Count(slot);
    }

    // Parts answering the two further interfaces; only their forwarding slots record.
    struct ChannelInfo final : CStubChannelInfoSlots {
        explicit ChannelInfo(CStandInPinProperties* owner) : m_owner(owner) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return m_owner->QueryInterface(riid, ppv); }
        STDMETHODIMP_(ULONG) AddRef() override { return m_owner->AddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return m_owner->Release(); }
        STDMETHODIMP SetForwardedChannelInfo(IUnknown* pInfo) override {
            m_owner->m_pChannelArg = pInfo;
            ++m_owner->m_forwardedChannelInfoCalls;
            return S_FALSE;
        }
        CStandInPinProperties* m_owner;
    };
    struct SignalInfo final : CStubSignalInfoSlots {
        explicit SignalInfo(CStandInPinProperties* owner) : m_owner(owner) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return m_owner->QueryInterface(riid, ppv); }
        STDMETHODIMP_(ULONG) AddRef() override { return m_owner->AddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return m_owner->Release(); }
        STDMETHODIMP SetForwardedSignalInfo(IUnknown* pInfo) override {
            m_owner->m_pSignalArg = pInfo;
            ++m_owner->m_forwardedSignalInfoCalls;
            return S_FALSE;
        }
        CStandInPinProperties* m_owner;
    };
    ChannelInfo m_channelInfo{this};
    SignalInfo m_signalInfo{this};
};

// Creation knobs of the stand-ins' class factories.
struct StandInControl {
    // Fails the next pin-properties creations with this code while it is a failure.
    static std::atomic<HRESULT> hrCreatePinProperties;
    static std::atomic<HRESULT> hrCreateAllocator;
    // Every pin-properties object created since the last Reset, in order (not referenced).
    static std::vector<CStandInPinProperties*>& Created();
    static void Reset();
};

// The maker's allocator stand-in: a memory allocator answering the marker interface.
class CStandInAllocator final : public CMemAllocator {
public:
    CStandInAllocator(HRESULT* phr);
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
};

// Registers both stand-ins' class factories in the process class table while it lives.
class StandInRegistration {
public:
    StandInRegistration();
    ~StandInRegistration();
    StandInRegistration(const StandInRegistration&) = delete;
    StandInRegistration& operator=(const StandInRegistration&) = delete;

private:
    DWORD m_dwPinProperties = 0;
    DWORD m_dwAllocator = 0;
    IClassFactory* m_pPinPropertiesFactory = nullptr;
    IClassFactory* m_pAllocatorFactory = nullptr;
};

} // namespace kst_test
