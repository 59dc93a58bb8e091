// The child process of a read and the bytes it sends back.
#include "child_read.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>

namespace kst::recording {
namespace {

// Fields added to these records must be sent too: update Encode and Decode, then the sizes.
static_assert(sizeof(ChannelMetadata) == sizeof(std::string) + 32, "send the new field of ChannelMetadata");
static_assert(sizeof(RecordingMetadata) == sizeof(std::vector<ChannelMetadata>) + 40 + sizeof(std::string),
              "send the new field of RecordingMetadata");
static_assert(sizeof(MediaSampleRecord) == 88, "send the new field of MediaSampleRecord");

// Builds the byte stream that Decoder takes apart. Nothing in the stream names or types a value,
// so both sides must handle the same fields in the same order. Numbers keep the machine's own byte
// order, which is enough between a process and its fork.
class Encoder {
public:
    template <typename T>
    void Plain(const T& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        m_bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    void Text(const std::string& s) {
        // The length goes ahead of the characters as 64 bits, so "ab" takes ten bytes and a text
        // may itself hold zero bytes.
        Plain<std::uint64_t>(s.size());
        m_bytes += s;
    }
    void Raw(const void* data, std::size_t size) {
        Plain<std::uint64_t>(size);
        m_bytes.append(static_cast<const char*>(data), size);
    }
    std::string Take() { return std::move(m_bytes); }

private:
    std::string m_bytes;
};

// Reads values in the order they were encoded, moving m_pos forward. The bytes and the path are
// held by reference and must outlive the decoder.
class Decoder {
public:
    Decoder(const std::string& bytes, const std::string& path, std::size_t start = 0)
        : m_bytes(bytes), m_path(path), m_pos(start) {}
    template <typename T>
    T Plain() {
        T v{};
        // Copied bytewise because a value may start at any offset, for example right after a text
        // of odd length.
        std::memcpy(&v, Take(sizeof v), sizeof v);
        return v;
    }
    std::string Text() {
        const auto size = Plain<std::uint64_t>();
        return std::string(Take(size), size);
    }
    template <typename T>
    void Raw(std::vector<T>& out) {
        const auto size = Plain<std::uint64_t>();
        // A byte count that is no multiple of the element size cannot be an array of them: 12
        // bytes would be one and a half doubles.
        if (size % sizeof(T) != 0) Bad();
        out.resize(size / sizeof(T));
        if (size > 0) std::memcpy(out.data(), Take(size), size);
    }
    // Bounds an element count before the caller resizes a container to it: with 3 bytes left, a
    // count of 5 throws.
    std::size_t Count() {
        const auto n = Plain<std::uint64_t>();
        if (n > m_bytes.size() - m_pos) Bad(); // every element takes at least one byte
        return static_cast<std::size_t>(n);
    }
    bool AtEnd() const { return m_pos == m_bytes.size(); }
    [[noreturn]] void Bad() const { throw RecordingError(m_path, "the reading process sent an incomplete recording"); }

private:
    const char* Take(std::uint64_t size) {
        // Compared with what is left, not as m_pos + size, because a corrupt 64-bit size could
        // wrap the sum around and pass.
        if (size > m_bytes.size() - m_pos) Bad();
        const char* p = m_bytes.data() + m_pos;
        m_pos += static_cast<std::size_t>(size);
        return p;
    }
    const std::string& m_bytes;
    const std::string& m_path;
    std::size_t m_pos;
};

void WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Ends the whole process, so this must run only in the child; the parent then reports exit
        // status 3.
        if (n <= 0) _exit(3);
        done += static_cast<std::size_t>(n);
    }
}

std::string SignalName(int signal) {
    // The abbreviation lacks its prefix: SEGV becomes SIGSEGV. A number without an abbreviation,
    // say 99, becomes "signal 99".
    const char* name = sigabbrev_np(signal);
    return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

// First byte of a message: it tells the parent whether a recording follows or an error's file and
// reason.
constexpr char kRecording = 'R';
constexpr char kError = 'E';

} // namespace

std::string EncodeRecording(const Recording& r) {
    Encoder e;
    const RecordingMetadata& m = r.metadata;
    e.Plain<std::uint64_t>(m.channels.size());
    for (const ChannelMetadata& c : m.channels) {
        e.Text(c.name);
        e.Plain(c.format);
        e.Plain(c.fullScaleVoltage);
        e.Plain(c.scaleNorm);
        e.Plain(c.scaleVolt);
    }
    e.Plain(m.sampleRate);
    e.Plain(m.utcStartTime);
    e.Plain(m.signalFrequency);
    e.Plain(m.signalAmplitude);
    e.Plain(m.signalToNoiseRatio);
    e.Text(m.filterSettings);
    e.Plain<std::uint64_t>(r.samples.size());
    for (const SampleVector& s : r.samples) {
        // Decode looks this index up in kSampleFormats, so that array must list the formats in the
        // order of the variant's alternatives.
        e.Plain<std::uint8_t>(static_cast<std::uint8_t>(s.index()));
        std::visit([&](const auto& v) { e.Raw(v.data(), v.size() * sizeof(v[0])); }, s);
    }
    e.Plain(r.volts);
    e.Plain<std::uint64_t>(r.times.size());
    for (const auto& t : r.times)
        e.Raw(t.data(), t.size() * sizeof(double));
    e.Plain<std::uint64_t>(r.mediaSamples.size());
    for (const MediaSampleRecord& row : r.mediaSamples)
        e.Plain(row);
    e.Plain(r.complete);
    e.Plain<std::uint64_t>(r.notices.size());
    for (const std::string& n : r.notices)
        e.Text(n);
    e.Raw(r.sampleCounts.data(), r.sampleCounts.size() * sizeof(std::uint64_t));
    e.Raw(r.firstSamples.data(), r.firstSamples.size() * sizeof(std::uint64_t));
    return e.Take();
}

namespace {

Recording Decode(Decoder& d) {
    Recording r;
    RecordingMetadata& m = r.metadata;
    m.channels.resize(d.Count());
    for (ChannelMetadata& c : m.channels) {
        c.name = d.Text();
        c.format = d.Plain<SampleFormat>();
        if (static_cast<std::uint8_t>(c.format) > static_cast<std::uint8_t>(SampleFormat::Float64)) d.Bad();
        c.fullScaleVoltage = d.Plain<double>();
        c.scaleNorm = d.Plain<double>();
        c.scaleVolt = d.Plain<double>();
    }
    m.sampleRate = d.Plain<double>();
    m.utcStartTime = d.Plain<std::int64_t>();
    m.signalFrequency = d.Plain<double>();
    m.signalAmplitude = d.Plain<double>();
    m.signalToNoiseRatio = d.Plain<double>();
    m.filterSettings = d.Text();
    r.samples.resize(d.Count());
    for (SampleVector& s : r.samples) {
        const auto index = d.Plain<std::uint8_t>();
        if (index >= std::size(kSampleFormats)) d.Bad();
        s = MakeSampleVector(kSampleFormats[index]);
        // The vector must already have its type, since Raw derives the element count from it: 8
        // bytes make four int16 values or one double.
        std::visit([&](auto& v) { d.Raw(v); }, s);
    }
    r.volts = d.Plain<bool>();
    r.times.resize(d.Count());
    for (auto& t : r.times)
        d.Raw(t);
    r.mediaSamples.resize(d.Count());
    for (MediaSampleRecord& row : r.mediaSamples)
        row = d.Plain<MediaSampleRecord>();
    r.complete = d.Plain<bool>();
    r.notices.resize(d.Count());
    for (std::string& n : r.notices)
        n = d.Text();
    d.Raw(r.sampleCounts);
    d.Raw(r.firstSamples);
    // Bytes left over mean that the two sides disagree about the layout, so they are an error too.
    if (!d.AtEnd()) d.Bad();
    return r;
}

} // namespace

Recording DecodeRecording(const std::string& bytes, const std::string& path) {
    Decoder d(bytes, path);
    return Decode(d);
}

// The child sends one tagged message and exits; the parent drains the pipe, collects the exit
// status and only then decodes.
Recording ReadInChildProcess(const std::string& path, const char* library, const std::function<Recording()>& read) {
    int fds[2] = {-1, -1};
    // The close-on-exec flag keeps a program started meanwhile by another thread from inheriting
    // the write end, which would hold back the end of the data.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw RecordingError(path, "cannot read: " + std::string(std::strerror(errno)));
    const pid_t child = ::fork();
    if (child < 0) {
        // Saved first because close may change errno.
        const int error = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        throw RecordingError(path, "cannot start the reading process: " + std::string(std::strerror(error)));
    }
    if (child == 0) {
        ::close(fds[0]);
        std::string message;
        try {
            message = kRecording + EncodeRecording(read());
        } catch (const RecordingError& e) {
            Encoder error;
            error.Text(e.File());
            error.Text(e.Reason());
            message = kError + error.Take();
        } catch (const std::exception& e) {
            // Other exceptions carry no file, so path is sent in its place and the parent throws a
            // RecordingError for them too.
            Encoder error;
            error.Text(path);
            error.Text(e.what());
            message = kError + error.Take();
        } catch (...) {
            _exit(2);
        }
        WriteAll(fds[1], message);
        _exit(0); // no destructors, handlers or buffers of the parent's run in the child
    }
    ::close(fds[1]);
    // The pipe is read to its end before waitpid: it holds only a limited amount, so with a larger
    // recording the child would block in write while the parent waited for it. The end comes once
    // the last write end is closed, which is why the parent closed its own copy.
    std::string bytes;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    const std::string corrupt = std::string("corrupt file: the ") + library + " library ";
    // The status is judged before the bytes, since a child that died while writing leaves only
    // part of a message.
    if (WIFSIGNALED(status))
        throw RecordingError(path, corrupt + "crashed reading it (" + SignalName(WTERMSIG(status)) + ")");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || bytes.empty()) {
        throw RecordingError(path, corrupt + "failed reading it (the reading process exited with " +
                                       std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
    }
    // Starts at 1, behind the tag; bytes is known to be non-empty here.
    Decoder d(bytes, path, 1);
    if (bytes.front() == kError) {
        std::string file = d.Text();
        std::string reason = d.Text();
        throw RecordingError(std::move(file), std::move(reason));
    }
    if (bytes.front() != kRecording) throw RecordingError(path, corrupt + "failed reading it");
    return Decode(d);
}

} // namespace kst::recording
