// Allocators and media samples: properties and alignment, the commit protocol, GetBuffer
// waiting for a released sample, the allocator's lifetime around outstanding samples,
// derived samples, and the sample's own properties.
#include <baseclasses/allocator.h>
#include <baseclasses/amevent.h>
#include <baseclasses/mediatype.h>

#include <com_checks.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

namespace {

// A new CMemAllocator with one reference, as IMemAllocator.
IMemAllocator* NewAllocator() {
    // The object starts with no references, so the one added by the query is the only one and
    // belongs to the caller.
    HRESULT hr = S_OK;
    CUnknown* pUnk = CMemAllocator::CreateInstance(nullptr, &hr);
    IMemAllocator* pAlloc = nullptr;
    pUnk->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&pAlloc));
    return pAlloc;
}

// The arguments follow the field order of ALLOCATOR_PROPERTIES; the defaults mean no alignment
// demand and no prefix.
ALLOCATOR_PROPERTIES Props(LONG cBuffers, LONG cbBuffer, LONG cbAlign = 1, LONG cbPrefix = 0) {
    return ALLOCATOR_PROPERTIES{cBuffers, cbBuffer, cbAlign, cbPrefix};
}

// Alignment must be a power of two up to 64 KB; prefix plus buffer is rounded up to it.
TEST(AllocatorTest, SetPropertiesRoundsToTheAlignment) {
    // The last column is the buffer size expected back. With alignment 16 and prefix 4, 10 + 4 =
    // 14 rounds up to 16, which leaves 12 for the buffer; 16 + 16 = 32 is already a multiple and
    // stays 16. Rounding 0x7FFFFFFF up to 16 would not fit in a LONG, so that request is refused.
    struct Case {
        ALLOCATOR_PROPERTIES request;
        HRESULT hr;
        LONG cbBuffer;
    } cases[] = {
        {Props(2, 10), S_OK, 10},
        {Props(2, 10, 16), S_OK, 16},
        {Props(2, 10, 16, 4), S_OK, 12},
        {Props(2, 16, 16, 16), S_OK, 16},
        {Props(1, 1, 0x10000), S_OK, 0x10000},
        {Props(2, 10, 0), VFW_E_BADALIGN, 0},
        {Props(2, 10, 3), VFW_E_BADALIGN, 0},
        {Props(2, 10, 0x20000), VFW_E_BADALIGN, 0},
        {Props(2, -1), E_INVALIDARG, 0},
        {Props(2, 10, 1, -4), E_INVALIDARG, 0},
        {Props(2, 0x7FFFFFFF, 16), E_INVALIDARG, 0},
    };
    // One allocator serves all cases, which works because it is never committed and its properties
    // therefore stay open to change.
    IMemAllocator* pAlloc = NewAllocator();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.request.cbBuffer << " align " << c.request.cbAlign << " prefix "
                                        << c.request.cbPrefix);
        ALLOCATOR_PROPERTIES request = c.request;
        // Filled with nines so that a field left unwritten is noticed. The refused cases expect a
        // buffer size of 0, so the result has to be cleared on failure too.
        ALLOCATOR_PROPERTIES actual = Props(9, 9, 9, 9);
        EXPECT_EQ(c.hr, pAlloc->SetProperties(&request, &actual));
        EXPECT_EQ(c.cbBuffer, actual.cbBuffer);
        if (SUCCEEDED(c.hr)) {
            EXPECT_EQ(c.request.cBuffers, actual.cBuffers);
            EXPECT_EQ(c.request.cbAlign, actual.cbAlign);
            EXPECT_EQ(c.request.cbPrefix, actual.cbPrefix);
        }
    }
    EXPECT_EQ(E_POINTER, pAlloc->SetProperties(nullptr, nullptr));
    EXPECT_TRUE(kst_test::IsReleased(pAlloc));
}

