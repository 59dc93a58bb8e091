// Concurrent control stress: one running synthesizer with 16 pins streaming into counting sinks
// while the board's timer runs and three threads drive it at once:
//   - the state thread stops, pauses and runs the graph, changes the block settings while
//     stopped, activates sequences and sends stop requests;
//   - the connection thread disconnects pins and connects them again (a disconnection only
//     succeeds while stopped, so both outcomes are expected);
//   - the reading thread saves the settings, reads the control interfaces, the pins and their
//     properties, and advises and unadvises a notification sink on both connection points.
// Every call must give one of the results listed for it and return within 2 s; at the end every
// pin is connected again, every thread has ended and every object is gone.
//
// KST_CONCURRENT_SECONDS sets how long the threads run (default 3), KST_CONCURRENT_SEED the
// seed of their choices (default below). The figures of the run (calls per thread, results
// seen per call, longest call) are printed at its end and recorded as test properties. The
// full form runs a minute in the ThreadSanitizer build:
//   KST_CONCURRENT_SECONDS=60 build-tsan/bin/concurrent_control_tests
#include "stress_support.h"

#include <com_checks.h>
#include <mmtimer_testing.h>
#include <test_stream.h>
#include <wide_text.h>

#include <baseclasses/mediatype.h>
#include <kairon/kstpin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <random>
#include <sstream>

