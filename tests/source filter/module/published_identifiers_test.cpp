// Every identifier the product publishes, as its text form typed into this file: a client is
// compiled against the published text, not against our headers. Each row is compared with the
// header's constant and, where an object of the modules answers it, with what that object
// answers. The texts here are the reference; the headers and the objects are what is checked.
#include "module_support.h"

#include <baseclasses/mediatype.h>
#include <com_checks.h>

#include <kairon/kstcomponents.h>
#include <kairon/kstdaq.h>
#include <kairon/kstmediatypes.h>
#include <kairon/kstnotify.h>
#include <kairon/kstpin.h>
#include <platform/ole.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using kst_test::IsReleased;

namespace {

// Reads "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" without any help from the code under test.
GUID Parse(const char* text) {
    // The scan targets have the types that %lx and %x write to; the narrowing into the GUID's
    // fields below loses nothing, because the widths cap the groups at 8, 4 and 2 digits.
    unsigned long data1 = 0;
    unsigned data2 = 0, data3 = 0;
    unsigned b[8] = {};
    int consumed = 0;
    // %n is not counted in the return value, so a full match yields 11 (1 + 2 + 8 fields). It is
    // reached only after the closing brace has matched; otherwise consumed stays 0.
    const int fields = std::sscanf(text, "{%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}%n", &data1, &data2, &data3, &b[0],
                                   &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &consumed);
    // The widths are maxima, so a group that lacks a digit would still give 11 fields; the length
    // catches it: 32 digits, 4 hyphens and 2 braces make 38. text[38] is read only once those 38
    // characters are known to exist. A malformed text is reported without ending the test, since
    // fatal assertions cannot be used in a function that returns a value.
    EXPECT_TRUE(fields == 11 && consumed == 38 && text[38] == '\0') << "malformed reference text " << text;
    GUID guid{static_cast<DWORD>(data1), static_cast<WORD>(data2), static_cast<WORD>(data3), {}};
    for (int i = 0; i < 8; ++i)
        guid.Data4[i] = static_cast<BYTE>(b[i]);
    return guid;
}

// The inverse of Parse: upper case and zero padded, so that identifiers can be compared as
// strings. A Data1 of 3 becomes "{00000003-...".
std::string Text(REFGUID guid) {
    // Holds the 38 characters of the text form and the terminator.
    char text[40] = {};
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

// Which object answers an identifier, and how.
enum class Answered {
    Class,           // CoCreateInstance of that class succeeds
    ByFilter,        // the synthesizer filter's QueryInterface
    NotByFilter,     // the synthesizer filter refuses it (a counter interface it does not offer)
    ConnectionPoint, // the filter's connection-point container finds it
    ByPin,           // a channel pin's QueryInterface
    ByPinProperties, // the pin's pin-properties component
    ByAllocator,     // the maker's allocator
    BySample,        // a media sample of the maker's allocator
    Category,        // registration lists the synthesizer in that category
    HeaderOnly,      // media kinds: their use is checked below
};

// One row of the table. The name is the key that Ref looks up and the label of the row's failures;
// the text has to be upper case with braces, because it is compared with Text's result character
// by character. The header member is a reference, so the comparison reads the header's constant
// itself.
struct Published {
    const char* name;
    const char* text;
    const GUID& header;
    Answered answered;
};

// Classes, every version of every control interface, the notification interfaces, the
// maker's components and markers, the category and the media kinds.
const Published kPublished[] = {
    {"CLSID_KstMultipleChSynth", "{AA39BA60-1768-11D3-8E98-00104BB924B2}", CLSID_KstMultipleChSynth, Answered::Class},
    {"CLSID_KstMuChSynthPropPage", "{AA39BA61-1768-11D3-8E98-00104BB924B2}", CLSID_KstMuChSynthPropPage,
     Answered::Class},
    {"CLSID_KaiAllocator", "{1D1798E0-FE3C-11D2-8E84-00104BB924B2}", CLSID_KaiAllocator, Answered::Class},
    {"CLSID_KaiPinProperties", "{1D1798E1-FE3C-11D2-8E84-00104BB924B2}", CLSID_KaiPinProperties, Answered::Class},
    {"CLSID_KaiCommonPropertyPage", "{1D1798E2-FE3C-11D2-8E84-00104BB924B2}", CLSID_KaiCommonPropertyPage,
     Answered::Class},

    {"IKstDaqCommon", "{8CBC5A5F-44DA-4B22-9E47-295CD9674A8E}", IID_IKstDaqCommon, Answered::ByFilter},
    {"IKstDaqCommon2", "{2D4612A0-F89F-489C-B5F5-8BF529ADB0AC}", IID_IKstDaqCommon2, Answered::ByFilter},
    {"IKstDaqSampling", "{D23D42C0-FE39-11D2-8E84-00104BB924B2}", IID_IKstDaqSampling, Answered::ByFilter},
    {"IKstDaqSampling2", "{D23D42D2-FE39-11D2-8E84-00104BB924B2}", IID_IKstDaqSampling2, Answered::ByFilter},
    {"IKstDaqSampling3", "{B6A87EC0-B394-4817-8D8B-880466F662F1}", IID_IKstDaqSampling3, Answered::ByFilter},
    {"IKstDaqSampling4", "{3398B3F5-984E-4289-A596-CD8AA5225C65}", IID_IKstDaqSampling4, Answered::ByFilter},
    {"IKstDaqSampling5", "{21A39220-06FA-4967-BEF3-5B5E34EBCCCF}", IID_IKstDaqSampling5, Answered::ByFilter},
    {"IKstDaqSampling6", "{2F35376D-A3CE-4862-82C3-2D6CE18C45E5}", IID_IKstDaqSampling6, Answered::ByFilter},
    {"IKstDaqSampling7", "{4ACB860B-6DE4-4D92-87C2-FF68FC0C8970}", IID_IKstDaqSampling7, Answered::ByFilter},
    {"IKstSequence", "{D23D42DA-FE39-11D2-8E84-00104BB924B2}", IID_IKstSequence, Answered::ByFilter},
    {"IKstSequence2", "{261F67E6-B2C2-4976-AAE5-8318891512A4}", IID_IKstSequence2, Answered::ByFilter},
    {"IKstTrigger", "{D23D42B6-FE39-11D2-8E84-00104BB924B2}", IID_IKstTrigger, Answered::ByFilter},
    {"IKstTrigger2", "{D23D42D1-FE39-11D2-8E84-00104BB924B2}", IID_IKstTrigger2, Answered::ByFilter},
    {"IKstTrigger3", "{D23D42D7-FE39-11D2-8E84-00104BB924B2}", IID_IKstTrigger3, Answered::ByFilter},
    {"IKstTrigger4", "{6D1CF446-A5CF-4AF1-9A6D-D15715618AEB}", IID_IKstTrigger4, Answered::ByFilter},
    {"IKstTrigger5", "{1AEE75FA-D96E-4E9D-95FF-325FFAD75430}", IID_IKstTrigger5, Answered::ByFilter},
    {"IKstSignalDelay2", "{399181D3-DC53-4CD1-B6BE-BD5F6D1F5B74}", IID_IKstSignalDelay2, Answered::ByFilter},
    {"IKstNotifyPropertyPage", "{D23D42A5-FE39-11D2-8E84-00104BB924B2}", IID_IKstNotifyPropertyPage,
     Answered::ByFilter},
    {"IConnectionPointContainer", "{B196B284-BAB4-101A-B69C-00AA00341D07}", IID_IConnectionPointContainer,
     Answered::ByFilter},
    {"IKstDaqCounter", "{D23D42C1-FE39-11D2-8E84-00104BB924B2}", IID_IKstDaqCounter, Answered::NotByFilter},
    {"IKstDaqCounter2", "{D23D42D0-FE39-11D2-8E84-00104BB924B2}", IID_IKstDaqCounter2, Answered::NotByFilter},

    {"IKstNotifyClient", "{D67F3C62-C12D-11D4-A81D-00105A491F41}", IID_IKstNotifyClient, Answered::ConnectionPoint},
    {"IKstNotifyError", "{17B65300-C47C-11D4-A81F-00105A491F41}", IID_IKstNotifyError, Answered::ConnectionPoint},

    {"IKstPin", "{D23D42A4-FE39-11D2-8E84-00104BB924B2}", IID_IKstPin, Answered::ByPin},
    {"IKaiPinProperties", "{D23D42A3-FE39-11D2-8E84-00104BB924B2}", IID_IKaiPinProperties, Answered::ByPinProperties},
    {"IKaiChannelInfo", "{99825EDE-3394-11D3-8EAD-00104BB924B2}", IID_IKaiChannelInfo, Answered::ByPinProperties},
    {"IKaiSignalInfo", "{E68EA16E-8AD4-11D3-8F08-00104BB924B2}", IID_IKaiSignalInfo, Answered::ByPinProperties},
    {"IKaiAllocator", "{D23D42A0-FE39-11D2-8E84-00104BB924B2}", IID_IKaiAllocator, Answered::ByAllocator},
    {"IKaiSampleProperties", "{D23D42A1-FE39-11D2-8E84-00104BB924B2}", IID_IKaiSampleProperties, Answered::BySample},
    {"IKaiSampleProperties2", "{DFA51A03-40FE-46EC-87FB-995AE18EFC10}", IID_IKaiSampleProperties2, Answered::BySample},

    {"CLSID_KstSourceFilterCategory", "{A7C154B2-C008-11D2-84EB-00600896296E}", CLSID_KstSourceFilterCategory,
     Answered::Category},

    {"MEDIASUBTYPE_KstWave", "{D8174C61-FE3D-11D2-8E84-00104BB924B2}", MEDIASUBTYPE_KstWave, Answered::HeaderOnly},
    {"MEDIATYPE_KstDoubleRateWave", "{A566B2CE-266B-48EB-90A4-3EB117A5892E}", MEDIATYPE_KstDoubleRateWave,
     Answered::HeaderOnly},
    {"FORMAT_KstWaveFormatDbl", "{36395600-8229-4233-95E6-539923C3514E}", FORMAT_KstWaveFormatDbl,
     Answered::HeaderOnly},
    {"MEDIATYPE_KstNonAudio", "{D8174C63-FE3D-11D2-8E84-00104BB924B2}", MEDIATYPE_KstNonAudio, Answered::HeaderOnly},
    {"FORMAT_KstNonAudioWave", "{D8174C64-FE3D-11D2-8E84-00104BB924B2}", FORMAT_KstNonAudioWave, Answered::HeaderOnly},
    {"MEDIATYPE_KstLongHeader", "{D8174C60-FE3D-11D2-8E84-00104BB924B2}", MEDIATYPE_KstLongHeader,
     Answered::HeaderOnly},
    {"FORMAT_KstLongHeader", "{D8174C62-FE3D-11D2-8E84-00104BB924B2}", FORMAT_KstLongHeader, Answered::HeaderOnly},
};

// What one reference text identifies.
GUID Ref(const char* name) {
    // The first row with the name wins, so names have to be unique. Building a std::string makes
    // == compare characters instead of pointers.
    for (const Published& p : kPublished) {
        if (std::string(p.name) == name) return Parse(p.text);
    }
    // A name that is not in the table is recorded as a failure, yet the caller goes on with
    // GUID_NULL.
    ADD_FAILURE() << "no reference text for " << name;
    return GUID_NULL;
}

::testing::AssertionResult Answers(IUnknown* pObject, REFIID riid) {
    // Starts as null, so an object that refuses without writing the pointer is still seen as
    // giving no answer.
    IUnknown* pAnswer = nullptr;
    const HRESULT hr = pObject->QueryInterface(riid, reinterpret_cast<void**>(&pAnswer));
    // The reference is given back at once, whatever the result code, so that asking leaves the
    // object's count unchanged and the IsReleased checks at the end of the test stay meaningful.
    // Release may be called through IUnknown whatever riid was, since each COM interface starts
    // with its methods. Below, the pointer is only compared with null.
    if (pAnswer != nullptr) pAnswer->Release();
    if (hr == S_OK && pAnswer != nullptr) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "QueryInterface answered 0x" << std::hex << hr;
}

// Both modules registered in the test's own store; every object is created from the
// reference texts, never from the headers.
class PublishedIdentifiers : public module_test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // A fatal assertion in the base's SetUp leaves only that function; without this check
        // registration would go on without a working store.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(S_OK, kst_test::ComponentsModule().pfnRegisterServer());
        ASSERT_EQ(S_OK, kst_test::SynthesizerModule().pfnRegisterServer());
    }
    // Runs after a fatal failure too. An object still alive makes the module answer something
    // other than S_OK, so a test that stopped early and skipped its releases can fail here as
    // well; look at its first failure. The check is not fatal, so the store is cleaned up in
    // either case.
    void TearDown() override {
        EXPECT_EQ(S_OK, kst_test::SynthesizerModule().pfnCanUnloadNow());
        StoreTest::TearDown();
    }
    template <class T>
    static T* Create(const char* clsidName, REFIID riid) {
        // Returns a reference the caller owns, or null after a recorded failure, so callers assert
        // on the result before using it. T has to be the interface that riid names: the cast
        // cannot check it.
        T* p = nullptr;
        EXPECT_EQ(S_OK,
                  CoCreateInstance(Ref(clsidName), nullptr, CLSCTX_INPROC_SERVER, riid, reinterpret_cast<void**>(&p)))
            << clsidName;
        return p;
    }
};

