// The framework with the maker's components module: pins get the real pin-properties
// component and allocator, a test source stamps every sample property on the samples it
// delivers, and a sink of the tests reads them back; property blocks copy between samples.
#include "framework_graph.h"

#include <baseclasses/comptr.h>
#include <com_checks.h>
#include <kairon/kstcomponents.h>
#include <platform/kernel.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

using kst_test::CCaptureSink;
using kst_test::CFrameworkPin;
using kst_test::CFrameworkSource;

// Registers the components module in the program's private store, so that CoCreateInstance
// loads it by class identifier.
class ComponentsModuleTest : public ::testing::Test {
protected:
    // SetUp registers the module and then drops its own handle, because CoCreateInstance later
    // loads the module again by itself. A fatal assertion here returns before the filters exist,
    // and TearDown still runs, so m_pSource stays null as the sign that there is nothing to take
    // down.
    void SetUp() override {
        const std::string path = KST_COMPONENTS_MODULE;
        // Each char becomes one char16_t with no decoding, which suits a path of ASCII characters.
        const std::u16string widePath(path.begin(), path.end());
        HMODULE hModule = LoadLibraryW(widePath.c_str());
        ASSERT_NE(nullptr, hModule) << path;
        using RegisterFn = HRESULT (*)();
        auto registerServer = reinterpret_cast<RegisterFn>(GetProcAddress(hModule, "DllRegisterServer"));
        ASSERT_NE(nullptr, registerServer);
        ASSERT_EQ(S_OK, registerServer());
        FreeLibrary(hModule);
        // The count is taken before the first filter is created, so whatever the filters and pins
        // leave behind shows up as a difference in TearDown.
        m_baseline = CBaseObject::ObjectsActive();
        m_pSource = CFrameworkSource::Create(2);
        m_pSink = kst_test::CreateRecordingSink();
    }
    // A test that fails an assertion halfway can leave the graph running and connected, so
    // everything is stopped and disconnected again here. Stopping comes first because a base-class
    // pin refuses to disconnect while its filter is not stopped.
    void TearDown() override {
        if (m_pSource != nullptr) {
            m_pSink->Stop();
            m_pSource->Stop();
            // The loop ends at the first index without a pin, so it relies on Pin returning null
            // past the last one.
            for (int i = 0; Pin(i) != nullptr; ++i)
                Pin(i)->AsPin()->Disconnect();
            m_pSink->Pin()->AsPin()->Disconnect();
            // Connected pins hold references on each other, so this check makes sense only after
            // both ends have been disconnected.
            EXPECT_TRUE(kst_test::IsReleased(m_pSource->AsFilter()));
            EXPECT_TRUE(kst_test::IsReleased(m_pSink->AsFilter()));
        }
        EXPECT_EQ(m_baseline, CBaseObject::ObjectsActive());
        // COM can unload the components module only once its last object is gone, so this comes
        // after the filters.
        CoFreeUnusedLibraries();
    }
    CFrameworkPin* Pin(int i = 0) { return m_pSource->Pin(i); }

    LONG m_baseline = 0;
    CFrameworkSource* m_pSource = nullptr;
    CCaptureSink* m_pSink = nullptr;
};

// What a sample says about itself through the sample-properties interfaces.
struct StampedProperties {
    // The defaults also stand for a sample without the properties interface. They can't match a
    // stamped set, whose trigger position is at least 10 and whose media times are marked valid.
    BOOL bOverrange = FALSE, bTriggered = FALSE;
    LONG lTriggerPosition = 0, lPrerollSamples = 0, lBlockOffset = 0, lBlockLength = 0;
    LONG lSequenceIndex = 0, lBlockIndex = 0, lSequenceLength = 0;
    double dMediaStart = 0.0, dMediaStop = 0.0;
    BOOL bMediaTimesValid = FALSE;
    BOOL bStartOfBlock = FALSE, bEndOfBlock = FALSE, bStartOfSequence = FALSE, bEndOfSequence = FALSE;
    double dScaleNorm = 0.0, dScaleVolt = 0.0, dScaleVoltCopy = 0.0;
    DWORD dwUserFlags = 0;
    double dStartCorrection = 0.0, dStopCorrection = 0.0;
    // Doubles are compared exactly, which works because the values are stored and read back, never
    // recalculated.
    bool operator==(const StampedProperties&) const = default;
};

