// The extension module kst._kst: the synthesizer driven in-process through COM with the host's
// acquisition session, acquire() and stream() into numpy, read() of every recording format. The
// public names and their documentation live in the pure-Python part of the package (kst/*.py);
// this module is its engine and is not meant to be used on its own.
//
// The GIL is released around everything that waits (the run, the graph's stop, reading files);
// no thread of ours ever takes it, so the filter's threads cannot block on Python. Signals are
// looked at between the run's looks, so Ctrl-C stops an acquisition cleanly.
#include "capture.h"
#include "recording_arrays.h"
#include "run.h"
#include "sample_queue.h"

#include "acquisition_session.h"
#include "com_text.h"
#include "filter_control.h"
#include "inspect_command.h"
#include "recording_reader.h"
#include "signal_settings.h"

#include <kairon/kstpin.h>
#include <platform/filetime.h>
#include <platform/kernel.h>

#include <pybind11/stl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace py = pybind11;
using namespace kst::python;
using kst::cli::ChannelSettings;
using kst::cli::FilterError;
using kst::recording::SampleFormat;

namespace {

// The exception classes of the package (kst._errors), handed over when the package is imported.
struct ErrorTypes {
    // Raised for a KstFailure that blames no value of the caller, and for a FilterError.
    py::object kstError;
    // Raised where the caller's input is at fault: a KstFailure with `value` set, a SettingRefused
    // or a FilterInputError.
    py::object valueError;
    py::object recordingError;
};
// Null until _set_error_types has run; TranslateExceptions then falls back to standard exceptions.
// Being a plain pointer, it has no destructor that would drop Python references after the
// interpreter has shut down.
ErrorTypes* g_errors = nullptr; // lives as long as the process

// A failure to raise as KstError (or its ValueError form) with this result code.
struct KstFailure {
    std::string message;
    HRESULT hr = E_FAIL;
    bool value = false; // a value the caller gave is at fault
};

// Throws a plain C++ struct, so it may be called with the GIL released; the Python exception is
// made later, in TranslateExceptions. KstFailure does not derive from std::exception, so a handler
// for std::runtime_error does not catch it.
[[noreturn]] void Fail(const std::string& message, HRESULT hr, bool value = false) {
    throw KstFailure{message, hr, value};
}

// Calls the package's class with the message and the code as an unsigned number, so E_FAIL reaches
// Python as 2147500037 (0x80004005) and not as a negative value. Needs the GIL.
void Raise(const py::object& type, const std::string& message, HRESULT hr) {
    const py::object error = type(message, static_cast<std::uint32_t>(hr));
    PyErr_SetObject(type.ptr(), error.ptr());
}

// The package's name of a kst acquire option ("--blocks" is "block_count"); the option's own
// name where the package has none.
std::string ArgumentName(const std::string& option) {
    for (const kst::cli::AcquireOption& o : kst::cli::AcquireOptions()) {
        if (o.Name() == option && !o.packageName.empty()) return o.packageName;
    }
    return option;
}

// What kst acquire's refusal of a value of the filter says is accepted, by the package's name.
const std::string& Accepted(const std::string& name) {
    for (const kst::cli::AcquireOption& o : kst::cli::AcquireOptions()) {
        if (o.packageName == name) return o.FilterAccepted();
    }
    // The setters call this for their message before Set has looked at the result, so a name
    // without an option throws even when the filter accepted the value. pybind11 turns
    // out_of_range into an IndexError.
    throw std::out_of_range("kst acquire has no option for " + name);
}

// The first matching clause wins, so a derived exception has to stand before its base. A type that
// no clause names leaves this function again, and pybind11 offers it to its next translator.
void TranslateExceptions(std::exception_ptr p) {
    try {
        if (p) std::rethrow_exception(p);
    } catch (const KstFailure& e) {
        // Without the package's classes a standard exception is thrown from here instead;
        // pybind11's own translator then makes a RuntimeError of it, or a ValueError from the
        // invalid_argument used further down.
        if (g_errors == nullptr) throw std::runtime_error(e.message);
        Raise(e.value ? g_errors->valueError : g_errors->kstError, e.message, e.hr);
    } catch (const kst::cli::SettingRefused& e) {
        const std::string name = ArgumentName(e.Option());
        std::string message = e.what();
        // Swaps the option for the argument's name only where the message begins with it: a text
        // starting with "--blocks" then starts with "block_count", and the rest stays as it is.
        if (message.compare(0, e.Option().size(), e.Option()) == 0) message = name + message.substr(e.Option().size());
        if (g_errors == nullptr) throw std::invalid_argument(message);
        Raise(g_errors->valueError, message, e.Result());
    } catch (const kst::cli::FilterInputError& e) {
        if (g_errors == nullptr) throw std::invalid_argument(e.what());
        Raise(g_errors->valueError, e.what(), e.Result());
    } catch (const FilterError& e) {
        if (g_errors == nullptr) throw std::runtime_error(e.what());
        Raise(g_errors->kstError, e.what(), e.Result());
    } catch (const kst::recording::RecordingError& e) {
        if (g_errors == nullptr) throw std::runtime_error(e.what());
        Raise(g_errors->recordingError, e.what(), E_FAIL);
    } catch (const RunArgumentError& e) {
        // This error and UsageError carry no result code, so they become Python's own ValueError
        // and not the package's form of it.
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const kst::cli::UsageError& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    }
}

// Throws std::invalid_argument for an unknown name, which pybind11 raises as ValueError; SetFormat
// therefore refuses such a name before the filter is called.
SampleFormat FormatFromName(const std::string& name) {
    const auto f = kst::recording::SampleFormatFromName(name);
    if (!f) throw std::invalid_argument("format: " + name + " is not one of " + Accepted("format"));
    return *f;
}

// The checks of a setter: a refusal names the property and carries the filter's code.
void Set(HRESULT hr, const std::string& name, const std::string& value, const std::string& accepted) {
    // FAILED is true for negative codes only, so a success code other than S_OK passes as
    // accepted. The refusal is marked as the caller's value and is raised as the package's
    // ValueError form.
    if (FAILED(hr)) {
        Fail(name + ": the synthesizer refuses " + value + ": " + kst::cli::CallFailure(hr) + " (" + accepted + ")", hr,
             true);
    }
}

void Get(HRESULT hr, const std::string& name) {
    // Unlike in Set, no value of the caller is at fault here, so this becomes a plain KstError.
    if (FAILED(hr)) Fail("cannot read " + name + ": " + kst::cli::CallFailure(hr), hr);
}

// Waits out a run with the GIL released, looking at signals every 50 ms. The first Ctrl-C (or
// any exception a signal handler raised) requests the stop and is kept in `pending`; a second
// one ends the run at once. Returns when the run has nothing more to give.
void Watch(Run& run, std::optional<py::error_already_set>& pending) {
    using Clock = std::chrono::steady_clock;
    auto lastSignalLook = Clock::now();
    for (;;) {
        // The only way out of the loop. After an interrupt the loop therefore goes on until the
        // run itself reports its end, and what was delivered up to then is kept.
        if (run.Look()) return;
        run.WaitForNews(std::chrono::milliseconds(50));
        // News can wake the loop far more often than signals need looking at, and each look takes
        // the GIL. With wakes at 10, 20 and 55 ms after the last look, only the one at 55 ms goes
        // on to Python.
        if (Clock::now() - lastSignalLook < std::chrono::milliseconds(50)) continue;
        lastSignalLook = Clock::now();
        // The caller has released the GIL, and PyErr_CheckSignals needs it. It is given back at
        // the end of this pass, before the next wait.
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) {
            // Fetching the error also clears Python's error indicator, so the loop can go on and
            // look for further signals. Only the first error is kept, but each one calls
            // Interrupt.
            py::error_already_set e;
            if (!pending) pending.emplace(std::move(e));
            run.Interrupt();
        }
    }
}