TEST(AllocatorTest, SamplesAreAlignedWithTheirPrefixBeforeThem) {
    IMemAllocator* pAlloc = NewAllocator();
    // A prefix of 8 plus 100 bytes makes 108, which rounds up to 128 at alignment 64, so each
    // buffer should offer 120 bytes.
    ALLOCATOR_PROPERTIES request = Props(3, 100, 64, 8), actual{};
    ASSERT_EQ(S_OK, pAlloc->SetProperties(&request, &actual));
    ASSERT_EQ(S_OK, pAlloc->Commit());
    IMediaSample* samples[3] = {};
    // All three samples are held at once, so every buffer of the pool is checked and none is
    // handed out twice.
    for (IMediaSample*& pSample : samples) {
        ASSERT_EQ(S_OK, pAlloc->GetBuffer(&pSample, nullptr, nullptr, 0));
        BYTE* p = nullptr;
        ASSERT_EQ(S_OK, pSample->GetPointer(&p));
        // It is the start of the prefix that is aligned, not the data pointer: the pointer itself
        // lies 8 bytes past a multiple of 64.
        EXPECT_EQ(0u, (reinterpret_cast<std::uintptr_t>(p) - 8) % 64);
        EXPECT_EQ(actual.cbBuffer, pSample->GetSize());
        std::memset(p - 8, 0xAB, static_cast<size_t>(8 + pSample->GetSize())); // prefix and buffer are ours
    }
    for (IMediaSample* pSample : samples) {
        // Zero means that the client's last reference is gone; the sample itself goes back to the
        // pool.
        EXPECT_EQ(0u, pSample->Release());
    }
    EXPECT_EQ(S_OK, pAlloc->Decommit());
    EXPECT_TRUE(kst_test::IsReleased(pAlloc));
}

TEST(AllocatorTest, CommitProtocol) {
    IMemAllocator* pAlloc = NewAllocator();
    // A non-null start value, so that the null check below proves that GetBuffer clears the
    // pointer when it fails.
    IMediaSample* pSample = reinterpret_cast<IMediaSample*>(0x1);
    EXPECT_EQ(VFW_E_NOT_COMMITTED, pAlloc->GetBuffer(&pSample, nullptr, nullptr, 0));
    EXPECT_EQ(nullptr, pSample);
    // Without properties there is no size to allocate, so the commit is refused and the allocator
    // stays uncommitted, as the next call confirms.
    EXPECT_EQ(VFW_E_SIZENOTSET, pAlloc->Commit());
    EXPECT_EQ(VFW_E_NOT_COMMITTED, pAlloc->GetBuffer(&pSample, nullptr, nullptr, 0));

    ALLOCATOR_PROPERTIES request = Props(1, 16), actual{};
    ASSERT_EQ(S_OK, pAlloc->SetProperties(&request, &actual));
    ASSERT_EQ(S_OK, pAlloc->Commit());
    EXPECT_EQ(S_OK, pAlloc->Commit()); // once is enough
    EXPECT_EQ(VFW_E_ALREADY_COMMITTED, pAlloc->SetProperties(&request, &actual));
    ASSERT_EQ(S_OK, pAlloc->GetBuffer(&pSample, nullptr, nullptr, 0));
    IMediaSample* pNone = nullptr;
    // The only buffer is out, so without AM_GBF_NOWAIT this call would block the test for good.
    EXPECT_EQ(VFW_E_TIMEOUT, pAlloc->GetBuffer(&pNone, nullptr, nullptr, AM_GBF_NOWAIT));
    EXPECT_EQ(E_POINTER, pAlloc->GetBuffer(nullptr, nullptr, nullptr, 0));

    // Decommitted with the sample out: no new buffers, properties locked until it is back.
    ASSERT_EQ(S_OK, pAlloc->Decommit());
    // No AM_GBF_NOWAIT is needed here: a decommitted allocator refuses at once and does not wait.
    EXPECT_EQ(VFW_E_NOT_COMMITTED, pAlloc->GetBuffer(&pNone, nullptr, nullptr, 0));
    EXPECT_EQ(VFW_E_BUFFERS_OUTSTANDING, pAlloc->SetProperties(&request, &actual));
    // Committing again cancels the pending decommit and keeps the same pool.
    ASSERT_EQ(S_OK, pAlloc->Commit());
    // Kept for comparison, because pSample is overwritten below. With a pool of one, getting the
    // same address back shows that the pool was not rebuilt.
    IMediaSample* pFirst = pSample;
    EXPECT_EQ(0u, pSample->Release());
    ASSERT_EQ(S_OK, pAlloc->GetBuffer(&pSample, nullptr, nullptr, 0));
    EXPECT_EQ(pFirst, pSample);
    EXPECT_EQ(0u, pSample->Release());
    ASSERT_EQ(S_OK, pAlloc->Decommit());
    EXPECT_EQ(S_OK, pAlloc->Decommit());
    // Every sample is home, so the decommit is complete and the properties can be set again,
    // unlike in the attempt above with one sample out.
    ASSERT_EQ(S_OK, pAlloc->SetProperties(&request, &actual));
    EXPECT_TRUE(kst_test::IsReleased(pAlloc));
}