namespace {

using namespace stress;
using kst_test::HresultText;
using Clock = std::chrono::steady_clock;

// No call of a driving thread may take longer.
constexpr std::chrono::milliseconds kCallLimit = 2s;
// Failures a call reports before it only counts them.
constexpr int kReportedFailures = 5;

std::string CodeName(HRESULT hr) {
    struct Named {
        HRESULT hr;
        const char* name;
    };
    static const Named kNames[] = {
        {S_OK, "S_OK"},
        {S_FALSE, "S_FALSE"},
        {E_FAIL, "E_FAIL"},
        {E_INVALIDARG, "E_INVALIDARG"},
        {E_NOTIMPL, "E_NOTIMPL"},
        {E_POINTER, "E_POINTER"},
        {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
        {E_UNEXPECTED, "E_UNEXPECTED"},
        {VFW_E_NOT_STOPPED, "VFW_E_NOT_STOPPED"},
        {VFW_E_NOT_CONNECTED, "VFW_E_NOT_CONNECTED"},
        {VFW_E_ALREADY_CONNECTED, "VFW_E_ALREADY_CONNECTED"},
        {CONNECT_E_NOCONNECTION, "CONNECT_E_NOCONNECTION"},
    };
    for (const Named& named : kNames)
        if (named.hr == hr) return named.name;
    return HresultText(hr);
}

std::string Milliseconds(Clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", std::chrono::duration<double, std::milli>(d).count());
    return text;
}

// What one kind of call gave over the run.
struct CallFigures {
    std::map<HRESULT, unsigned long> results;
    unsigned long calls = 0;
    Clock::duration longest{};
    int reported = 0;
};

// Set when the run is over: its time is up, or a thread saw a failure (so that one fault does
// not bury the report under its repetitions).
class CRunEnd {
public:
    void Finish() {
        {
            std::lock_guard lock(m_mutex);
            m_bOver = true;
        }
        m_changed.notify_all();
    }
    bool Over() {
        std::lock_guard lock(m_mutex);
        return m_bOver;
    }
    // Waits until the run is finished or the time is up.
    void WaitUntil(Clock::time_point end) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_until(lock, end, [this] { return m_bOver; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bOver = false; // guarded by m_mutex
};

// The calls of one driving thread: each is watched by the thread's own watchdog, timed, and
// its result checked against the results allowed for it. Used by its thread only, and read
// by the test after the thread ended.
class CCallLog {
public:
    CCallLog(std::string thread, CRunEnd& end) : m_thread(std::move(thread)), m_end(end) {}

    template <class F>
    HRESULT Call(const std::string& call, std::initializer_list<HRESULT> allowed, F&& f) {
        HRESULT hr = S_OK;
        const Clock::time_point start = Clock::now();
        {
            CWatch watch(m_dog, m_thread + " thread: " + call, kCallLimit);
            hr = f();
        }
        const Clock::duration took = Clock::now() - start;
        CallFigures& figures = m_calls[call];
        ++figures.calls;
        ++figures.results[hr];
        figures.longest = std::max(figures.longest, took);
        if (took > m_longest) {
            m_longest = took;
            m_longestCall = call;
        }
        ++m_cCalls;
        if (std::find(allowed.begin(), allowed.end(), hr) == allowed.end()) {
            if (figures.reported++ < kReportedFailures) {
                std::string codes;
                for (HRESULT a : allowed)
                    codes += (codes.empty() ? "" : ", ") + CodeName(a);
                ADD_FAILURE() << m_thread << " thread: " << call << " returned " << CodeName(hr)
                              << " (allowed: " << codes << ")";
            }
            m_end.Finish();
        }
        return hr;
    }

    // A wrong value or a broken promise seen by the thread.
    void Expect(bool bOk, const std::string& what) {
        if (bOk) return;
        if (m_cReported++ < kReportedFailures) ADD_FAILURE() << m_thread << " thread: " << what;
        m_end.Finish();
    }

    bool Over() { return m_end.Over(); }
    const std::string& Thread() const { return m_thread; }
    unsigned long Calls() const { return m_cCalls; }
    const std::map<std::string, CallFigures>& Figures() const { return m_calls; }
    Clock::duration Longest() const { return m_longest; }
    const std::string& LongestCall() const { return m_longestCall; }

private:
    const std::string m_thread;
    CRunEnd& m_end;
    CWatchdog m_dog;
    std::map<std::string, CallFigures> m_calls;
    unsigned long m_cCalls = 0;
    int m_cReported = 0;
    Clock::duration m_longest{};
    std::string m_longestCall;
};

// ---- Connections ---------------------------------------------------------------------------------

// Disconnects pins and connects them again with the type they had. A pair goes from connected
// to half disconnected (either end first) to disconnected and back; each step is retried until
// the filter of the pin is stopped. The sink stops first and starts first, so its end may come
// apart while the synthesizer still runs, or stay apart while the synthesizer runs again. At
// most kMaxApart pairs are apart at once.
class CConnectionDriver {
public:
    static constexpr std::size_t kMaxApart = 3;

    CConnectionDriver(CSynthRig& rig, CCallLog& log, std::uint32_t seed) : m_rig(rig), m_log(log), m_random(seed) {}
    ~CConnectionDriver() {
        for (Pair& pair : m_pairs)
            FreeMediaType(pair.mt);
    }

    // The output pins in order, each paired with the sink's pin it is connected to.
    void Collect() {
        CComPtr<IEnumPins> pins;
        ASSERT_EQ(S_OK, m_rig.filter->EnumPins(&pins));
        for (int i = 0; i < CSynthRig::kPins; ++i) {
            Pair pair;
            ASSERT_EQ(S_OK, pins->Next(1, &pair.out, nullptr));
            pair.in = m_rig.sink->Pin(i);
            m_pairs.push_back(std::move(pair));
        }
    }

    void Run() {
        while (!m_log.Over()) {
            Pair* pPair = &m_pairs[m_random() % m_pairs.size()];
            if (pPair->state == Pair::Connected && m_cApart >= kMaxApart) {
                // As many apart as may be: one of them goes on instead, so that every step
                // taken while stopped gets somewhere.
                pPair = &*std::find_if(m_pairs.begin(), m_pairs.end(),
                                       [](const Pair& pair) { return pair.state != Pair::Connected; });
            }
            Step(*pPair);
            std::this_thread::yield();
        }
        // Wakes a state thread that waits for a step.
        std::lock_guard lock(m_mutex);
        m_stepped.notify_all();
    }

    // Brings every pair back together; the graph must be stopped, so that each step succeeds.
    void Reunite() {
        for (Pair& pair : m_pairs) {
            for (int n = 0; n < 2 && pair.state != Pair::Connected; ++n)
                Step(pair);
        }
    }

    bool AllConnected() {
        for (Pair& pair : m_pairs) {
            CComPtr<IPin> peer;
            if (pair.out->ConnectedTo(&peer) != S_OK || peer != static_cast<IPin*>(pair.in)) return false;
        }
        return true;
    }

    // Steps tried so far; WaitForSteps lets the state thread hold the graph stopped until a
    // step has been tried while it was.
    unsigned long Steps() {
        std::lock_guard lock(m_mutex);
        return m_cSteps;
    }
    bool WaitForSteps(unsigned long n) {
        std::unique_lock lock(m_mutex);
        return m_stepped.wait_for(lock, kTransitionLimit, [&] { return m_cSteps >= n || m_log.Over(); });
    }

    unsigned long Disconnections() const { return m_cDisconnections; }
    unsigned long Reconnections() const { return m_cReconnections; }
    // Sink's ends taken apart first while the synthesizer had not yet stopped.
    unsigned long InputApartWhileActive() const { return m_cInputApartWhileActive; }

private:
    struct Pair {
        enum State { Connected, OutputApart, InputApart, Apart };
        CComPtr<IPin> out;
        kst_test::CCapturePin* in = nullptr;
        State state = Connected;
        AM_MEDIA_TYPE mt{};
    };

    void Step(Pair& pair) {
        switch (pair.state) {
        case Pair::Connected: {
            FreeMediaType(pair.mt);
            m_log.Call("IPin::ConnectionMediaType (connected)", {S_OK},
                       [&] { return pair.out->ConnectionMediaType(&pair.mt); });
            const bool bOutputFirst = m_random() % 2 == 0;
            if ((bOutputFirst ? DisconnectOutput(pair) : DisconnectInput(pair)) == S_OK) {
                pair.state = bOutputFirst ? Pair::OutputApart : Pair::InputApart;
                ++m_cApart;
                ++m_cDisconnections;
            }
            break;
        }
        case Pair::OutputApart:
            if (DisconnectInput(pair) == S_OK) pair.state = Pair::Apart;
            break;
        case Pair::InputApart:
            if (DisconnectOutput(pair) == S_OK) pair.state = Pair::Apart;
            break;
        case Pair::Apart:
            if (m_log.Call("IFilterGraph::ConnectDirect", {S_OK, VFW_E_NOT_STOPPED},
                           [&] { return m_rig.graph->ConnectDirect(pair.out, pair.in, &pair.mt); }) == S_OK) {
                pair.state = Pair::Connected;
                --m_cApart;
                ++m_cReconnections;
            }
            break;
        }
        {
            std::lock_guard lock(m_mutex);
            ++m_cSteps;
        }
        m_stepped.notify_all();
    }

    HRESULT DisconnectOutput(Pair& pair) {
        const HRESULT hr = m_log.Call("IFilterGraph::Disconnect (synthesizer's pin)", {S_OK, VFW_E_NOT_STOPPED},
                                      [&] { return m_rig.graph->Disconnect(pair.out); });
        if (hr == S_OK) {
            CComPtr<IPin> peer;
            m_log.Expect(pair.out->ConnectedTo(&peer) == VFW_E_NOT_CONNECTED && !peer,
                         "a disconnected pin still names its peer");
        }
        return hr;
    }

    HRESULT DisconnectInput(Pair& pair) {
        const HRESULT hr = m_log.Call("IFilterGraph::Disconnect (sink's pin)", {S_OK, VFW_E_NOT_STOPPED},
                                      [&] { return m_rig.graph->Disconnect(pair.in); });
        FILTER_STATE fs = State_Stopped;
        if (hr == S_OK && pair.state == Pair::Connected && m_rig.filter->GetState(0, &fs) == S_OK &&
            fs != State_Stopped) {
            ++m_cInputApartWhileActive;
        }
        return hr;
    }

    static void FreeMediaType(AM_MEDIA_TYPE& mt) {
        if (mt.cbFormat != 0 && mt.pbFormat != nullptr) CoTaskMemFree(mt.pbFormat);
        if (mt.pUnk != nullptr) mt.pUnk->Release();
        mt = AM_MEDIA_TYPE{};
    }

    CSynthRig& m_rig;
    CCallLog& m_log;
    std::mt19937 m_random;
    std::vector<Pair> m_pairs;
    std::size_t m_cApart = 0;
    unsigned long m_cDisconnections = 0;
    unsigned long m_cReconnections = 0;
    unsigned long m_cInputApartWhileActive = 0;
    std::mutex m_mutex;
    std::condition_variable m_stepped;
    unsigned long m_cSteps = 0; // guarded by m_mutex
};

// ---- States and sequences ----------------------------------------------------------------------

// Block structures a stopped filter is switched between: continuous, a sequence of three
// blocks of two media samples, endless blocks of three media samples, one block of one.
const SynthSettings kSettings[] = {{0, 1}, {20, 3}, {30, 0}, {10, 1}};

// Stop times that reach every branch of the stop decision: at once, within the current block,
// after it, and beyond the end of the sequence.
const double kStopTimes[] = {0.0, 0.005, 0.015, 0.05, 1000.0};

// The only thread that changes the graph's state, so it knows what each call must answer.
class CStateDriver {
public:
    CStateDriver(CSynthRig& rig, CCallLog& log, CClockDriver& clock, CConnectionDriver& connections, std::uint32_t seed)
        : m_rig(rig), m_log(log), m_clock(clock), m_connections(connections), m_random(seed) {}

    // The graph runs with a continuous acquisition when the threads start.
    void StartedRunning() {
        m_state = State_Running;
        m_bBlockLimited = false;
    }

    void Run() {
        enum Step { GraphStop, GraphPause, GraphRun, Activate, StartSequence, StopSequence, RequestStop, Dwell };
        constexpr std::array kSteps = {GraphStop,    GraphPause,  GraphRun,    Activate, StartSequence,
                                       StopSequence, RequestStop, RequestStop, Dwell,    Dwell};
        while (!m_log.Over()) {
            if (m_state == State_Stopped) {
                m_log.Expect(m_rig.sink->Calls() == m_cCallsAtStop,
                             "a sample arrived while the synthesizer was stopped (" + StateName() + ")");
            }
            const std::uint32_t param = m_random();
            switch (kSteps[m_random() % kSteps.size()]) {
            case GraphStop:
                Stop();
                break;
            case GraphPause:
                m_log.Call("graph Pause (" + StateName() + ")", {S_OK}, [&] { return m_rig.control->Pause(); });
                m_state = State_Paused;
                break;
            case GraphRun:
                m_log.Call("graph Run (" + StateName() + ")", {S_OK}, [&] { return m_rig.control->Run(); });
                m_state = State_Running;
                break;
            case Activate: {
                // A time out of range activates all the same and reports E_INVALIDARG.
                const bool bInRange = param % 4 != 0;
                const HRESULT hrActive = bInRange ? S_OK : E_INVALIDARG;
                m_log.Call(
                    std::string("IKstTrigger5::Activate, ") + (bInRange ? "" : "out-of-range time, ") + StateName(),
                    {Stopped() ? E_FAIL : hrActive}, [&] { return m_rig.trigger->Activate(bInRange ? 0.0 : 12.5); });
                break;
            }
            case StartSequence:
                m_log.Call("IKstSequence2::StartSequence (" + StateName() + ")", {Stopped() ? E_FAIL : S_OK},
                           [&] { return m_rig.sequence->StartSequence(static_cast<INT>(param % 5), 0.0); });
                break;
            case StopSequence:
                m_log.Call("IKstSequence2::Stop (" + StateName() + ")", {S_OK},
                           [&] { return m_rig.sequence->Stop(kStopTimes[param % std::size(kStopTimes)]); });
                break;
            case RequestStop: {
                // With the flag set only a block-limited acquisition refuses, and nothing stops.
                const BOOL bFlag = param % 3 == 0 ? TRUE : FALSE;
                m_log.Call(std::string("IKstTrigger5::RequestStop") + (bFlag ? " with flag, " : ", ") +
                               (m_bBlockLimited ? "block-limited" : "continuous"),
                           {bFlag && m_bBlockLimited ? E_NOTIMPL : S_FALSE}, [&] {
                               return m_rig.trigger->RequestStop(kStopTimes[param % std::size(kStopTimes)], bFlag);
                           });
                break;
            }
            case Dwell:
                m_log.Expect(m_clock.WaitForSteps(1 + param % 4), "the timer clock stood still");
                break;
            }
        }
    }

    // Stops the graph; while it is stopped, the block settings may change and the connection
    // thread gets to try one step.
    void Stop() {
        m_log.Call("graph Stop (" + StateName() + ")", {S_OK}, [&] { return m_rig.control->Stop(); });
        m_state = State_Stopped;
        ++m_cStops;
        m_cCallsAtStop = m_rig.sink->Calls();
        MmTimerTestWaitIdle();
        m_log.Expect(MmTimerTestLiveThreads() == 0, "a timer outlived the graph's stop");
        const std::uint32_t param = m_random();
        if (param % 2 == 0) {
            const SynthSettings& settings = kSettings[(param / 2) % std::size(kSettings)];
            m_log.Call("IKstTrigger5::SetSamplesPerBlock (stopped)", {S_OK},
                       [&] { return m_rig.trigger->SetSamplesPerBlock(settings.dwSamplesPerBlock, 0); });
            m_log.Call("IKstTrigger5::SetBlockCount (stopped)", {S_OK},
                       [&] { return m_rig.trigger->SetBlockCount(settings.iBlockCount); });
            m_bBlockLimited = settings.dwSamplesPerBlock != 0;
        }
        m_log.Expect(m_connections.WaitForSteps(m_connections.Steps() + 2) || m_log.Over(),
                     "the connection thread tried nothing while the graph was stopped");
    }

    unsigned long Stops() const { return m_cStops; }

private:
    bool Stopped() const { return m_state == State_Stopped; }
    std::string StateName() const {
        return m_state == State_Stopped ? "stopped" : m_state == State_Paused ? "paused" : "running";
    }

    CSynthRig& m_rig;
    CCallLog& m_log;
    CClockDriver& m_clock;
    CConnectionDriver& m_connections;
    std::mt19937 m_random;
    FILTER_STATE m_state = State_Stopped;
    bool m_bBlockLimited = false;
    std::size_t m_cCallsAtStop = 0;
    unsigned long m_cStops = 0;
};

// ---- Settings, properties, pins and notifications ----------------------------------------------

// Reads what an application's settings dialog and its status display read, saves the settings
// and connects a notification sink and disconnects it again, over and over.
class CReadingDriver {
public:
    // The settings stream of the synthesizer: header, engine part, 16 channel records.
    static constexpr std::size_t kStreamBytes = 376;

    CReadingDriver(CSynthRig& rig, CCallLog& log, std::uint32_t seed) : m_rig(rig), m_log(log), m_random(seed) {}

    void Prepare() {
        ASSERT_EQ(S_OK, m_rig.filter->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&m_persist)));
        CComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(S_OK,
                  m_rig.filter->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)));
        ASSERT_EQ(S_OK, container->FindConnectionPoint(IID_IKstNotifyClient, &m_clientPoint));
        ASSERT_EQ(S_OK, container->FindConnectionPoint(IID_IKstNotifyError, &m_errorPoint));
        m_sink = kst_test::CNotifyCounter::Create();
    }