// Samples that arrived but could not be stored move from delivered to lost: 1000 delivered, 20
// lost and 50 not stored become 950 and 70. The caller must hold the GIL.
py::dict LossDict(const kst::cli::PinCounts& p, std::uint64_t notStored) {
    py::dict d;
    d["produced"] = p.Produced();
    // The counts are unsigned; the min stops the difference at zero where it would otherwise wrap
    // to a huge number.
    d["delivered"] = p.Delivered() - std::min(notStored, p.Delivered());
    d["lost"] = p.Lost() + notStored;
    d["gaps"] = p.loss.gaps;
    d["unflagged_gaps"] = p.loss.unflaggedGaps;
    d["missed_ticks"] = p.loss.MissedTicks();
    d["media_samples"] = p.mediaSamples;
    d["blocks"] = p.blocksEnded;
    d["sequences"] = p.sequencesEnded;
    d["discontinuities"] = p.discontinuities;
    d["overrange"] = p.overrange;
    return d;
}

// How a run ended, kept when its graph is gone.
struct RunOutcome {
    std::string endedBy;
    bool boardFailed = false;
    std::string failure;
    // Used only when `failure` has text; a board failure without one is raised with E_FAIL.
    HRESULT failureResult = S_OK;
    kst::cli::SinkSnapshot sink;
    kst::cli::EventCounts events;
};

// Copies plain C++ values, so it works without the GIL. It has to run before the Run is destroyed,
// since the snapshot and the events come from its session.
RunOutcome OutcomeOf(Run& run) {
    RunOutcome o;
    o.endedBy = run.EndedBy();
    o.boardFailed = run.BoardFailed();
    o.failure = run.Failure();
    o.failureResult = run.FailureResult();
    o.sink = run.Session().Snapshot();
    o.events = run.Session().Events();
    return o;
}

// A board failure or a failed control call of the run as KstError.
void RaiseRunFailure(const RunOutcome& o) {
    if (!o.boardFailed && o.failure.empty()) return;
    // The first error the synthesizer reported is preferred to the text of the failed call, while
    // the result code below still comes from that call if there was one.
    const std::string message =
        !o.events.errors.empty() ? "the synthesizer reports: " + o.events.errors.front() : o.failure;
    Fail(message, o.failure.empty() ? E_FAIL : o.failureResult);
}

// Keeps the order given. A channel without a preroll leaves the setting empty, which stays
// distinct from a preroll of 0.
std::vector<ChannelSettings> ChannelsOf(const std::vector<std::pair<int, std::optional<std::uint32_t>>>& channels) {
    std::vector<ChannelSettings> result;
    for (const auto& [number, preroll] : channels) {
        ChannelSettings c;
        c.number = number;
        c.preroll = preroll;
        result.push_back(c);
    }
    return result;
}