// GetBuffer with every sample out waits until one is released, and a decommit wakes it.
TEST(AllocatorTest, GetBufferWaitsUntilASampleIsReleased) {
    IMemAllocator* pAlloc = NewAllocator();
    ALLOCATOR_PROPERTIES request = Props(1, 16), actual{};
    ASSERT_EQ(S_OK, pAlloc->SetProperties(&request, &actual));
    ASSERT_EQ(S_OK, pAlloc->Commit());
    IMediaSample* pHeld = nullptr;
    ASSERT_EQ(S_OK, pAlloc->GetBuffer(&pHeld, nullptr, nullptr, 0));

    CAMEvent calling;
    std::atomic<bool> released{false};
    // These plain variables are written by the waiter thread and read here only after join, which
    // orders the accesses.
    bool releasedFirst = false;
    IMediaSample* pGot = nullptr;
    HRESULT hr = E_FAIL;
    std::thread waiter([&] {
        // Signals only that GetBuffer is about to be called, not that it is already blocking. The
        // checks hold in either case, since no sample is free until the release below.
        calling.Set();
        hr = pAlloc->GetBuffer(&pGot, nullptr, nullptr, 0);
        releasedFirst = released.load();
    });
    ASSERT_TRUE(calling.Wait());
    // Must be set before the release; otherwise the waiter could take the sample and still read
    // false.
    released = true;
    IMediaSample* pExpected = pHeld;
    pHeld->Release();
    waiter.join();
    EXPECT_EQ(S_OK, hr);
    EXPECT_TRUE(releasedFirst); // it could only get the sample once it was released
    // pGot is the only sample and stays out, so the second waiter finds the pool empty again.
    EXPECT_EQ(pExpected, pGot);

    // Now the waiter is woken by a decommit instead.
    std::thread waiter2([&] {
        calling.Set();
        IMediaSample* pNone = nullptr;
        hr = pAlloc->GetBuffer(&pNone, nullptr, nullptr, 0);
    });
    ASSERT_TRUE(calling.Wait());
    // If the waiter is already blocked this wakes it, and if it has not yet reached GetBuffer it
    // is refused there, so the expected result is the same either way.
    ASSERT_EQ(S_OK, pAlloc->Decommit());
    waiter2.join();
    EXPECT_EQ(VFW_E_NOT_COMMITTED, hr);
    // The last sample coming back completes the decommit that was pending since it was called.
    EXPECT_EQ(0u, pGot->Release());
    EXPECT_TRUE(kst_test::IsReleased(pAlloc));
}

// A sample outliving the client's reference keeps its allocator alive until it is released.
TEST(AllocatorTest, OutstandingSamplesKeepTheAllocator) {
    // The count covers the whole process, so the test compares against its value at the start and
    // not against zero.
    const LONG baseline = CBaseObject::ObjectsActive();
    IMemAllocator* pAlloc = NewAllocator();
    ALLOCATOR_PROPERTIES request = Props(2, 16), actual{};
    ASSERT_EQ(S_OK, pAlloc->SetProperties(&request, &actual));
    ASSERT_EQ(S_OK, pAlloc->Commit());
    IMediaSample* pSample = nullptr;
    ASSERT_EQ(S_OK, pAlloc->GetBuffer(&pSample, nullptr, nullptr, 0));
    ASSERT_EQ(S_OK, pAlloc->Decommit());
    EXPECT_EQ(1u, pAlloc->Release()); // the decommit waits for the sample: the allocator stays
    // Only the allocator adds to the count; its two samples do not.
    EXPECT_EQ(baseline + 1, CBaseObject::ObjectsActive());
    BYTE* p = nullptr;
    ASSERT_EQ(S_OK, pSample->GetPointer(&p));
    p[0] = 1; // still valid memory
    // This release returns the last sample, finishes the decommit and with it deletes the
    // allocator, so pAlloc must not be used from here on.
    EXPECT_EQ(0u, pSample->Release());
    EXPECT_EQ(baseline, CBaseObject::ObjectsActive());
}

