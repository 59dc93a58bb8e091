// The synthesizer filter on its own: creation and pins, property pages, error descriptions and
// the board-specific slots of the control interfaces as a client reaches them.
#include "synthfilter_support.h"

#include <kstmuchsynthchannel.h>

#include <com_checks.h>
#include <english_texts.h>
#include <result_codes.h>
#include <wide_text.h>

#include <baseclasses/combstr.h>
#include <common/system/language.h>
#include <common/text/kaitext.h>
#include <kairon/kstcomponents.h>
#include <kairon/kstdaq.h>

#include <gtest/gtest.h>

#include <string>

using kst_test::IsReleased;
using synthfilter_test::NewOpenedSynthFilter;
using synthfilter_test::NewSynthFilter;
using synthfilter_test::TakeError;

namespace {

// Gives an empty string for a null pin or a failed query, so a missing pin shows up as a name
// mismatch in the caller's comparison instead of a crash.
std::u16string PinName(CBasePin* pPin) {
    PIN_INFO info{};
    if (pPin == nullptr || pPin->QueryPinInfo(&info) != S_OK) return {};
    // QueryPinInfo hands out the owning filter with a reference added. Without this release the
    // filter would still be held when the test ends, and its IsReleased check would fail.
    if (info.pFilter != nullptr) info.pFilter->Release();
    return info.achName;
}

TEST(SynthFilterPins, SixteenChannelPinsAppearWithTheOpenedDevice) {
    CKstMultipleChSynth* pFilter = NewSynthFilter();
    ASSERT_NE(nullptr, pFilter);
    EXPECT_EQ(0, pFilter->GetPinCount());
    EXPECT_EQ(nullptr, pFilter->GetPin(0));
    CComPtr<IEnumPins> pins;
    ASSERT_EQ(S_OK, pFilter->EnumPins(&pins));
    IPin* pPin = nullptr;
    // An enumerator over zero pins is still created successfully; asking it for one pin gives
    // S_FALSE because fewer were delivered than requested. Nothing was fetched, so there is no pin
    // to release.
    EXPECT_EQ(S_FALSE, pins->Next(1, &pPin, nullptr));
    pins.Release();

    ASSERT_EQ(S_OK, pFilter->OpenDevice(0, 0));
    ASSERT_EQ(16, pFilter->GetPinCount());
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        // The cast checks the concrete class of the pin, not just that one exists. GetPin adds no
        // reference, so nothing is released in this loop.
        auto* pChannel = dynamic_cast<CKstMuChSynthChannel*>(pFilter->GetPin(i));
        ASSERT_NE(nullptr, pChannel);
        // Names count from 1 while indexes count from 0: index 0 is "Channel1" and index 15 is
        // "Channel16". m_iChannel holds the index, not the number in the name.
        EXPECT_EQ(u"Channel" + kst_test::AsciiToWide(std::to_string(i + 1)), PinName(pChannel));
        EXPECT_EQ(i, pChannel->m_iChannel);
    }
    // The nearest indexes on either side of the valid range 0 to 15 give null.
    EXPECT_EQ(nullptr, pFilter->GetPin(-1));
    EXPECT_EQ(nullptr, pFilter->GetPin(16));
    // A second opening changes nothing; the pins stay the same objects.
    CBasePin* pFirst = pFilter->GetPin(0);
    EXPECT_EQ(S_OK, pFilter->OpenDevice(0, 0));
    EXPECT_EQ(16, pFilter->GetPinCount());
    EXPECT_EQ(pFirst, pFilter->GetPin(0));

    // A client finds the pins by name through the enumeration.
    ASSERT_EQ(S_OK, pFilter->EnumPins(&pins));
    ULONG cFetched = 0;
    IPin* apPins[17] = {};
    // Asking for one more pin than exists proves that the enumeration ends at 16: the result is
    // S_FALSE with 16 fetched. Each fetched pin carries a reference that has to be given back
    // before the filter's final release check.
    EXPECT_EQ(S_FALSE, pins->Next(17, apPins, &cFetched));
    EXPECT_EQ(16u, cFetched);
    for (ULONG i = 0; i < cFetched; ++i)
        apPins[i]->Release();
    pins.Release();
    EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pFilter)));
}

