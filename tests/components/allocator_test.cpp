// The maker's allocator and its samples' properties: interfaces, the stamping calls of a
// source pin by slot number, reset, the property block, reuse of released samples, and the
// properties travelling with a sample through an output queue to a downstream pin.
#include "capture_sink.h"
#include "components_test_support.h"

#include <baseclasses/outputqueue.h>
#include <platform/dshow.h>

#include <cstring>

namespace kst_components_test {
namespace {

using kst_test::IsReleased;
using kst_test::SupportsInterface;

// Drives the module's allocator as a streaming graph would: the tests commit a small pool, take
// samples from it, set properties by vtable slot or through the interface, and compare whole
// property blocks byte for byte. The fixture creates the allocator after the base fixture has
// registered the module and gives it up before the base fixture looks for live objects, so a test
// must release each sample and property interface it took. StampAsTheSourcePin and Stamped belong
// together: the second is the record the first must leave on a sample, so a change to one needs
// the same change in the other. Commit has to come before GetSample.
class AllocatorTest : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // the test would go on to create an allocator from a module that may not be registered.
        if (HasFatalFailure()) return;
        allocator = Create<IMemAllocator>(CLSID_KaiAllocator);
        ASSERT_NE(nullptr, allocator);
    }
    void TearDown() override {
        // TearDown runs even when SetUp failed, so the allocator may still be null here.
        if (allocator != nullptr) {
            // Tests arrive here with the allocator committed, never committed or already
            // decommitted, and Decommit must answer S_OK in each of these states.
            EXPECT_EQ(S_OK, allocator->Decommit());
            EXPECT_TRUE(IsReleased(allocator));
        }
        // Comes last because the base class asks the module whether it can unload, which a live
        // allocator would prevent.
        ComponentsTest::TearDown();
    }
    // Sizes the pool before committing it, since a committed allocator does not take new
    // properties. The request asks for an alignment of 1 and no prefix. The ASSERTs leave only
    // this helper, so a failure is recorded but the calling test carries on.
    void Commit(LONG cBuffers, LONG cbBuffer = 64) {
        ALLOCATOR_PROPERTIES request{cBuffers, cbBuffer, 1, 0};
        ALLOCATOR_PROPERTIES actual{};
        ASSERT_EQ(S_OK, allocator->SetProperties(&request, &actual));
        ASSERT_EQ(S_OK, allocator->Commit());
    }
    // Returns a sample with one reference that the caller releases, or null after a failure. With
    // flags of 0 GetBuffer waits while the pool has no free sample, so a test that holds all its
    // samples and asks for one more would hang.
    IMediaSample* GetSample() {
        IMediaSample* sample = nullptr;
        EXPECT_EQ(S_OK, allocator->GetBuffer(&sample, nullptr, nullptr, 0));
        return sample;
    }
    // The interface returned has a reference of its own. Until it is released the sample stays out
    // of the pool, even if the IMediaSample pointer is already gone.
    static IKaiSampleProperties2* Props(IMediaSample* sample) {
        IKaiSampleProperties2* props = nullptr;
        EXPECT_EQ(S_OK, sample->QueryInterface(IID_IKaiSampleProperties2, reinterpret_cast<void**>(&props)));
        return props;
    }
    // All properties of a sample as its property block.
    static KAI_SAMPLE_PROPERTIES Block(IKaiSampleProperties* props) {
        KAI_SAMPLE_PROPERTIES record{};
        BYTE* block = nullptr;
        DWORD cb = 0;
        EXPECT_EQ(S_OK, props->GetPropertyBlock(&block, &cb));
        EXPECT_EQ(sizeof record, cb);
        // A missing or short block leaves the record all zero. Its cbSize of 0 then matches
        // neither Defaults nor Stamped, so the comparison fails instead of reading past the block.
        if (block != nullptr && cb >= sizeof record) std::memcpy(&record, block, sizeof record);
        CoTaskMemFree(block);
        return record;
    }
    // What a sample must hold after a reset: all fields zero except the record's own size, a
    // sequence index of -1 for "none" and the three scales at 1.0.
    static KAI_SAMPLE_PROPERTIES Defaults() {
        KAI_SAMPLE_PROPERTIES record{};
        record.cbSize = sizeof record;
        record.lSequenceIndex = -1;
        record.dScaleNorm = record.dScaleVolt = record.dScaleVoltCopy = 1.0;
        return record;
    }
    // Compares raw bytes, so a field added to the record is covered without a change here, but
    // doubles must match bit for bit: 0.0 and -0.0 would count as different.
    static bool Same(const KAI_SAMPLE_PROPERTIES& a, const KAI_SAMPLE_PROPERTIES& b) {
        return std::memcmp(&a, &b, sizeof a) == 0;
    }

