// The COM conformance suite over every object of the system, as a client reaches them: the
// filter, its pins and enumerators, the connection points, the allocator and its samples, the
// pin-properties component, the two property pages, every class factory, and the graph's
// objects. Both server modules are registered in the program's private store and created
// through it; every test ends with each object released and both modules unloadable.
#include "com_conformance.h"

#include <baseclasses/comptr.h>
#include <com_checks.h>
#include <result_codes.h>
#include <temp_registry.h>

#include <kairon/kstcomponents.h>
#include <kairon/kstdaq.h>
#include <kairon/kstnotify.h>
#include <kairon/kstpin.h>
#include <platform/com.h>
#include <platform/dshow.h>
#include <platform/kernel.h>
#include <platform/ole.h>
#include <platform/utf.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <functional>
#include <string>
#include <vector>

using kst_reliability::ConformsToCom;
using kst_reliability::HandlesOutPointers;
using kst_reliability::InterfaceTable;
using kst_reliability::OutPointerCase;

namespace {

// Evaluated during static initialization, so the private store is in place before a test registers
// a module. SetUp asserts the result first, which keeps a failed switch from letting the
// registrations go ahead.
const bool kTemporaryStore = kst_test::UseTemporaryRegistry();

// The control interfaces' getters answer a NULL pointer with the assertion code.
using kst_test::kAssertionCode;

// One list drives both the registration in SetUp and the unload check in TearDown, so a module
// added here gets both.
const char* const kModules[] = {KST_COMPONENTS_MODULE, KST_SYNTH_MODULE};

// Asks the loader without changing its state: RTLD_NOLOAD yields a handle only when the module is
// already in the process, and never loads it. A null answer therefore means "not loaded", which is
// what TearDown wants to see.
bool IsLoaded(const char* path) {
    void* handle = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    // A successful probe adds a reference to the module, even with RTLD_NOLOAD. Without the
    // dlclose that follows, the check itself would pin the module, and the checks of later tests
    // would find it loaded.
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

// Loads the module just long enough to call its registration entry. A module that can't be loaded
// and one that doesn't export the entry both answer E_FAIL; otherwise the entry's own result comes
// back.
HRESULT RegisterModule(const char* path) {
    HMODULE hModule = LoadLibraryW(platform::Utf8ToUtf16(path).c_str());
    if (hModule == nullptr) return E_FAIL;
    auto* pRegister = reinterpret_cast<HRESULT (*)()>(GetProcAddress(hModule, "DllRegisterServer"));
    const HRESULT hr = pRegister != nullptr ? pRegister() : E_FAIL;
    // Given back on both outcomes, and only after the call, since pRegister points into the
    // module. A load reference kept here would make TearDown report the module as still loaded.
    FreeLibrary(hModule);
    return hr;
}

// Queries p for T and returns an owning pointer, which is empty when p is null or refuses T. In
// the cases below the result is a temporary: it lives until the end of the full expression, so the
// interface is held during the call and released right after it, leaving the count as it was.
// Those cases use the result untested and so rely on the subject answering T.
template <class T>
CComPtr<T> As(IUnknown* p) {
    CComPtr<T> itf;
    if (p != nullptr) p->QueryInterface(uuidof<T>(), reinterpret_cast<void**>(&itf));
    return itf;
}

// Creates an object through the registered class and returns it with one reference, which the
// caller must release. A failure is recorded and the test goes on, so builders that call the
// object at once test the pointer for null first.
template <class T>
T* Create(REFCLSID clsid) {
    T* p = nullptr;
    const HRESULT hr =
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, uuidof<T>(), reinterpret_cast<void**>(&p));
    // An EXPECT rather than an ASSERT, because a fatal assertion returns without a value and can't
    // be used in a function that returns one.
    EXPECT_EQ(S_OK, hr) << kst_test::HresultText(hr);
    return p;
}

// The object under test and what it keeps alive. `finish` releases everything the subject
// holds, the object itself last or in the order its owner needs, checking the counts.
struct Subject {
    // A plain pointer that takes no reference of its own. The reference obtained by the builder is
    // given back by `finish`, not by a destructor, so a Subject that is merely dropped releases
    // nothing. Null means the builder failed, and the test stops there.
    IUnknown* object = nullptr;
    InterfaceTable table;
    // The closures capture raw pointers, so they are valid only until `finish` has run.
    std::vector<OutPointerCase> outs;
    std::function<void()> finish;
};

// Creates the synthesizer filter and opens its device, the state most filter subjects start from.
// The caller gets one reference. The filter is returned even when opening fails, with the failure
// recorded; null comes back only when the creation gave no object.
IBaseFilter* NewOpenedFilter() {
    IBaseFilter* pFilter = Create<IBaseFilter>(CLSID_KstMultipleChSynth);
    if (pFilter != nullptr) {
        // Scoped to this block so that its reference is gone before the return; otherwise the
        // count would be one too high for the caller's release check.
        CComPtr<IKstDaqCommon2> common = As<IKstDaqCommon2>(pFilter);
        EXPECT_TRUE(common);
        if (common) {
            EXPECT_EQ(S_OK, common->OpenDevice(0, 0));
        }
    }
    return pFilter;
}

// Interfaces that a class factory, a page or a component never answers.
const InterfaceTable kFactoryTable = {
    .answers = {KST_IID(IClassFactory)},
    .refuses = {KST_IID(IBaseFilter), KST_IID(IPersist), KST_IID(IMemAllocator), KST_IID(IPropertyPage)},
};

// Builds the cases for a class factory. The first leaves out the last two fields and so takes the
// defaults: E_POINTER for a null out-pointer and no failing state. The second names both, so it
// runs twice: null must answer E_POINTER, then a valid pointer must answer E_NOINTERFACE and come
// back null.
std::vector<OutPointerCase> FactoryOuts(IUnknown* p) {
    return {
        {"IClassFactory::CreateInstance(IUnknown)",
         [p](void** pp) { return As<IClassFactory>(p)->CreateInstance(nullptr, IID_IUnknown, pp); }},
        {"IClassFactory::CreateInstance(an identifier nobody implements)",
         [p](void** pp) {
             // A factory may create its object before it finds the identifier refused. For a class
             // of the two modules, an object left behind on that path would keep the module loaded
             // and show up in TearDown.
             return As<IClassFactory>(p)->CreateInstance(nullptr, *kst_reliability::kUnknownIid.iid, pp);
         },
         E_POINTER, E_NOINTERFACE},
    };
}

// ---- Subjects --------------------------------------------------------------------------------------

Subject Filter() {
    // The filter is held once, by this pointer. The table and the cases borrow it, and `finish`
    // gives it up.
    IBaseFilter* pFilter = NewOpenedFilter();
    Subject s;
    s.object = pFilter;
    s.table = {
        .answers = {KST_IID(IBaseFilter),
                    KST_IID(IMediaFilter),
                    KST_IID(IPersist),
                    KST_IID(IAMovieSetup),
                    KST_IID(IPersistStream),
                    KST_IID(ISpecifyPropertyPages),
                    KST_IID(IKstNotifyPropertyPage),
                    KST_IID(IKstDaqCommon),
                    KST_IID(IKstDaqCommon2),
                    KST_IID(IKstDaqSampling),
                    KST_IID(IKstDaqSampling2),
                    KST_IID(IKstDaqSampling3),
                    KST_IID(IKstDaqSampling4),
                    KST_IID(IKstDaqSampling5),
                    KST_IID(IKstDaqSampling6),
                    KST_IID(IKstDaqSampling7),
                    KST_IID(IKstSequence),
                    KST_IID(IKstSequence2),
                    KST_IID(IKstTrigger),
                    KST_IID(IKstTrigger2),
                    KST_IID(IKstTrigger3),
                    KST_IID(IKstTrigger4),
                    KST_IID(IKstTrigger5),
                    KST_IID(IConnectionPointContainer),
                    KST_IID(IKstSignalDelay2)},
        // The counter interfaces are present in the object but not answered by this filter.
        .refuses = {KST_IID(IKstDaqCounter), KST_IID(IKstDaqCounter2), KST_IID(IPin), KST_IID(IKstPin),
                    KST_IID(IClassFactory), KST_IID(IStream), KST_IID(IMemAllocator), KST_IID(IPropertyPage),
                    KST_IID(IReferenceClock), KST_IID(IKaiPinProperties)},
    };
    // Two kinds of case. Those that use `pp` pass on the pointer they are given, so they can also
    // be run with a valid one when they name a failure. Those that ignore their argument pass null
    // themselves and name no failure; some of them test a null input instead, such as the stream
    // of Load and Save.
    s.outs = {
        {"IBaseFilter::EnumPins",
         [pFilter](void** pp) { return pFilter->EnumPins(reinterpret_cast<IEnumPins**>(pp)); }},
        {"IBaseFilter::FindPin(an id no pin has)",
         [pFilter](void** pp) { return pFilter->FindPin(u"99", reinterpret_cast<IPin**>(pp)); }, E_POINTER,
         VFW_E_NOT_FOUND},
        {"IBaseFilter::QueryFilterInfo", [pFilter](void**) { return pFilter->QueryFilterInfo(nullptr); }},
        {"IMediaFilter::GetState", [pFilter](void**) { return pFilter->GetState(0, nullptr); }},
        {"IMediaFilter::GetSyncSource",
         [pFilter](void** pp) { return pFilter->GetSyncSource(reinterpret_cast<IReferenceClock**>(pp)); }},
        {"IPersist::GetClassID", [pFilter](void**) { return pFilter->GetClassID(nullptr); }},
        {"IPersistStream::GetSizeMax", [pFilter](void**) { return As<IPersistStream>(pFilter)->GetSizeMax(nullptr); }},
        {"IPersistStream::Load", [pFilter](void**) { return As<IPersistStream>(pFilter)->Load(nullptr); }},
        {"IPersistStream::Save", [pFilter](void**) { return As<IPersistStream>(pFilter)->Save(nullptr, TRUE); }},
        {"ISpecifyPropertyPages::GetPages",
         [pFilter](void**) { return As<ISpecifyPropertyPages>(pFilter)->GetPages(nullptr); }},
        {"IConnectionPointContainer::EnumConnectionPoints",
         [pFilter](void** pp) {
             // The container is a temporary reference on the filter, released at the end of this
             // statement.
             return As<IConnectionPointContainer>(pFilter)->EnumConnectionPoints(
                 reinterpret_cast<IEnumConnectionPoints**>(pp));
         }},
        {"IConnectionPointContainer::FindConnectionPoint(an interface it does not call)",
         [pFilter](void** pp) {
             // IID_IPin is a real interface, but not one the filter has a connection point for, so
             // with a valid out-pointer the lookup itself has to fail.
             return As<IConnectionPointContainer>(pFilter)->FindConnectionPoint(
                 IID_IPin, reinterpret_cast<IConnectionPoint**>(pp));
         },
         E_POINTER, CONNECT_E_NOCONNECTION},
        {"IKstDaqSampling7::GetFrequency",
         [pFilter](void**) { return As<IKstDaqSampling7>(pFilter)->GetFrequency(nullptr); }, kAssertionCode},
        {"IKstDaqSampling7::GetSignalAmplOn",
         [pFilter](void**) { return As<IKstDaqSampling7>(pFilter)->GetSignalAmplOn(nullptr); }, kAssertionCode},
        {"IKstDaqSampling7::GetActSignalAmpl",
         [pFilter](void**) {
             // The second argument is valid, so the null first one is the only thing the call can
             // object to.
             double dAmpl = 0.0;
             return As<IKstDaqSampling7>(pFilter)->GetActSignalAmpl(nullptr, &dAmpl);
         },
         kAssertionCode},
    };
    // By now the temporary references taken by the checks are gone, so the creation reference must
    // be the last one.
    s.finish = [pFilter] { EXPECT_TRUE(kst_test::IsReleased(pFilter)); };
    return s;
}

// A channel pin of an opened filter; the filter's pin list holds one reference on it.
Subject Pin() {
    // The filter is kept beside the pin because the pin belongs to it: both pointers travel into
    // `finish`, though only the pin is checked.
    IBaseFilter* pFilter = NewOpenedFilter();
    IPin* pPin = nullptr;
    if (pFilter != nullptr) {
        // FindPin hands out a reference of its own, so the pin now counts two: one for the
        // filter's pin list and one for this builder.
        EXPECT_EQ(S_OK, pFilter->FindPin(u"1", &pPin));
    }
    Subject s;
    s.object = pPin;
    // The channel and signal interfaces are refused here although the pin-properties component
    // answers them (see PinProperties). Of the component's three interfaces, the pin passes on
    // just IKaiPinProperties; the other two have to be asked of the component.
    s.table = {
        .answers = {KST_IID(IPin), KST_IID(IQualityControl), KST_IID(IKstPin)},
        .refuses = {KST_IID(IBaseFilter), KST_IID(IMemInputPin), KST_IID(IMediaSample), KST_IID(IPersistStream),
                    KST_IID(IKaiChannelInfo), KST_IID(IKaiSignalInfo), KST_IID(IMemAllocator)},
        // The pin hands out its pin-properties component for the component's main interface.
        .delegated = {KST_IID(IKaiPinProperties)},
    };
    // The filter is in no graph and nothing has connected the pin, so ConnectedTo with a valid
    // pointer must fail and clear it.
    s.outs = {
        {"IPin::ConnectedTo(unconnected)",
         [pPin](void** pp) { return pPin->ConnectedTo(reinterpret_cast<IPin**>(pp)); }, E_POINTER, VFW_E_NOT_CONNECTED},
        {"IPin::QueryPinInfo", [pPin](void**) { return pPin->QueryPinInfo(nullptr); }},
        {"IPin::QueryDirection", [pPin](void**) { return pPin->QueryDirection(nullptr); }},
        {"IPin::QueryId", [pPin](void**) { return pPin->QueryId(nullptr); }},
        {"IPin::QueryAccept", [pPin](void**) { return pPin->QueryAccept(nullptr); }},
        {"IPin::ConnectionMediaType", [pPin](void**) { return pPin->ConnectionMediaType(nullptr); }},
        {"IPin::EnumMediaTypes",
         [pPin](void** pp) { return pPin->EnumMediaTypes(reinterpret_cast<IEnumMediaTypes**>(pp)); }},
        {"IKstPin::GetPinProperties",
         [pPin](void** pp) { return As<IKstPin>(pPin)->GetPinProperties(reinterpret_cast<IUnknown**>(pp)); }},
        {"IKstPin::GetChannelInfo", [pPin](void** pp) { return As<IKstPin>(pPin)->GetChannelInfo(pp); }},
        {"IKstPin::GetSignalInfo", [pPin](void** pp) { return As<IKstPin>(pPin)->GetSignalInfo(pp); }},
    };
    // The pin goes first. The filter's last release may destroy its pins, after which pPin must
    // not be touched.
    s.finish = [pFilter, pPin] {
        if (pPin != nullptr) {
            // Release returns the count that remains: two before this call, one after. Zero would
            // mean the list's reference had been used up, and two or more that a check had leaked
            // one.
            EXPECT_EQ(1u, pPin->Release()) << "only the filter's pin list may still hold the pin";
        }
        if (pFilter != nullptr) {
            EXPECT_TRUE(kst_test::IsReleased(pFilter));
        }
    };
    return s;
}

Subject PinEnumerator() {
    IBaseFilter* pFilter = NewOpenedFilter();
    IEnumPins* pEnum = nullptr;
    if (pFilter != nullptr) {
        EXPECT_EQ(S_OK, pFilter->EnumPins(&pEnum));
    }
    Subject s;
    s.object = pEnum;
    s.table = {.answers = {KST_IID(IEnumPins)},
               .refuses = {KST_IID(IPin), KST_IID(IBaseFilter), KST_IID(IEnumMediaTypes)}};
    // Next gets a null fetched-count, which COM allows when one element is asked for. That leaves
    // the null array as the only fault in the call.
    s.outs = {
        {"IEnumPins::Clone", [pEnum](void** pp) { return pEnum->Clone(reinterpret_cast<IEnumPins**>(pp)); }},
        {"IEnumPins::Next(1, null, null)",
         [pEnum](void** pp) { return pEnum->Next(1, reinterpret_cast<IPin**>(pp), nullptr); }},
    };
    // The enumerator is released before the filter: if it holds a reference on the filter, the
    // filter's check would fail in the other order.
    s.finish = [pFilter, pEnum] {
        if (pEnum != nullptr) {
            EXPECT_TRUE(kst_test::IsReleased(pEnum));
        }
        if (pFilter != nullptr) {
            EXPECT_TRUE(kst_test::IsReleased(pFilter));
        }
    };
    return s;
}

Subject MediaTypeEnumerator() {
    IBaseFilter* pFilter = NewOpenedFilter();
    IPin* pPin = nullptr;
    IEnumMediaTypes* pEnum = nullptr;
    // The short circuit keeps pPin from being used unless FindPin delivered it. If either step
    // fails, pEnum stays null and the test stops at its null check.
    if (pFilter != nullptr && SUCCEEDED(pFilter->FindPin(u"1", &pPin))) {
        EXPECT_EQ(S_OK, pPin->EnumMediaTypes(&pEnum));
    }
    Subject s;
    s.object = pEnum;
    s.table = {.answers = {KST_IID(IEnumMediaTypes)}, .refuses = {KST_IID(IPin), KST_IID(IEnumPins)}};
    s.outs = {
        {"IEnumMediaTypes::Clone",
         [pEnum](void** pp) { return pEnum->Clone(reinterpret_cast<IEnumMediaTypes**>(pp)); }},
    };
    // Released from the inside out: enumerator, pin, filter. A reference the enumerator may hold
    // on the pin is gone by the time the pin's count is read, so exactly one, the pin list's, must
    // remain.
    s.finish = [pFilter, pPin, pEnum] {
        if (pEnum != nullptr) {
            EXPECT_TRUE(kst_test::IsReleased(pEnum));
        }
        if (pPin != nullptr) {
            EXPECT_EQ(1u, pPin->Release());
        }
        if (pFilter != nullptr) {
            EXPECT_TRUE(kst_test::IsReleased(pFilter));
        }
    };
    return s;
}

// The filter's point for IKstNotifyClient: a part of the filter with an identity of its own.
Subject ConnectionPoint() {
    IBaseFilter* pFilter = NewOpenedFilter();
    IConnectionPoint* pPoint = nullptr;
    if (pFilter != nullptr) {
        // The temporary container reference ends with this statement; the reference on the point
        // stays, and it counts on the filter.
        EXPECT_EQ(S_OK, As<IConnectionPointContainer>(pFilter)->FindConnectionPoint(IID_IKstNotifyClient, &pPoint));
    }
    Subject s;
    s.object = pPoint;
    // The container is refused although the point can name it: a client gets there through
    // GetConnectionPointContainer, not through QueryInterface, because the two have different
    // identities.
    s.table = {.answers = {KST_IID(IConnectionPoint)},
               .refuses = {KST_IID(IConnectionPointContainer), KST_IID(IBaseFilter), KST_IID(IKstNotifyClient)}};
    s.outs = {
        {"IConnectionPoint::GetConnectionInterface",
         [pPoint](void**) { return pPoint->GetConnectionInterface(nullptr); }},
        {"IConnectionPoint::GetConnectionPointContainer",
         [pPoint](void** pp) {
             return pPoint->GetConnectionPointContainer(reinterpret_cast<IConnectionPointContainer**>(pp));
         }},
        {"IConnectionPoint::EnumConnections",
         [pPoint](void** pp) { return pPoint->EnumConnections(reinterpret_cast<IEnumConnections**>(pp)); }},
    };
    s.finish = [pFilter, pPoint] {
        if (pPoint != nullptr) pPoint->Release(); // its count is the filter's
        // This also checks the point's release. With the shared count at two, the point's release
        // leaves one and this one must leave none; a point reference still held would make it
        // fail.
        if (pFilter != nullptr) {
            EXPECT_TRUE(kst_test::IsReleased(pFilter));
        }
    };
    return s;
}

// Same pattern as PinEnumerator: the enumerator comes from the opened filter and is released
// before it.
Subject ConnectionPointEnumerator() {
    IBaseFilter* pFilter = NewOpenedFilter();
    IEnumConnectionPoints* pEnum = nullptr;
    if (pFilter != nullptr) {
        EXPECT_EQ(S_OK, As<IConnectionPointContainer>(pFilter)->EnumConnectionPoints(&pEnum));
    }
    Subject s;
    s.object = pEnum;
    s.table = {.answers = {KST_IID(IEnumConnectionPoints)}, .refuses = {KST_IID(IConnectionPoint)}};
    s.outs = {
        {"IEnumConnectionPoints::Clone",
         [pEnum](void** pp) { return pEnum->Clone(reinterpret_cast<IEnumConnectionPoints**>(pp)); }},
    };
    s.finish = [pFilter, pEnum] {
        if (pEnum != nullptr) {
            EXPECT_TRUE(kst_test::IsReleased(pEnum));
        }
        if (pFilter != nullptr) {
            EXPECT_TRUE(kst_test::IsReleased(pFilter));
        }
    };
    return s;
}

Subject Allocator() {
    IMemAllocator* pAlloc = Create<IMemAllocator>(CLSID_KaiAllocator);
    Subject s;
    s.object = pAlloc;
    // The maker's allocator offers the release callback of the platform's allocator.
    s.table = {.answers = {KST_IID(IMemAllocator), KST_IID(IMemAllocatorCallbackTemp), KST_IID(IKaiAllocator)},
               .refuses = {KST_IID(IMediaSample), KST_IID(IPin), KST_IID(IBaseFilter), KST_IID(IKaiSampleProperties)}};
    // The allocator is fresh and no case commits it, so GetBuffer with a valid out-pointer has a
    // certain failure to answer. The case must not be reused on a committed allocator, where the
    // call could succeed.
    s.outs = {
        {"IMemAllocator::GetBuffer(not committed)",
         [pAlloc](void** pp) { return pAlloc->GetBuffer(reinterpret_cast<IMediaSample**>(pp), nullptr, nullptr, 0); },
         E_POINTER, VFW_E_NOT_COMMITTED},
        {"IMemAllocator::GetProperties", [pAlloc](void**) { return pAlloc->GetProperties(nullptr); }},
        {"IMemAllocator::SetProperties",
         [pAlloc](void**) {
             // A valid record for the answer, so that the null request is the only fault.
             ALLOCATOR_PROPERTIES actual{};
             return pAlloc->SetProperties(nullptr, &actual);
         }},
    };
    s.finish = [pAlloc] { EXPECT_TRUE(kst_test::IsReleased(pAlloc)); };
    return s;
}

// A media sample of the maker's allocator: it carries the sample-properties interfaces.
Subject Sample() {
    IMemAllocator* pAlloc = Create<IMemAllocator>(CLSID_KaiAllocator);
    IMediaSample* pSample = nullptr;
    if (pAlloc != nullptr) {
        // One buffer of 64 bytes, alignment 1 and no prefix: the smallest setup that can deliver a
        // sample.
        ALLOCATOR_PROPERTIES request{1, 64, 1, 0};
        ALLOCATOR_PROPERTIES actual{};
        EXPECT_EQ(S_OK, pAlloc->SetProperties(&request, &actual));
        // The order matters. The size has to be set before the commit, and GetBuffer before the
        // commit would answer VFW_E_NOT_COMMITTED, as the Allocator subject checks.
        EXPECT_EQ(S_OK, pAlloc->Commit());
        // Flags of 0 let the call wait for a free buffer. It doesn't have to here, since the only
        // buffer is still unused; a second GetBuffer before the sample is released would wait.
        EXPECT_EQ(S_OK, pAlloc->GetBuffer(&pSample, nullptr, nullptr, 0));
    }
    Subject s;
    s.object = pSample;
    s.table = {.answers = {KST_IID(IMediaSample), KST_IID(IMediaSample2), KST_IID(IKaiSampleProperties),
                           KST_IID(IKaiSampleProperties2)},
               .refuses = {KST_IID(IMemAllocator), KST_IID(IKaiAllocator), KST_IID(IPin), KST_IID(IMediaFilter)}};
    s.outs = {
        {"IMediaSample::GetPointer", [pSample](void**) { return pSample->GetPointer(nullptr); }},
        {"IMediaSample::GetMediaType", [pSample](void**) { return pSample->GetMediaType(nullptr); }},
        {"IKaiSampleProperties::GetOverrange",
         [pSample](void**) { return As<IKaiSampleProperties>(pSample)->GetOverrange(nullptr); }},
    };
    s.finish = [pAlloc, pSample] {
        // The last reference sends the sample back to its allocator.
        if (pSample != nullptr) {
            // A count of zero doesn't destroy the sample; it returns to the allocator's free list.
            // It must go back before the allocator is decommitted and released.
            EXPECT_TRUE(kst_test::IsReleased(pSample));
        }
        if (pAlloc != nullptr) {
            // Decommitted once the sample is back, because under the IMemAllocator contract a
            // buffer still in use delays the decommit.
            EXPECT_EQ(S_OK, pAlloc->Decommit());
            EXPECT_TRUE(kst_test::IsReleased(pAlloc));
        }
    };
    return s;
}

Subject PinProperties() {
    // Asked for as IUnknown, so the subject is held by its identity and each case queries for the
    // interface it needs.
    IUnknown* pProps = Create<IUnknown>(CLSID_KaiPinProperties);
    Subject s;
    s.object = pProps;
    s.table = {.answers = {KST_IID(IKaiPinProperties), KST_IID(IKaiChannelInfo), KST_IID(IKaiSignalInfo)},
               .refuses = {KST_IID(IKstPin), KST_IID(IPin), KST_IID(IBaseFilter), KST_IID(IMemAllocator),
                           KST_IID(IKaiSampleProperties)}};
    s.outs = {
        {"IKaiPinProperties::GetScaleNorm",
         [pProps](void**) { return As<IKaiPinProperties>(pProps)->GetScaleNorm(nullptr); }},
        {"IKaiPinProperties::GetUnit", [pProps](void**) { return As<IKaiPinProperties>(pProps)->GetUnit(nullptr); }},
        {"IKaiPinProperties::GetSourceProperties",
         [pProps](void** pp) {
             return As<IKaiPinProperties>(pProps)->GetSourceProperties(reinterpret_cast<IUnknown**>(pp));
         }},
        {"IKaiChannelInfo::GetForwardedChannelInfo",
         [pProps](void** pp) {
             return As<IKaiChannelInfo>(pProps)->GetForwardedChannelInfo(reinterpret_cast<IUnknown**>(pp));
         }},
        {"IKaiSignalInfo::GetForwardedSignalInfo",
         [pProps](void** pp) {
             return As<IKaiSignalInfo>(pProps)->GetForwardedSignalInfo(reinterpret_cast<IUnknown**>(pp));
         }},
    };
    s.finish = [pProps] { EXPECT_TRUE(kst_test::IsReleased(pProps)); };
    return s;
}

// Serves both property pages. The identifier is used during the creation only and no closure keeps
// it, so the reference parameter may refer to a temporary.
Subject PropertyPage(REFCLSID clsid) {
    IPropertyPage* pPage = Create<IPropertyPage>(clsid);
    Subject s;
    s.object = pPage;
    s.table = {.answers = {KST_IID(IPropertyPage)},
               .refuses = {KST_IID(IPropertyPageSite), KST_IID(IBaseFilter), KST_IID(ISpecifyPropertyPages),
                           KST_IID(IPersistStream), KST_IID(IKstNotifyPropertyPage)}};
    // SetObjects announces one object but passes no array, so it has to notice the null before
    // reading the first element.
    s.outs = {
        {"IPropertyPage::GetPageInfo", [pPage](void**) { return pPage->GetPageInfo(nullptr); }},
        {"IPropertyPage::SetObjects(1, null)", [pPage](void**) { return pPage->SetObjects(1, nullptr); }},
    };
    s.finish = [pPage] { EXPECT_TRUE(kst_test::IsReleased(pPage)); };
    return s;
}

// A class factory of one of the two modules.
Subject ModuleFactory(REFCLSID clsid) {
    IClassFactory* pFactory = nullptr;
    // Gets the class object itself rather than an instance; the instances are asked for by the
    // cases from FactoryOuts.
    EXPECT_EQ(S_OK, CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                     reinterpret_cast<void**>(&pFactory)));
    Subject s;
    s.object = pFactory;
    s.table = kFactoryTable;
    s.outs = FactoryOuts(pFactory);
    s.finish = [pFactory] {
        if (pFactory != nullptr) {
            EXPECT_TRUE(kst_test::IsReleased(pFactory));
        }
    };
    return s;
}