// Numbers 1 to the channel count name pins; beyond it there is no name and no pin.
TEST(SynthFilterPins, NamesAndPinFactoryEndAtTheChannelCount) {
    CKstMultipleChSynth* pFilter = NewOpenedSynthFilter();
    ASSERT_NE(nullptr, pFilter);
    const struct {
        int iNumber;
        const char16_t* name;
    } names[] = {{1, u"Channel1"}, {7, u"Channel7"}, {16, u"Channel16"}, {17, u""}, {100, u""}};
    // The name is declared inside the loop, so every case starts with an empty BSTR. Numbers 17
    // and 100 still succeed and yield an allocated empty string, not a null one, which is why the
    // pointer is checked before the text.
    for (const auto& c : names) {
        SCOPED_TRACE(c.iNumber);
        CComBSTR name;
        ASSERT_EQ(S_OK, pFilter->GetOutputPinName(c.iNumber, &name));
        ASSERT_NE(nullptr, name.m_str);
        EXPECT_EQ(std::u16string(c.name), std::u16string(name.m_str));
    }
    EXPECT_EQ(E_POINTER, pFilter->GetOutputPinName(1, nullptr));

    // A non-null marker that is never dereferenced. The refused call has to overwrite it with
    // null, which an initial nullptr could not show.
    CKaiOutputPin* pPin = reinterpret_cast<CKaiOutputPin*>(1);
    EXPECT_EQ(E_OUTOFMEMORY, pFilter->CreateOutputPin(u"Output", u"Channel17", 17, &pPin));
    EXPECT_EQ(nullptr, pPin);
    // The factory takes the one-based number, so number 5 makes a pin with channel index 4. The
    // filter already has its own "Channel5"; the new pin exists beside it and does not change the
    // pin count of 16.
    ASSERT_EQ(S_OK, pFilter->CreateOutputPin(u"Output", u"Channel5", 5, &pPin));
    auto* pChannel = dynamic_cast<CKstMuChSynthChannel*>(pPin);
    ASSERT_NE(nullptr, pChannel);
    EXPECT_EQ(4, pChannel->m_iChannel);
    EXPECT_EQ(u"Channel5", PinName(pChannel));
    delete pPin; // not listed: the caller owns it
    EXPECT_EQ(16, pFilter->GetPinCount());
    EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pFilter)));
}

TEST(SynthFilter, OwnPropertyPageComesBeforeTheCommonPage) {
    CKstMultipleChSynth* pFilter = NewSynthFilter();
    ASSERT_NE(nullptr, pFilter);
    CComPtr<ISpecifyPropertyPages> specify;
    // The filter is not opened here: the list of property pages does not depend on a device being
    // open.
    ASSERT_EQ(S_OK, static_cast<IBaseFilter*>(pFilter)->QueryInterface(IID_ISpecifyPropertyPages,
                                                                       reinterpret_cast<void**>(&specify)));
    CAUUID pages{};
    ASSERT_EQ(S_OK, specify->GetPages(&pages));
    ASSERT_EQ(2u, pages.cElems);
    EXPECT_EQ(CLSID_KstMuChSynthPropPage, pages.pElems[0]);
    EXPECT_EQ(CLSID_KaiCommonPropertyPage, pages.pElems[1]);
    // GetPages allocates the array for the caller, who frees it with CoTaskMemFree.
    CoTaskMemFree(pages.pElems);
    // The page list is filled only as far as the caller made room.
    GUID none = GUID_NULL;
    pFilter->GetPropertyPages(0, &none);
    EXPECT_EQ(GUID_NULL, none);
    specify.Release();
    EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pFilter)));
}

// Code 1 is described in the module language; other codes and a missing output fail with the
// system's own texts.
TEST(SynthFilter, ErrorDescriptions) {
    CKstMultipleChSynth* pFilter = NewSynthFilter();
    ASSERT_NE(nullptr, pFilter);
    const struct {
        LANGID language;
        int iError;
        HRESULT expected;
        const char16_t* text; // the description, or a part of the published error
    } cases[] = {
        {0x0409, 1, S_OK, u"Invalid settings!"},
        {0x0407, 1, S_OK, u"Es wurden unzulässige Einstellungen vorgenommen!"},
        {0x0409, 2, kst_test::kGenericCode, u"KstError not implemented."},
        {0x0409, 0, kst_test::kGenericCode, u"KstError not implemented."},
        {0x0409, 5, kst_test::kGenericCode, u"KstError not implemented."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iError);
        Kairon::Language::SetModuleLanguage(c.language);
        // The same code 1 is asked for first in English and then in German. Clearing the cache
        // after the switch keeps a text loaded under the previous language from answering for the
        // new one.
        Kairon::Text::ClearStringCache();
        // Another non-null marker: success must replace it with an allocated string, which the
        // test frees, and failure must set it to null.
        BSTR description = reinterpret_cast<BSTR>(1);
        EXPECT_EQ(c.expected, pFilter->GetErrorDescription(c.iError, &description));
        // The text column has two uses: for a successful case it is the returned description, for
        // a failing one the description of the published error.
        if (SUCCEEDED(c.expected)) {
            ASSERT_NE(nullptr, description);
            EXPECT_EQ(std::u16string(c.text), std::u16string(description));
            SysFreeString(description);
        } else {
            EXPECT_EQ(nullptr, description);
            const synthfilter_test::PublishedError published = TakeError();
            EXPECT_EQ(std::u16string(c.text), published.description);
            EXPECT_NE(std::u16string::npos, published.source.find(u"CKstMultipleChSynth::GetErrorDescription"));
        }
    }
    // The loop changed the language of the whole module, so the program-wide English set-up is put
    // back before the next check and for the tests that follow.
    kst_test::UseEnglishTexts();
    // Code 1 has a description, so the missing output is the only reason for this failure. The
    // published text names the parameter that was null.
    EXPECT_EQ(kst_test::kAssertionCode, pFilter->GetErrorDescription(1, nullptr));
    EXPECT_NE(std::u16string::npos, TakeError().description.find(u"pbstrErrorDesc"));
    EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pFilter)));
}