// Prepares one object for each way of answering, then walks the table and asks the matching object
// for each identifier. The pointers are raw, so each reference taken here has to be given back by
// hand before the last checks.
TEST_F(PublishedIdentifiers, HeadersAndObjectsAgreeWithThePublishedTexts) {
    // The synthesizer, opened, with its first pin and that pin's component.
    IUnknown* pFilter = Create<IUnknown>("CLSID_KstMultipleChSynth", IID_IUnknown);
    ASSERT_NE(nullptr, pFilter);
    IKstDaqCommon2* pCommon = nullptr;
    // Our own interfaces are requested by their reference texts through Ref; the header supplies
    // just the C++ type.
    ASSERT_EQ(S_OK, pFilter->QueryInterface(Ref("IKstDaqCommon2"), reinterpret_cast<void**>(&pCommon)));
    ASSERT_EQ(S_OK, pCommon->OpenDevice(0, 0));
    pCommon->Release();
    IBaseFilter* pBaseFilter = nullptr;
    ASSERT_EQ(S_OK, pFilter->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&pBaseFilter)));
    IEnumPins* pEnum = nullptr;
    ASSERT_EQ(S_OK, pBaseFilter->EnumPins(&pEnum));
    IPin* pPin = nullptr;
    // The count of fetched pins may be null only because exactly one pin is requested.
    ASSERT_EQ(S_OK, pEnum->Next(1, &pPin, nullptr));
    pEnum->Release();
    IKstPin* pKstPin = nullptr;
    ASSERT_EQ(S_OK, pPin->QueryInterface(Ref("IKstPin"), reinterpret_cast<void**>(&pKstPin)));
    IUnknown* pPinProperties = nullptr;
    // The component comes back as a reference of its own, which outlives the IKstPin pointer
    // released next.
    ASSERT_EQ(S_OK, pKstPin->GetPinProperties(&pPinProperties));
    pKstPin->Release();
    IConnectionPointContainer* pContainer = nullptr;
    ASSERT_EQ(S_OK, pFilter->QueryInterface(Ref("IConnectionPointContainer"), reinterpret_cast<void**>(&pContainer)));

    // The maker's allocator, committed, with one of its samples.
    IMemAllocator* pAllocator = Create<IMemAllocator>("CLSID_KaiAllocator", IID_IMemAllocator);
    ASSERT_NE(nullptr, pAllocator);
    // One buffer of 64 bytes, alignment 1, no prefix: enough for the single sample taken below.
    // The order is fixed: properties are set before the commit, and GetBuffer succeeds only on a
    // committed allocator.
    ALLOCATOR_PROPERTIES wanted{1, 64, 1, 0};
    ALLOCATOR_PROPERTIES actual{};
    ASSERT_EQ(S_OK, pAllocator->SetProperties(&wanted, &actual));
    ASSERT_EQ(S_OK, pAllocator->Commit());
    IMediaSample* pSample = nullptr;
    ASSERT_EQ(S_OK, pAllocator->GetBuffer(&pSample, nullptr, nullptr, 0));

    const std::vector<module_test::CategoryEntry> registered =
        module_test::CategoryEntries(Ref("CLSID_KstSourceFilterCategory"));

    // Each row has its header constant checked and, unless it is HeaderOnly, its object as well.
    // The checks in the loop are not fatal, so one wrong identifier does not hide the rows after
    // it.
    for (const Published& p : kPublished) {
        SCOPED_TRACE(p.name);
        const GUID reference = Parse(p.text);
        EXPECT_EQ(p.text, Text(p.header)) << "the header's constant";
        switch (p.answered) {
        case Answered::Class: {
            // IUnknown is requested because the row is about the class identifier, not about an
            // interface the class might lack.
            IUnknown* pObject = nullptr;
            EXPECT_EQ(S_OK, CoCreateInstance(reference, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                             reinterpret_cast<void**>(&pObject)));
            if (pObject != nullptr) {
                EXPECT_TRUE(IsReleased(pObject));
            }
            break;
        }
        case Answered::ByFilter:
            EXPECT_TRUE(Answers(pFilter, reference));
            break;
        case Answered::NotByFilter: {
            // A refusal has to be exactly E_NOINTERFACE and must leave no pointer behind, as COM
            // requires of a failing QueryInterface.
            IUnknown* pAnswer = nullptr;
            EXPECT_EQ(E_NOINTERFACE, pFilter->QueryInterface(reference, reinterpret_cast<void**>(&pAnswer)));
            EXPECT_EQ(nullptr, pAnswer);
            break;
        }
        case Answered::ConnectionPoint: {
            IConnectionPoint* pPoint = nullptr;
            EXPECT_EQ(S_OK, pContainer->FindConnectionPoint(reference, &pPoint));
            if (pPoint != nullptr) {
                // The point is asked which interface it serves, so a container that finds some
                // point, but the wrong one, fails too.
                IID iid{};
                EXPECT_EQ(S_OK, pPoint->GetConnectionInterface(&iid));
                EXPECT_EQ(p.text, Text(iid));
                pPoint->Release();
            }
            break;
        }
        case Answered::ByPin:
            EXPECT_TRUE(Answers(pPin, reference));
            break;
        case Answered::ByPinProperties:
            EXPECT_TRUE(Answers(pPinProperties, reference));
            break;
        case Answered::ByAllocator:
            EXPECT_TRUE(Answers(pAllocator, reference));
            break;
        case Answered::BySample:
            EXPECT_TRUE(Answers(pSample, reference));
            break;
        case Answered::Category: {
            // The row's own identifier is the category, which was enumerated before the loop; what
            // is searched for in it is the synthesizer's class. An empty category leaves this
            // false and fails the row.
            bool bListed = false;
            for (const module_test::CategoryEntry& entry : registered) {
                bListed = bListed || entry.clsid == module_test::GuidText(Ref("CLSID_KstMultipleChSynth"));
            }
            EXPECT_TRUE(bListed) << "registration lists the synthesizer in the category";
            break;
        }
        // The text comparison above the switch has already covered these rows. The next test puts
        // three of them, the double-rate type, its subtype and its format, into a media type.
        case Answered::HeaderOnly:
            break;
        }
    }

    // The filter's pages: its own first, the maker's common page last.
    ISpecifyPropertyPages* pPages = nullptr;
    ASSERT_EQ(S_OK, pFilter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pPages)));
    // GetPages fills this with an array that belongs to the caller, hence the CoTaskMemFree below.
    CAUUID pages{};
    ASSERT_EQ(S_OK, pPages->GetPages(&pages));
    // Fatal, because the checks below index the array: with no page, cElems - 1 would wrap around,
    // and with a single page first and last would be the same element.
    ASSERT_GE(pages.cElems, 2u);
    EXPECT_EQ("{AA39BA61-1768-11D3-8E98-00104BB924B2}", Text(pages.pElems[0]));
    EXPECT_EQ("{1D1798E2-FE3C-11D2-8E84-00104BB924B2}", Text(pages.pElems[pages.cElems - 1]));
    CoTaskMemFree(pages.pElems);
    pPages->Release();

    // The sample goes back before the decommit, because an allocator can free its memory only when
    // all its buffers have been returned.
    pSample->Release();
    EXPECT_EQ(S_OK, pAllocator->Decommit());
    EXPECT_TRUE(IsReleased(pAllocator));
    // From here on the remaining references into the filter are dropped, so that pFilter is the
    // last one when IsReleased looks at it.
    pContainer->Release();
    pPinProperties->Release();
    pPin->Release();
    pBaseFilter->Release();
    EXPECT_TRUE(IsReleased(pFilter));
}