// A release callback hears of every returned sample; the free count follows.
class CReleaseCounter final : public IMemAllocatorNotifyCallbackTemp {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IMemAllocatorNotifyCallbackTemp) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counter lives on the test's stack, so Release only counts and never deletes. The initial
    // reference stands for the test itself.
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override { return --m_refs; }
    HRESULT NotifyRelease() override {
        ++m_releases;
        return S_OK;
    }
    std::atomic<ULONG> m_refs{1};
    std::atomic<int> m_releases{0};
};

TEST(AllocatorTest, ReleaseCallbackAndFreeCount) {
    IMemAllocator* pAlloc = NewAllocator();
    IMemAllocatorCallbackTemp* pCallback = nullptr;
    ASSERT_EQ(S_OK, pAlloc->QueryInterface(IID_PPV_ARGS(&pCallback)));
    CReleaseCounter counter;
    ASSERT_EQ(S_OK, pCallback->SetNotify(&counter));
    // One reference of the test's own plus the one taken by SetNotify.
    EXPECT_EQ(2u, counter.m_refs.load());
    ALLOCATOR_PROPERTIES request = Props(3, 16), actual{};
    ASSERT_EQ(S_OK, pAlloc->SetProperties(&request, &actual));
    ASSERT_EQ(S_OK, pAlloc->Commit());
    IMediaSample *a = nullptr, *b = nullptr;
    ASSERT_EQ(S_OK, pAlloc->GetBuffer(&a, nullptr, nullptr, 0));
    ASSERT_EQ(S_OK, pAlloc->GetBuffer(&b, nullptr, nullptr, 0));
    LONG free = 0;
    ASSERT_EQ(S_OK, pCallback->GetFreeCount(&free));
    // Three buffers less the two handed out.
    EXPECT_EQ(1, free);
    // A sample returns to the pool only with its last reference, so this pair must leave the
    // callback silent.
    a->AddRef();
    a->Release(); // not the last reference
    EXPECT_EQ(0, counter.m_releases.load());
    a->Release();
    b->Release();
    EXPECT_EQ(2, counter.m_releases.load());
    ASSERT_EQ(S_OK, pCallback->GetFreeCount(&free));
    EXPECT_EQ(3, free);
    // Gives back the allocator's reference to the counter, which brings it from 2 to 1.
    ASSERT_EQ(S_OK, pCallback->SetNotify(nullptr));
    EXPECT_EQ(1u, counter.m_refs.load());

    // A sample of another allocator is not taken back.
    IMemAllocator* pOther = NewAllocator();
    ASSERT_EQ(S_OK, pOther->SetProperties(&request, &actual));
    ASSERT_EQ(S_OK, pOther->Commit());
    IMediaSample* pForeign = nullptr;
    ASSERT_EQ(S_OK, pOther->GetBuffer(&pForeign, nullptr, nullptr, 0));
    // The refusal leaves the foreign sample's reference untouched, so the test still has to
    // release it to its own allocator below.
    EXPECT_EQ(E_INVALIDARG, pAlloc->ReleaseBuffer(pForeign));
    EXPECT_EQ(E_POINTER, pAlloc->ReleaseBuffer(nullptr));
    pForeign->Release();
    pOther->Decommit();
    EXPECT_TRUE(kst_test::IsReleased(pOther));

    // The callback interface was queried from the allocator and holds a reference to it, so it has
    // to go before the final release check.
    pCallback->Release();
    pAlloc->Decommit();
    EXPECT_TRUE(kst_test::IsReleased(pAlloc));
}