    void Run() {
        while (!m_log.Over()) {
            switch (m_random() % 6) {
            case 0:
                Save();
                break;
            case 1:
                Sampling();
                break;
            case 2:
                Trigger();
                break;
            case 3:
            case 4:
                Pins();
                break;
            case 5:
                Notifications();
                break;
            }
        }
    }

    // Signal-amplitude and stop-state notifications the thread's sink received while advised.
    int Received() {
        return m_sink == nullptr ? 0
                                 : m_sink->Count(KSTNOTIFY_SOURCE_SIGNALAMPL, KSTNOTIFY_SIGNAL_AMPLITUDE) +
                                       m_sink->Count(KSTNOTIFY_SOURCE_TRIGGER, KSTNOTIFY_STOP_STATE);
    }

    // Drops what the thread holds; false when the extra sink is still referenced.
    bool Release() {
        m_persist.Release();
        m_clientPoint.Release();
        m_errorPoint.Release();
        return m_sink == nullptr ||
               kst_test::IsReleased(static_cast<IKstNotifyClient*>(std::exchange(m_sink, nullptr)));
    }

private:
    void Save() {
        kst_test::TestStream* stream = kst_test::TestStream::Create();
        const BOOL bClearDirty = m_random() % 2 == 0 ? TRUE : FALSE;
        if (m_log.Call("IPersistStream::Save", {S_OK}, [&] { return m_persist->Save(stream, bClearDirty); }) == S_OK) {
            const std::vector<BYTE> bytes = stream->Bytes();
            m_log.Expect(bytes.size() == kStreamBytes,
                         "the settings stream has " + std::to_string(bytes.size()) + " bytes");
            if (bytes.size() == kStreamBytes) {
                INT iChannels = 0;
                double dRate = 0.0;
                double dMediaSampleLen = 0.0;
                std::memcpy(&iChannels, &bytes[24], sizeof iChannels);
                std::memcpy(&dRate, &bytes[28], sizeof dRate);
                std::memcpy(&dMediaSampleLen, &bytes[96], sizeof dMediaSampleLen);
                m_log.Expect(iChannels == CSynthRig::kPins && dRate == kRate && dMediaSampleLen == kMediaSampleLen,
                             "the saved channel count, rate or media sample length is not the filter's");
            }
        }
        m_log.Expect(kst_test::IsReleased(stream), "the filter kept the stream it saved to");
        ULARGE_INTEGER size{};
        m_log.Call("IPersistStream::GetSizeMax", {S_OK}, [&] { return m_persist->GetSizeMax(&size); });
        m_log.Call("IPersistStream::IsDirty", {S_OK, S_FALSE}, [&] { return m_persist->IsDirty(); });
    }

