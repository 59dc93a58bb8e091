// The pin-properties component: its interfaces, the slots the pins call with the values read
// back, the objects it holds, bad arguments and concurrent use.
#include "components_test_support.h"

#include <baseclasses/combstr.h>
#include <platform/dshow.h>

#include <cmath>
#include <thread>

namespace kst_components_test {
namespace {

using kst_test::IsReleased;
using kst_test::SupportsInterface;

// Exercises one pin-properties object per test through three interface pointers that all refer to
// it. SetUp creates the object and queries the other two interfaces from it; the tests then write
// values through named setters or raw slot numbers and read them back through the getters. Objects
// handed to the component are mostly Probes, whose reference counts show what it holds and when it
// lets go. Since each of the three pointers owns a reference, the two queried ones must be
// released before props can be checked as the last.
class PinPropertiesTest : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the creation below would run on a broken setup.
        if (HasFatalFailure()) return;
        props = Create<IKaiPinProperties>(CLSID_KaiPinProperties);
        ASSERT_NE(nullptr, props);
        ASSERT_EQ(S_OK, props->QueryInterface(IID_IKaiChannelInfo, reinterpret_cast<void**>(&channel)));
        ASSERT_EQ(S_OK, props->QueryInterface(IID_IKaiSignalInfo, reinterpret_cast<void**>(&signal)));
    }
    // The order matters: signal and channel keep the same object alive, so IsReleased(props) can
    // succeed only after both are gone. The null checks cover a SetUp that stopped early as well
    // as a test that has already released the pointers itself.
    void TearDown() override {
        if (signal != nullptr) signal->Release();
        if (channel != nullptr) channel->Release();
        if (props != nullptr) {
            EXPECT_TRUE(IsReleased(props));
        }
        ComponentsTest::TearDown();
    }

    // Each pointer owns one reference. A test that releases one early must also set it to null, or
    // TearDown would release it a second time.
    IKaiPinProperties* props = nullptr;
    IKaiChannelInfo* channel = nullptr;
    IKaiSignalInfo* signal = nullptr;
};

TEST_F(PinPropertiesTest, AnswersItsThreeInterfacesWithOneIdentity) {
    // COM requires that each interface of an object be reachable from each of its others, so the
    // full list is queried from all three pointers, not just from props.
    for (const IID* iid : {&IID_IUnknown, &IID_IKaiPinProperties, &IID_IKaiChannelInfo, &IID_IKaiSignalInfo}) {
        EXPECT_TRUE(SupportsInterface(props, *iid));
        EXPECT_TRUE(SupportsInterface(channel, *iid)) << "reachable from the channel information too";
        EXPECT_TRUE(SupportsInterface(signal, *iid)) << "reachable from the signal information too";
    }
    for (const IID* iid : {&IID_IKaiAllocator, &IID_IKaiSampleProperties, &IID_IMemAllocator, &IID_IPin}) {
        // Starts as a non-null dummy so that a null afterwards proves the failed call wrote to it.
        void* p = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(E_NOINTERFACE, props->QueryInterface(*iid, &p));
        EXPECT_EQ(nullptr, p) << "a refused query clears the out-pointer";
    }
    EXPECT_EQ(E_POINTER, props->QueryInterface(IID_IKaiChannelInfo, nullptr));
    EXPECT_EQ(E_POINTER, signal->QueryInterface(IID_IUnknown, nullptr));
}

