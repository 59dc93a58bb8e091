// VARIANTs and SAFEARRAYs: ownership on clear and copy, bounds, locks.
#include "com_checks.h"

#include <platform/ole.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// A counted object to see what variants and arrays hold.
class Counted final : public IUnknown {
public:
    // Only IUnknown is offered. A request for another interface id sets the output to null and
    // leaves the count unchanged.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = riid == IID_IUnknown ? this : nullptr;
        if (*ppv == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override {
        // The new count is kept in a local because the object may be deleted before the return,
        // when m_cRef can no longer be read.
        const ULONG left = --m_cRef;
        if (left == 0) delete this;
        return left;
    }
    ULONG Count() const { return m_cRef; }

private:
    // Starts at one for the creator, so a test calls AddRef before it leaves the pointer in a
    // variant or an array.
    std::atomic<ULONG> m_cRef{1};
};

TEST(Variant, ClearReleasesWhatItHolds) {
    auto* object = new Counted;
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(VT_EMPTY, v.vt);
    v.vt = VT_UNKNOWN;
    v.punkVal = object;
    object->AddRef();
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(S_OK, VariantCopy(&copy, &v));
    // One reference from new, one given to v, and one that VariantCopy took for copy.
    EXPECT_EQ(3u, object->Count());
    EXPECT_EQ(S_OK, VariantClear(&v));
    EXPECT_EQ(S_OK, VariantClear(&copy));
    EXPECT_EQ(VT_EMPTY, copy.vt);
    EXPECT_TRUE(kst_test::IsReleased(object));

    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"text");
    ASSERT_EQ(S_OK, VariantCopy(&copy, &v));
    EXPECT_NE(v.bstrVal, copy.bstrVal); // a copy of its own
    EXPECT_EQ(u"text", std::u16string(copy.bstrVal));
    VariantClear(&v);
    VariantClear(&copy);
    EXPECT_EQ(E_INVALIDARG, VariantClear(nullptr));
}

TEST(SafeArray, BoundsLocksAndCopies) {
    // Five elements from lower bound 2 give the indexes 2 to 6, since the upper bound is 2 + 5 -
    // 1.
    SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 2, 5);
    ASSERT_NE(nullptr, bytes);
    EXPECT_EQ(1u, SafeArrayGetDim(bytes));
    EXPECT_EQ(1u, SafeArrayGetElemsize(bytes));
    LONG lower = 0, upper = 0;
    EXPECT_EQ(S_OK, SafeArrayGetLBound(bytes, 1, &lower));
    EXPECT_EQ(S_OK, SafeArrayGetUBound(bytes, 1, &upper));
    EXPECT_EQ(2, lower);
    EXPECT_EQ(6, upper);
    // Dimensions are numbered from 1, so both 2 and 0 lie outside this one-dimensional array.
    EXPECT_EQ(DISP_E_BADINDEX, SafeArrayGetUBound(bytes, 2, &upper));
    EXPECT_EQ(DISP_E_BADINDEX, SafeArrayGetLBound(bytes, 0, &lower));

    void* data = nullptr;
    ASSERT_EQ(S_OK, SafeArrayAccessData(bytes, &data));
    // The data pointer ignores the lower bound: offset 4 is the element with index 6, the last
    // one.
    static_cast<BYTE*>(data)[4] = 42;
    // The lock taken by SafeArrayAccessData makes the destroy fail and keeps the array alive for
    // the steps below. The first unaccess drops that lock, so the second finds none.
    EXPECT_EQ(DISP_E_ARRAYISLOCKED, SafeArrayDestroy(bytes));
    EXPECT_EQ(S_OK, SafeArrayUnaccessData(bytes));
    EXPECT_EQ(E_UNEXPECTED, SafeArrayUnaccessData(bytes));

    VARIANT v, copy;
    VariantInit(&v);
    VariantInit(&copy);
    v.vt = VT_ARRAY | VT_UI1;
    // From here v owns the array and VariantClear destroys it, so bytes gets no SafeArrayDestroy
    // of its own.
    v.parray = bytes;
    ASSERT_EQ(S_OK, VariantCopy(&copy, &v));
    ASSERT_NE(bytes, copy.parray);
    EXPECT_EQ(42, static_cast<BYTE*>(copy.parray->pvData)[4]);
    VariantClear(&v);
    VariantClear(&copy);

    // Two dimensions: bounds per dimension, first dimension first.
    SAFEARRAYBOUND bounds[2] = {{3, 0}, {4, 10}};
    // Each bound is a count followed by a lower bound: dimension 1 runs from 0 to 2, dimension 2
    // from 10 to 13.
    SAFEARRAY* grid = SafeArrayCreate(VT_I4, 2, bounds);
    ASSERT_NE(nullptr, grid);
    EXPECT_EQ(S_OK, SafeArrayGetUBound(grid, 1, &upper));
    EXPECT_EQ(2, upper);
    EXPECT_EQ(S_OK, SafeArrayGetLBound(grid, 2, &lower));
    EXPECT_EQ(10, lower);
    EXPECT_EQ(S_OK, SafeArrayDestroy(grid));

    // Arrays of strings and interfaces own their elements.
    auto* object = new Counted;
    SAFEARRAY* objects = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
    static_cast<IUnknown**>(objects->pvData)[1] = object;
    // This reference belongs to the array and is given back by SafeArrayDestroy. Slot 0 stays
    // null, so the destroy also meets an empty element.
    object->AddRef();
    SAFEARRAY* strings = SafeArrayCreateVector(VT_BSTR, 0, 1);
    static_cast<BSTR*>(strings->pvData)[0] = SysAllocString(u"owned");
    EXPECT_EQ(S_OK, SafeArrayDestroy(objects));
    EXPECT_EQ(S_OK, SafeArrayDestroy(strings));
    EXPECT_TRUE(kst_test::IsReleased(object));

    EXPECT_EQ(nullptr, SafeArrayCreateVector(VT_EMPTY, 0, 1));
    EXPECT_EQ(nullptr, SafeArrayCreate(VT_UI1, 0, bounds));
}

} // namespace