// A derived allocator makes derived samples that answer an interface of their own.
struct ITestSampleTag : IUnknown {
    STDMETHOD_(int, Tag)() PURE;
};
} // namespace
// The unnamed namespace is closed around this line so that the macro expands at global scope. It
// has to stand before the first use of the interface's identifier below.
PLATFORM_INTERFACE_IID(ITestSampleTag, 0x2A4C6E80, 0x1B3D, 0x4F5A, 0x97, 0x86, 0x75, 0x64, 0x53, 0x42, 0x31, 0x20);
namespace {

// Both bases bring their own IUnknown methods. The overrides send all of them to CMediaSample, so
// a pointer of either kind shares one reference count and the sample's way back to the pool.
class CTaggedSample final : public CMediaSample, public ITestSampleTag {
public:
    CTaggedSample(CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer, LONG length, int tag)
        : CMediaSample(u"tagged sample", pAllocator, phr, pBuffer, length), m_tag(tag) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        // A null ppv skips this branch and is left to the base class to answer.
        if (ppv != nullptr && riid == IID_ITestSampleTag) {
            return GetInterface(static_cast<ITestSampleTag*>(this), ppv);
        }
        return CMediaSample::QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return CMediaSample::AddRef(); }
    ULONG Release() override { return CMediaSample::Release(); }
    int Tag() override { return m_tag; }

private:
    int m_tag;
};

class CTaggingAllocator final : public CMemAllocator {
public:
    // The error pointer is null, since this constructor has nothing of its own to report.
    CTaggingAllocator() : CMemAllocator(u"tagging allocator", nullptr, nullptr) {}

protected:
    // Replaces the step in which the base allocator makes a sample for a piece of its memory.
    // Passing this as the allocator is what makes the sample return here when it is released.
    CMediaSample* CreateSample(LPBYTE pBuffer, LONG length, HRESULT* phr) override {
        // Incremented before use, so the tags begin at 1.
        return new CTaggedSample(this, phr, pBuffer, length, ++m_made);
    }
    int m_made = 0;
};

TEST(AllocatorTest, DerivedAllocatorMakesDerivedSamples) {
    // Starts with no references; the query below takes the first one, and pAlloc is then the only
    // owner.
    auto* allocator = new CTaggingAllocator();
    IMemAllocator* pAlloc = nullptr;
    ASSERT_EQ(S_OK, allocator->NonDelegatingQueryInterface(IID_PPV_ARGS(&pAlloc)));
    ALLOCATOR_PROPERTIES request = Props(2, 8), actual{};
    ASSERT_EQ(S_OK, pAlloc->SetProperties(&request, &actual));
    ASSERT_EQ(S_OK, pAlloc->Commit());
    IMediaSample* samples[2] = {};
    int tags = 0;
    for (IMediaSample*& pSample : samples) {
        ASSERT_EQ(S_OK, pAlloc->GetBuffer(&pSample, nullptr, nullptr, 0));
        ITestSampleTag* pTag = nullptr;
        ASSERT_EQ(S_OK, pSample->QueryInterface(IID_PPV_ARGS(&pTag)));
        tags += pTag->Tag();
        // One reference is left, the one from GetBuffer, which shows that the tag interface and
        // the sample share a count.
        EXPECT_EQ(1u, pTag->Release());
    }
    // The sum does not depend on the order in which the pool hands the samples out, while the same
    // sample given twice would make 2 or 4.
    EXPECT_EQ(3, tags); // samples 1 and 2
    for (IMediaSample* pSample : samples) {
        EXPECT_EQ(0u, pSample->Release());
    }
    pAlloc->Decommit();
    EXPECT_TRUE(kst_test::IsReleased(pAlloc));
}