StopRequest StopOf(std::optional<double> duration, std::optional<std::uint64_t> blocks,
                   std::optional<std::uint64_t> sequences) {
    // Counts which conditions are given and not their values, so a duration of 0.0 together with 5
    // blocks makes two and is refused. None at all is allowed and leaves the run without a stop
    // condition.
    if ((duration ? 1 : 0) + (blocks ? 1 : 0) + (sequences ? 1 : 0) > 1)
        throw RunArgumentError("give at most one of duration, blocks and sequences");
    return StopRequest{duration, blocks, sequences};
}

template <class T>
std::optional<T> Optional(const py::dict& d, const char* key) {
    // A missing key and an explicit None both mean "not given". A value of the wrong type is not
    // treated so: the cast throws.
    if (!d.contains(key) || d[key].is_none()) return std::nullopt;
    return d[key].cast<T>();
}

// The run's signal values as the package hands them over: {"frequency", "amplitude",
// "noise_level", "phase", "waveform", "seed", "channels": {number: {the same but seed}}}, each
// None or missing when not given. The package has checked them.
kst::cli::SignalValues SignalValuesOf(const py::dict& d) {
    kst::cli::SignalValues v;
    v.frequency = Optional<double>(d, "frequency");
    v.amplitude = Optional<double>(d, "amplitude");
    // The package's key and the field differ in name; the number is passed on unchanged.
    v.signalToNoiseRatio = Optional<double>(d, "noise_level");
    v.phase = Optional<double>(d, "phase");
    v.waveform = Optional<std::string>(d, "waveform");
    return v;
}

// The top level gives the board's values and the only seed; each entry of "channels" is read by
// the same function into that channel's values. It reads Python objects, so callers run it before
// they release the GIL.
kst::cli::RunSignal SignalOf(const py::dict& d) {
    kst::cli::RunSignal s;
    s.board = SignalValuesOf(d);
    s.seed = Optional<std::uint32_t>(d, "seed");
    if (d.contains("channels")) {
        for (const auto& [key, value] : d["channels"].cast<py::dict>())
            s.channels[key.cast<int>()] = SignalValuesOf(value.cast<py::dict>());
    }
    return s;
}

// One media sample of stream(), as Python sees it.
struct StreamSample {
    int channel = 0;
    std::uint64_t firstSample = 0;
    double time = 0.0;
    kst::recording::MediaSampleInfo info;
    // Python objects, so a StreamSample with arrays in it must be created, copied and destroyed
    // under the GIL.
    py::object volts;
    py::object raw;
};

class Filter;

using BusyFlag = std::shared_ptr<bool>; // set while an acquisition runs; read and written under the GIL

// Nothing here looks at the run in the background: the stop condition is noticed while Next or
// Close is being called. Sinks put samples into the queue, Next takes them out and looks at the
// run between, and Finish ends it exactly once. Until then m_run is set; afterwards m_outcome
// takes its place.
class Stream {
public:
    Stream(kst::cli::SynthesizerFilter& synth, BusyFlag busy, const std::vector<ChannelSettings>& channels,
           const StopRequest& stop, const kst::cli::RunSignal& signal, bool raw, std::size_t capacity, bool drop);
    ~Stream();

    py::object Next();
    void Close();
    py::dict Stats();
    bool Running() const { return !m_finished; }

private:
    void Finish();
    // Looks at the run (and waits for news when `wait`), then at signals; true once it ended.
    bool LookAtRun(bool wait);

    BusyFlag m_busy;
    std::unique_ptr<SampleQueue> m_queue; // outlives the run, whose sink calls it
    std::unique_ptr<Run> m_run;
    // Turns the channel index of a queue entry into the channel's number; it has the order of the
    // session's channels, from which the queue is built too.
    std::vector<int> m_numbers;
    // Once this is set, m_run is null, so code that wants the run has to test it first.
    bool m_finished = false;
    // Makes Next end the iteration at once. It can be set while the run still goes on, which is
    // why Close tests both flags.
    bool m_closed = false;
    bool m_haveStart = false;
    std::chrono::steady_clock::time_point m_lastLook{};
    std::int64_t m_start = 0;
    RunOutcome m_outcome; // once finished
};

Stream::Stream(kst::cli::SynthesizerFilter& synth, BusyFlag busy, const std::vector<ChannelSettings>& channels,
               const StopRequest& stop, const kst::cli::RunSignal& signal, bool raw, std::size_t capacity, bool drop)
    : m_busy(std::move(busy)) {
    py::gil_scoped_release nogil;
    m_run = std::make_unique<Run>(synth, channels, stop, signal);
    // The numbers are taken from the session and not from the argument, so that they line up with
    // the indexes the tap gets.
    for (const kst::cli::SessionChannel& c : m_run->Session().Channels())
        m_numbers.push_back(c.number);
    m_queue = std::make_unique<SampleQueue>(m_run->Session().Channels(), capacity, drop, raw);
    // The tap has to be in place before Begin, or the first media samples would pass by the queue.
    m_run->Session().Sink().SetTap(m_queue->Tap());
    m_run->Begin();
}

Stream::~Stream() {
    // Nothing may wait in the queue while the graph stops.
    if (m_queue) m_queue->Close();
    {
        py::gil_scoped_release nogil;
        // Destroyed here, while the queue still exists and the GIL is released; does nothing when
        // Finish has already dropped the run.
        m_run.reset();
    }
    *m_busy = false;
}