// A class object of the runtime: it lives as long as the process and keeps no count.
Subject RuntimeFactory(REFCLSID clsid) {
    // Takes the table and the cases from ModuleFactory and replaces only `finish`, because a check
    // for a count of zero can't hold for an object that keeps no count.
    Subject s = ModuleFactory(clsid);
    // The downcast is valid because ModuleFactory stored an IClassFactory pointer in `object`.
    IClassFactory* pFactory = static_cast<IClassFactory*>(s.object);
    s.finish = [pFactory] {
        // Called to balance CoGetClassObject; the returned count says nothing here and is ignored.
        if (pFactory != nullptr) pFactory->Release();
    };
    return s;
}

Subject FilterGraph() {
    IGraphBuilder* pGraph = Create<IGraphBuilder>(CLSID_FilterGraph);
    Subject s;
    s.object = pGraph;
    s.table = {.answers = {KST_IID(IFilterGraph), KST_IID(IGraphBuilder), KST_IID(IFilterGraph2),
                           KST_IID(IMediaControl), KST_IID(IDispatch), KST_IID(IMediaEventSink)},
               .refuses = {KST_IID(IBaseFilter), KST_IID(IMediaFilter), KST_IID(IPin), KST_IID(IPersistStream),
                           KST_IID(IFilterMapper2)}};
    // No filter is added to this graph, so the search by name must end in VFW_E_NOT_FOUND.
    s.outs = {
        {"IFilterGraph::EnumFilters",
         [pGraph](void** pp) { return pGraph->EnumFilters(reinterpret_cast<IEnumFilters**>(pp)); }},
        {"IFilterGraph::FindFilterByName(a name nobody has)",
         [pGraph](void** pp) { return pGraph->FindFilterByName(u"Nobody", reinterpret_cast<IBaseFilter**>(pp)); },
         E_POINTER, VFW_E_NOT_FOUND},
        {"IMediaControl::GetState", [pGraph](void**) { return As<IMediaControl>(pGraph)->GetState(0, nullptr); }},
    };
    s.finish = [pGraph] { EXPECT_TRUE(kst_test::IsReleased(pGraph)); };
    return s;
}