    // What SetMediaSample of a source pin does to a sample, by slot number, with the values
    // of one block: block index 2 of sequence 4, the start of the block, overrange.
    static void StampAsTheSourcePin(IKaiSampleProperties2* props, LONG lSequence) {
        // Slot 31 resets the sample first, so nothing from an earlier stamping survives.
        // KeepsWhatTheSourcePinStamps relies on this: it stamps 4, then -1 on the same sample, and
        // without the reset the index 4 would remain.
        ASSERT_EQ(S_OK, CallSlot(props, 31));
        // CallSlot builds the function signature from the argument types, and the compiler cannot
        // check it against the interface. The BOOL, INT and double types here must therefore stay
        // exactly those the slot expects.
        ASSERT_EQ(S_OK, CallSlot(props, 4, BOOL{TRUE}));
        ASSERT_EQ(S_OK, CallSlot(props, 22, 0.5, 0.6, INT{1}));
        ASSERT_EQ(S_OK, CallSlot(props, 24, INT{1}));
        // The zeros for slots 26 and 28 equal the defaults, which is why Stamped sets no field for
        // them.
        ASSERT_EQ(S_OK, CallSlot(props, 26, INT{0}));
        ASSERT_EQ(S_OK, CallSlot(props, 18, INT{2}));
        ASSERT_EQ(S_OK, CallSlot(props, 28, INT{0}));
        ASSERT_EQ(S_OK, CallSlot(props, 30, INT{1}));
        // A negative index means the call is left out, so the field keeps the -1 from the reset.
        if (lSequence >= 0) {
            ASSERT_EQ(S_OK, CallSlot(props, 16, INT{lSequence}));
        }
        // The three scales are 1/32768, 10/32768 and 20/32768. They are exact in a double and
        // differ from each other, so a setter that writes a neighbour's field is noticed.
        ASSERT_EQ(S_OK, CallSlot(props, 35, 0.000030517578125));
        ASSERT_EQ(S_OK, CallSlot(props, 37, 0.00030517578125));
        ASSERT_EQ(S_OK, CallSlot(props, 39, 0.0006103515625));
        ASSERT_EQ(S_OK, CallSlot(props, 43, 0.0, 0.0));
    }
    // Starts from Defaults and changes only the fields that the stamping calls move away from
    // them; the time correction of 0.0 and 0.0 needs no line here.
    static KAI_SAMPLE_PROPERTIES Stamped(LONG lSequence) {
        KAI_SAMPLE_PROPERTIES record = Defaults();
        record.bOverrange = TRUE;
        record.bMediaTimesValid = TRUE;
        record.dMediaStart = 0.5;
        record.dMediaStop = 0.6;
        record.bStartOfBlock = TRUE;
        record.lBlockIndex = 2;
        record.bEndOfSequence = TRUE;
        record.lSequenceIndex = lSequence;
        record.dScaleNorm = 0.000030517578125;
        record.dScaleVolt = 0.00030517578125;
        record.dScaleVoltCopy = 0.0006103515625;
        return record;
    }

    IMemAllocator* allocator = nullptr;
};

TEST_F(AllocatorTest, AnswersTheMarkerBesideTheAllocatorInterfaces) {
    for (const IID* iid : {&IID_IUnknown, &IID_IMemAllocator, &IID_IKaiAllocator})
        EXPECT_TRUE(SupportsInterface(allocator, *iid));
    for (const IID* iid : {&IID_IKaiSampleProperties, &IID_IKaiPinProperties, &IID_IMediaSample}) {
        // Starts as a non-null dummy so that the null check below proves the failed call cleared
        // the pointer.
        void* p = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(E_NOINTERFACE, allocator->QueryInterface(*iid, &p));
        EXPECT_EQ(nullptr, p);
    }
    EXPECT_EQ(E_POINTER, allocator->QueryInterface(IID_IKaiAllocator, nullptr));
}