void Stream::Finish() {
    // Called without the GIL.
    m_queue->Unbound();
    m_run->End();
    // Must come between End and the reset: the outcome is read from the run, and Stats and Next
    // need it after the run is gone.
    m_outcome = OutcomeOf(*m_run);
    // The graph goes with the run, so that the filter is free for the next acquisition.
    m_run.reset();
    m_finished = true;
    *m_busy = false;
}

bool Stream::LookAtRun(bool wait) {
    // Called with the GIL; released while the run is looked at and waited for.
    {
        py::gil_scoped_release nogil;
        // Noted before the look, so the 20 ms in Next count from the start of the last look,
        // including any wait that followed it.
        m_lastLook = std::chrono::steady_clock::now();
        if (m_run->Look()) {
            Finish();
        } else if (wait) {
            // The wait is bounded so that signals are looked at again after at most about 50 ms,
            // even when no sample arrives.
            m_run->WaitForNews(std::chrono::milliseconds(50));
        }
    }
    if (PyErr_CheckSignals() != 0) {
        // Ctrl-C: the acquisition stops cleanly, then the interrupt goes on.
        py::error_already_set e;
        // The error was fetched first, which leaves Python's error indicator clear while Close
        // stops the run. By the time it is thrown, the run is finished and its outcome kept.
        Close();
        throw e;
    }
    return m_finished;
}

py::object Stream::Next() {
    if (m_closed) throw py::stop_iteration();
    for (;;) {
        // A consumer that keeps the queue full is never without entries: the run is looked at
        // every 20 ms all the same, for its stop condition and for Ctrl-C.
        if (!m_finished && std::chrono::steady_clock::now() - m_lastLook >= std::chrono::milliseconds(20))
            LookAtRun(false);
        // The queue is asked before m_finished is tested, so entries left at the end still come
        // out. If the run ends with three queued, three more calls return them and the fourth ends
        // the iteration.
        if (auto entry = m_queue->Pop()) {
            if (!m_haveStart) {
                // The first entry taken from the queue sets time zero for all channels, whichever
                // channel it belongs to; a sample of another channel that began earlier gets a
                // negative time.
                m_start = entry->info.referenceStart;
                m_haveStart = true;
            }
            StreamSample s;
            s.channel = entry->channel < m_numbers.size() ? m_numbers[entry->channel] : 0;
            s.firstSample = entry->firstSample;
            // The stamps are in 100-ns units, so a difference of 25000000 is 2.5 s. Subtracting as
            // integers first matters: counts since 1601 are too large for a double to hold
            // exactly.
            s.time = static_cast<double>(entry->info.referenceStart - m_start) / 1e7;
            s.info = entry->info;
            s.volts = ToArray(entry->volts);
            s.raw = entry->raw ? py::object(ToArray(*entry->raw)) : py::object(py::none());
            return py::cast(std::move(s));
        }
        if (m_finished) {
            // Set before the failure is raised, so the failure is reported once and a further call
            // just ends the iteration.
            m_closed = true;
            RaiseRunFailure(m_outcome);
            throw py::stop_iteration();
        }
        // Nothing is queued and the run goes on, so this waits for news. If the run ends in this
        // call, the loop still empties the queue before it stops.
        LookAtRun(true);
    }
}

void Stream::Close() {
    // A repeated call returns here. If an earlier Close was broken off before the run finished,
    // the flags differ and the stop is tried again.
    if (m_closed && m_finished) return;
    m_closed = true;
    // The queue is closed before the run is cancelled, so that no delivery thread stays waiting
    // for room while the graph stops.
    m_queue->Close();
    if (m_finished) return;
    {
        py::gil_scoped_release nogil;
        m_run->Cancel();
        // Cancel only asks for the end; Finish has to wait until Look confirms it. Signals are not
        // looked at in this loop.
        while (!m_run->Look())
            m_run->WaitForNews(std::chrono::milliseconds(50));
        Finish();
    }
}

py::dict Stream::Stats() {
    // While the run lives the counts are read from its session; afterwards m_run is null and the
    // copy kept by Finish is used.
    const kst::cli::SinkSnapshot sink = m_finished ? m_outcome.sink : m_run->Session().Snapshot();
    const std::vector<DropCounts> dropped = m_queue->Dropped();
    py::dict d;
    py::dict perChannel;
    for (std::size_t k = 0; k < m_numbers.size(); ++k) {
        // Passes 0 for the samples not stored: what the queue dropped is shown under its own keys
        // below and is not taken off "delivered".
        py::dict c = k < sink.pins.size() ? LossDict(sink.pins[k], 0) : py::dict();
        const DropCounts none;
        const DropCounts& x = k < dropped.size() ? dropped[k] : none;
        c["dropped_media_samples"] = x.mediaSamples;
        c["dropped_samples"] = x.samples;
        c["dropped_after_close"] = x.samplesAfterClose;
        perChannel[py::int_(m_numbers[k])] = c;
    }
    d["channels"] = perChannel;
    d["queued"] = m_queue->Size();
    d["running"] = !m_finished;
    d["ended_by"] = m_finished ? py::object(py::str(m_outcome.endedBy)) : py::object(py::none());
    py::list errors;
    for (const std::string& e : (m_finished ? m_outcome.events : m_run->Session().Events()).errors)
        errors.append(e);
    d["errors"] = errors;
    return d;
}