Subject FilterEnumerator() {
    IGraphBuilder* pGraph = Create<IGraphBuilder>(CLSID_FilterGraph);
    IBaseFilter* pFilter = NewOpenedFilter();
    IEnumFilters* pEnum = nullptr;
    // Both objects are needed before the enumerator can be made. If one is missing, pEnum stays
    // null and the test stops at its null check.
    if (pGraph != nullptr && pFilter != nullptr) {
        EXPECT_EQ(S_OK, pGraph->AddFilter(pFilter, u"Synthesizer"));
        EXPECT_EQ(S_OK, pGraph->EnumFilters(&pEnum));
    }
    Subject s;
    s.object = pEnum;
    s.table = {.answers = {KST_IID(IEnumFilters)}, .refuses = {KST_IID(IFilterGraph), KST_IID(IBaseFilter)}};
    s.outs = {
        {"IEnumFilters::Clone", [pEnum](void** pp) { return pEnum->Clone(reinterpret_cast<IEnumFilters**>(pp)); }},
    };
    // The filter is checked last. While it is in the graph it carries the graph's reference
    // besides the one from its creation, so its count can't reach zero until the graph is gone.
    s.finish = [pGraph, pFilter, pEnum] {
        if (pEnum != nullptr) {
            EXPECT_TRUE(kst_test::IsReleased(pEnum));
        }
        if (pGraph != nullptr) {
            EXPECT_TRUE(kst_test::IsReleased(pGraph)); // removes the filter
        }
        if (pFilter != nullptr) {
            EXPECT_TRUE(kst_test::IsReleased(pFilter));
        }
    };
    return s;
}