// The properties of the k-th sample of a block of n samples; every field differs between samples.
StampedProperties PropertiesOf(int k, int n) {
    // For k = 2 and n = 4 this gives trigger position 12, block offset 128 of length 256, block
    // index 5, media times 0.5 to 0.75, user flags 0x102, and neither a start nor an end flag.
    StampedProperties p;
    p.bOverrange = k % 2;
    p.bTriggered = k == 1;
    p.lTriggerPosition = 10 + k;
    p.lPrerollSamples = 20 + k;
    p.lBlockOffset = 64 * k;
    p.lBlockLength = 64 * n;
    p.lSequenceIndex = 7;
    p.lBlockIndex = 3 + k;
    p.lSequenceLength = 5;
    p.dMediaStart = 0.25 * k;
    // The stop time equals the start time of sample k + 1, so the samples of a block follow each
    // other without a gap.
    p.dMediaStop = 0.25 * (k + 1);
    p.bMediaTimesValid = TRUE;
    p.bStartOfBlock = k == 0;
    p.bEndOfBlock = k == n - 1;
    p.bStartOfSequence = k == 0;
    p.bEndOfSequence = k == n - 1;
    p.dScaleNorm = 1.0 / 32768.0;
    p.dScaleVolt = 10.0 / (32768.0 + k);
    p.dScaleVoltCopy = 10.0 / (32768.0 + k);
    p.dwUserFlags = 0x100u + static_cast<DWORD>(k);
    p.dStartCorrection = 0.001 * k;
    p.dStopCorrection = -0.001 * k;
    return p;
}

// The reset clears what an earlier use of the pooled sample may have left. The setters then all
// run, even after one has failed.
HRESULT Stamp(IKaiSampleProperties2* s, const StampedProperties& p) {
    HRESULT hr = s->ResetProperties();
    const HRESULT results[] = {
        s->SetOverrange(p.bOverrange),
        s->SetTriggered(p.bTriggered),
        s->SetTriggerPosition(p.lTriggerPosition),
        s->SetPrerollSamples(p.lPrerollSamples),
        s->SetBlockOffset(p.lBlockOffset),
        s->SetBlockLength(p.lBlockLength),
        s->SetMediaTimes(p.dMediaStart, p.dMediaStop, p.bMediaTimesValid),
        s->SetStartOfBlock(p.bStartOfBlock),
        s->SetEndOfBlock(p.bEndOfBlock),
        s->SetBlockIndex(p.lBlockIndex),
        s->SetStartOfSequence(p.bStartOfSequence),
        s->SetEndOfSequence(p.bEndOfSequence),
        s->SetSequenceIndex(p.lSequenceIndex),
        s->SetSequenceLength(p.lSequenceLength),
        s->SetScaleNorm(p.dScaleNorm),
        s->SetScaleVolt(p.dScaleVolt),
        s->SetScaleVoltCopy(p.dScaleVoltCopy),
        s->SetUserFlags(p.dwUserFlags),
        s->SetTimeCorrection(p.dStartCorrection, p.dStopCorrection),
    };
    // The last failure wins, and if no setter fails the result of the reset is returned. Callers
    // compare with S_OK.
    for (const HRESULT r : results) {
        if (FAILED(r)) hr = r;
    }
    return hr;
}