// The calls of a source pin's construction, its channel pin and IKstPin's forwarders, by slot
// number and with the argument types the pins use, read back through the named getters.
TEST_F(PinPropertiesTest, SlotsThePinsCallKeepTheirValues) {
    // A Probe lives on the stack and counts one reference from the start, so 2 means that the
    // component holds it and 1 that it does not.
    Probe channelArg, signalArg;
    // Calls by slot number bypass the method declarations, so the INT braces, the double literals
    // and the IUnknown casts spell out the argument types themselves.
    EXPECT_EQ(S_OK, CallSlot(channel, 10, INT{24}, INT{1}));
    EXPECT_EQ(S_OK, CallSlot(channel, 12, INT{5}));
    EXPECT_EQ(S_OK, CallSlot(channel, 15, INT{1}));
    EXPECT_EQ(S_OK, CallSlot(channel, 19, static_cast<IUnknown*>(&channelArg)));
    EXPECT_EQ(S_OK, CallSlot(props, 4, 0.000030517578125));
    EXPECT_EQ(S_OK, CallSlot(props, 6, 0.00030517578125));
    // Twice the value given to slot 6, so that a getter returning the wrong one of the two scales
    // is noticed.
    EXPECT_EQ(S_OK, CallSlot(props, 18, 0.00030517578125 * 2));
    EXPECT_EQ(S_OK, CallSlot(props, 20, INT{24}));
    // The first argument is the signal kind, the second the channel: 7 comes back below as
    // KAI_SIGNAL_KIND_ANALOG_INPUT and 5 as signalChannel.
    EXPECT_EQ(S_OK, CallSlot(signal, 15, INT{7}, INT{5}));
    EXPECT_EQ(S_OK, CallSlot(signal, 9, static_cast<IUnknown*>(&signalArg)));

    INT bits = 0, bipolar = 0, index = 0, perPin = 0, resolution = 0, kind = 0, signalChannel = 0;
    EXPECT_EQ(S_OK, channel->GetConverter(&bits, &bipolar));
    EXPECT_EQ(24, bits);
    EXPECT_EQ(TRUE, bipolar);
    EXPECT_EQ(S_OK, channel->GetChannelIndex(&index));
    EXPECT_EQ(5, index);
    EXPECT_EQ(S_OK, channel->GetChannelsPerPin(&perPin));
    EXPECT_EQ(1, perPin);
    double norm = 0, volt = 0, voltCopy = 0;
    EXPECT_EQ(S_OK, props->GetScaleNorm(&norm));
    EXPECT_EQ(S_OK, props->GetScaleVolt(&volt));
    EXPECT_EQ(S_OK, props->GetScaleVoltCopy(&voltCopy));
    EXPECT_EQ(0.000030517578125, norm);
    EXPECT_EQ(0.00030517578125, volt);
    EXPECT_EQ(0.00030517578125 * 2, voltCopy) << "slot 18 is kept apart from slot 6";
    EXPECT_EQ(S_OK, props->GetResolution(&resolution));
    EXPECT_EQ(24, resolution);
    EXPECT_EQ(S_OK, signal->GetSignal(&kind, &signalChannel));
    EXPECT_EQ(KAI_SIGNAL_KIND_ANALOG_INPUT, kind);
    EXPECT_EQ(5, signalChannel);

    IUnknown* held = nullptr;
    EXPECT_EQ(S_OK, channel->GetForwardedChannelInfo(&held));
    EXPECT_EQ(&channelArg, held);
    // The getter hands out a reference of its own. It has to be given back before the counts below
    // are read, or they would be 3 instead of 2.
    held->Release();
    EXPECT_EQ(S_OK, signal->GetForwardedSignalInfo(&held));
    EXPECT_EQ(&signalArg, held);
    held->Release();
    EXPECT_EQ(2, channelArg.Refs()) << "the component holds one reference";
    EXPECT_EQ(2, signalArg.Refs());
    // The component is destroyed here rather than in TearDown because the probes are locals of
    // this test: TearDown runs after they are gone, when their counts could no longer be read and
    // the component would release dead objects.
    signal->Release();
    signal = nullptr;
    channel->Release();
    channel = nullptr;
    EXPECT_TRUE(IsReleased(props));
    props = nullptr;
    EXPECT_EQ(1, channelArg.Refs()) << "released with the component";
    EXPECT_EQ(1, signalArg.Refs());
}