    void Sampling() {
        IKstDaqSampling7* s = m_rig.sampling;
        double d = 0.0;
        INT i = 0;
        m_log.Call("IKstDaqSampling7::GetFrequency", {S_OK}, [&] { return s->GetFrequency(&d); });
        m_log.Expect(d == kRate, "the rate read is " + std::to_string(d));
        m_log.Call("IKstDaqSampling7::GetChannelCount", {S_OK}, [&] { return s->GetChannelCount(&i); });
        m_log.Expect(i == CSynthRig::kPins, "the channel count read is " + std::to_string(i));
        m_log.Call("IKstDaqSampling7::GetMediaSampleLenTime", {S_OK}, [&] { return s->GetMediaSampleLenTime(&d); });
        m_log.Call("IKstDaqSampling7::GetBufferLenTime", {S_OK}, [&] { return s->GetBufferLenTime(&d); });
        m_log.Call("IKstDaqSampling7::GetOverrangeThreshold", {S_OK}, [&] { return s->GetOverrangeThreshold(&d); });
        BOOL b = FALSE;
        m_log.Call("IKstDaqSampling7::GetSignalAmplOn", {S_OK}, [&] { return s->GetSignalAmplOn(&b); });
        m_log.Call("IKstDaqSampling7::GetActSignalAmpl", {S_OK}, [&] { return s->GetActSignalAmpl(&i, &d); });
        const INT iChannel = static_cast<INT>(m_random() % CSynthRig::kPins);
        m_log.Call("IKstDaqSampling7::GetChannelInputRange", {S_OK},
                   [&] { return s->GetChannelInputRange(iChannel, &d); });
        WORD wTag = 0;
        WORD wBits = 0;
        m_log.Call("IKstDaqSampling7::GetSampleFormat", {S_OK},
                   [&] { return s->GetSampleFormat(iChannel, &wTag, &wBits); });
        m_log.Call("IKstDaqSampling7::GetChannelEnable", {S_OK}, [&] { return s->GetChannelEnable(iChannel, &b); });
        m_log.Call("IKstDaqCommon2::GetMaxPrerollTime", {S_OK}, [&] { return m_rig.common->GetMaxPrerollTime(&d); });
    }

