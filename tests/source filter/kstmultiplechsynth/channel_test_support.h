// Fixtures of the channel pin tests: an engine with nothing but stubs around the pin, a
// pin-properties component that records what the pin tells it (registered in-process under the
// component's class identifier), an allocator whose samples record their sample properties, and
// a channel pin whose delivery buffers come from that allocator or fail on request.
#pragma once

#include "kstdaq.h"
#include "kstmuchsynthchannel.h"
#include "stub_slots_daq.h"

#include <baseclasses/allocator.h>
#include <baseclasses/unknown.h>
#include <kairon/kstcomponents.h>
#include <stub_pin_properties.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kst_test {

// An engine without board, pins or worker: only what a pin asks of its filter works.
class CStubDaqFilter final : public daq_test::CStubSlotsDaq {
public:
    CStubDaqFilter();

    DWORD ThreadProc() override { return 0; }
    int GetPinCount() override { return 0; }
    HRESULT CreateOutputPin(LPCWSTR, LPCWSTR, int, CKaiOutputPin**) override { return E_NOTIMPL; }
    HRESULT GetErrorDescription(int, OLECHAR**) override { return E_NOTIMPL; }
    HRESULT OnThreadCreate() override { return E_NOTIMPL; }
    HRESULT OnThreadDestroy() override { return E_NOTIMPL; }
    HRESULT PrepareActivePins() override { return E_NOTIMPL; }
    HRESULT DeliverBlock(int, bool) override { return E_NOTIMPL; }
    HRESULT StartBoard() override { return E_NOTIMPL; }
    HRESULT FetchBlock() override { return E_NOTIMPL; }
    HRESULT ArmNextBlock() override { return E_NOTIMPL; }

    STDMETHODIMP TriggerReserved29() override { return E_NOTIMPL; }
};

// The pin-properties component as a recorder: the setters the pins call keep their last values
// (and the scale setters count their calls); the other slots are the stubs'.
class CRecordingPinProperties final : public CUnknown,
                                      public CStubPinPropertiesSlots,
                                      public CStubChannelInfoSlots,
                                      public CStubSignalInfoSlots {
public:
    // Builds a recorder that is not aggregated. CUnknown starts without a reference, so the
    // creator must take one before querying, as the factory does.
    CRecordingPinProperties();
    // Supplies one set of IUnknown methods for the three interface bases, so they share a single
    // reference count and forward to the NonDelegating methods.
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // The recorder behind a pin's component (null when the pin has none).
    static CRecordingPinProperties* Of(CKaiOutputPin* pPin);

    // A plain copyable struct: a test can take a snapshot before a call and compare afterwards.
    // The counts only rise, and nothing here resets them, so tests compare against an earlier
    // count when the pin may already have reported.
    struct CRecord {
        double dScaleNorm = 0.0, dScaleVolt = 0.0, dScaleVoltCopy = 0.0;
        int iScaleNormCalls = 0, iScaleVoltCalls = 0, iScaleVoltCopyCalls = 0;
        INT iSignalKind = 0, iSignalChannel = 0;
        int iSignalCalls = 0;
        // Starts at -1 because 0 is a valid zero-based channel; a report of channel 0 therefore
        // shows as a change.
        INT iChannelIndex = -1;
        INT iResolution = 0;
    } m_record;

    STDMETHODIMP SetScaleNorm(double d) override;
    STDMETHODIMP SetScaleVolt(double d) override;
    STDMETHODIMP SetScaleVoltCopy(double d) override;
    STDMETHODIMP SetResolution(INT i) override;
    STDMETHODIMP SetChannelIndex(INT i) override;
    STDMETHODIMP SetSignal(INT iKind, INT iChannel) override;
};