// The synthesizer as the package drives it.
class Filter {
public:
    Filter() {
        py::gil_scoped_release nogil;
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // m_synth is an optional so that it can be built here, after COM has been initialized on
        // this thread, and not before the constructor's body.
        m_synth.emplace();
        m_synth->Open();
    }

    py::object GetSetting(const std::string& name) const {
        IKstDaqSampling7& s = *m_synth->Sampling();
        IKstTrigger5& t = *m_synth->Trigger();
        double d = 0.0;
        INT i = 0;
        // In these returns the comma runs Get first, which throws on failure, so the value is read
        // only after the call has filled it. Reading does not call Idle and so works during an
        // acquisition too.
        if (name == "rate") return Get(s.GetFrequency(&d), name), py::float_(d);
        if (name == "media_sample_length") return Get(s.GetMediaSampleLenTime(&d), name), py::float_(d);
        if (name == "buffer_length") return Get(s.GetBufferLenTime(&d), name), py::float_(d);
        if (name == "overrange_threshold") return Get(s.GetOverrangeThreshold(&d), name), py::float_(d);
        if (name == "amplitude_interval") return Get(s.GetSignalAmplInterval(&d), name), py::float_(d);
        if (name == "block_count") return Get(t.GetBlockCount(&i), name), py::int_(i);
        if (name == "sequence_index") return Get(t.GetSequenceIndex(&i), name), py::int_(i);
        if (name == "samples_per_block") {
            ULONGLONG n = 0;
            Get(t.GetSamplesPerBlockLarge(&n), name);
            return py::int_(n);
        }
        if (name == "amplitude_monitor") {
            BOOL on = FALSE;
            Get(s.GetSignalAmplOn(&on), name);
            return py::bool_(on != FALSE);
        }
        throw std::invalid_argument("no setting " + name);
    }

    void SetSetting(const std::string& name, const py::object& value) {
        // Before anything else, so that during an acquisition even a wrong name or value gets the
        // answer that the synthesizer is busy.
        Idle();
        IKstDaqSampling7& s = *m_synth->Sampling();
        IKstTrigger5& t = *m_synth->Trigger();
        if (name == "amplitude_monitor") {
            Set(s.SetSignalAmplOn(value.cast<bool>() ? TRUE : FALSE), name, py::str(value), "True or False");
            return;
        }
        if (name == "samples_per_block") {
            Set(t.SetSamplesPerBlockLarge(value.cast<std::uint64_t>(), 0), name, py::str(value), Accepted(name));
            return;
        }
        if (name == "block_count" || name == "sequence_index") {
            // The cast refuses a number that does not fit 32 bits, so such a value never reaches
            // the filter in a shortened form.
            const auto v = value.cast<std::int32_t>();
            if (name == "block_count") {
                Set(t.SetBlockCount(v), name, std::to_string(v), "0 for endless, or blocks per sequence");
            } else {
                Set(t.SetSequenceIndex(v), name, std::to_string(v), Accepted(name));
            }
            return;
        }
        // All remaining settings are doubles. The cast comes before the name is checked, so an
        // unknown name with a value that is no number fails here.
        const double d = value.cast<double>();
        const std::string text = kst::cli::NumberText(d);
        if (name == "rate") return Set(s.SetFrequency(d, 0), name, text, Accepted(name));
        if (name == "media_sample_length") return Set(s.SetMediaSampleLenTime(d), name, text, Accepted(name));
        if (name == "buffer_length") return Set(s.SetBufferLenTime(d), name, text, Accepted(name));
        if (name == "overrange_threshold") return Set(s.SetOverrangeThreshold(d), name, text, Accepted(name));
        if (name == "amplitude_interval") return Set(s.SetSignalAmplInterval(d), name, text, Accepted(name));
        throw std::invalid_argument("no setting " + name);
    }

    int ChannelCount() const {
        INT n = 0;
        Get(m_synth->Sampling()->GetChannelCount(&n), "the channel count");
        return n;
    }

    // Callers count channels from 1 and the sampling interface from 0: with 16 channels, 1 becomes
    // 0 and 16 becomes 15, while 0 and 17 are refused. The count is asked anew each time.
    int Index(int number) const {
        const int count = ChannelCount();
        if (number < 1 || number > count) {
            throw py::value_error("channel: " + std::to_string(number) + " is no channel of the synthesizer (1 to " +
                                  std::to_string(count) + ")");
        }
        return number - 1;
    }

    bool GetEnabled(int number) const {
        BOOL on = FALSE;
        Get(m_synth->Sampling()->GetChannelEnable(Index(number), &on), "the enable switch");
        return on != FALSE;
    }
    void SetEnabled(int number, bool on) {
        Idle();
        Set(m_synth->Sampling()->SetChannelEnable(Index(number), on ? TRUE : FALSE), "channels",
            "channel " + std::to_string(number), "1 to 16");
    }

    std::string GetFormat(int number) const {
        kst::cli::PinFormat f;
        Get(m_synth->Sampling()->GetSampleFormat(Index(number), &f.formatTag, &f.bitsPerSample), "the sample format");
        const auto format = kst::cli::SampleFormatOf(f);
        // A pin format that matches none of the package's formats is still reported, by the name
        // PinFormatName gives it.
        return format ? std::string(kst::recording::FormatName(*format)) : kst::cli::PinFormatName(f);
    }
    void SetFormat(int number, const std::string& name) {
        Idle();
        const kst::cli::PinFormat f = kst::cli::PinFormatOf(FormatFromName(name));
        Set(m_synth->Sampling()->SetSampleFormat(Index(number), f.formatTag, f.bitsPerSample), "format",
            name + " for channel " + std::to_string(number), Accepted("format"));
    }