TEST_F(AllocatorTest, SamplesCarryBothVersionsOfTheSampleProperties) {
    Commit(1);
    IMediaSample* sample = GetSample();
    ASSERT_NE(nullptr, sample);
    for (const IID* iid :
         {&IID_IUnknown, &IID_IMediaSample, &IID_IMediaSample2, &IID_IKaiSampleProperties, &IID_IKaiSampleProperties2})
        EXPECT_TRUE(SupportsInterface(sample, *iid));
    IKaiSampleProperties2* props = Props(sample);
    ASSERT_NE(nullptr, props);
    // COM requires interface queries to be symmetric: what the sample leads to must lead back to
    // the sample.
    EXPECT_TRUE(SupportsInterface(props, IID_IMediaSample)) << "and back to the platform's sample";
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(E_NOINTERFACE, props->QueryInterface(IID_IKaiAllocator, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(E_POINTER, props->QueryInterface(IID_IMediaSample, nullptr));
    EXPECT_TRUE(Same(Defaults(), Block(props))) << "a new sample has the defaults";
    props->Release();
    sample->Release();
}

// The calls of SetMediaSample in their order, read back through the getters and the block;
// a sequence index of -1 is not stamped and stays "none".
TEST_F(AllocatorTest, KeepsWhatTheSourcePinStamps) {
    Commit(1);
    IMediaSample* sample = GetSample();
    ASSERT_NE(nullptr, sample);
    IKaiSampleProperties2* props = Props(sample);
    ASSERT_NE(nullptr, props);
    // Both passes use the same sample, so the second also shows that stamping replaces the first
    // pass's values completely.
    for (LONG lSequence : {4, -1}) {
        SCOPED_TRACE(lSequence);
        StampAsTheSourcePin(props, lSequence);
        EXPECT_TRUE(Same(Stamped(lSequence), Block(props)));

        BOOL b = FALSE;
        EXPECT_EQ(S_OK, props->GetOverrange(&b));
        EXPECT_EQ(TRUE, b);
        double start = 0, stop = 0;
        BOOL valid = FALSE;
        EXPECT_EQ(S_OK, props->GetMediaTimes(&start, &stop, &valid));
        EXPECT_EQ(0.5, start);
        EXPECT_EQ(0.6, stop);
        EXPECT_EQ(TRUE, valid);
        LONG l = 0;
        EXPECT_EQ(S_OK, props->GetSequenceIndex(&l));
        EXPECT_EQ(lSequence, l);
        // The corrections start at 1 because the expected value is 0.0; a getter that wrote
        // nothing would otherwise pass.
        double norm = 0, correctionStart = 1, correctionStop = 1;
        EXPECT_EQ(S_OK, props->GetScaleNorm(&norm));
        EXPECT_EQ(0.000030517578125, norm);
        EXPECT_EQ(S_OK, props->GetTimeCorrection(&correctionStart, &correctionStop));
        EXPECT_EQ(0.0, correctionStart);
        EXPECT_EQ(0.0, correctionStop);
    }
    props->Release();
    sample->Release();
}

// Every integer and flag setter by slot number against its getter; the values differ from each
// other and from the defaults, so a setter writing the wrong field shows.
TEST_F(AllocatorTest, EveryValueRoundTrips) {
    Commit(1);
    IMediaSample* sample = GetSample();
    ASSERT_NE(nullptr, sample);
    IKaiSampleProperties2* props = Props(sample);
    ASSERT_NE(nullptr, props);
    using Getter = HRESULT (IKaiSampleProperties::*)(LONG*);
    // Pairs a setter's slot number with the getter declared in the interface, so a method moved in
    // the vtable makes the pair disagree. Flags and integers share the table because BOOL and LONG
    // are the same type here.
    struct Case {
        const char* name;
        int setSlot;
        Getter get;
        LONG value;
    };
    // Flags get values such as 2 or 13 on purpose: the sample must keep the number given and not
    // reduce it to TRUE.
    const Case cases[] = {
        {"overrange", 4, &IKaiSampleProperties::GetOverrange, 1},
        {"triggered", 6, &IKaiSampleProperties::GetTriggered, 2},
        {"trigger position", 8, &IKaiSampleProperties::GetTriggerPosition, 3},
        {"preroll samples", 10, &IKaiSampleProperties::GetPrerollSamples, 4},
        {"block offset", 12, &IKaiSampleProperties::GetBlockOffset, 5},
        {"block length", 14, &IKaiSampleProperties::GetBlockLength, 6},
        {"sequence index", 16, &IKaiSampleProperties::GetSequenceIndex, 7},
        {"block index", 18, &IKaiSampleProperties::GetBlockIndex, 8},
        {"sequence length", 20, &IKaiSampleProperties::GetSequenceLength, 9},
        {"start of block", 24, &IKaiSampleProperties::IsStartOfBlock, 10},
        {"end of block", 26, &IKaiSampleProperties::IsEndOfBlock, 11},
        {"start of sequence", 28, &IKaiSampleProperties::IsStartOfSequence, 12},
        {"end of sequence", 30, &IKaiSampleProperties::IsEndOfSequence, 13},
    };
    // All values are set before any is read, so a setter that overwrites another property's field
    // is caught by that property's getter.
    for (const Case& c : cases)
        ASSERT_EQ(S_OK, CallSlot(props, c.setSlot, INT{c.value})) << c.name;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No case uses -100, so a getter that leaves the variable alone fails.
        LONG read = -100;
        EXPECT_EQ(S_OK, (props->*c.get)(&read));
        EXPECT_EQ(c.value, read);
        EXPECT_EQ(E_POINTER, (props->*c.get)(nullptr));
    }

    using DoubleGetter = HRESULT (IKaiSampleProperties::*)(double*);
    struct DoubleCase {
        const char* name;
        int setSlot;
        DoubleGetter get;
        double value;
    };
    const DoubleCase doubles[] = {
        {"scale norm", 35, &IKaiSampleProperties::GetScaleNorm, 0.125},
        {"scale volt", 37, &IKaiSampleProperties::GetScaleVolt, 0.25},
        {"scale volt copy", 39, &IKaiSampleProperties::GetScaleVoltCopy, 0.375},
    };
    for (const DoubleCase& c : doubles)
        ASSERT_EQ(S_OK, CallSlot(props, c.setSlot, c.value)) << c.name;
    for (const DoubleCase& c : doubles) {
        SCOPED_TRACE(c.name);
        double read = 0;
        EXPECT_EQ(S_OK, (props->*c.get)(&read));
        EXPECT_EQ(c.value, read);
        EXPECT_EQ(E_POINTER, (props->*c.get)(nullptr));
    }

    ASSERT_EQ(S_OK, CallSlot(props, 41, DWORD{0xA5}));
    DWORD flags = 0;
    EXPECT_EQ(S_OK, props->GetUserFlags(&flags));
    EXPECT_EQ(0xA5u, flags);
    ASSERT_EQ(S_OK, CallSlot(props, 43, 1e-6, -2e-6));
    double correction = 0;
    // Either output pointer may be null when only one value is wanted; E_POINTER is for both being
    // null.
    EXPECT_EQ(S_OK, props->GetTimeCorrection(nullptr, &correction));
    EXPECT_EQ(-2e-6, correction);
    EXPECT_EQ(E_POINTER, props->GetTimeCorrection(nullptr, nullptr));

    // Media times that are not valid still read back, with S_FALSE.
    ASSERT_EQ(S_OK, props->SetMediaTimes(0.75, 0.25, FALSE));
    double start = 0;
    BOOL valid = TRUE;
    // The start of 0.75 lies after the stop of 0.25, and the values are still stored as given.
    EXPECT_EQ(S_FALSE, props->GetMediaTimes(&start, nullptr, &valid));
    EXPECT_EQ(0.75, start);
    EXPECT_EQ(FALSE, valid);

    // Slot 31 takes everything back to the defaults.
    ASSERT_EQ(S_OK, CallSlot(props, 31));
    // The whole block is compared, so the reset must also have cleared the user flags, media times
    // and time correction set above.
    EXPECT_TRUE(Same(Defaults(), Block(props)));
    props->Release();
    sample->Release();
}

// Slot 32 hands out a copy the caller frees; slot 33 copies a block into another sample and
// leaves the caller's block to the caller. Bad blocks change nothing.
TEST_F(AllocatorTest, PropertyBlockCopiesAllPropertiesToAnotherSample) {
    // Both samples are held at once; with one buffer the second GetSample would wait without end.
    Commit(2);
    IMediaSample* in = GetSample();
    IMediaSample* out = GetSample();
    ASSERT_NE(nullptr, in);
    ASSERT_NE(nullptr, out);
    IKaiSampleProperties2* inProps = Props(in);
    IKaiSampleProperties2* outProps = Props(out);
    StampAsTheSourcePin(inProps, 4);
    // User flags and a non-zero time correction are not part of the stamping, so they are added to
    // make the copy cover them too.
    ASSERT_EQ(S_OK, inProps->SetUserFlags(3));
    ASSERT_EQ(S_OK, inProps->SetTimeCorrection(0.125, 0.25));

    BYTE* block = nullptr;
    DWORD cb = 0;
    ASSERT_EQ(S_OK, CallSlot(inProps, 32, &block, &cb));
    ASSERT_NE(nullptr, block);
    ASSERT_EQ(sizeof(KAI_SAMPLE_PROPERTIES), cb);
    ASSERT_EQ(S_OK, CallSlot(outProps, 33, static_cast<const BYTE*>(block), cb));
    // Changing the block before the comparison exposes a sample that still shares this memory,
    // since its record would then differ from the other's.
    block[8] ^= 0xFF; // the sample keeps its own copy
    CoTaskMemFree(block);
    EXPECT_TRUE(Same(Block(inProps), Block(outProps)));
    DWORD flags = 0;
    EXPECT_EQ(S_OK, outProps->GetUserFlags(&flags));
    EXPECT_EQ(3u, flags);

    // A later version's longer block is taken for the part this version knows.
    std::vector<BYTE> longer(sizeof(KAI_SAMPLE_PROPERTIES) + 16, 0xEE);
    KAI_SAMPLE_PROPERTIES record = Defaults();
    // cbSize claims the full longer length, 16 bytes more than the record, and the 0xEE bytes
    // behind the record must be ignored.
    record.cbSize = static_cast<DWORD>(longer.size());
    record.lBlockIndex = 77;
    std::memcpy(longer.data(), &record, sizeof record);
    ASSERT_EQ(S_OK, outProps->SetPropertyBlock(longer.data(), static_cast<DWORD>(longer.size())));
    KAI_SAMPLE_PROPERTIES expected = Defaults();
    expected.lBlockIndex = 77;
    // Also the baseline for the refused blocks below.
    const KAI_SAMPLE_PROPERTIES before = Block(outProps);
    EXPECT_TRUE(Same(expected, before)) << "cbSize is this version's again";

    // Refused blocks: null, shorter than the record, cbSize too small, cbSize beyond the block.
    KAI_SAMPLE_PROPERTIES bad = Stamped(9);
    EXPECT_EQ(E_POINTER, outProps->SetPropertyBlock(nullptr, sizeof bad));
    EXPECT_EQ(E_INVALIDARG, outProps->SetPropertyBlock(reinterpret_cast<BYTE*>(&bad), sizeof bad - 1));
    // Here the length passed is right and only the cbSize inside the block is wrong.
    bad.cbSize = 64;
    EXPECT_EQ(E_INVALIDARG, outProps->SetPropertyBlock(reinterpret_cast<BYTE*>(&bad), sizeof bad));
    // cbSize may not exceed the length passed: it claims 8 bytes that the caller did not supply.
    bad.cbSize = sizeof bad + 8;
    EXPECT_EQ(E_INVALIDARG, outProps->SetPropertyBlock(reinterpret_cast<BYTE*>(&bad), sizeof bad));
    EXPECT_TRUE(Same(before, Block(outProps))) << "a refused block changes nothing";

    // The 7 and the dummy pointer below show that a refused call still clears the output it can
    // reach.
    cb = 7;
    EXPECT_EQ(E_POINTER, outProps->GetPropertyBlock(nullptr, &cb));
    EXPECT_EQ(0u, cb);
    block = reinterpret_cast<BYTE*>(0x1);
    EXPECT_EQ(E_POINTER, outProps->GetPropertyBlock(&block, nullptr));
    EXPECT_EQ(nullptr, block);

    inProps->Release();
    outProps->Release();
    in->Release();
    out->Release();
}

// A sample released to the allocator comes back with the defaults; one still held by someone
// else keeps its properties.
TEST_F(AllocatorTest, ReleasedSamplesComeBackReset) {
    Commit(1);
    IMediaSample* sample = GetSample();
    ASSERT_NE(nullptr, sample);
    IKaiSampleProperties2* props = Props(sample);
    StampAsTheSourcePin(props, 4);
    sample->Release();
    EXPECT_TRUE(Same(Stamped(4), Block(props))) << "still held through its properties interface";
    props->Release();

    IMediaSample* again = GetSample();
    // Only the address is compared. With a pool of one buffer, the next GetBuffer has no other
    // sample to give.
    ASSERT_EQ(sample, again) << "the allocator has one sample";
    IKaiSampleProperties2* againProps = Props(again);
    EXPECT_TRUE(Same(Defaults(), Block(againProps)));
    againProps->Release();
    again->Release();

    EXPECT_EQ(S_OK, allocator->Decommit());
    // After Decommit the call must fail at once and not wait for a buffer.
    EXPECT_EQ(VFW_E_NOT_COMMITTED, allocator->GetBuffer(&again, nullptr, nullptr, 0));
}

// A source filter's worker stamps samples and hands them to an output queue whose thread
// delivers them to a downstream pin; the pin reads what was stamped on each, and every sample
// comes back reset. Two buffers for eight samples make the worker wait for the queue.
TEST_F(AllocatorTest, PropertiesTravelWithTheSampleThroughAnOutputQueue) {
    constexpr LONG kSamples = 8;
    Commit(2);
    HRESULT hr = S_OK;
    auto* sink = kst_test::CCaptureSink::Create();
    // The sink is paused before the queue can deliver anything and stopped only after the queue is
    // gone.
    ASSERT_EQ(S_OK, sink->Pause());
    {
        // The FALSE and TRUE switch off the automatic choice and force a worker thread; a batch
        // size of 1 passes samples on singly. The enclosing block makes the destructor end that
        // thread before the results are read.
        COutputQueue queue(sink->Pin(), &hr, FALSE, TRUE, 1, FALSE, 10, 0);
        ASSERT_EQ(S_OK, hr);
        for (LONG i = 0; i < kSamples; ++i) {
            IMediaSample* sample = GetSample();
            ASSERT_NE(nullptr, sample);
            IKaiSampleProperties2* props = Props(sample);
            StampAsTheSourcePin(props, i);
            // This reference must go before the next round: samples still held here would never
            // return to the pool, and with two buffers the third GetSample would hang.
            props->Release();
            ASSERT_EQ(S_OK, queue.Receive(sample)) << "the queue takes the worker's reference";
        }
        // Waits while the queue still exists, as destroying it earlier could drop samples not yet
        // delivered.
        ASSERT_TRUE(sink->Pin()->WaitForSamples(kSamples));
    } // the queue's thread ends here
    {
        const std::vector<kst_test::CapturedSample> received = sink->Pin()->Samples();
        ASSERT_EQ(static_cast<size_t>(kSamples), received.size());
        // Sample i carries sequence index i, so this checks the order of delivery as well as the
        // contents.
        for (LONG i = 0; i < kSamples; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(S_OK, received[size_t(i)].hrProperties);
            EXPECT_TRUE(Same(Stamped(i), received[size_t(i)].props));
        }
    }
    for (int i = 0; i < 2; ++i) {
        // Would wait without end if the queue or the sink still held both samples.
        IMediaSample* sample = GetSample();
        ASSERT_NE(nullptr, sample);
        IKaiSampleProperties2* props = Props(sample);
        EXPECT_TRUE(Same(Defaults(), Block(props))) << "reset when the queue released it";
        props->Release();
        sample->Release();
    }
    EXPECT_EQ(S_OK, sink->Stop());
    EXPECT_TRUE(IsReleased(sink->GetNonDelegatingUnknown()));
}

} // namespace
} // namespace kst_components_test