// The results of the getters are not checked: one that fails without writing leaves the default in
// place, which the comparison catches wherever the stamped value differs from that default.
StampedProperties ReadBack(IKaiSampleProperties2* s) {
    StampedProperties p;
    s->GetOverrange(&p.bOverrange);
    s->GetTriggered(&p.bTriggered);
    s->GetTriggerPosition(&p.lTriggerPosition);
    s->GetPrerollSamples(&p.lPrerollSamples);
    s->GetBlockOffset(&p.lBlockOffset);
    s->GetBlockLength(&p.lBlockLength);
    s->GetSequenceIndex(&p.lSequenceIndex);
    s->GetBlockIndex(&p.lBlockIndex);
    s->GetSequenceLength(&p.lSequenceLength);
    s->GetMediaTimes(&p.dMediaStart, &p.dMediaStop, &p.bMediaTimesValid);
    s->IsStartOfBlock(&p.bStartOfBlock);
    s->IsEndOfBlock(&p.bEndOfBlock);
    s->IsStartOfSequence(&p.bStartOfSequence);
    s->IsEndOfSequence(&p.bEndOfSequence);
    s->GetScaleNorm(&p.dScaleNorm);
    s->GetScaleVolt(&p.dScaleVolt);
    s->GetScaleVoltCopy(&p.dScaleVoltCopy);
    s->GetUserFlags(&p.dwUserFlags);
    s->GetTimeCorrection(&p.dStartCorrection, &p.dStopCorrection);
    return p;
}

// Delivered directly on the calling thread and through the pin's output queue thread.
TEST_F(ComponentsModuleTest, TheSinkReadsBackEveryStampedSampleProperty) {
    // Both rounds use the same two pins, so each round has to end stopped and disconnected before
    // the next one can connect.
    for (const bool bQueue : {false, true}) {
        SCOPED_TRACE(bQueue ? "queue" : "direct");
        CFrameworkPin* pPin = Pin();
        kst_test::CCapturePin* pSinkPin = m_pSink->Pin();
        std::mutex mutex;
        std::vector<StampedProperties> received;
        // In the queue round this runs on the queue's thread while the test thread goes on, hence
        // the mutex around the vector.
        pSinkPin->m_onSample = [&](IMediaSample* pSample) {
            CComQIPtr<IKaiSampleProperties2> props(static_cast<IUnknown*>(pSample));
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back(props ? ReadBack(props) : StampedProperties{});
        };
        pSinkPin->Clear();
        pPin->SetUseOutputQueue(bQueue ? TRUE : FALSE);
        // Read in the order of CFrameworkPin::QueueParams, this is no automatic choice, a queue
        // thread, batches of 1, not exact, a list of 10 and priority 0. With a batch size of 1 no
        // sample waits for others to fill a batch.
        pPin->SetOutputQueueParams(FALSE, TRUE, 1, FALSE, 10, 0);

        ASSERT_EQ(S_OK, pPin->AsPin()->Connect(pSinkPin->AsPin(), nullptr));
        // The pin replaced the sink's own allocator with the maker's.
        EXPECT_TRUE(kst_test::SupportsInterface(pPin->Allocator(), IID_IKaiAllocator));
        // The sink starts first so that it is ready to receive when the source becomes active.
        ASSERT_EQ(S_OK, m_pSink->Run(0));
        ASSERT_EQ(S_OK, m_pSource->Run(0));

        constexpr int kSamples = 4;
        for (int k = 0; k < kSamples; ++k) {
            // The sample is released at the end of each pass, which lets its buffer return to the
            // pool. Four samples go through an allocator that may have just two buffers, and
            // holding them all would make GetDeliveryBuffer block.
            CComPtr<IMediaSample> sample;
            ASSERT_EQ(S_OK, pPin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0));
            CComQIPtr<IKaiSampleProperties2> props(static_cast<IUnknown*>(sample.p));
            ASSERT_TRUE(props);
            ASSERT_EQ(S_OK, Stamp(props, PropertiesOf(k, kSamples)));
            props.Release();
            ASSERT_EQ(S_OK, pPin->Deliver(sample));
        }
        // With the queue, Deliver can return before the sink has seen the sample, and stopping too
        // early could discard samples still queued.
        EXPECT_TRUE(pSinkPin->WaitForSamples(kSamples));
        ASSERT_EQ(S_OK, m_pSource->Stop());
        ASSERT_EQ(S_OK, m_pSink->Stop());
        ASSERT_EQ(S_OK, pPin->AsPin()->Disconnect());
        ASSERT_EQ(S_OK, pSinkPin->AsPin()->Disconnect());
        // The callback captures the mutex and vector of this pass by reference, so it must go
        // before they do.
        pSinkPin->m_onSample = nullptr;

        std::lock_guard<std::mutex> lock(mutex);
        // The count is asserted first because the loop below indexes the vector without a check.
        ASSERT_EQ(static_cast<size_t>(kSamples), received.size());
        for (int k = 0; k < kSamples; ++k)
            EXPECT_TRUE(PropertiesOf(k, kSamples) == received[static_cast<size_t>(k)]) << "sample " << k;
    }
}