// Has no out-pointer cases, so HandlesOutPointers gets an empty list and only the interface table
// is tested.
Subject FilterMapper() {
    IFilterMapper2* pMapper = Create<IFilterMapper2>(CLSID_FilterMapper2);
    Subject s;
    s.object = pMapper;
    s.table = {.answers = {KST_IID(IFilterMapper2), KST_IID(IFilterMapper)},
               .refuses = {KST_IID(IFilterGraph), KST_IID(IBaseFilter), KST_IID(ICreateDevEnum)}};
    s.finish = [pMapper] { EXPECT_TRUE(kst_test::IsReleased(pMapper)); };
    return s;
}

Subject DeviceEnumerator() {
    ICreateDevEnum* pDevEnum = Create<ICreateDevEnum>(CLSID_SystemDeviceEnum);
    Subject s;
    s.object = pDevEnum;
    s.table = {.answers = {KST_IID(ICreateDevEnum)}, .refuses = {KST_IID(IEnumMoniker), KST_IID(IFilterMapper2)}};
    s.outs = {
        {"ICreateDevEnum::CreateClassEnumerator",
         [pDevEnum](void** pp) {
             return pDevEnum->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, reinterpret_cast<IEnumMoniker**>(pp),
                                                    0);
         }},
    };
    s.finish = [pDevEnum] { EXPECT_TRUE(kst_test::IsReleased(pDevEnum)); };
    return s;
}