// A sample of a committed one-buffer allocator, released at the end.
class MediaSampleTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pAlloc = NewAllocator();
        ALLOCATOR_PROPERTIES request = Props(1, 32), actual{};
        ASSERT_EQ(S_OK, m_pAlloc->SetProperties(&request, &actual));
        ASSERT_EQ(S_OK, m_pAlloc->Commit());
        ASSERT_EQ(S_OK, m_pAlloc->GetBuffer(&m_pSample, nullptr, nullptr, 0));
        ASSERT_EQ(S_OK, m_pSample->QueryInterface(IID_PPV_ARGS(&m_pSample2)));
        // The extra reference is dropped at once, so m_pSample2 is valid only while m_pSample is
        // held. This also lets the release in TearDown reach zero.
        m_pSample2->Release();
    }
    void TearDown() override {
        // Google Test runs TearDown even when SetUp stops at a failed ASSERT, so the sample may
        // never have been obtained.
        if (m_pSample != nullptr) {
            EXPECT_EQ(0u, m_pSample->Release());
        }
        m_pAlloc->Decommit();
        EXPECT_TRUE(kst_test::IsReleased(m_pAlloc));
    }
    IMemAllocator* m_pAlloc = nullptr;
    IMediaSample* m_pSample = nullptr;
    IMediaSample2* m_pSample2 = nullptr; // not referenced
};

TEST_F(MediaSampleTest, TimesAndMediaTimes) {
    REFERENCE_TIME start = -1, stop = -1;
    EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, m_pSample->GetTime(&start, &stop));
    REFERENCE_TIME t0 = 100, t1 = 250;
    // A start without a stop is accepted. GetTime then answers with a success code of its own and
    // reports a stop one unit after the start, here 101.
    ASSERT_EQ(S_OK, m_pSample->SetTime(&t0, nullptr));
    EXPECT_EQ(VFW_S_NO_STOP_TIME, m_pSample->GetTime(&start, &stop));
    EXPECT_EQ(100, start);
    EXPECT_EQ(101, stop);
    ASSERT_EQ(S_OK, m_pSample->SetTime(&t0, &t1));
    EXPECT_EQ(S_OK, m_pSample->GetTime(&start, &stop));
    EXPECT_EQ(250, stop);
    // Two null pointers take the times off the sample again.
    ASSERT_EQ(S_OK, m_pSample->SetTime(nullptr, nullptr));
    EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, m_pSample->GetTime(&start, &stop));

    LONGLONG m0 = 5, m1 = 9, mStart = 0, mStop = 0;
    EXPECT_EQ(VFW_E_MEDIA_TIME_NOT_SET, m_pSample->GetMediaTime(&mStart, &mStop));
    // Unlike SetTime, media times come as a pair or not at all, and an end before the start (9 to
    // 5) is refused.
    EXPECT_EQ(E_POINTER, m_pSample->SetMediaTime(&m0, nullptr));
    EXPECT_EQ(E_INVALIDARG, m_pSample->SetMediaTime(&m1, &m0));
    EXPECT_EQ(VFW_E_MEDIA_TIME_NOT_SET, m_pSample->GetMediaTime(&mStart, &mStop)); // refusals change nothing
    ASSERT_EQ(S_OK, m_pSample->SetMediaTime(&m0, &m1));
    ASSERT_EQ(S_OK, m_pSample->GetMediaTime(&mStart, &mStop));
    EXPECT_EQ(5, mStart);
    EXPECT_EQ(9, mStop);
    ASSERT_EQ(S_OK, m_pSample->SetMediaTime(nullptr, nullptr));
    EXPECT_EQ(VFW_E_MEDIA_TIME_NOT_SET, m_pSample->GetMediaTime(&mStart, &mStop));
}

