// Stand-ins for the maker's components the pins rely on, registered in-process under the
// components' class identifiers: the pin-properties component (recording the slots the pins
// call) and the allocator (a memory allocator that carries the maker's marker interface).
#pragma once

#include <baseclasses/allocator.h>
#include <baseclasses/unknown.h>
#include <platform/com.h>

#include <atomic>
#include <vector>

namespace kst_test {

PLATFORM_DEFINE_GUID(CLSID_StandInPinProperties, 0x1D1798E1, 0xFE3C, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24,
                     0xB2);
PLATFORM_DEFINE_GUID(IID_StandInPinProperties, 0xD23D42A3, 0xFE39, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24,
                     0xB2);
PLATFORM_DEFINE_GUID(IID_StandInChannelInfo, 0x99825EDE, 0x3394, 0x11D3, 0x8E, 0xAD, 0x00, 0x10, 0x4B, 0xB9, 0x24,
                     0xB2);
PLATFORM_DEFINE_GUID(IID_StandInSignalInfo, 0xE68EA16E, 0x8AD4, 0x11D3, 0x8F, 0x08, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2);
PLATFORM_DEFINE_GUID(CLSID_StandInAllocator, 0x1D1798E0, 0xFE3C, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24,
                     0xB2);
PLATFORM_DEFINE_GUID(IID_StandInAllocatorMarker, 0xD23D42A0, 0xFE39, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24,
                     0xB2);

// The slot layout of the pin-properties main interface as the pins use it (slots 3 to 20).
struct IStandInPinProperties : IUnknown {
    STDMETHOD(Slot3)() PURE;
    STDMETHOD(Slot4)(double d) PURE;
    STDMETHOD(Slot5)() PURE;
    STDMETHOD(Slot6)(double d) PURE;
    STDMETHOD(Slot7)() PURE;
    STDMETHOD(Slot8)() PURE;
    STDMETHOD(Slot9)() PURE;
    STDMETHOD(Slot10)() PURE;
    STDMETHOD(Slot11)() PURE;
    STDMETHOD(Slot12)(IUnknown* pSourceProperties) PURE;
    STDMETHOD(Slot13)() PURE;
    STDMETHOD(Slot14)() PURE;
    STDMETHOD(Slot15)() PURE;
    STDMETHOD(Slot16)() PURE;
    STDMETHOD(Slot17)() PURE;
    STDMETHOD(Slot18)(double d) PURE;
    STDMETHOD(Slot19)() PURE;
    STDMETHOD(Slot20)(INT i) PURE;
};

// Slots 3 to 19 of the channel information interface; 19 takes the forwarded object.
struct IStandInChannelInfo : IUnknown {
    STDMETHOD(Slot3)() PURE;
    STDMETHOD(Slot4)() PURE;
    STDMETHOD(Slot5)() PURE;
    STDMETHOD(Slot6)() PURE;
    STDMETHOD(Slot7)() PURE;
    STDMETHOD(Slot8)() PURE;
    STDMETHOD(Slot9)() PURE;
    STDMETHOD(Slot10)(INT a, INT b) PURE;
    STDMETHOD(Slot11)() PURE;
    STDMETHOD(Slot12)(INT channel) PURE;
    STDMETHOD(Slot13)() PURE;
    STDMETHOD(Slot14)() PURE;
    STDMETHOD(Slot15)(INT a) PURE;
    STDMETHOD(Slot16)() PURE;
    STDMETHOD(Slot17)() PURE;
    STDMETHOD(Slot18)() PURE;
    STDMETHOD(Slot19)(IUnknown* pInfo) PURE;
};

// Slots 3 to 9 of the signal information interface; 9 takes the forwarded object.
struct IStandInSignalInfo : IUnknown {
    STDMETHOD(Slot3)() PURE;
    STDMETHOD(Slot4)() PURE;
    STDMETHOD(Slot5)() PURE;
    STDMETHOD(Slot6)() PURE;
    STDMETHOD(Slot7)() PURE;
    STDMETHOD(Slot8)() PURE;
    STDMETHOD(Slot9)(IUnknown* pInfo) PURE;
};

// Pin-properties stand-in: every call is counted by slot; the objects passed in are kept.
// The channel and signal information interfaces are parts of it that share its count.
class CStandInPinProperties final : public CUnknown, public IStandInPinProperties {
public:
    CStandInPinProperties();
    ~CStandInPinProperties() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP Slot3() override { return Count(3); }
    STDMETHODIMP Slot4(double d) override { return Double(4, d); }
    STDMETHODIMP Slot5() override { return Count(5); }
    STDMETHODIMP Slot6(double d) override { return Double(6, d); }
    STDMETHODIMP Slot7() override { return Count(7); }
    STDMETHODIMP Slot8() override { return Count(8); }
    STDMETHODIMP Slot9() override { return Count(9); }
    STDMETHODIMP Slot10() override { return Count(10); }
    STDMETHODIMP Slot11() override { return Count(11); }
    // Keeps the upstream pin's component (one reference).
    STDMETHODIMP Slot12(IUnknown* pSourceProperties) override;
    STDMETHODIMP Slot13() override { return Count(13); }
    STDMETHODIMP Slot14() override { return Count(14); }
    STDMETHODIMP Slot15() override { return Count(15); }
    STDMETHODIMP Slot16() override { return Count(16); }
    STDMETHODIMP Slot17() override { return Count(17); }
    STDMETHODIMP Slot18(double d) override { return Double(18, d); }
    STDMETHODIMP Slot19() override { return Count(19); }
    STDMETHODIMP Slot20(INT i) override;

