// Fixtures of the kst tests that use the real modules: the synthesizer and the components
// registered in the test program's own store, a folder of the test's own, and a tap that keeps
// a copy of every media sample the recording sink received.
#pragma once

#include "recording_sink.h"
#include "temp_folder.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kst_cli_test {

// Registers kstcomponents.so and kstmultiplechsynth.so (once per program) in the store that
// kst_test::UseTemporaryRegistry gave the program.
void RegisterModules();

using kst_test::TempFolder;

// The kst program as a process of its own (KST_PROGRAM), for what one process cannot show:
// runs side by side on one store, a kill. Output goes to the files given (or /dev/null).
class KstProcess {
public:
    KstProcess(const std::vector<std::string>& args, const std::string& outFile = "/dev/null",
               const std::string& errFile = "/dev/null");
    ~KstProcess(); // kills a process still running
    KstProcess(const KstProcess&) = delete;
    KstProcess& operator=(const KstProcess&) = delete;
    bool Started() const { return m_pid > 0; }
    void Kill(int signal);
    // The exit code, or 128 + the signal that ended it; -1 if it never started.
    int Wait();

private:
    int m_pid = -1;
};

// What the sink received on one channel, in order.
struct TappedChannel {
    std::vector<kst::recording::MediaSampleInfo> infos;
    std::vector<std::uint32_t> counts;
    std::vector<unsigned char> bytes; // every value, native
    kst::recording::SampleFormat format = kst::recording::SampleFormat::Int16;
    bool formatKnown = false;

    std::size_t Samples() const;
    // Value i as a double (its native code).
    double Value(std::size_t i) const;
};

class SampleRecorder {
public:
    kst::cli::SampleTap Tap();
    std::vector<TappedChannel> Channels() const;

private:
    mutable std::mutex m_lock;
    std::vector<TappedChannel> m_channels; // guarded by m_lock
};

} // namespace kst_cli_test