// The fixed answers of the synthesizer's slots, called through the interfaces a client gets,
// so that a slot out of place shows.
TEST(SynthFilterSlots, FixedAnswersThroughTheClientInterfaces) {
    CKstMultipleChSynth* pFilter = NewOpenedSynthFilter();
    ASSERT_NE(nullptr, pFilter);
    CComPtr<IKstDaqSampling7> sampling;
    CComPtr<IKstTrigger5> trigger;
    // The cast picks one base interface, giving a single unambiguous path to IUnknown for the
    // queries and for the release check at the end.
    auto* pUnknown = static_cast<IBaseFilter*>(pFilter);
    // The query asks for the base identifier but the pointer has the type of a later interface
    // version. The reinterpret_cast leaves the compiler nothing to check, so the calls below are
    // what prove that the slots line up.
    ASSERT_EQ(S_OK, pUnknown->QueryInterface(IID_IKstDaqSampling, reinterpret_cast<void**>(&sampling)));
    ASSERT_EQ(S_OK, pUnknown->QueryInterface(IID_IKstTrigger, reinterpret_cast<void**>(&trigger)));

    INT i = -1;
    EXPECT_EQ(S_OK, sampling->GetInputRangeCount(&i));
    EXPECT_EQ(8, i);
    EXPECT_EQ(S_OK, sampling->GetInputMode(3, &i));
    EXPECT_EQ(2, i);
    EXPECT_EQ(S_OK, sampling->SetInputMode(3, 2));
    // Mode 2 is the one mode there is. Asking for another gives S_FALSE, which is a success code:
    // a caller testing with SUCCEEDED does not notice that the mode was not taken.
    EXPECT_EQ(S_FALSE, sampling->SetInputMode(3, 1));
    EXPECT_EQ(S_OK, sampling->GetInputModeCount(&i));
    EXPECT_EQ(1, i);
    i = -1;
    EXPECT_EQ(S_OK, sampling->GetInputModeDefault(FALSE, &i));
    EXPECT_EQ(2, i);
    // Reset so that the value read next must come from this call. The getter writes the mode 2
    // even though it returns E_INVALIDARG for TRUE.
    i = -1;
    EXPECT_EQ(E_INVALIDARG, sampling->GetInputModeDefault(TRUE, &i));
    EXPECT_EQ(2, i);
    EXPECT_EQ(S_OK, sampling->GetChannelCountMax(&i));
    // The maximum of 64 is a fixed answer and is independent of the 16 channels the opened board
    // has.
    EXPECT_EQ(64, i);
    EXPECT_EQ(S_OK, sampling->GetChannelCount(&i));
    EXPECT_EQ(16, i);
    DWORD dw = 0;
    EXPECT_EQ(E_NOTIMPL, sampling->GetRingBufferLength(&dw));
    EXPECT_EQ(E_NOTIMPL, sampling->SetRingBufferLength(100));
    EXPECT_EQ(E_POINTER, sampling->GetInputRangeCount(nullptr));

    // Index 0 to 7 in the table's order; outside it 0.0 and E_INVALIDARG.
    const double ranges[] = {31.62278, 10.0, 5.0, 3.162278, 1.0, 0.3162278, 0.1, 0.2};
    // The loop runs one step past both ends. At k = -1 and k = 8 the output changes from the
    // marker -1.0 to 0.0, so a refused index still writes its output.
    for (int k = -1; k <= 8; ++k) {
        SCOPED_TRACE(k);
        double d = -1.0;
        const bool bInside = k >= 0 && k < 8;
        EXPECT_EQ(bInside ? S_OK : E_INVALIDARG, sampling->GetInputRangeValue(k, &d));
        EXPECT_EQ(bInside ? ranges[k] : 0.0, d);
    }

    // No trigger: the getters write 0, the source setter accepts anything, the rest is absent.
    i = -1;
    EXPECT_EQ(S_OK, trigger->GetTriggerSource(&i));
    EXPECT_EQ(0, i);
    // The value 2 is accepted but not kept: the getter below still answers 0.
    EXPECT_EQ(S_OK, trigger->SetTriggerSource(2));
    i = -1;
    EXPECT_EQ(S_OK, trigger->GetTriggerSource(&i));
    EXPECT_EQ(0, i);
    // The unary plus turns each captureless lambda into a plain function pointer. Lambdas have
    // distinct types, so without it the braced list would have no common element type to loop
    // over.
    for (auto call : {+[](IKstTrigger5*t, INT*p) { return t->TriggerReserved11(p); },
                      +[](IKstTrigger5*t, INT*p) { return t->TriggerReserved12(3, p); },
                      +[](IKstTrigger5*t, INT*p) { return t->TriggerReserved15(3, p); }}) {
        i = -1;
        EXPECT_EQ(S_OK, call(trigger, &i));
        EXPECT_EQ(0, i);
    }
    EXPECT_EQ(E_NOTIMPL, trigger->GetTriggerChannel(&i));
    EXPECT_EQ(E_NOTIMPL, trigger->TriggerReserved16());
    EXPECT_EQ(E_NOTIMPL, trigger->TriggerReserved29());
    // Both interface pointers hold references to the filter, so they go before the release check.
    sampling.Release();
    trigger.Release();
    EXPECT_TRUE(IsReleased(pUnknown));
}