TEST_F(PinPropertiesTest, StartsWithItsDefaults) {
    // The -7 start values differ from the expected defaults, so a getter that returns S_OK without
    // writing anything fails the test.
    double d = -7.0;
    INT i = -7;
    BOOL b = -7;
    EXPECT_EQ(S_OK, props->GetScaleNorm(&d));
    EXPECT_EQ(1.0, d);
    EXPECT_EQ(S_OK, props->GetOffset(&d));
    EXPECT_EQ(0.0, d);
    EXPECT_EQ(S_OK, props->GetSensitivity(&d));
    EXPECT_EQ(1.0, d);
    EXPECT_EQ(S_OK, channel->GetChannelIndex(&i));
    EXPECT_EQ(-1, i);
    // i still holds the -1 of the channel index, so reading 0 shows that the converter's bits were
    // really written.
    EXPECT_EQ(S_OK, channel->GetConverter(&i, &b));
    EXPECT_EQ(0, i);
    EXPECT_EQ(FALSE, b);
    INT kind = -7, signalChannel = -7;
    EXPECT_EQ(S_OK, signal->GetSignal(&kind, &signalChannel));
    EXPECT_EQ(0, kind);
    EXPECT_EQ(-1, signalChannel);
    double lo = 0, hi = 0;
    EXPECT_EQ(S_OK, signal->GetRange(&lo, &hi));
    EXPECT_EQ(-1.0, lo);
    EXPECT_EQ(1.0, hi);
    IUnknown* none = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(S_FALSE, props->GetSourceProperties(&none));
    EXPECT_EQ(nullptr, none);
    BSTR text = nullptr;
    EXPECT_EQ(S_OK, props->GetUnit(&text));
    // SysStringLen also returns 0 for a null BSTR, so only this assertion tells an empty text from
    // a missing one. The caller owns the string and frees it.
    ASSERT_NE(nullptr, text) << "an empty text is an empty BSTR, not null";
    EXPECT_EQ(0u, SysStringLen(text));
    SysFreeString(text);
}

// Every double and integer setter with the getter of its pair; the values are chosen so that
// a getter reading another field shows it.
TEST_F(PinPropertiesTest, EveryValueRoundTrips) {
    // The setter and getter are wrapped in std::function so that methods of different interfaces
    // fit in one table.
    struct DoubleCase {
        const char* name;
        std::function<HRESULT(double)> set;
        std::function<HRESULT(double*)> get;
        double value;
    };
    const DoubleCase doubles[] = {
        {"scale norm", [&](double v) { return props->SetScaleNorm(v); },
         [&](double* p) { return props->GetScaleNorm(p); }, 0.25},
        {"scale volt", [&](double v) { return props->SetScaleVolt(v); },
         [&](double* p) { return props->GetScaleVolt(p); }, 0.5},
        {"offset", [&](double v) { return props->SetOffset(v); }, [&](double* p) { return props->GetOffset(p); },
         -0.125},
        {"sensitivity", [&](double v) { return props->SetSensitivity(v); },
         [&](double* p) { return props->GetSensitivity(p); }, 42.0},
        {"scale volt copy", [&](double v) { return props->SetScaleVoltCopy(v); },
         [&](double* p) { return props->GetScaleVoltCopy(p); }, 3.0},
        {"sample rate", [&](double v) { return signal->SetSampleRate(v); },
         [&](double* p) { return signal->GetSampleRate(p); }, 12800.5},
    };
    // All values are written before the first is read. Setting and reading in one loop would miss
    // two setters that share a field; this way, if sensitivity shared one with the scale volt
    // copy, it would read 3.0 instead of 42.0.
    for (const DoubleCase& c : doubles) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(S_OK, c.set(c.value));
    }
    for (const DoubleCase& c : doubles) {
        SCOPED_TRACE(c.name);
        double read = 0.0;
        EXPECT_EQ(S_OK, c.get(&read));
        EXPECT_EQ(c.value, read);
        EXPECT_EQ(E_POINTER, c.get(nullptr));
    }

    struct IntCase {
        const char* name;
        std::function<HRESULT(INT)> set;
        std::function<HRESULT(INT*)> get;
        INT value;
    };
    // The five values differ from one another for the same reason as the doubles above, and the
    // two loops are kept apart here too.
    const IntCase ints[] = {
        {"resolution", [&](INT v) { return props->SetResolution(v); }, [&](INT* p) { return props->GetResolution(p); },
         16},
        {"coupling", [&](INT v) { return channel->SetCoupling(v); }, [&](INT* p) { return channel->GetCoupling(p); },
         1},
        {"channel index", [&](INT v) { return channel->SetChannelIndex(v); },
         [&](INT* p) { return channel->GetChannelIndex(p); }, 15},
        {"channels per pin", [&](INT v) { return channel->SetChannelsPerPin(v); },
         [&](INT* p) { return channel->GetChannelsPerPin(p); }, 2},
        {"group", [&](INT v) { return channel->SetGroup(v); }, [&](INT* p) { return channel->GetGroup(p); }, 3},
    };
    for (const IntCase& c : ints) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(S_OK, c.set(c.value));
    }
    for (const IntCase& c : ints) {
        SCOPED_TRACE(c.name);
        INT read = 0;
        EXPECT_EQ(S_OK, c.get(&read));
        EXPECT_EQ(c.value, read);
        EXPECT_EQ(E_POINTER, c.get(nullptr));
    }

    double lo = 0, hi = 0;
    ASSERT_EQ(S_OK, signal->SetRange(-10.0, 10.0));
    // One null pointer is allowed, so a caller can fetch a single end of the range; only a call
    // with both null gives E_POINTER.
    EXPECT_EQ(S_OK, signal->GetRange(nullptr, &hi));
    EXPECT_EQ(S_OK, signal->GetRange(&lo, nullptr));
    EXPECT_EQ(-10.0, lo);
    EXPECT_EQ(10.0, hi);
    EXPECT_EQ(E_POINTER, signal->GetRange(nullptr, nullptr));
}