TEST_F(MediaSampleTest, FlagsLengthAndMediaType) {
    // Pairs each setter with its query as member pointers, so one loop covers the three flags. The
    // queries answer S_OK for set and S_FALSE for clear.
    struct Flag {
        HRESULT (IMediaSample::*set)(BOOL);
        HRESULT (IMediaSample::*is)();
    } flags[] = {{&IMediaSample::SetSyncPoint, &IMediaSample::IsSyncPoint},
                 {&IMediaSample::SetPreroll, &IMediaSample::IsPreroll},
                 {&IMediaSample::SetDiscontinuity, &IMediaSample::IsDiscontinuity}};
    for (const Flag& f : flags) {
        EXPECT_EQ(S_FALSE, (m_pSample->*f.is)());
        EXPECT_EQ(S_OK, (m_pSample->*f.set)(TRUE));
        EXPECT_EQ(S_OK, (m_pSample->*f.is)());
    }
    EXPECT_EQ(S_OK, m_pSample->SetPreroll(FALSE));
    EXPECT_EQ(S_FALSE, m_pSample->IsPreroll());
    EXPECT_EQ(S_OK, m_pSample->IsSyncPoint()); // the others stay

    // A sample fresh from the pool counts its whole buffer as data.
    EXPECT_EQ(32, m_pSample->GetActualDataLength());
    EXPECT_EQ(S_OK, m_pSample->SetActualDataLength(0));
    // The valid range is 0 to the buffer size of 32. Both refused values leave the 0 set before
    // them in place.
    EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, m_pSample->SetActualDataLength(33));
    EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, m_pSample->SetActualDataLength(-1));
    EXPECT_EQ(0, m_pSample->GetActualDataLength());

    // Starts as a non-null value to show that the pointer is cleared when the sample carries no
    // type.
    AM_MEDIA_TYPE* pmt = reinterpret_cast<AM_MEDIA_TYPE*>(0x1);
    EXPECT_EQ(S_FALSE, m_pSample->GetMediaType(&pmt));
    EXPECT_EQ(nullptr, pmt);
    CMediaType type(&MEDIATYPE_Audio);
    type.SetFormat(reinterpret_cast<const BYTE*>("wave"), 4);
    ASSERT_EQ(S_OK, m_pSample->SetMediaType(&type));
    ASSERT_EQ(S_OK, m_pSample->GetMediaType(&pmt));
    EXPECT_TRUE(CMediaType(*pmt) == type);
    // GetMediaType hands out an allocated copy which the caller has to free.
    DeleteMediaType(pmt);

    // Back in the pool and out again, the sample has none of this left.
    IMediaSample* pSample = m_pSample;
    // The pool has one buffer, so the same object must come back. That also keeps m_pSample2
    // usable, and TearDown releases the new reference.
    EXPECT_EQ(0u, pSample->Release());
    ASSERT_EQ(S_OK, m_pAlloc->GetBuffer(&m_pSample, nullptr, nullptr, 0));
    EXPECT_EQ(pSample, m_pSample);
    // The sync point and discontinuity flags and the media type were all set when the sample went
    // back, so these checks would catch leftovers.
    EXPECT_EQ(S_FALSE, m_pSample->IsSyncPoint());
    EXPECT_EQ(S_FALSE, m_pSample->IsDiscontinuity());
    EXPECT_EQ(S_FALSE, m_pSample->GetMediaType(&pmt));
}