    void Trigger() {
        IKstTrigger5* t = m_rig.trigger;
        DWORD dw = 0;
        INT i = 0;
        m_log.Call("IKstTrigger5::GetTriggerStatus", {S_OK}, [&] { return t->GetTriggerStatus(&dw); });
        m_log.Call("IKstTrigger5::GetTriggerState", {S_OK}, [&] { return t->GetTriggerState(&i); });
        m_log.Call("IKstTrigger5::GetStopState", {S_OK}, [&] { return t->GetStopState(&i); });
        m_log.Call("IKstTrigger5::GetSamplesPerBlock", {S_OK}, [&] { return t->GetSamplesPerBlock(&dw); });
        m_log.Call("IKstTrigger5::GetBlockCount", {S_OK}, [&] { return t->GetBlockCount(&i); });
        m_log.Call("IKstTrigger5::GetSequenceIndex", {S_OK}, [&] { return t->GetSequenceIndex(&i); });
    }

    void Pins() {
        CComPtr<IEnumPins> pins;
        if (m_log.Call("IBaseFilter::EnumPins", {S_OK}, [&] { return m_rig.filter->EnumPins(&pins); }) != S_OK) return;
        std::array<IPin*, CSynthRig::kPins + 1> fetched{};
        ULONG cFetched = 0;
        // One more than there are: the enumeration ends short.
        m_log.Call("IEnumPins::Next", {S_FALSE},
                   [&] { return pins->Next(static_cast<ULONG>(fetched.size()), fetched.data(), &cFetched); });
        m_log.Expect(cFetched == CSynthRig::kPins, "the enumeration gave " + std::to_string(cFetched) + " pins");
        const int iPin = static_cast<int>(m_random() % CSynthRig::kPins);
        if (cFetched == CSynthRig::kPins) Pin(fetched[static_cast<std::size_t>(iPin)], iPin);
        for (ULONG n = 0; n < cFetched && n < fetched.size(); ++n)
            fetched[n]->Release();
    }