// Texts: a null text is empty, each text is kept apart, getters hand out a BSTR copy.
TEST_F(PinPropertiesTest, TextsRoundTrip) {
    // The value goes to the setter as an LPCOLESTR and is compared as UTF-16, so OLECHAR has to be
    // char16_t here.
    struct TextCase {
        const char* name;
        std::function<HRESULT(LPCOLESTR)> set;
        std::function<HRESULT(BSTR*)> get;
        const char16_t* value;
    };
    const TextCase texts[] = {
        {"unit", [&](LPCOLESTR s) { return props->SetUnit(s); }, [&](BSTR* p) { return props->GetUnit(p); }, u"V"},
        {"label", [&](LPCOLESTR s) { return props->SetLabel(s); }, [&](BSTR* p) { return props->GetLabel(p); },
         u"Channel1"},
        {"device", [&](LPCOLESTR s) { return channel->SetDeviceName(s); },
         [&](BSTR* p) { return channel->GetDeviceName(p); }, u"Synth"},
        {"channel", [&](LPCOLESTR s) { return channel->SetChannelName(s); },
         [&](BSTR* p) { return channel->GetChannelName(p); }, u"Kanal 1 µV"},
        {"signal", [&](LPCOLESTR s) { return signal->SetSignalName(s); },
         [&](BSTR* p) { return signal->GetSignalName(p); }, u"Sine"},
        {"signal unit", [&](LPCOLESTR s) { return signal->SetSignalUnit(s); },
         [&](BSTR* p) { return signal->GetSignalUnit(p); }, u"Pa"},
    };
    for (const TextCase& c : texts)
        ASSERT_EQ(S_OK, c.set(c.value)) << c.name;
    for (const TextCase& c : texts) {
        SCOPED_TRACE(c.name);
        CComBSTR read;
        ASSERT_EQ(S_OK, c.get(&read));
        // Comparing with the BSTR's own length, rather than up to the first null character, also
        // catches a wrong length. The micro sign in the channel name would expose a conversion to
        // ASCII on the way.
        EXPECT_EQ(std::u16string(c.value), std::u16string(read.m_str, read.Length()));
        EXPECT_EQ(E_POINTER, c.get(nullptr));
        // Clearing happens inside the reading loop, so a text that shared its storage with a later
        // one would make that later one read as empty.
        ASSERT_EQ(S_OK, c.set(nullptr));
        CComBSTR cleared;
        ASSERT_EQ(S_OK, c.get(&cleared));
        EXPECT_EQ(0u, cleared.Length());
    }
}