Subject CategoryEnumerator() {
    ICreateDevEnum* pDevEnum = Create<ICreateDevEnum>(CLSID_SystemDeviceEnum);
    IEnumMoniker* pEnum = nullptr;
    if (pDevEnum != nullptr) {
        // S_OK is required, not mere success: for an empty category the call answers S_FALSE with
        // a null enumerator. The test therefore depends on the registration done in SetUp.
        EXPECT_EQ(S_OK, pDevEnum->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, &pEnum, 0));
        // Released before the enumerator is tested, so the enumerator has to work without the
        // reference to its creator, and `finish` has one object to release.
        pDevEnum->Release();
    }
    Subject s;
    s.object = pEnum;
    s.table = {.answers = {KST_IID(IEnumMoniker)}, .refuses = {KST_IID(IMoniker), KST_IID(ICreateDevEnum)}};
    s.outs = {
        {"IEnumMoniker::Clone", [pEnum](void** pp) { return pEnum->Clone(reinterpret_cast<IEnumMoniker**>(pp)); }},
    };
    s.finish = [pEnum] {
        if (pEnum != nullptr) {
            EXPECT_TRUE(kst_test::IsReleased(pEnum));
        }
    };
    return s;
}

// The enumerator of the sinks advised on the filter's notification point.
Subject ConnectionEnumerator() {
    IBaseFilter* pFilter = NewOpenedFilter();
    IConnectionPoint* pPoint = nullptr;
    IEnumConnections* pEnum = nullptr;
    // The same guard as in MediaTypeEnumerator: the point is used only when the lookup delivered
    // it. No sink is advised, so the enumerator is made over a point without connections.
    if (pFilter != nullptr &&
        SUCCEEDED(As<IConnectionPointContainer>(pFilter)->FindConnectionPoint(IID_IKstNotifyClient, &pPoint))) {
        EXPECT_EQ(S_OK, pPoint->EnumConnections(&pEnum));
    }
    Subject s;
    s.object = pEnum;
    s.table = {.answers = {KST_IID(IEnumConnections)},
               .refuses = {KST_IID(IConnectionPoint), KST_IID(IEnumConnectionPoints)}};
    s.outs = {
        {"IEnumConnections::Clone",
         [pEnum](void** pp) { return pEnum->Clone(reinterpret_cast<IEnumConnections**>(pp)); }},
    };
    // The point's reference counts on the filter, so it has to be given back before the filter's
    // check, and its own result isn't compared.
    s.finish = [pFilter, pPoint, pEnum] {
        if (pEnum != nullptr) {
            EXPECT_TRUE(kst_test::IsReleased(pEnum));
        }
        if (pPoint != nullptr) pPoint->Release();
        if (pFilter != nullptr) {
            EXPECT_TRUE(kst_test::IsReleased(pFilter));
        }
    };
    return s;
}