TEST_F(ComponentsModuleTest, ForwardersAndPinPropertiesReachTheComponent) {
    CFrameworkPin* pPin = Pin();
    ASSERT_NE(nullptr, pPin->PinProperties());
    EXPECT_TRUE(kst_test::SupportsInterface(pPin->PinProperties(), IID_IKaiPinProperties));
    CComPtr<IKaiPinProperties> viaPin;
    ASSERT_EQ(S_OK, pPin->AsPin()->QueryInterface(IID_IKaiPinProperties, reinterpret_cast<void**>(&viaPin)));
    // COM identity is compared, so the pin must hand out the component it holds and not a second
    // one.
    EXPECT_TRUE(viaPin.IsEqualObject(pPin->PinProperties()));

    // What the forwarders set, the component answers (through the forwarders and directly).
    EXPECT_EQ(S_OK, pPin->SetScaleNorm(1.0 / 32768.0));
    EXPECT_EQ(S_OK, pPin->SetScaleVolt(0.5));
    EXPECT_EQ(S_OK, pPin->SetScaleVoltCopy(0.25));
    EXPECT_EQ(S_OK, pPin->SetResolution(KAI_CONVERTER_BITS));
    EXPECT_EQ(S_OK, pPin->SetLabel(u"Channel 1"));
    // One variable serves several getters, and each expected value differs from the one before, so
    // a getter that writes nothing fails the comparison.
    double d = 0.0;
    EXPECT_EQ(S_OK, pPin->GetScaleNorm(&d));
    EXPECT_EQ(1.0 / 32768.0, d);
    EXPECT_EQ(S_OK, viaPin->GetScaleVolt(&d));
    EXPECT_EQ(0.5, d);
    EXPECT_EQ(S_OK, pPin->GetScaleVoltCopy(&d));
    EXPECT_EQ(0.25, d);
    INT iBits = 0;
    EXPECT_EQ(S_OK, pPin->GetResolution(&iBits));
    EXPECT_EQ(KAI_CONVERTER_BITS, iBits);
    BSTR label = nullptr;
    EXPECT_EQ(S_OK, pPin->GetLabel(&label));
    // Building a string from a null pointer is undefined, so the test stops here if no label came
    // back. The BSTR belongs to the caller and is freed below.
    ASSERT_NE(nullptr, label);
    EXPECT_EQ(u"Channel 1", std::u16string(label));
    SysFreeString(label);
    viaPin.Release();

    // The second pin learns of the first pin's component as its upstream component.
    CComPtr<IUnknown> upstream;
    ASSERT_EQ(S_OK, Pin(0)->GetPinProperties(&upstream));
    EXPECT_EQ(S_OK, Pin(1)->SetSourceProperties(upstream));
    CComPtr<IUnknown> known;
    EXPECT_EQ(S_OK, Pin(1)->GetSourceProperties(&known));
    EXPECT_TRUE(known.IsEqualObject(upstream));
    // The pointer is emptied before it is passed as an output again, so that no held reference is
    // overwritten.
    known.Release();
    EXPECT_EQ(S_OK, Pin(1)->ForwardSourceProperties(nullptr)); // null forgets it
    // S_FALSE counts as success in COM, so a caller that tests only with SUCCEEDED must also check
    // the pointer for null.
    EXPECT_EQ(S_FALSE, Pin(1)->GetSourceProperties(&known));
    EXPECT_FALSE(known);

    // The channel and signal information interfaces, and the objects forwarded to them.
    CComPtr<IKaiChannelInfo> channelInfo;
    ASSERT_EQ(S_OK, Pin(1)->GetChannelInfo(reinterpret_cast<void**>(&channelInfo)));
    // The first pin's properties component serves here merely as an object with a known identity;
    // the test checks that the same object comes back.
    EXPECT_EQ(S_OK, Pin(1)->ForwardChannelInfo(upstream));
    CComPtr<IUnknown> forwarded;
    EXPECT_EQ(S_OK, channelInfo->GetForwardedChannelInfo(&forwarded));
    EXPECT_TRUE(forwarded.IsEqualObject(upstream));
    forwarded.Release();
    CComPtr<IKaiSignalInfo> signalInfo;
    ASSERT_EQ(S_OK, Pin(1)->GetSignalInfo(reinterpret_cast<void**>(&signalInfo)));
    EXPECT_EQ(S_OK, Pin(1)->ForwardSignalInfo(upstream));
    EXPECT_EQ(S_OK, signalInfo->GetForwardedSignalInfo(&forwarded));
    EXPECT_TRUE(forwarded.IsEqualObject(upstream));
    forwarded.Release();
    // Forwarded objects are let go again, so the components can go with their pins.
    EXPECT_EQ(S_OK, channelInfo->SetForwardedChannelInfo(nullptr));
    EXPECT_EQ(S_OK, signalInfo->SetForwardedSignalInfo(nullptr));
    EXPECT_EQ(S_OK, Pin(1)->ForwardSourceProperties(nullptr));
}