TEST(SynthFilterSlots, InputRangeGoesToTheBoardAndThePin) {
    CKstMultipleChSynth* pFilter = NewSynthFilter();
    ASSERT_NE(nullptr, pFilter);
    double d = -1.0;
    // Before the device is open there are no channels.
    EXPECT_EQ(E_INVALIDARG, pFilter->GetChannelInputRange(0, &d));
    // A refused channel leaves the output untouched, unlike GetInputRangeValue, which writes 0.0
    // for a bad index.
    EXPECT_EQ(-1.0, d);
    EXPECT_EQ(E_INVALIDARG, pFilter->SetChannelInputRange(0, 10.0));
    ASSERT_EQ(S_OK, pFilter->OpenDevice(0, 0));
    auto* pPin = dynamic_cast<CKstMuChSynthChannel*>(pFilter->GetPin(3));
    ASSERT_NE(nullptr, pPin);
    EXPECT_EQ(S_OK, pFilter->GetChannelInputRange(3, &d));
    EXPECT_EQ(31.62278, d); // gain code 0 of a new channel record

    // Accepted within 0.00001 of a table voltage; the pin gets the table's value.
    const struct {
        double dRange;
        HRESULT expected;
        double dStored; // the channel's range afterwards
        short sGain;
    } cases[] = {
        {10.000001, S_OK, 10.0, 10},
        {0.2, S_OK, 0.2, 70},
        {1.0, S_OK, 1.0, 40},
        {2.0, E_INVALIDARG, 1.0, 40},
        {0.10002, E_INVALIDARG, 1.0, 40},
        {0.099995, S_OK, 0.1, 60},
        {31.62278, S_OK, 31.62278, 0},
    };
    // The cases run in order on one channel, and a refused one must show the range left by the
    // case before it: 2.0 and 0.10002 both leave the 1.0 V and gain 40 set by the third case.
    // 0.10002 is 0.00002 away from 0.1 and is refused; 0.099995 is 0.000005 away and is stored as
    // exactly 0.1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dRange);
        EXPECT_EQ(c.expected, pFilter->SetChannelInputRange(3, c.dRange));
        EXPECT_EQ(S_OK, pFilter->GetChannelInputRange(3, &d));
        EXPECT_EQ(c.dStored, d);
        // One setting lives in two places: the pin's full-scale voltage and the gain code in the
        // board's channel record. A change that updates just one of them fails here.
        EXPECT_EQ(c.dStored, pPin->m_dFullScaleVoltage);
        EXPECT_EQ(c.sGain, pFilter->m_cDaqBoard.m_pcDaqChannel[3].m_sGain);
    }
    EXPECT_EQ(E_INVALIDARG, pFilter->SetChannelInputRange(16, 10.0));
    EXPECT_EQ(E_INVALIDARG, pFilter->SetChannelInputRange(-1, 10.0));
    d = -1.0;
    EXPECT_EQ(E_INVALIDARG, pFilter->GetChannelInputRange(16, &d));
    EXPECT_EQ(-1.0, d);
    // Channel 0 is valid, so the null output alone causes this. It gives the assertion code,
    // whereas a bad channel index gives E_INVALIDARG.
    EXPECT_EQ(kst_test::kAssertionCode, pFilter->GetChannelInputRange(0, nullptr));
    EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pFilter)));
}