    void Pin(IPin* pPin, int iPin) {
        PIN_INFO info{};
        if (m_log.Call("IPin::QueryPinInfo", {S_OK}, [&] { return pPin->QueryPinInfo(&info); }) == S_OK) {
            const std::u16string expected = u"Channel" + kst_test::AsciiToWide(std::to_string(iPin + 1));
            m_log.Expect(info.dir == PINDIR_OUTPUT && expected == info.achName, "a pin's name or direction is wrong");
            if (info.pFilter != nullptr) info.pFilter->Release();
        }
        CComPtr<IPin> peer;
        m_log.Call("IPin::ConnectedTo", {S_OK, VFW_E_NOT_CONNECTED}, [&] { return pPin->ConnectedTo(&peer); });
        AM_MEDIA_TYPE mt{};
        if (m_log.Call("IPin::ConnectionMediaType", {S_OK, VFW_E_NOT_CONNECTED},
                       [&] { return pPin->ConnectionMediaType(&mt); }) == S_OK) {
            if (mt.cbFormat != 0) CoTaskMemFree(mt.pbFormat);
            if (mt.pUnk != nullptr) mt.pUnk->Release();
        }
        CComPtr<IKstPin> kst;
        if (m_log.Call("IPin::QueryInterface(IKstPin)", {S_OK},
                       [&] { return pPin->QueryInterface(IID_IKstPin, reinterpret_cast<void**>(&kst)); }) != S_OK) {
            return;
        }
        INT bEnabled = 0;
        UINT uPreroll = 0;
        m_log.Call("IKstPin::GetEnabled", {S_OK}, [&] { return kst->GetEnabled(&bEnabled); });
        m_log.Call("IKstPin::GetPrerollSampleCount", {S_OK}, [&] { return kst->GetPrerollSampleCount(&uPreroll); });
        CComPtr<IUnknown> props;
        if (m_log.Call("IKstPin::GetPinProperties", {S_OK}, [&] { return kst->GetPinProperties(&props); }) == S_OK) {
            CComPtr<IKaiPinProperties> pinProps;
            if (m_log.Call("QueryInterface(IKaiPinProperties)", {S_OK}, [&] {
                    return props->QueryInterface(IID_IKaiPinProperties, reinterpret_cast<void**>(&pinProps));
                }) == S_OK) {
                double d = 0.0;
                INT iBits = 0;
                m_log.Call("IKaiPinProperties::GetScaleVolt", {S_OK}, [&] { return pinProps->GetScaleVolt(&d); });
                m_log.Call("IKaiPinProperties::GetResolution", {S_OK}, [&] { return pinProps->GetResolution(&iBits); });
                BSTR bstrLabel = nullptr;
                m_log.Call("IKaiPinProperties::GetLabel", {S_OK}, [&] { return pinProps->GetLabel(&bstrLabel); });
                SysFreeString(bstrLabel);
            }
        }
        IKaiChannelInfo* pChannelInfo = nullptr;
        if (m_log.Call("IKstPin::GetChannelInfo", {S_OK},
                       [&] { return kst->GetChannelInfo(reinterpret_cast<void**>(&pChannelInfo)); }) == S_OK) {
            INT iChannel = -1;
            m_log.Call("IKaiChannelInfo::GetChannelIndex", {S_OK},
                       [&] { return pChannelInfo->GetChannelIndex(&iChannel); });
            m_log.Expect(iChannel == iPin,
                         "pin " + std::to_string(iPin) + " names channel " + std::to_string(iChannel));
            pChannelInfo->Release();
        }
    }

