// Module registration, temporary folders and the sample recorder of the kst tests.
#include "kst_test_support.h"

#include "cli_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

// Supplies what the kst tests share: one-time module registration, a child process with redirected
// streams, and a recorder for delivered samples. KstProcess holds a process id from a successful
// spawn until Wait reaps it, and its other methods go by that id. SampleRecorder hands out a tap
// that appends under a lock, and Channels takes a copy under the same lock, so a test can read
// while samples still arrive.
extern char** environ;

namespace kst_cli_test {

void RegisterModules() {
    // A function-local static is initialized once, so later calls skip the registration; a failure
    // is reported in the test that called first and is not retried.
    static const bool registered = [] {
        for (const char* module : {KST_COMPONENTS_MODULE, KST_SYNTH_MODULE}) {
            const KstRun r = Kst({"register", "-q", module});
            EXPECT_EQ(0, r.code) << r.err;
        }
        return true;
    }();
    (void)registered;
}

KstProcess::KstProcess(const std::vector<std::string>& args, const std::string& outFile, const std::string& errFile) {
    std::vector<std::string> all = {KST_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into the strings of `all`, which must stay unchanged until the spawn has
    // returned.
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // The id is stored only on success; otherwise it stays -1, so Started is false and Wait
    // returns -1.
    if (posix_spawn(&pid, KST_PROGRAM, &actions, nullptr, argv.data(), environ) == 0) m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
}

KstProcess::~KstProcess() {
    if (m_pid > 0) {
        Kill(SIGKILL);
        Wait();
    }
}

void KstProcess::Kill(int signal) {
    if (m_pid > 0) ::kill(m_pid, signal);
}

int KstProcess::Wait() {
    if (m_pid <= 0) return -1;
    int status = 0;
    // A signal handler can interrupt the wait, which is no result yet, so it is repeated.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {}
    // Once reaped, the id may be given to another process; clearing it turns later Kill calls into
    // no-ops.
    m_pid = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A process ended by SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::size_t TappedChannel::Samples() const {
    std::size_t n = 0;
    for (std::uint32_t c : counts)
        n += c;
    return n;
}

double TappedChannel::Value(std::size_t i) const {
    using kst::recording::SampleFormat;
    const unsigned char* p = bytes.data() + i * kst::recording::BytesPerSample(format);
    switch (format) {
    case SampleFormat::Int16: {
        std::int16_t v;
        // Copied because the byte buffer promises no alignment for the value type.
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case SampleFormat::Int32: {
        std::int32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case SampleFormat::Float32: {
        float v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case SampleFormat::Float64: {
        double v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    }
    return 0.0;
}

kst::cli::SampleTap SampleRecorder::Tap() {
    // The tap captures this, so the recorder must outlive it.
    return
        [this](std::size_t channel, const kst::recording::MediaSampleInfo& info, kst::recording::SampleSpan samples) {
            std::lock_guard lock(m_lock);
            if (m_channels.size() <= channel) m_channels.resize(channel + 1);
            TappedChannel& c = m_channels[channel];
            c.format = samples.format;
            c.formatKnown = true;
            c.infos.push_back(info);
            c.counts.push_back(static_cast<std::uint32_t>(samples.count));
            const auto* first = static_cast<const unsigned char*>(samples.data);
            // An empty sample adds its info and a count of 0 but no bytes, which keeps infos and
            // counts in step.
            if (samples.count > 0) c.bytes.insert(c.bytes.end(), first, first + samples.Bytes());
        };
}

std::vector<TappedChannel> SampleRecorder::Channels() const {
    std::lock_guard lock(m_lock);
    return m_channels;
}

} // namespace kst_cli_test