    // Calls per slot of the main interface (index = slot).
    std::atomic<int> m_calls[21] = {};
    std::atomic<int> m_channelInfoSlot19Calls{0};
    std::atomic<int> m_signalInfoSlot9Calls{0};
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

    struct ChannelInfo final : IStandInChannelInfo {
        explicit ChannelInfo(CStandInPinProperties* owner) : m_owner(owner) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return m_owner->QueryInterface(riid, ppv); }
        STDMETHODIMP_(ULONG) AddRef() override { return m_owner->AddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return m_owner->Release(); }
        STDMETHODIMP Slot3() override { return S_OK; }
        STDMETHODIMP Slot4() override { return S_OK; }
        STDMETHODIMP Slot5() override { return S_OK; }
        STDMETHODIMP Slot6() override { return S_OK; }
        STDMETHODIMP Slot7() override { return S_OK; }
        STDMETHODIMP Slot8() override { return S_OK; }
        STDMETHODIMP Slot9() override { return S_OK; }
        STDMETHODIMP Slot10(INT, INT) override { return S_OK; }
        STDMETHODIMP Slot11() override { return S_OK; }
        STDMETHODIMP Slot12(INT) override { return S_OK; }
        STDMETHODIMP Slot13() override { return S_OK; }
        STDMETHODIMP Slot14() override { return S_OK; }
        STDMETHODIMP Slot15(INT) override { return S_OK; }
        STDMETHODIMP Slot16() override { return S_OK; }
        STDMETHODIMP Slot17() override { return S_OK; }
        STDMETHODIMP Slot18() override { return S_OK; }
        STDMETHODIMP Slot19(IUnknown* pInfo) override {
            m_owner->m_pChannelArg = pInfo;
            ++m_owner->m_channelInfoSlot19Calls;
            return S_FALSE;
        }
        CStandInPinProperties* m_owner;
    };
    struct SignalInfo final : IStandInSignalInfo {
        explicit SignalInfo(CStandInPinProperties* owner) : m_owner(owner) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return m_owner->QueryInterface(riid, ppv); }
        STDMETHODIMP_(ULONG) AddRef() override { return m_owner->AddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return m_owner->Release(); }
        STDMETHODIMP Slot3() override { return S_OK; }
        STDMETHODIMP Slot4() override { return S_OK; }
        STDMETHODIMP Slot5() override { return S_OK; }
        STDMETHODIMP Slot6() override { return S_OK; }
        STDMETHODIMP Slot7() override { return S_OK; }
        STDMETHODIMP Slot8() override { return S_OK; }
        STDMETHODIMP Slot9(IUnknown* pInfo) override {
            m_owner->m_pSignalArg = pInfo;
            ++m_owner->m_signalInfoSlot9Calls;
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