// Slot 12 keeps the upstream pin's component; a new one replaces it, null forgets it, and the
// component refuses itself (it would never be released).
TEST_F(PinPropertiesTest, HoldsTheUpstreamComponent) {
    IKaiPinProperties* upstream = Create<IKaiPinProperties>(CLSID_KaiPinProperties);
    ASSERT_NE(nullptr, upstream);
    Probe other;
    ASSERT_EQ(S_OK, CallSlot(props, 12, static_cast<IUnknown*>(upstream)));
    IUnknown* held = nullptr;
    ASSERT_EQ(S_OK, props->GetSourceProperties(&held));
    EXPECT_TRUE(SupportsInterface(held, IID_IKaiPinProperties));
    held->Release();

    ASSERT_EQ(S_OK, props->SetSourceProperties(&other));
    EXPECT_EQ(2, other.Refs());
    // IsReleased gives up the test's own reference. That is the last one only if storing the probe
    // made the component drop the reference it took through slot 12.
    EXPECT_TRUE(IsReleased(upstream)) << "the replaced component was let go";

    // The refusal has to go by object identity, not by the pointer passed, since the component can
    // be reached through several interfaces. The two slots for forwarded objects follow the same
    // rule.
    EXPECT_EQ(E_INVALIDARG, props->SetSourceProperties(props));
    EXPECT_EQ(E_INVALIDARG, props->SetSourceProperties(signal)) << "another interface of itself";
    EXPECT_EQ(E_INVALIDARG, channel->SetForwardedChannelInfo(props));
    EXPECT_EQ(E_INVALIDARG, signal->SetForwardedSignalInfo(channel));
    ASSERT_EQ(S_OK, props->GetSourceProperties(&held));
    EXPECT_EQ(&other, held) << "a refused object leaves the held one";
    held->Release();

    ASSERT_EQ(S_OK, props->SetSourceProperties(nullptr));
    EXPECT_EQ(1, other.Refs());
    EXPECT_EQ(S_FALSE, props->GetSourceProperties(&held));
    EXPECT_EQ(E_POINTER, props->GetSourceProperties(nullptr));
}

TEST_F(PinPropertiesTest, ClearingGoesBackToTheDefaultsAndLetsTheForwardedObjectsGo) {
    // One probe goes into both forwarded slots, so its count is 1 + 1 + 1 = 3. Each clear may drop
    // only its own reference: 2 after the channel's, 1 after the signal's.
    Probe forwarded;
    ASSERT_EQ(S_OK, channel->SetChannelIndex(3));
    ASSERT_EQ(S_OK, channel->SetChannelName(u"x"));
    ASSERT_EQ(S_OK, channel->SetForwardedChannelInfo(&forwarded));
    ASSERT_EQ(S_OK, signal->SetSignal(7, 3));
    ASSERT_EQ(S_OK, signal->SetForwardedSignalInfo(&forwarded));
    ASSERT_EQ(S_OK, props->SetScaleVolt(2.0));
    EXPECT_EQ(3, forwarded.Refs());

    ASSERT_EQ(S_OK, channel->ClearChannelInfo());
    EXPECT_EQ(2, forwarded.Refs());
    INT index = 0;
    EXPECT_EQ(S_OK, channel->GetChannelIndex(&index));
    EXPECT_EQ(-1, index);
    CComBSTR name;
    EXPECT_EQ(S_OK, channel->GetChannelName(&name));
    EXPECT_EQ(0u, name.Length());
    INT kind = 0;
    EXPECT_EQ(S_OK, signal->GetSignal(&kind, nullptr));
    EXPECT_EQ(7, kind) << "the signal information is not the channel's";

    ASSERT_EQ(S_OK, signal->ClearSignalInfo());
    EXPECT_EQ(1, forwarded.Refs());
    // kind still holds the 7 read before the clear, so a getter that wrote nothing would fail the
    // next check.
    EXPECT_EQ(S_OK, signal->GetSignal(&kind, nullptr));
    EXPECT_EQ(0, kind);
    double volt = 0;
    EXPECT_EQ(S_OK, props->GetScaleVolt(&volt));
    EXPECT_EQ(2.0, volt) << "the main interface's values stay";
}