    void Notifications() {
        DWORD dwClient = 0;
        DWORD dwError = 0;
        const HRESULT hrClient = m_log.Call("IConnectionPoint::Advise (client)", {S_OK}, [&] {
            return m_clientPoint->Advise(static_cast<IKstNotifyClient*>(m_sink), &dwClient);
        });
        const HRESULT hrError = m_log.Call("IConnectionPoint::Advise (error)", {S_OK}, [&] {
            return m_errorPoint->Advise(static_cast<IKstNotifyError*>(m_sink), &dwError);
        });
        CComPtr<IEnumConnections> connections;
        if (m_log.Call("IConnectionPoint::EnumConnections", {S_OK},
                       [&] { return m_clientPoint->EnumConnections(&connections); }) == S_OK) {
            // The rig's own sink and this one.
            std::array<CONNECTDATA, 3> data{};
            ULONG cFetched = 0;
            m_log.Call("IEnumConnections::Next", {S_FALSE},
                       [&] { return connections->Next(static_cast<ULONG>(data.size()), data.data(), &cFetched); });
            m_log.Expect(cFetched == 2, "the client point lists " + std::to_string(cFetched) + " sinks");
            for (ULONG n = 0; n < cFetched && n < data.size(); ++n)
                if (data[n].pUnk != nullptr) data[n].pUnk->Release();
        }
        if (hrClient == S_OK) {
            m_log.Call("IConnectionPoint::Unadvise (client)", {S_OK},
                       [&] { return m_clientPoint->Unadvise(dwClient); });
            m_log.Call("IConnectionPoint::Unadvise (client, again)", {CONNECT_E_NOCONNECTION},
                       [&] { return m_clientPoint->Unadvise(dwClient); });
        }
        if (hrError == S_OK) {
            m_log.Call("IConnectionPoint::Unadvise (error)", {S_OK}, [&] { return m_errorPoint->Unadvise(dwError); });
        }
    }

    CSynthRig& m_rig;
    CCallLog& m_log;
    std::mt19937 m_random;
    CComPtr<IPersistStream> m_persist;
    CComPtr<IConnectionPoint> m_clientPoint;
    CComPtr<IConnectionPoint> m_errorPoint;
    kst_test::CNotifyCounter* m_sink = nullptr;
};

// ---- The suite -----------------------------------------------------------------------------------

class ConcurrentControlStress : public StressTest {
protected:
    void SetUp() override {
        StressTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        m_dog = std::make_unique<CWatchdog>();
        m_clock = std::make_unique<CClockDriver>(kTickMs);
        for (const char* name : {"state", "connection", "reading"})
            m_logs.push_back(std::make_unique<CCallLog>(name, m_end));
        m_cThreadsAtStart = ThreadCount();
        m_rig.Build(kSettings[0]);
    }
    void TearDown() override {
        {
            CWatch watch(*m_dog, "tearing the graph down");
            m_rig.TearDown();
        }
        EXPECT_TRUE(WaitForThreadCount(m_cThreadsAtStart))
            << ThreadCount() << " threads are left of the " << m_cThreadsAtStart << " at the start";
        m_logs.clear();
        m_clock.reset();
        m_dog.reset();
        StressTest::TearDown();
    }