TEST(SynthFilterSlots, SampleFormatIsThePins) {
    CKstMultipleChSynth* pFilter = NewSynthFilter();
    ASSERT_NE(nullptr, pFilter);
    WORD wTag = 1;
    WORD wBits = 1;
    EXPECT_EQ(E_INVALIDARG, pFilter->GetSampleFormat(0, &wTag, &wBits));
    EXPECT_EQ(E_INVALIDARG, pFilter->SetSampleFormat(0, 3, 64));
    // The refused read left the initial 1 in place.
    EXPECT_EQ(1, wTag);
    ASSERT_EQ(S_OK, pFilter->OpenDevice(0, 0));
    EXPECT_EQ(S_OK, pFilter->GetSampleFormat(5, &wTag, &wBits));
    EXPECT_EQ(0xB370, wTag);
    EXPECT_EQ(32, wBits);
    // Tag 3 is the standard IEEE float wave format, here with 64 bits. The tag and the bits are
    // set together as one format for one pin.
    EXPECT_EQ(S_OK, pFilter->SetSampleFormat(5, 3, 64));
    EXPECT_EQ(S_OK, pFilter->GetSampleFormat(5, &wTag, &wBits));
    EXPECT_EQ(3, wTag);
    EXPECT_EQ(64, wBits);
    EXPECT_EQ(S_OK, pFilter->GetSampleFormat(4, &wTag, &wBits)); // the neighbour keeps its own
    EXPECT_EQ(0xB370, wTag);
    EXPECT_EQ(32, wBits);
    EXPECT_EQ(E_INVALIDARG, pFilter->SetSampleFormat(16, 3, 64));
    EXPECT_EQ(E_INVALIDARG, pFilter->GetSampleFormat(-1, &wTag, &wBits));
    EXPECT_EQ(kst_test::kAssertionCode, pFilter->GetSampleFormat(5, nullptr, &wBits));
    EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pFilter)));
}

// The media sample length paces the board: one block per media sample. The length reported is
// the one the data keeps, whole samples per media sample at the rate (0.001 s at 12800 samples
// per second: 13 samples, 1.015625 ms).
TEST(SynthFilterSlots, MediaSampleLengthSetsTheTimerPeriodAndBlockSize) {
    CKstMultipleChSynth* pFilter = NewOpenedSynthFilter();
    ASSERT_NE(nullptr, pFilter);
    const struct {
        double dSeconds;
        HRESULT expected;
        double dStored;
        int iPeriod;
        DWORD dwBlock; // at 12800 samples per second
    } cases[] = {
        {0.05, S_OK, 0.05, 50, 640},   {2.5, E_INVALIDARG, 0.05, 50, 640},   {0.0005, E_INVALIDARG, 0.05, 50, 640},
        {2.0, S_OK, 2.0, 2000, 25600}, {0.001, S_OK, 13.0 / 12800.0, 1, 13},
    };
    // The cases build on each other. 0.05 s gives a 50 ms period and 0.05 * 12800 = 640 samples;
    // 2.5 s and 0.0005 s are refused and leave all three values as they were, while 2.0 s and
    // 0.001 s are still accepted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dSeconds);
        EXPECT_EQ(c.expected, pFilter->SetMediaSampleLenTime(c.dSeconds));
        double d = 0.0;
        EXPECT_EQ(S_OK, pFilter->GetMediaSampleLenTime(&d));
        EXPECT_EQ(c.dStored, d);
        // The period is in whole milliseconds, so in the last case it is 1 although the stored
        // length is 1.015625 ms. The block size of 13 samples, not the period, matches the stored
        // length.
        EXPECT_EQ(c.iPeriod, pFilter->m_cDaqBoard.m_iTimerPeriod);
        DWORD dwBlock = 0;
        EXPECT_EQ(S_OK, pFilter->m_cDaqBoard.GetSamplesPerChannel(&dwBlock));
        EXPECT_EQ(c.dwBlock, dwBlock);
    }
    EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pFilter)));
}

} // namespace
