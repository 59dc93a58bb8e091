// A client's notification sink that calls back into the filter from the worker thread: getters
// while the filter stops, and activations. Neither may hang the filter. Every step is ordered by
// latches the test controls; their waits are bounded only to turn a hang into a failure.
#include "daq_test_support.h"

#include <kairon/kstdaq.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

using daq_test::CRig;
using daq_test::CTestDaq;
using daq_test::RigOptions;

constexpr auto kHangGuard = std::chrono::seconds(30);

class Latch {
public:
    void Set() {
        {
            std::lock_guard lock(m_mutex);
            m_bSet = true;
        }
        m_cv.notify_all();
    }
    // A latch that never opens is a hang of the filter: the test program cannot continue.
    void WaitOrAbort(const char* pszWhat) {
        std::unique_lock lock(m_mutex);
        if (m_cv.wait_for(lock, kHangGuard, [this] { return m_bSet; })) return;
        ADD_FAILURE() << "hang: " << pszWhat;
        std::fflush(stdout);
        std::abort();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bSet = false;
};

class CallbackTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }
};

// The notifications a client's sink receives on the worker thread.
enum class Event { Amplitude, TriggerState, StopState };

struct StopCase {
    const char* name;
    Event event;
};

// Each of the worker's notifications; the sink holds its callback until the filter's Stop has
// begun (the base's stop is deactivating the pins), then calls getters that take the filter
// lock and activates. Stop must not wait for the worker while holding that lock, and the
// activation must not wait for the worker it runs on.
TEST_F(CallbackTest, GettersFromACallbackDuringStopDoNotDeadlock) {
    const StopCase cases[] = {
        {"amplitude", Event::Amplitude},
        {"trigger state", Event::TriggerState},
        {"stop state", Event::StopState},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        RigOptions o;
        o.bAmplitude = c.event == Event::Amplitude;
        o.dwTriggerMode = c.event == Event::TriggerState ? 1 : 0;
        CRig rig(o);
        CTestDaq* pFilter = rig.filter;
        ASSERT_EQ(S_OK, rig.Pause());

        Latch inCallback, stopBegun, callbackDone, stopDone;
        HRESULT hrAmpl = E_FAIL, hrStatus = E_FAIL, hrFrequency = E_FAIL, hrActivate = S_OK;
        bool bFirst = true;
        const IID& source = c.event == Event::Amplitude ? KSTNOTIFY_SOURCE_SIGNALAMPL : KSTNOTIFY_SOURCE_TRIGGER;
        const int code = c.event == Event::Amplitude      ? KSTNOTIFY_SIGNAL_AMPLITUDE
                         : c.event == Event::TriggerState ? KSTNOTIFY_TRIGGER_STATE
                                                          : KSTNOTIFY_STOP_STATE;
        rig.notify->m_fnOnNotify = [&](REFIID riid, int iCode) {
            if (!bFirst || riid != source || iCode != code) return;
            bFirst = false;
            inCallback.Set();
            stopBegun.WaitOrAbort("Stop never began");
            INT iChannel = 0;
            double dAmpl = 0.0;
            DWORD dwStatus = 0;
            double dFrequency = 0.0;
            hrAmpl = pFilter->GetActSignalAmpl(&iChannel, &dAmpl);
            hrStatus = pFilter->GetTriggerStatus(&dwStatus);
            hrFrequency = pFilter->GetFrequency(&dFrequency);
            hrActivate = pFilter->Activate(0.0);
            callbackDone.Set();
        };
        pFilter->Pin(0)->m_fnOnInactive = [&] { stopBegun.Set(); };

        // Each request is answered before the work that notifies, so the test thread is free.
        if (c.event == Event::TriggerState) {
            ASSERT_EQ(S_OK, rig.Activate());
        } else {
            ASSERT_EQ(S_OK, rig.Activate());
            pFilter->Sync();
            if (c.event == Event::Amplitude) {
                daq_test::ScriptedBlock block;
                block.iSamples = 50;
                pFilter->m_cBoard.QueueBlock(block);
                ASSERT_EQ(S_OK, pFilter->Call(CKstDaq::CMD_NEWDATA));
            } else {
                ASSERT_EQ(S_OK, pFilter->Call(CKstDaq::CMD_STOPREQUEST)); // before any data: notified
            }
        }
        inCallback.WaitOrAbort("the notification never came");

        HRESULT hrStop = E_FAIL;
        std::thread stopper([&] {
            hrStop = static_cast<IBaseFilter*>(pFilter)->Stop();
            stopDone.Set();
        });
        callbackDone.WaitOrAbort("the callback's getters wait for the filter lock that Stop holds");
        stopDone.WaitOrAbort("Stop waits for a worker that waits for it");
        stopper.join();
        EXPECT_EQ(S_OK, hrStop);
        EXPECT_EQ(S_OK, hrAmpl);
        EXPECT_EQ(S_OK, hrStatus);
        EXPECT_EQ(S_OK, hrFrequency);
        EXPECT_EQ(VFW_E_WRONG_STATE, hrActivate);
        EXPECT_FALSE(pFilter->WorkerExists());
        pFilter->Pin(0)->m_fnOnInactive = nullptr;
        rig.notify->m_fnOnNotify = nullptr;
    }
}