TEST_F(ComponentsModuleTest, CopySamplePropertiesCopiesThePropertyBlock) {
    CComPtr<IMemAllocator> allocator;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_KaiAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                     reinterpret_cast<void**>(&allocator)));
    // Two buffers of 16 bytes, alignment 1 and no prefix. Two are needed because both samples are
    // held at once, and with one buffer the second GetBuffer would wait forever.
    ALLOCATOR_PROPERTIES request{2, 16, 1, 0};
    ALLOCATOR_PROPERTIES actual{};
    ASSERT_EQ(S_OK, allocator->SetProperties(&request, &actual));
    // The order is fixed: properties can be set only while the allocator is decommitted, and
    // buffers are handed out only after Commit.
    ASSERT_EQ(S_OK, allocator->Commit());
    CComPtr<IMediaSample> in;
    CComPtr<IMediaSample> out;
    ASSERT_EQ(S_OK, allocator->GetBuffer(&in, nullptr, nullptr, 0));
    ASSERT_EQ(S_OK, allocator->GetBuffer(&out, nullptr, nullptr, 0));
    CComQIPtr<IKaiSampleProperties2> inProps(static_cast<IUnknown*>(in.p));
    CComQIPtr<IKaiSampleProperties2> outProps(static_cast<IUnknown*>(out.p));
    ASSERT_TRUE(inProps && outProps);
    // Sample 2 of 4 has non-default times, offset and corrections (0.001 * 2 and its negative), so
    // a copy that skips one of them is noticed.
    const StampedProperties stamped = PropertiesOf(2, 4);
    ASSERT_EQ(S_OK, Stamp(inProps, stamped));

    AM_SAMPLE2_PROPERTIES props{};
    // The size field tells the callee how much of the structure it may use, so it has to be set
    // before the call.
    props.cbData = sizeof(props);
    EXPECT_EQ(S_OK, m_pSource->CopySampleProperties(&props, in, out));
    EXPECT_TRUE(stamped == ReadBack(outProps));

    // The property pointers are references on the samples too. Once all four are gone, both
    // buffers are back and Decommit can free the memory at once.
    inProps.Release();
    outProps.Release();
    in.Release();
    out.Release();
    EXPECT_EQ(S_OK, allocator->Decommit());
}

} // namespace