// The filter's entry in the default filter category, as an application finds it.
IMoniker* SynthesizerMoniker() {
    CComPtr<ICreateDevEnum> devEnum;
    // Attach takes over the reference that Create returned. An assignment would add a second one
    // that nobody releases.
    devEnum.Attach(Create<ICreateDevEnum>(CLSID_SystemDeviceEnum));
    CComPtr<IEnumMoniker> monikers;
    // Compared with S_OK because S_FALSE, the answer for an empty category, is a success code that
    // comes without an enumerator.
    if (!devEnum || devEnum->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, &monikers, 0) != S_OK) return nullptr;
    // Walks the category until the entry is found or the enumerator runs out, which answers null.
    // Each moniker fetched is either handed to the caller with its reference or released before
    // the next one.
    for (;;) {
        IMoniker* pMoniker = nullptr;
        if (monikers->Next(1, &pMoniker, nullptr) != S_OK || pMoniker == nullptr) return nullptr;
        CComPtr<IPropertyBag> bag;
        if (SUCCEEDED(pMoniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
            VARIANT clsid;
            VariantInit(&clsid);
            // The tests run left to right: the string is read only after Read has succeeded and
            // the variant holds a BSTR. The comparison is by exact text, so braces and upper-case
            // digits count.
            const bool bOurs = SUCCEEDED(bag->Read(u"CLSID", &clsid, nullptr)) && clsid.vt == VT_BSTR &&
                               std::u16string(clsid.bstrVal) == u"{AA39BA60-1768-11D3-8E98-00104BB924B2}";
            // Cleared on both outcomes, since the variant owns the string. The result of the
            // comparison is already in bOurs, so nothing refers to the string any more.
            VariantClear(&clsid);
            if (bOurs) return pMoniker;
        }
        pMoniker->Release();
    }
}