TEST_F(MediaSampleTest, Sample2PropertiesReadAndWritten) {
    REFERENCE_TIME t0 = 10, t1 = 20;
    m_pSample->SetTime(&t0, &t1);
    m_pSample->SetSyncPoint(TRUE);
    m_pSample->SetActualDataLength(7);
    LONGLONG m0 = 1, m1 = 2;
    m_pSample->SetMediaTime(&m0, &m1);
    AM_SAMPLE2_PROPERTIES props{};
    ASSERT_EQ(S_OK, m_pSample2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)));
    // cbData reports the number of bytes written, here the full record and further down only 16.
    EXPECT_EQ(sizeof(props), props.cbData);
    EXPECT_EQ(static_cast<DWORD>(AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID),
              props.dwSampleFlags); // the media time flag is not reported
    EXPECT_EQ(7, props.lActual);
    EXPECT_EQ(10, props.tStart);
    EXPECT_EQ(20, props.tStop);
    EXPECT_EQ(32, props.cbBuffer);
    BYTE* p = nullptr;
    m_pSample->GetPointer(&p);
    EXPECT_EQ(p, props.pbBuffer);
    EXPECT_EQ(nullptr, props.pMediaType);

    // Only the first bytes asked for are written.
    BYTE head[20];
    // The filler marks the bytes after the 16 requested, so a write past the requested length
    // shows at head[16].
    std::memset(head, 0xEE, sizeof(head));
    ASSERT_EQ(S_OK, m_pSample2->GetProperties(16, head));
    EXPECT_EQ(16u, reinterpret_cast<AM_SAMPLE2_PROPERTIES*>(head)->cbData);
    EXPECT_EQ(0xEE, head[16]);

    // Writing the first 32 bytes: flags, length and times.
    AM_SAMPLE2_PROPERTIES in{};
    // Four 4-byte fields and two 8-byte times make 32 bytes, so the record ends right after tStop.
    // cbData has to agree with the length passed to SetProperties.
    in.cbData = 32;
    in.dwTypeSpecificFlags = 0x55;
    in.dwSampleFlags = AM_SAMPLE_PREROLL | AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
    in.lActual = 3;
    in.tStart = 40;
    in.tStop = 50;
    ASSERT_EQ(S_OK, m_pSample2->SetProperties(32, reinterpret_cast<BYTE*>(&in)));
    REFERENCE_TIME start = 0, stop = 0;
    ASSERT_EQ(S_OK, m_pSample->GetTime(&start, &stop));
    EXPECT_EQ(40, start);
    EXPECT_EQ(50, stop);
    EXPECT_EQ(S_OK, m_pSample->IsPreroll());
    // The flags are replaced and not merged: the record leaves out the sync point, so the one set
    // earlier is gone.
    EXPECT_EQ(S_FALSE, m_pSample->IsSyncPoint());
    EXPECT_EQ(3, m_pSample->GetActualDataLength());
    LONGLONG mStart = 0, mStop = 0;
    EXPECT_EQ(S_OK, m_pSample->GetMediaTime(&mStart, &mStop)); // kept

    // Refused records change nothing.
    struct Bad {
        // Each row breaks one rule and states how many bytes are passed. The last row's 12 bytes
        // end after the flags, so it claims valid times that it does not contain; the row before
        // gives a length of 33 for a buffer of 32.
        const char* name;
        DWORD cb;
        AM_SAMPLE2_PROPERTIES props;
    } bad[] = {
        {"media time flag", 32, {32, 0, 0x20, 0, 0, 0}},
        {"unknown flag", 32, {32, 0, 0x1000, 0, 0, 0}},
        {"longer than the record", sizeof(AM_SAMPLE2_PROPERTIES) + 4, {sizeof(AM_SAMPLE2_PROPERTIES) + 4}},
        {"other buffer",
         sizeof(AM_SAMPLE2_PROPERTIES),
         {sizeof(AM_SAMPLE2_PROPERTIES), 0, 0, 0, 0, 0, 0, nullptr, reinterpret_cast<BYTE*>(&in), 0}},
        {"length beyond buffer", 16, {16, 0, 0, 33}},
        {"time flag without times", 12, {12, 0, AM_SAMPLE_TIMEVALID}},
    };
    // With its own times removed, the sample holds none that the time flag in the last row could
    // refer to.
    m_pSample->SetTime(nullptr, nullptr);
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        std::vector<BYTE> record(b.cb, 0);
        // The copy is limited to the size of the structure, because the row with the overlong
        // record asks for 4 bytes more; those stay zero.
        std::memcpy(record.data(), &b.props, b.cb < sizeof(b.props) ? b.cb : sizeof(b.props));
        EXPECT_EQ(E_INVALIDARG, m_pSample2->SetProperties(b.cb, record.data()));
        // The length of 3 and the preroll flag come from the accepted write above and must survive
        // each refusal.
        EXPECT_EQ(3, m_pSample->GetActualDataLength());
        EXPECT_EQ(S_OK, m_pSample->IsPreroll());
    }
    EXPECT_EQ(E_POINTER, m_pSample2->SetProperties(32, nullptr));
    // With a length of zero there is nothing to read, so a null record is accepted, unlike the
    // 32-byte call before it.
    EXPECT_EQ(S_OK, m_pSample2->SetProperties(0, nullptr));
    EXPECT_EQ(E_POINTER, m_pSample2->GetProperties(4, nullptr));
}

} // namespace