    // Prints the figures of the run and records them as test properties.
    void Report(long cSeconds, std::uint32_t seed, const CConnectionDriver& connections, int cNotifications) {
        std::printf("concurrent control: %ld s, seed %u, %zu samples received, %lu clock periods, %zu error "
                    "notifications\n",
                    cSeconds, static_cast<unsigned>(seed), m_rig.sink->Accepted(), m_clock->Steps(),
                    m_rig.notify->Errors().size());
        std::printf("pins disconnected %lu times (the sink's end first while the synthesizer still ran: %lu), "
                    "connected again %lu times\n",
                    connections.Disconnections(), connections.InputApartWhileActive(), connections.Reconnections());
        std::printf("notifications: %d signal-amplitude and stop-state notifications to the rig's sink, %d to the "
                    "reading thread's while it was advised\n",
                    m_rig.notify->Count(KSTNOTIFY_SOURCE_SIGNALAMPL, KSTNOTIFY_SIGNAL_AMPLITUDE) +
                        m_rig.notify->Count(KSTNOTIFY_SOURCE_TRIGGER, KSTNOTIFY_STOP_STATE),
                    cNotifications);
        RecordProperty("samples", static_cast<int>(m_rig.sink->Accepted()));
        RecordProperty("disconnections", static_cast<int>(connections.Disconnections()));
        for (const auto& log : m_logs) {
            std::printf("%s thread: %lu calls, longest %s (%s)\n", log->Thread().c_str(), log->Calls(),
                        Milliseconds(log->Longest()).c_str(), log->LongestCall().c_str());
            RecordProperty(log->Thread() + " calls", static_cast<int>(log->Calls()));
            RecordProperty(log->Thread() + " longest call",
                           Milliseconds(log->Longest()) + " (" + log->LongestCall() + ")");
            for (const auto& [call, figures] : log->Figures()) {
                std::string results;
                for (const auto& [hr, n] : figures.results)
                    results += (results.empty() ? "" : ", ") + CodeName(hr) + " " + std::to_string(n);
                std::printf("  %-52s %8lu  %-40s longest %s\n", call.c_str(), figures.calls, results.c_str(),
                            Milliseconds(figures.longest).c_str());
            }
        }
        std::fflush(stdout);
    }

    CSynthRig m_rig;
    CRunEnd m_end;
    std::unique_ptr<CWatchdog> m_dog;
    std::unique_ptr<CClockDriver> m_clock;
    std::vector<std::unique_ptr<CCallLog>> m_logs; // state, connection, reading
    std::size_t m_cThreadsAtStart = 0;
};

// The three threads drive the running synthesizer for the configured time; then the graph is
// stopped, every pin connected again and the figures reported.
TEST_F(ConcurrentControlStress, StateConnectionAndReadingThreadsAtOnce) {
    ASSERT_FALSE(HasFatalFailure());
    const long cSeconds = EnvNumber("KST_CONCURRENT_SECONDS", 3);
    const auto seed = static_cast<std::uint32_t>(EnvNumber("KST_CONCURRENT_SEED", 20240612));
    CCallLog& stateLog = *m_logs[0];
    CCallLog& connectionLog = *m_logs[1];
    CCallLog& readingLog = *m_logs[2];

    CConnectionDriver connections(m_rig, connectionLog, seed + 1);
    connections.Collect();
    CStateDriver states(m_rig, stateLog, *m_clock, connections, seed);
    CReadingDriver reading(m_rig, readingLog, seed + 2);
    reading.Prepare();
    ASSERT_FALSE(HasFatalFailure());
    // Amplitude monitoring over one media sample: every delivered block notifies the clients,
    // while the reading thread connects and disconnects its sink.
    ASSERT_EQ(S_OK, m_rig.sampling->SetSignalAmplOn(TRUE));
    ASSERT_EQ(S_OK, m_rig.sampling->SetSignalAmplInterval(0.0));
    {
        CWatch watch(*m_dog, "graph Run and StartSequence");
        ASSERT_EQ(S_OK, m_rig.control->Run());
        ASSERT_EQ(S_OK, m_rig.sequence->StartSequence(0, 0.0));
    }
    states.StartedRunning();

    std::thread stateThread([&] { states.Run(); });
    std::thread connectionThread([&] { connections.Run(); });
    std::thread readingThread([&] { reading.Run(); });
    m_end.WaitUntil(Clock::now() + std::chrono::seconds(cSeconds));
    m_end.Finish();
    readingThread.join();
    connectionThread.join();
    stateThread.join();
    const bool bFailedDuringRun = HasFailure();

    // Stopped for good, every pair is put back together.
    {
        CWatch watch(*m_dog, "graph Stop after the run");
        EXPECT_EQ(S_OK, m_rig.control->Stop());
    }
    {
        CWatch watch(*m_dog, "connecting every pin again");
        connections.Reunite();
    }
    EXPECT_TRUE(connections.AllConnected()) << "a pin stayed disconnected";
    const int cNotifications = reading.Received();
    EXPECT_TRUE(reading.Release()) << "the notification sink is still referenced";

    Report(cSeconds, seed, connections, cNotifications);
    if (!bFailedDuringRun) {
        // Data flowed, and the connection thread got through, while the others were busy.
        EXPECT_GT(m_rig.sink->Accepted(), 0u) << "no sample arrived";
        if (states.Stops() > 0) {
            EXPECT_GT(connections.Disconnections(), 0u) << "no pin was disconnected in " << states.Stops() << " stops";
        }
        for (const auto& log : m_logs)
            EXPECT_GT(log->Calls(), 0u) << log->Thread() << " thread made no call";
    }
}

} // namespace