Subject CategoryMoniker() {
    IMoniker* pMoniker = SynthesizerMoniker();
    // Records the likely reason before the test's own null check stops it with a bare pointer
    // message.
    EXPECT_NE(nullptr, pMoniker) << "the synthesizer is not listed in the default filter category";
    Subject s;
    s.object = pMoniker;
    // The property bag is refused because it is a separate object, which a client gets through
    // BindToStorage (see CategoryPropertyBag).
    s.table = {.answers = {KST_IID(IMoniker), KST_IID(IPersistStream), KST_IID(IPersist)},
               .refuses = {KST_IID(IPropertyBag), KST_IID(IBaseFilter), KST_IID(IEnumMoniker)}};
    s.outs = {
        {"IMoniker::BindToStorage(an interface it has no storage for)",
         [pMoniker](void** pp) { return pMoniker->BindToStorage(nullptr, nullptr, IID_IStream, pp); }, E_POINTER,
         E_NOINTERFACE},
    };
    s.finish = [pMoniker] {
        if (pMoniker != nullptr) {
            EXPECT_TRUE(kst_test::IsReleased(pMoniker));
        }
    };
    return s;
}

Subject CategoryPropertyBag() {
    IMoniker* pMoniker = SynthesizerMoniker();
    IPropertyBag* pBag = nullptr;
    if (pMoniker != nullptr) {
        EXPECT_EQ(S_OK, pMoniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&pBag)));
        // The moniker is released while the bag stays in use, so the bag has to be usable without
        // it.
        pMoniker->Release();
    }
    Subject s;
    s.object = pBag;
    s.table = {.answers = {KST_IID(IPropertyBag)}, .refuses = {KST_IID(IMoniker), KST_IID(IPersistStream)}};
    s.finish = [pBag] {
        if (pBag != nullptr) {
            EXPECT_TRUE(kst_test::IsReleased(pBag));
        }
    };
    return s;
}

// The stream the graph's settings are saved into.
Subject MemoryStream() {
    IStream* pStream = nullptr;
    // A null handle makes the stream allocate its own memory, and TRUE makes it free that memory
    // at its last release, so `finish` has nothing else to clean up.
    EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &pStream));
    Subject s;
    s.object = pStream;
    s.table = {.answers = {KST_IID(IStream), KST_IID(ISequentialStream)},
               .refuses = {KST_IID(IPersistStream), KST_IID(IPersist)}};
    s.outs = {
        // The storage error for a null record, as the platform's streams answer it.
        {"IStream::Stat", [pStream](void**) { return pStream->Stat(nullptr, 0); }, STG_E_INVALIDPOINTER},
    };
    s.finish = [pStream] {
        if (pStream != nullptr) {
            EXPECT_TRUE(kst_test::IsReleased(pStream));
        }
    };
    return s;
}