// Registers the recorder's class factory under the pin-properties class while it lives.
class CRecordingPinPropertiesRegistration {
public:
    // Must run before the pins whose component is to be a recorder are created, and after COM is
    // initialized.
    CRecordingPinPropertiesRegistration();
    ~CRecordingPinPropertiesRegistration();
    // A copy would hold the same cookie and the same factory reference, and both destructors would
    // revoke and release them.
    CRecordingPinPropertiesRegistration(const CRecordingPinPropertiesRegistration&) = delete;
    CRecordingPinPropertiesRegistration& operator=(const CRecordingPinPropertiesRegistration&) = delete;

private:
    // Owns one reference from construction to destruction.
    IClassFactory* m_pFactory = nullptr;
    // The cookie from CoRegisterClassObject; CoRevokeClassObject needs it to find the
    // registration.
    DWORD m_dwRegister = 0;
};

// A media sample that records its sample properties: the values set and the slots called.
class CRecordingSample final : public CMediaSample, public IKaiSampleProperties2 {
public:
    // Takes the same buffer, length and result pointer as CMediaSample and passes them on, so the
    // allocator can treat it as an ordinary sample.
    CRecordingSample(CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer, LONG length);

    // The recorder behind a sample (null for another kind of sample).
    static CRecordingSample* Of(IMediaSample* pSample);

    // Needed because both bases bring IUnknown methods; one override per method serves callers of
    // either base.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    // Both bases count through CMediaSample, so a reference taken on the properties interface also
    // keeps the sample from going back to its allocator.
    STDMETHODIMP_(ULONG) AddRef() override { return CMediaSample::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CMediaSample::Release(); }

    // Holds the last values set. They stay when the sample is reused, until ResetProperties puts
    // the defaults back.
    KAI_SAMPLE_PROPERTIES m_props{};
    // Entries are in call order and a repeated call is added again, so a test can check order and
    // number at once.
    std::vector<int> m_vecSlots; // slots called since the last ResetProperties (31 included)