    double GetRange(int number) const {
        double v = 0.0;
        Get(m_synth->Sampling()->GetChannelInputRange(Index(number), &v), "the input range");
        return v;
    }
    void SetRange(int number, double volts) {
        Idle();
        Set(m_synth->Sampling()->SetChannelInputRange(Index(number), volts), "range",
            kst::cli::NumberText(volts) + " V for channel " + std::to_string(number),
            "the board's full-scale voltages 31.62278, 10, 5, 3.162278, 1, 0.3162278, 0.1, 0.2");
    }

    CComPtr<IKstPin> Pin(int number) const {
        // Called for its range check alone; ChannelPin below takes the channel's number, not the
        // index.
        Index(number);
        CComPtr<IPin> pin = m_synth->ChannelPin(number);
        CComPtr<IKstPin> kstPin;
        const HRESULT hr = pin->QueryInterface(IID_IKstPin, reinterpret_cast<void**>(&kstPin));
        if (FAILED(hr) || !kstPin)
            Fail("Channel" + std::to_string(number) + " has no IKstPin", FAILED(hr) ? hr : E_NOINTERFACE);
        return kstPin;
    }
    std::uint32_t GetPreroll(int number) const {
        UINT n = 0;
        Get(Pin(number)->GetPrerollSampleCount(&n), "the preroll");
        return n;
    }
    void SetPreroll(int number, std::uint32_t samples) {
        Idle();
        Set(Pin(number)->SetPrerollSampleCount(samples), "preroll",
            std::to_string(samples) + " for channel " + std::to_string(number), "0 or more samples");
    }

    std::string SettingsJson() const { return kst::cli::SettingsJson(m_synth->Settings()).dump(); }

    void LoadSettings(const std::string& path) {
        // Checked while the GIL is still held, since the busy flag belongs to it; only then is the
        // GIL released for reading the file.
        Idle();
        py::gil_scoped_release nogil;
        m_synth->LoadSettings(path);
    }
    void SaveSettings(const std::string& path) const {
        py::gil_scoped_release nogil;
        m_synth->SaveSettings(path);
    }

    std::string Inspect(const py::dict& signal) const {
        Idle();
        // Read from the Python dict before the GIL is released on the next line.
        const kst::cli::RunSignal runSignal = SignalOf(signal);
        py::gil_scoped_release nogil;
        // The signal values as this object's acquisitions would have them.
        const RunSignalScope values(runSignal);
        // The report of a filter with these settings: they go through a settings file.
        const std::string file = std::filesystem::temp_directory_path() /
                                 ("kst-inspect-" + std::to_string(getpid()) + "-" +
                                  std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".settings");
        // The file's name holds the process id and this object's address, so neither another
        // process nor another Filter alive in this one writes to the same file.
        m_synth->SaveSettings(file);
        kst::cli::InspectOptions options;
        options.settingsFile = file;
        options.json = true;
        std::string report;
        try {
            report = kst::cli::InspectFilter(options).dump();
        } catch (...) {
            // The file is removed on failure as well as on success, and the bare throw passes the
            // original exception on with its type.
            std::remove(file.c_str());
            throw;
        }
        std::remove(file.c_str());
        return report;
    }