// The error information the catch sequences publish.
Subject ErrorInfo() {
    ICreateErrorInfo* pInfo = nullptr;
    EXPECT_EQ(S_OK, CreateErrorInfo(&pInfo));
    Subject s;
    s.object = pInfo;
    s.table = {.answers = {KST_IID(ICreateErrorInfo), KST_IID(IErrorInfo)},
               .refuses = {KST_IID(ISupportErrorInfo), KST_IID(IStream)}};
    // The object is held through its writing interface, ICreateErrorInfo; the getters belong to
    // IErrorInfo, so each case queries for it.
    s.outs = {
        {"IErrorInfo::GetDescription", [pInfo](void**) { return As<IErrorInfo>(pInfo)->GetDescription(nullptr); }},
        {"IErrorInfo::GetSource", [pInfo](void**) { return As<IErrorInfo>(pInfo)->GetSource(nullptr); }},
    };
    s.finish = [pInfo] {
        if (pInfo != nullptr) {
            EXPECT_TRUE(kst_test::IsReleased(pInfo));
        }
    };
    return s;
}

// ---- The suite ---------------------------------------------------------------------------------------

struct Case {
    // Becomes the last part of the test's name, so it must be unique in kCases and made of letters
    // and digits, as GoogleTest requires.
    const char* name;
    // A builder rather than a finished Subject: the table of cases is set up before the tests run,
    // when no module is registered yet. The test calls it after SetUp.
    std::function<Subject()> make;
};

// GoogleTest finds this overload through the argument's type and prints the case's name in
// messages instead of the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ComConformance : public ::testing::TestWithParam<Case> {
protected:
    // Runs once for the whole suite. S_FALSE, the answer on a thread where COM is already
    // initialized, counts as success and needs its CoUninitialize just the same.
    static void SetUpTestSuite() { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    static void TearDownTestSuite() { CoUninitialize(); }

    // Registers both modules anew for each test. RegisterModule unloads them again, so a test
    // starts with the modules registered and loads them through its first creation.
    void SetUp() override {
        ASSERT_TRUE(kTemporaryStore);
        for (const char* path : kModules) {
            ASSERT_EQ(S_OK, RegisterModule(path)) << path;
        }
    }
    void TearDown() override {
        // Has to come before the check: released objects make a module ready to unload, but it
        // stays loaded until COM is asked to free what is unused.
        CoFreeUnusedLibraries();
        for (const char* path : kModules) {
            EXPECT_FALSE(IsLoaded(path)) << path << " stays loaded: an object or a lock of it was not released";
        }
    }
};

// Runs one subject through its life: build, interface checks, out-pointer checks, release. The
// checks are non-fatal, so `finish` runs after a failed one too and a leak is reported along with
// it.
TEST_P(ComConformance, AnswersRefusesAndCountsAsCom) {
    Subject s = GetParam().make();
    ASSERT_NE(nullptr, s.object);
    EXPECT_TRUE(ConformsToCom(s.object, s.table));
    EXPECT_TRUE(HandlesOutPointers(s.outs));
    // Drops the closures before the counts are read. A case that captured an owning pointer would
    // otherwise still hold a reference when `finish` expects the last one.
    s.outs.clear();
    s.finish();
}

// One row per object. Builders without parameters are named directly; those that take a class
// identifier are wrapped in a lambda. A factory of the two modules belongs to ModuleFactory and
// one of the runtime to RuntimeFactory, because only the first kind is checked for a count of
// zero.
const Case kCases[] = {
    {"Filter", Filter},
    {"ChannelPin", Pin},
    {"PinEnumerator", PinEnumerator},
    {"MediaTypeEnumerator", MediaTypeEnumerator},
    {"NotificationPoint", ConnectionPoint},
    {"ConnectionPointEnumerator", ConnectionPointEnumerator},
    {"ConnectionEnumerator", ConnectionEnumerator},
    {"Allocator", Allocator},
    {"AllocatorSample", Sample},
    {"PinProperties", PinProperties},
    {"SynthesizerPage", [] { return PropertyPage(CLSID_KstMuChSynthPropPage); }},
    {"CommonPage", [] { return PropertyPage(CLSID_KaiCommonPropertyPage); }},
    {"FilterFactory", [] { return ModuleFactory(CLSID_KstMultipleChSynth); }},
    {"SynthesizerPageFactory", [] { return ModuleFactory(CLSID_KstMuChSynthPropPage); }},
    {"AllocatorFactory", [] { return ModuleFactory(CLSID_KaiAllocator); }},
    {"PinPropertiesFactory", [] { return ModuleFactory(CLSID_KaiPinProperties); }},
    {"CommonPageFactory", [] { return ModuleFactory(CLSID_KaiCommonPropertyPage); }},
    {"FilterGraphFactory", [] { return RuntimeFactory(CLSID_FilterGraph); }},
    {"FilterMapperFactory", [] { return RuntimeFactory(CLSID_FilterMapper2); }},
    {"DeviceEnumeratorFactory", [] { return RuntimeFactory(CLSID_SystemDeviceEnum); }},
    {"FilterGraph", FilterGraph},
    {"FilterEnumerator", FilterEnumerator},
    {"FilterMapper", FilterMapper},
    {"DeviceEnumerator", DeviceEnumerator},
    {"CategoryEnumerator", CategoryEnumerator},
    {"CategoryMoniker", CategoryMoniker},
    {"CategoryPropertyBag", CategoryPropertyBag},
    {"MemoryStream", MemoryStream},
    {"ErrorInfo", ErrorInfo},
};

// Makes one test per row and names it after the row, for example
// EveryObject/ComConformance.AnswersRefusesAndCountsAsCom/ChannelPin, so that a single object can
// be picked with a filter.
INSTANTIATE_TEST_SUITE_P(EveryObject, ComConformance, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