    // Getters fail and leave no slot entry; tests read m_props directly.
    STDMETHODIMP GetOverrange(BOOL*) override { return E_NOTIMPL; }
    // The slot number is the method's place in this list, counted from zero after the three
    // IUnknown methods: GetOverrange would be 3, SetOverrange is 4, SetTriggered 6. Inserting or
    // moving a method means renumbering the ones behind it and the lists the tests expect.
    STDMETHODIMP SetOverrange(BOOL b) override { return Set(4, m_props.bOverrange, b); }
    STDMETHODIMP GetTriggered(BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP SetTriggered(BOOL b) override { return Set(6, m_props.bTriggered, b); }
    STDMETHODIMP GetTriggerPosition(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetTriggerPosition(LONG l) override { return Set(8, m_props.lTriggerPosition, l); }
    STDMETHODIMP GetPrerollSamples(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetPrerollSamples(LONG l) override { return Set(10, m_props.lPrerollSamples, l); }
    STDMETHODIMP GetBlockOffset(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetBlockOffset(LONG l) override { return Set(12, m_props.lBlockOffset, l); }
    STDMETHODIMP GetBlockLength(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetBlockLength(LONG l) override { return Set(14, m_props.lBlockLength, l); }
    STDMETHODIMP GetSequenceIndex(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSequenceIndex(LONG l) override { return Set(16, m_props.lSequenceIndex, l); }
    STDMETHODIMP GetBlockIndex(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetBlockIndex(LONG l) override { return Set(18, m_props.lBlockIndex, l); }
    STDMETHODIMP GetSequenceLength(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSequenceLength(LONG l) override { return Set(20, m_props.lSequenceLength, l); }
    STDMETHODIMP GetMediaTimes(double*, double*, BOOL*) override { return E_NOTIMPL; }
    // Records slot 22 once for its three values.
    STDMETHODIMP SetMediaTimes(double dStart, double dStop, BOOL bValid) override;
    STDMETHODIMP IsStartOfBlock(BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP SetStartOfBlock(BOOL b) override { return Set(24, m_props.bStartOfBlock, b); }
    STDMETHODIMP IsEndOfBlock(BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP SetEndOfBlock(BOOL b) override { return Set(26, m_props.bEndOfBlock, b); }
    STDMETHODIMP IsStartOfSequence(BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP SetStartOfSequence(BOOL b) override { return Set(28, m_props.bStartOfSequence, b); }
    STDMETHODIMP IsEndOfSequence(BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP SetEndOfSequence(BOOL b) override { return Set(30, m_props.bEndOfSequence, b); }
    // Takes place 31, between SetEndOfSequence at 30 and GetPropertyBlock at 32.
    STDMETHODIMP ResetProperties() override;
    STDMETHODIMP GetPropertyBlock(BYTE**, DWORD*) override { return E_NOTIMPL; }
    // Setting all properties as one block is refused, so values reach m_props through the single
    // setters or a reset.
    STDMETHODIMP SetPropertyBlock(const BYTE*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetScaleNorm(double*) override { return E_NOTIMPL; }
    // The scale setters continue the count at 35, 37 and 39, since each is preceded by its getter.
    STDMETHODIMP SetScaleNorm(double d) override { return Set(35, m_props.dScaleNorm, d); }
    STDMETHODIMP GetScaleVolt(double*) override { return E_NOTIMPL; }
    STDMETHODIMP SetScaleVolt(double d) override { return Set(37, m_props.dScaleVolt, d); }
    STDMETHODIMP GetScaleVoltCopy(double*) override { return E_NOTIMPL; }
    STDMETHODIMP SetScaleVoltCopy(double d) override { return Set(39, m_props.dScaleVoltCopy, d); }
    STDMETHODIMP GetUserFlags(DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP SetUserFlags(DWORD dw) override { return Set(41, m_props.dwUserFlags, dw); }
    STDMETHODIMP GetTimeCorrection(double*, double*) override { return E_NOTIMPL; }
    // Records slot 43 once for both corrections.
    STDMETHODIMP SetTimeCorrection(double dStart, double dStop) override;

private:
    // T is deduced from the field and from the value, so the two must have exactly the same type
    // or the call does not compile. Each call stores the value, adds one entry and reports
    // success.
    template <class T>
    HRESULT Set(int iSlot, T& field, T value) {
        field = value;
        m_vecSlots.push_back(iSlot);
        return S_OK;
    }
};

// A memory allocator whose samples are CRecordingSample.
class CRecordingAllocator final : public CMemAllocator {
public:
    // The result pointer goes through to CMemAllocator. The new object has no reference yet, so
    // its owner takes one first.
    explicit CRecordingAllocator(HRESULT* phr);

protected:
    // Returns a new sample around memory that the caller supplies; errors are reported through
    // phr.
    CMediaSample* CreateSample(LPBYTE pBuffer, LONG length, HRESULT* phr) override;
};

// The channel pin with delivery buffers of a test allocator instead of a connection's; it never
// waits for a free one.
class CTestChannelPin final : public CKstMuChSynthChannel {
public:
    using CKstMuChSynthChannel::CKstMuChSynthChannel;

    // A failure code: GetDeliveryBuffer answers it; S_FALSE: answers S_OK without a sample.
    HRESULT m_hrDeliveryBuffer = S_OK;
    // The owner must keep the allocator alive while the pin may ask for buffers. When it is null,
    // a request that is not already answered by m_hrDeliveryBuffer returns E_NOINTERFACE.
    IMemAllocator* m_pTestAllocator = nullptr; // not referenced
    // Never reset, so tests compare it with the value read before the call.
    int m_iDeliveryBufferCalls = 0;

    // Checks m_hrDeliveryBuffer first and the allocator second, so a failure can be forced without
    // an allocator.
    HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd,
                              DWORD dwFlags) override;
};

// The description and the source (location) of the thread's error information; empty texts
// when there is none.
struct CErrorText {
    // Both texts are copies and stay valid after the error object is released.
    std::u16string description;
    std::u16string source;
};
// Call it straight after the failing call, before another call can replace the thread's error
// information.
CErrorText LastErrorText();

} // namespace kst_test