// While Stop waits for a worker held in a client's callback, the worker may still be inside a
// delivery on a pin: the pins refuse connection changes until it has answered, and the
// connection they had is kept.
TEST_F(CallbackTest, PinsTakeNoConnectionChangeWhileStopWaitsForTheWorker) {
    RigOptions o;
    o.bAmplitude = true;
    CRig rig(o);
    CTestDaq* pFilter = rig.filter;
    ASSERT_EQ(S_OK, rig.Pause());
    IPin* pPin = pFilter->Pin(0);
    IPin* pPeer = nullptr;
    ASSERT_EQ(S_OK, pPin->ConnectedTo(&pPeer));

    Latch inCallback, stopBegun, callbackDone, stopDone;
    HRESULT hrDisconnect = S_OK, hrConnect = S_OK;
    bool bFirst = true;
    rig.notify->m_fnOnNotify = [&](REFIID riid, int iCode) {
        if (!bFirst || riid != KSTNOTIFY_SOURCE_SIGNALAMPL || iCode != KSTNOTIFY_SIGNAL_AMPLITUDE) return;
        bFirst = false;
        inCallback.Set();
        stopBegun.WaitOrAbort("Stop never began");
        // Both take the filter lock, which Stop gives up only once it waits for this thread.
        hrDisconnect = pPin->Disconnect();
        hrConnect = pPin->Connect(pPeer, nullptr);
        callbackDone.Set();
    };
    pFilter->Pin(0)->m_fnOnInactive = [&] { stopBegun.Set(); };
    ASSERT_EQ(S_OK, rig.Activate());
    pFilter->Sync();
    daq_test::ScriptedBlock block;
    block.iSamples = 50;
    pFilter->m_cBoard.QueueBlock(block);
    ASSERT_EQ(S_OK, pFilter->Call(CKstDaq::CMD_NEWDATA));
    inCallback.WaitOrAbort("the notification never came");

    HRESULT hrStop = E_FAIL;
    std::thread stopper([&] {
        hrStop = static_cast<IBaseFilter*>(pFilter)->Stop();
        stopDone.Set();
    });
    callbackDone.WaitOrAbort("a connection change waits for the filter lock that Stop holds");
    stopDone.WaitOrAbort("Stop waits for a worker that waits for it");
    stopper.join();
    EXPECT_EQ(S_OK, hrStop);
    EXPECT_EQ(VFW_E_NOT_STOPPED, hrDisconnect);
    EXPECT_EQ(VFW_E_NOT_STOPPED, hrConnect);

    // Stopped: the pin takes connection requests again, and is still connected to its peer.
    IPin* pStill = nullptr;
    ASSERT_EQ(S_OK, pPin->ConnectedTo(&pStill));
    EXPECT_EQ(pPeer, pStill);
    pStill->Release();
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, pPin->Connect(pPeer, nullptr));
    pPeer->Release();
    pFilter->Pin(0)->m_fnOnInactive = nullptr;
    rig.notify->m_fnOnNotify = nullptr;
}

// Activate and StartSequence from inside a notification run on the worker, which cannot wait
// for its own answer: they refuse with VFW_E_WRONG_STATE, and the acquisition goes on and stops
// normally.
TEST_F(CallbackTest, ActivationFromACallbackIsRefusedAndStreamingGoesOn) {
    RigOptions o;
    o.bAmplitude = true; // every media sample announces an amplitude
    CRig rig(o);
    CTestDaq* pFilter = rig.filter;
    ASSERT_EQ(S_OK, rig.Pause());
    ASSERT_EQ(S_OK, pFilter->StartSequence(3, 0.0));
    pFilter->Sync();

    Latch callbackDone;
    HRESULT hrActivate = S_OK, hrStartSequence = S_OK;
    bool bFirst = true;
    rig.notify->m_fnOnNotify = [&](REFIID riid, int iCode) {
        if (!bFirst || riid != KSTNOTIFY_SOURCE_SIGNALAMPL || iCode != KSTNOTIFY_SIGNAL_AMPLITUDE) return;
        bFirst = false;
        hrActivate = pFilter->Activate(0.0);
        hrStartSequence = pFilter->StartSequence(9, 0.0);
        callbackDone.Set();
    };
    daq_test::ScriptedBlock block;
    block.iSamples = 50;
    pFilter->m_cBoard.QueueBlock(block);
    ASSERT_EQ(S_OK, pFilter->Call(CKstDaq::CMD_NEWDATA));
    callbackDone.WaitOrAbort("an activation from the worker waits for the worker");
    pFilter->Sync();
    EXPECT_EQ(VFW_E_WRONG_STATE, hrActivate);
    EXPECT_EQ(VFW_E_WRONG_STATE, hrStartSequence);

    pFilter->Tick(50);
    pFilter->Tick(50);
    const auto samples = rig.Received(0, 3);
    ASSERT_EQ(3u, samples.size());
    for (const auto& sample : samples)
        EXPECT_EQ(3, sample.props.iSequenceIndex); // the refused StartSequence relabelled nothing
    EXPECT_EQ(1, pFilter->m_cBoard.m_iStarts.load());
    rig.notify->m_fnOnNotify = nullptr;
    EXPECT_EQ(S_OK, rig.Stop());
}

} // namespace