// The media types a pin offers carry the published audio identifiers, with the subtype made
// from each format's tag; a type of the maker's double-rate kind is accepted.
TEST_F(PublishedIdentifiers, PinMediaTypesCarryThePublishedIdentifiers) {
    IBaseFilter* pFilter = Create<IBaseFilter>("CLSID_KstMultipleChSynth", IID_IBaseFilter);
    ASSERT_NE(nullptr, pFilter);
    IKstDaqSampling7* pSampling = nullptr;
    // Kept until the end of the test, because the loop below changes the format through it.
    ASSERT_EQ(S_OK, pFilter->QueryInterface(Ref("IKstDaqSampling7"), reinterpret_cast<void**>(&pSampling)));
    IKstDaqCommon2* pCommon = nullptr;
    ASSERT_EQ(S_OK, pFilter->QueryInterface(Ref("IKstDaqCommon2"), reinterpret_cast<void**>(&pCommon)));
    ASSERT_EQ(S_OK, pCommon->OpenDevice(0, 0));
    pCommon->Release();
    IEnumPins* pEnum = nullptr;
    ASSERT_EQ(S_OK, pFilter->EnumPins(&pEnum));
    IPin* pPin = nullptr;
    ASSERT_EQ(S_OK, pEnum->Next(1, &pPin, nullptr));
    pEnum->Release();

    const char* const kAudio = "{73647561-0000-0010-8000-00AA00389B71}";
    const char* const kWaveFormatEx = "{05589F81-C356-11CE-BF01-00AA0055595A}";
    // The tag becomes the first group of the subtype and the rest is fixed: 0xB370 gives 0000B370
    // and 3 gives 00000003. The bit width does not enter it, so two rows share each subtype.
    const struct {
        WORD wTag;
        WORD wBits;
        const char* subtype;
    } formats[] = {
        {0xB370, 16, "{0000B370-0000-0010-8000-00AA00389B71}"},
        {0xB370, 32, "{0000B370-0000-0010-8000-00AA00389B71}"},
        {3, 32, "{00000003-0000-0010-8000-00AA00389B71}"},
        {3, 64, "{00000003-0000-0010-8000-00AA00389B71}"},
    };
    for (const auto& f : formats) {
        // Folds tag and width into one number for the failure message: tag 3 with 32 bits shows as
        // 332, 0xB370 with 16 bits as 4593616.
        SCOPED_TRACE(f.wTag * 100 + f.wBits);
        ASSERT_EQ(S_OK, pSampling->SetSampleFormat(0, f.wTag, f.wBits));
        // A new enumerator for each row, taken after the format was set, so that the type read is
        // the one offered for this format.
        IEnumMediaTypes* pTypes = nullptr;
        ASSERT_EQ(S_OK, pPin->EnumMediaTypes(&pTypes));
        AM_MEDIA_TYPE* pmt = nullptr;
        ASSERT_EQ(S_OK, pTypes->Next(1, &pmt, nullptr));
        pTypes->Release();
        EXPECT_EQ(kAudio, Text(pmt->majortype));
        EXPECT_EQ(f.subtype, Text(pmt->subtype));
        EXPECT_EQ(kWaveFormatEx, Text(pmt->formattype));
        // Frees the format block together with the structure, both of which Next allocated for the
        // caller.
        DeleteMediaType(pmt);
    }

    // A double-rate wave type proposed with the published identifiers is accepted.
    KstWaveFormatDbl format{};
    format.wFormatTag = 3;
    format.nChannels = 1;
    format.dSamplesPerSec = 12800.0;
    format.nBlockAlign = 8;
    format.dAvgBytesPerSec = 8 * 12800.0;
    format.wBitsPerSample = 64;
    AM_MEDIA_TYPE doubleRate{};
    doubleRate.majortype = Ref("MEDIATYPE_KstDoubleRateWave");
    doubleRate.subtype = Ref("MEDIASUBTYPE_KstWave");
    doubleRate.formattype = Ref("FORMAT_KstWaveFormatDbl");
    doubleRate.bFixedSizeSamples = TRUE;
    doubleRate.lSampleSize = 8;
    doubleRate.cbFormat = sizeof(format);
    // Points at the local variable, so this media type must not go to DeleteMediaType or
    // FreeMediaType, which would free memory that was never allocated.
    doubleRate.pbFormat = reinterpret_cast<BYTE*>(&format);
    // Compared with S_OK exactly: a pin declines a type with S_FALSE, which SUCCEEDED would let
    // through.
    EXPECT_EQ(S_OK, pPin->QueryAccept(&doubleRate));

    pPin->Release();
    pSampling->Release();
    EXPECT_TRUE(IsReleased(pFilter));
}

} // namespace