// A refused value leaves the old one.
TEST_F(PinPropertiesTest, RefusesBadValuesAndKeepsTheOldOnes) {
    ASSERT_EQ(S_OK, signal->SetSampleRate(1000.0));
    ASSERT_EQ(S_OK, signal->SetRange(-2.0, 2.0));
    EXPECT_EQ(E_INVALIDARG, signal->SetSampleRate(-1.0));
    // NaN needs a case of its own: comparisons such as rate < 0 are false for it, so a plain range
    // check would let it through. The same holds for the ends of the range.
    EXPECT_EQ(E_INVALIDARG, signal->SetSampleRate(std::nan("")));
    EXPECT_EQ(E_INVALIDARG, signal->SetRange(1.0, -1.0));
    EXPECT_EQ(E_INVALIDARG, signal->SetRange(std::nan(""), 1.0));
    double rate = 0, lo = 0, hi = 0;
    EXPECT_EQ(S_OK, signal->GetSampleRate(&rate));
    EXPECT_EQ(1000.0, rate);
    EXPECT_EQ(S_OK, signal->GetRange(&lo, &hi));
    EXPECT_EQ(-2.0, lo);
    EXPECT_EQ(2.0, hi);
    EXPECT_EQ(E_POINTER, channel->GetConverter(nullptr, nullptr));
    EXPECT_EQ(E_POINTER, signal->GetSignal(nullptr, nullptr));
}

// Each pin's component is its own: values set on one are not seen on another.
TEST_F(PinPropertiesTest, EachComponentKeepsItsOwnValues) {
    IKaiPinProperties* second = Create<IKaiPinProperties>(CLSID_KaiPinProperties);
    ASSERT_NE(nullptr, second);
    // Set after the second component exists, so a field shared between the two would read 0.5
    // there instead of the default 1.0.
    ASSERT_EQ(S_OK, props->SetScaleNorm(0.5));
    double norm = 0;
    EXPECT_EQ(S_OK, second->GetScaleNorm(&norm));
    EXPECT_EQ(1.0, norm);
    EXPECT_TRUE(IsReleased(second));
}

// Client threads configure a pin's component while another reads it and swaps the upstream
// component; the values seen are always ones that were written (ThreadSanitizer checks the rest).
TEST_F(PinPropertiesTest, ConcurrentUseIsSafe) {
    // Declared before the thread, which takes them by reference, and still in scope when it is
    // joined.
    Probe a, b;
    constexpr int kRounds = 2000;
    std::thread writer([&] {
        for (int i = 0; i < kRounds; ++i) {
            props->SetScaleVolt(i % 2 == 0 ? 1.0 : 2.0);
            // The cast on one branch gives both a common type: the Probe pointer of the other then
            // converts to IUnknown.
            props->SetSourceProperties(i % 2 == 0 ? static_cast<IUnknown*>(&a) : &b);
            signal->SetSignalName(i % 2 == 0 ? u"even" : u"odd");
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        double volt = 0;
        props->GetScaleVolt(&volt);
        // Nothing orders the first read after the first write, so the default scale must be one of
        // these two values as well.
        EXPECT_TRUE(volt == 1.0 || volt == 2.0);
        IUnknown* held = nullptr;
        // Before the writer's first round there is no source and the getter returns S_FALSE.
        // Afterwards the reference it hands out keeps held valid even if the writer swaps the
        // object meanwhile.
        if (props->GetSourceProperties(&held) == S_OK) {
            EXPECT_TRUE(held == &a || held == &b);
            held->Release();
        }
        CComBSTR name;
        signal->GetSignalName(&name);
    }
    // Joining comes first, as a swap still running would change the counts. After the last object
    // is cleared, a count of 1 on both probes shows that the references taken and dropped over all
    // the rounds balance.
    writer.join();
    ASSERT_EQ(S_OK, props->SetSourceProperties(nullptr));
    EXPECT_EQ(1, a.Refs());
    EXPECT_EQ(1, b.Refs());
}

} // namespace
} // namespace kst_components_test