    // Runs one acquisition from start to end: the tap fills a Capture while Watch waits, then the
    // buffers move into an ArrayRecording, the graph is dropped, and only then are Python objects
    // made from what was kept.
    py::dict Acquire(const std::vector<std::pair<int, std::optional<std::uint32_t>>>& channels,
                     std::optional<double> duration, std::optional<std::uint64_t> blocks,
                     std::optional<std::uint64_t> sequences, const py::dict& signal, bool raw) {
        // The arguments are converted first, while the GIL is held and before the filter is marked
        // busy, so a bad one leaves nothing to undo.
        const StopRequest stop = StopOf(duration, blocks, sequences);
        const kst::cli::RunSignal runSignal = SignalOf(signal);
        Idle();
        *m_busy = true;
        // Clears the flag on each way out, exceptions included. It is declared before the capture
        // and the run, so it is destroyed after them and the filter counts as busy until both are
        // gone.
        struct Done {
            bool* busy;
            ~Done() { *busy = false; }
        } done{m_busy.get()};
        std::optional<py::error_already_set> pending;
        std::unique_ptr<Capture> capture; // outlives the run, whose sink calls it
        std::unique_ptr<Run> run;
        ArrayRecording result;
        RunOutcome outcome;
        std::vector<std::uint64_t> notStored;
        {
            py::gil_scoped_release nogil;
            run = std::make_unique<Run>(*m_synth, ChannelsOf(channels), stop, runSignal);
            kst::cli::AcquisitionSession& session = run->Session();
            std::uint64_t expected = 0;
            if (duration) {
                // A stop at once ends within a media sample after the duration.
                const kst::cli::FilterSettings& s = session.Settings();
                // With a duration of 2 s, media samples of 0.25 s and 1000 samples per second this
                // gives (2 + 0.5) x 1000 + 1 = 2501. It is a reservation and no limit: the buffers
                // grow if more arrives.
                expected = static_cast<std::uint64_t>((*duration + 2.0 * s.mediaSampleLength) * s.sampleRate) + 1;
            }
            capture = std::make_unique<Capture>(session.Channels(), raw, expected);
            // Set before Begin, so that the first media samples are stored too.
            session.Sink().SetTap(capture->Tap());
            result.metadata = session.RecordingMetadataOf(platform::SystemTimeNow());
            run->Begin();
            Watch(*run, pending);
            run->End();
            // Taken before run.reset() below, because everything after that can rely only on the
            // copy.
            outcome = OutcomeOf(*run);
            for (Capture::Channel& c : capture->Channels()) {
                ArrayChannel a;
                a.metadata = {"Channel" + std::to_string(c.info.number), c.info.format, c.info.inputRange,
                              c.info.scaleNorm, c.info.scaleVolt};
                // Take moves the memory out without copying it and leaves the store's buffer
                // empty; the channel's info and counts stay in the capture and are used again for
                // the loss table.
                a.volts = c.volts.Take(SampleFormat::Float64);
                if (raw) a.raw = c.raw.Take(c.info.format);
                // The rows are joined channel after channel, not in order of time; each row
                // carries the index of its channel.
                result.mediaSamples.insert(result.mediaSamples.end(), c.mediaSamples.begin(), c.mediaSamples.end());
                notStored.push_back(c.notStored);
                result.channels.push_back(std::move(a));
            }
            result.complete = true;
            // The graph goes before any Python object is made, so the filter is free again.
            run.reset();
        }
        if (pending) {
            // Ctrl-C ends an acquisition without a stop condition; otherwise the interrupt goes on.
            const bool keyboard = pending->matches(PyExc_KeyboardInterrupt);
            // So Ctrl-C after an endless run falls through and returns the data, while with a
            // duration of 10 s it is raised and the data is dropped. Any other exception from a
            // signal handler is raised in both cases.
            if (!keyboard || stop.duration || stop.blocks || stop.sequences) throw std::move(*pending);
        }
        // Comes after the interrupt, so an interrupt that is raised hides a failure of the same
        // run.
        RaiseRunFailure(outcome);
        py::dict d = ToDict(result);
        py::dict loss;
        // The stores, the pins and notStored share the channel index k; the dict is keyed by the
        // channel's number instead.
        for (std::size_t k = 0; k < result.channels.size() && k < outcome.sink.pins.size(); ++k)
            loss[py::int_(capture->Channels()[k].info.number)] = LossDict(outcome.sink.pins[k], notStored[k]);
        d["loss"] = loss;
        d["ended_by"] = outcome.endedBy;
        py::list errors;
        for (const std::string& e : outcome.events.errors)
            errors.append(e);
        d["errors"] = errors;
        return d;
    }

    std::unique_ptr<Stream> OpenStream(const std::vector<std::pair<int, std::optional<std::uint32_t>>>& channels,
                                       std::optional<double> duration, std::optional<std::uint64_t> blocks,
                                       std::optional<std::uint64_t> sequences, const py::dict& signal, bool raw,
                                       std::size_t capacity, bool drop) {
        if (capacity == 0) throw py::value_error("queue_size: must be 1 or more");
        Idle();
        *m_busy = true;
        try {
            // The arguments are evaluated here with the GIL held, before the Stream's constructor
            // releases it. A conversion that throws ends in the handler below like a failed start,
            // which frees the filter again.
            return std::make_unique<Stream>(*m_synth, m_busy, ChannelsOf(channels), StopOf(duration, blocks, sequences),
                                            SignalOf(signal), raw, capacity, drop);
        } catch (...) {
            *m_busy = false;
            throw;
        }
    }

    ~Filter() {
        py::gil_scoped_release nogil;
        // Reset explicitly so that the synthesizer is released inside the scope without the GIL;
        // left to the member's own destructor, that would happen after the GIL was taken back.
        m_synth.reset();
    }

    // Throws unless no acquisition runs: the filter takes settings only while it is stopped.
    void Idle() const {
        if (*m_busy) Fail("an acquisition of this synthesizer is running; close its stream first", VFW_E_WRONG_STATE);
    }

private:
    std::optional<kst::cli::SynthesizerFilter> m_synth;
    // Shared with each Stream, so the flag stays valid for whichever of the two objects is
    // destroyed last.
    BusyFlag m_busy = std::make_shared<bool>(false);
};

py::dict Read(const std::string& path) {
    ArrayRecording r;
    {
        py::gil_scoped_release nogil;
        // Reading and converting need no Python object and run without the GIL; ToDict makes the
        // arrays once it is held again. A RecordingError passes through to the translator.
        r = FromRecording(kst::recording::ReadRecording(path));
    }
    return ToDict(r);
}

py::dict SignalSettings(double rate) {
    kst::cli::SignalSettings s;
    try {
        s = kst::cli::ReadSignalSettings(rate);
    } catch (const std::runtime_error& e) {
        // A std::runtime_error would reach Python as a bare RuntimeError; this turns it into the
        // package's KstError with the same text.
        Fail(e.what(), E_FAIL);
    }
    py::dict d;
    d["frequency"] = s.frequency;
    d["amplitude"] = s.amplitude;
    d["signal_to_noise_ratio"] = s.signalToNoiseRatio;
    d["frequency_stored"] = s.frequencyStored;
    d["amplitude_stored"] = s.amplitudeStored;
    d["signal_to_noise_ratio_stored"] = s.signalToNoiseRatioStored;
    return d;
}

} // namespace

