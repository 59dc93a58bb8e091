// Recordings as numpy arrays and Python dictionaries.
#include "recording_arrays.h"

#include <memory>
#include <type_traits>

namespace kst::python {

using kst::recording::SampleFormat;

namespace {

// Moves the vector into shared storage and describes it as a SampleBuffer. No element is copied:
// data points into the vector that owner keeps alive, so the pointer stays valid as long as a copy
// of owner exists.
template <class T>
SampleBuffer Adopt(std::vector<T>&& values) {
    auto holder = std::make_shared<std::vector<T>>(std::move(values));
    SampleBuffer b;
    // The format follows from the element type at compile time. A type other than int16, int32 or
    // float falls through to Float64, so a new sample type needs its own branch here.
    b.format = std::is_same_v<T, std::int16_t>   ? SampleFormat::Int16
               : std::is_same_v<T, std::int32_t> ? SampleFormat::Int32
               : std::is_same_v<T, float>        ? SampleFormat::Float32
                                                 : SampleFormat::Float64;
    // Taken from the holder, because values has been moved from by now.
    b.data = holder->data();
    b.count = holder->size();
    b.owner = holder;
    return b;
}

// Builds one table column by calling field on each row. Callers name T explicitly: a lambda
// converts to this function pointer type only when T need not be deduced from it.
template <class T>
py::array Column(const std::vector<kst::recording::MediaSampleRecord>& rows,
                 T (*field)(const kst::recording::MediaSampleRecord&)) {
    py::array_t<T> column(static_cast<py::ssize_t>(rows.size()));
    // The unchecked view tests the dimensions once and skips the bounds check per element, so the
    // loop must stay within rows.size(), the length the array was made with.
    auto out = column.template mutable_unchecked<1>();
    for (std::size_t i = 0; i < rows.size(); ++i)
        out(static_cast<py::ssize_t>(i)) = field(rows[i]);
    return column;
}

} // namespace

int ChannelNumber(const std::string& name) {
    constexpr std::string_view prefix = "Channel";
    // The <= demands at least one character after the prefix, so a bare "Channel" gives 0.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return 0;
    int n = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        // The limit is tested before the next digit is added, so n never exceeds 1000009 and
        // cannot overflow an int. For "Channel12" n goes 0, 1, 12; "Channel1x" returns 0 at the x.
        if (name[i] < '0' || name[i] > '9' || n > 100000) return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

ArrayRecording FromRecording(kst::recording::Recording&& recording) {
    ArrayRecording r;
    r.metadata = std::move(recording.metadata);
    r.mediaSamples = std::move(recording.mediaSamples);
    r.complete = recording.complete;
    r.notices = std::move(recording.notices);
    // One ArrayChannel per channel of the metadata, even where samples or times has fewer entries.
    // The loop reads r.metadata because recording.metadata has already been moved from.
    for (std::size_t k = 0; k < r.metadata.channels.size(); ++k) {
        ArrayChannel c;
        c.metadata = r.metadata.channels[k];
        // Stays an empty buffer when the recording holds no samples for this channel.
        SampleBuffer stored;
        if (k < recording.samples.size()) {
            stored = std::visit([](auto& values) { return Adopt(std::move(values)); }, recording.samples[k]);
        }
        if (k < recording.times.size()) c.times = std::move(recording.times[k]);
        // Samples already in volts are used as they are, and raw stays unset, which ToDict shows
        // as None.
        if (recording.volts) {
            c.volts = stored;
        } else {
            // Codes are scaled into a second buffer with 8 bytes per sample: 1000 int16 codes
            // occupy 2000 bytes in stored and 8000 in volts. An empty channel skips the conversion
            // and still gets a Float64 buffer.
            GrowingBuffer volts;
            if (stored.count > 0) {
                void* to = volts.Extend(stored.count * sizeof(double));
                if (to == nullptr) throw std::bad_alloc();
                CodesToVolts(stored.format, stored.data, stored.count, c.metadata.scaleVolt, static_cast<double*>(to));
            }
            c.volts = volts.Take(SampleFormat::Float64);
            c.raw = stored;
        }
        r.channels.push_back(std::move(c));
    }
    return r;
}

py::array ToArray(const SampleBuffer& b) {
    // The tag carries only its type: each call below instantiates the lambda for one element type,
    // which fixes both the dtype and the stride.
    auto make = [&](auto tag) -> py::array {
        using T = decltype(tag);
        if (b.count == 0 || b.data == nullptr) return py::array_t<T>(0);
        // The array's base is a capsule holding its own reference to the owner. When numpy drops
        // the base, the capsule deletes that reference, so the samples outlive the ArrayRecording
        // if Python still holds the array. Two calls on one buffer give two arrays over the same
        // memory.
        auto* keep = new std::shared_ptr<void>(b.owner);
        py::capsule base(keep, [](void* p) { delete static_cast<std::shared_ptr<void>*>(p); });
        return py::array_t<T>({static_cast<py::ssize_t>(b.count)}, {static_cast<py::ssize_t>(sizeof(T))},
                              static_cast<const T*>(b.data), base);
    };
    switch (b.format) {
    case SampleFormat::Int16:
        return make(std::int16_t{});
    case SampleFormat::Int32:
        return make(std::int32_t{});
    case SampleFormat::Float32:
        return make(float{});
    case SampleFormat::Float64:
        break;
    }
    // Float64 leaves the switch to get here, and so would a value that matches none of the cases.
    return make(double{});
}

py::dict ToDict(const ArrayRecording& r) {
    using Row = kst::recording::MediaSampleRecord;
    // Four parallel lists: entry k of each belongs to r.channels[k], so every pass of the loop
    // appends once to each of them.
    py::list channels, volts, raw, times;
    std::vector<int> numbers;
    for (const ArrayChannel& c : r.channels) {
        const int number = ChannelNumber(c.metadata.name);
        numbers.push_back(number);
        py::dict d;
        d["name"] = c.metadata.name;
        d["number"] = number;
        d["format"] = std::string(kst::recording::FormatName(c.metadata.format));
        d["full_scale_voltage"] = c.metadata.fullScaleVoltage;
        d["scale_norm"] = c.metadata.scaleNorm;
        d["scale_volt"] = c.metadata.scaleVolt;
        channels.append(d);
        volts.append(ToArray(c.volts));
        // Both branches are converted to py::object because the conditional needs one common type.
        raw.append(c.raw ? py::object(ToArray(*c.raw)) : py::object(py::none()));
        if (c.times.empty()) {
            times.append(py::none());
        } else {
            // Without a base argument numpy copies the times, so this array does not depend on r,
            // unlike those from ToArray.
            times.append(py::array_t<double>(static_cast<py::ssize_t>(c.times.size()), c.times.data()));
        }
    }
    const std::vector<Row>& rows = r.mediaSamples;
    py::dict table;
    {
        py::array_t<std::int32_t> channel(static_cast<py::ssize_t>(rows.size()));
        auto out = channel.mutable_unchecked<1>();
        // A row stores the channel's index, while the table shows the number from its name. With
        // channels "Channel1" and "Channel3", index 1 becomes 3; an index past the list becomes 0.
        for (std::size_t i = 0; i < rows.size(); ++i)
            out(static_cast<py::ssize_t>(i)) = rows[i].channel < numbers.size() ? numbers[rows[i].channel] : 0;
        table["channel"] = channel;
    }
    table["first_sample"] = Column<std::uint64_t>(rows, [](const Row& x) -> std::uint64_t { return x.firstSample; });
    table["sample_count"] = Column<std::uint32_t>(rows, [](const Row& x) -> std::uint32_t { return x.sampleCount; });
    table["reference_start"] =
        Column<std::int64_t>(rows, [](const Row& x) -> std::int64_t { return x.info.referenceStart; });
    table["reference_stop"] =
        Column<std::int64_t>(rows, [](const Row& x) -> std::int64_t { return x.info.referenceStop; });
    table["media_start"] = Column<double>(rows, [](const Row& x) -> double { return x.info.mediaStart; });
    table["media_stop"] = Column<double>(rows, [](const Row& x) -> double { return x.info.mediaStop; });
    table["block_index"] = Column<std::uint32_t>(rows, [](const Row& x) -> std::uint32_t { return x.info.blockIndex; });
    table["sequence_index"] =
        Column<std::int32_t>(rows, [](const Row& x) -> std::int32_t { return x.info.sequenceIndex; });
    table["discontinuity"] = Column<bool>(rows, [](const Row& x) -> bool { return x.info.discontinuity; });
    table["preroll"] = Column<bool>(rows, [](const Row& x) -> bool { return x.info.preroll; });
    table["start_of_block"] = Column<bool>(rows, [](const Row& x) -> bool { return x.info.startOfBlock; });
    table["end_of_block"] = Column<bool>(rows, [](const Row& x) -> bool { return x.info.endOfBlock; });
    table["start_of_sequence"] = Column<bool>(rows, [](const Row& x) -> bool { return x.info.startOfSequence; });
    table["end_of_sequence"] = Column<bool>(rows, [](const Row& x) -> bool { return x.info.endOfSequence; });
    table["overrange"] = Column<bool>(rows, [](const Row& x) -> bool { return x.info.overrange; });
    table["scale_norm"] = Column<double>(rows, [](const Row& x) -> double { return x.info.scaleNorm; });
    table["scale_volt"] = Column<double>(rows, [](const Row& x) -> double { return x.info.scaleVolt; });

    py::list notices;
    for (const std::string& n : r.notices)
        notices.append(n);
    py::dict d;
    d["channels"] = channels;
    d["volts"] = volts;
    d["raw"] = raw;
    d["times"] = times;
    d["media_samples"] = table;
    d["sample_rate"] = r.metadata.sampleRate;
    d["utc_start_time"] = r.metadata.utcStartTime;
    d["signal_frequency"] = r.metadata.signalFrequency;
    d["signal_amplitude"] = r.metadata.signalAmplitude;
    d["signal_to_noise_ratio"] = r.metadata.signalToNoiseRatio;
    // Passed on as text; nothing is parsed here.
    d["filter_settings"] = r.metadata.filterSettings;
    d["complete"] = r.complete;
    d["notices"] = notices;
    return d;
}

} // namespace kst::python