PYBIND11_MODULE(_kst, m) {
    m.doc() = "The engine of the kst package (use the package kst, not this module).";
    // pybind11 asks the translator registered last first, so this one sees the exceptions before
    // the built-in translation does.
    py::register_exception_translator(TranslateExceptions);

    m.def(
        "_set_error_types",
        [](py::object kstError, py::object valueError, py::object recordingError) {
            // Created once; a later call only replaces the three classes in the same object.
            if (g_errors == nullptr) g_errors = new ErrorTypes;
            g_errors->kstError = std::move(kstError);
            g_errors->valueError = std::move(valueError);
            g_errors->recordingError = std::move(recordingError);
        },
        "Hands the package's exception classes to the engine.");

    py::class_<StreamSample>(m, "MediaSample", R"(One media sample of one channel, as stream() delivers it.

Attributes: channel (number, 1 to 16), volts (float64 array), raw (the native codes, or None),
first_sample (index of its first value in the channel's stream), time (seconds from the stream's
first media sample to this one's first value), reference_start and reference_stop (100-ns units
since 1601-01-01 UTC), media_start and media_stop (seconds from the block's first data sample),
block_index, sequence_index, and the flags discontinuity, preroll, start_of_block, end_of_block,
start_of_sequence, end_of_sequence, overrange.)")
        .def_readonly("channel", &StreamSample::channel)
        .def_readonly("first_sample", &StreamSample::firstSample)
        .def_readonly("time", &StreamSample::time)
        .def_readonly("volts", &StreamSample::volts)
        .def_readonly("raw", &StreamSample::raw)
        .def_property_readonly("reference_start", [](const StreamSample& s) { return s.info.referenceStart; })
        .def_property_readonly("reference_stop", [](const StreamSample& s) { return s.info.referenceStop; })
        .def_property_readonly("media_start", [](const StreamSample& s) { return s.info.mediaStart; })
        .def_property_readonly("media_stop", [](const StreamSample& s) { return s.info.mediaStop; })
        .def_property_readonly("block_index", [](const StreamSample& s) { return s.info.blockIndex; })
        .def_property_readonly("sequence_index", [](const StreamSample& s) { return s.info.sequenceIndex; })
        .def_property_readonly("discontinuity", [](const StreamSample& s) { return s.info.discontinuity; })
        .def_property_readonly("preroll", [](const StreamSample& s) { return s.info.preroll; })
        .def_property_readonly("start_of_block", [](const StreamSample& s) { return s.info.startOfBlock; })
        .def_property_readonly("end_of_block", [](const StreamSample& s) { return s.info.endOfBlock; })
        .def_property_readonly("start_of_sequence", [](const StreamSample& s) { return s.info.startOfSequence; })
        .def_property_readonly("end_of_sequence", [](const StreamSample& s) { return s.info.endOfSequence; })
        .def_property_readonly("overrange", [](const StreamSample& s) { return s.info.overrange; })
        .def("__len__", [](const StreamSample& s) { return py::len(s.volts); })
        .def("__repr__", [](const StreamSample& s) {
            return "<MediaSample Channel" + std::to_string(s.channel) + " " + std::to_string(py::len(s.volts)) +
                   " values at " + kst::cli::NumberText(s.time) + " s>";
        });

    // Has no constructor for Python: an object of this type comes only from the filter's stream().
    py::class_<Stream>(m, "_Stream")
        .def("next", &Stream::Next)
        .def("close", &Stream::Close)
        .def("stats", &Stream::Stats)
        .def_property_readonly("running", &Stream::Running);

    // The keep_alive on stream() ties the returned stream to this filter: the filter cannot be
    // collected while the stream exists, whose run works on the filter's synthesizer.
    py::class_<Filter>(m, "_Filter")
        .def(py::init<>())
        .def("get", &Filter::GetSetting)
        .def("set", &Filter::SetSetting)
        .def("channel_count", &Filter::ChannelCount)
        .def("get_enabled", &Filter::GetEnabled)
        .def("set_enabled", &Filter::SetEnabled)
        .def("get_format", &Filter::GetFormat)
        .def("set_format", &Filter::SetFormat)
        .def("get_range", &Filter::GetRange)
        .def("set_range", &Filter::SetRange)
        .def("get_preroll", &Filter::GetPreroll)
        .def("set_preroll", &Filter::SetPreroll)
        .def("settings_json", &Filter::SettingsJson)
        .def("load_settings", &Filter::LoadSettings)
        .def("save_settings", &Filter::SaveSettings)
        .def("inspect_json", &Filter::Inspect)
        .def("acquire", &Filter::Acquire)
        .def("stream", &Filter::OpenStream, py::keep_alive<0, 1>());

    // The tuple is made at its full length and filled before it is published as an attribute, so
    // Python sees it complete and cannot change it.
    py::tuple waveforms(std::size(kst::cli::kWaveforms));
    for (std::size_t i = 0; i < std::size(kst::cli::kWaveforms); ++i)
        waveforms[i] = py::str(kst::cli::kWaveforms[i]);
    m.attr("WAVEFORMS") = waveforms;
    m.def("read", &Read);
    m.def("signal_settings", &SignalSettings);
}
