// HDF5 writer and reader. The file is flushed at the writer's flush points; between them the
// metadata cache keeps every change in memory (evictions are off), so the file on disk stays
// as it was at the last flush until the next one, and a killed recording opens with the data
// of its last flush. Right after a flush every cache entry is clean: that is when the writer
// sheds metadata, by closing and reopening its datasets (objects are evicted on close).
#include "hdf5_format.h"

#include "child_read.h"
#include "input_file.h"
#include "output_file.h"
#include "sidecar.h"

#include <hdf5.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace kst::recording {

namespace {

// Written as the attribute "kst_recording". The reader accepts exactly this number, so raising it
// makes existing recordings unreadable unless the reader is taught both versions.
constexpr int kFormatVersion = 1;
constexpr const char* kChannelsGroup = "channels";
constexpr const char* kTableName = "media_samples";

// ---- Handles and errors ----------------------------------------------------------------------

class Handle {
public:
    Handle() = default;
    // Takes over an identifier together with the function that closes its kind. A negative
    // identifier, which is how the library reports failure, is allowed and is never closed, so a
    // call's result can be wrapped at once and checked with Valid() afterwards.
    Handle(hid_t id, herr_t (*close)(hid_t)) : m_id(id), m_close(close) {}
    ~Handle() { Reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // The source is left with an invalid identifier, so exactly one Handle closes the object.
    Handle(Handle&& o) noexcept : m_id(std::exchange(o.m_id, H5I_INVALID_HID)), m_close(o.m_close) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            // The object held so far is closed before the new one is taken over; without this its
            // identifier would be lost and the object would stay open.
            Reset();
            m_id = std::exchange(o.m_id, H5I_INVALID_HID);
            m_close = o.m_close;
        }
        return *this;
    }
    hid_t Get() const { return m_id; }
    bool Valid() const { return m_id >= 0; }
    // Closes and reports whether closing worked.
    bool Close() {
        if (m_id < 0) return true;
        // The identifier is given up before the close is tried, so after a failed close the
        // destructor does not try a second time.
        const herr_t r = m_close(std::exchange(m_id, H5I_INVALID_HID));
        return r >= 0;
    }
    void Reset() {
        if (m_id >= 0) m_close(std::exchange(m_id, H5I_INVALID_HID));
    }

private:
    hid_t m_id = H5I_INVALID_HID;
    herr_t (*m_close)(hid_t) = nullptr;
};

// Keeps the library from printing its error stack; we report errors ourselves.
class QuietErrors {
public:
    // Saves the print function that was set and switches printing off; the destructor puts the
    // saved one back. Objects may be nested, since each restores what it found. The error stack
    // itself is still filled, and Reason() reads it.
    QuietErrors() {
        H5Eget_auto2(H5E_DEFAULT, &m_function, &m_data);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    ~QuietErrors() { H5Eset_auto2(H5E_DEFAULT, m_function, m_data); }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    H5E_auto2_t m_function = nullptr;
    void* m_data = nullptr;
};

// Callback for H5Ewalk2. Walking upward starts at the innermost error with n = 0, so only that
// description is kept. Returning 0 lets the walk go on.
herr_t TakeInnermost(unsigned n, const H5E_error2_t* error, void* data) {
    if (n == 0 && error->desc != nullptr) *static_cast<std::string*>(data) = error->desc;
    return 0;
}

// Cuts out the text between a key and an end character: from "eof = 2048, base = 0" the key "eof =
// " and the end ',' give "2048". A missing key gives an empty text, and a missing end character
// gives all the rest.
std::string FieldAfter(const std::string& text, const std::string& key, char end) {
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return {};
    const std::size_t start = at + key.size();
    const std::size_t stop = text.find(end, start);
    return text.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
}

// The library's innermost message about the last failure, in a user's words where we can.
std::string Reason() {
    std::string desc;
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, TakeInnermost, &desc);
    // The stack is emptied once it has been read, so this failure is not reported again as the
    // reason of a later one.
    H5Eclear2(H5E_DEFAULT);
    if (desc.rfind("truncated file", 0) == 0) {
        // "stored_eof = " also contains "eof = ", and the search takes the first match, so this
        // relies on the message naming the held size first. "truncated file: eof = 2048,
        // stored_eof = 4096" becomes "it holds 2048 bytes of 4096".
        const std::string held = FieldAfter(desc, "eof = ", ',');
        const std::string needed = FieldAfter(desc, "stored_eof = ", ',');
        if (!held.empty() && !needed.empty()) {
            return "the file is truncated: it holds " + held + " bytes of " + needed;
        }
        return "the file is truncated";
    }
    // When a system call failed, the library quotes the system's own message inside its
    // description; that part alone tells a user more than the whole.
    const std::string system = FieldAfter(desc, "error message = '", '\'');
    if (!system.empty()) return system;
    return desc.empty() ? "unknown HDF5 error" : desc;
}

// ---- Types -------------------------------------------------------------------------------------

hid_t FileType(SampleFormat format) {
    // The types on disk are little-endian on every machine, so a recording can be moved between
    // machines. The reader compares a dataset's stored type with this mapping, so changing an
    // entry makes it refuse recordings made before.
    switch (format) {
    case SampleFormat::Int16:
        return H5T_STD_I16LE;
    case SampleFormat::Int32:
        return H5T_STD_I32LE;
    case SampleFormat::Float32:
        return H5T_IEEE_F32LE;
    case SampleFormat::Float64:
        return H5T_IEEE_F64LE;
    }
    return H5T_IEEE_F64LE;
}

// The counterpart of FileType for buffers in memory. The two are passed to the library separately,
// which converts between them where the machine's byte order differs.
hid_t MemoryType(SampleFormat format) {
    switch (format) {
    case SampleFormat::Int16:
        return H5T_NATIVE_INT16;
    case SampleFormat::Int32:
        return H5T_NATIVE_INT32;
    case SampleFormat::Float32:
        return H5T_NATIVE_FLOAT;
    case SampleFormat::Float64:
        return H5T_NATIVE_DOUBLE;
    }
    return H5T_NATIVE_DOUBLE;
}

// One row of /media_samples in memory.
struct TableRow {
    // The compiler may pad between these members. That does no harm to the file, because the
    // memory type takes its offsets from offsetof while the file type packs the columns by itself.
    std::uint16_t channel;
    std::uint64_t first_sample;
    std::uint32_t sample_count;
    std::int64_t reference_start;
    std::int64_t reference_stop;
    double media_start;
    double media_stop;
    std::uint32_t block_index;
    std::int32_t sequence_index;
    std::uint8_t discontinuity;
    std::uint8_t preroll;
    std::uint8_t start_of_block;
    std::uint8_t end_of_block;
    std::uint8_t start_of_sequence;
    std::uint8_t end_of_sequence;
    std::uint8_t overrange;
    double scale_norm;
    double scale_volt;
};

// The library's own clean-up at exit closes every file object still open, and crashes on one a
// failed write left behind (its descriptor sealed, DiscardFurtherWrites): the process ends
// without it, the system closes the files, and what their last flush wrote stays readable. Set
// before the first use of the library (the type constants below initialise it).
[[maybe_unused]] const bool kNoLibraryCleanUpAtExit = H5dont_atexit() >= 0;

// One column: its name, where it lies in a TableRow, and its types in memory and on disk.
struct TableField {
    const char* name;
    std::size_t offset;
    hid_t memory;
    hid_t file;
};

// Both compound types and the reader's column check are built from this list. A new column needs
// an entry here, a member in TableRow and a line in both ToRow and FromRow. The reader demands
// each listed column, so it would then refuse tables written without it. The type names stand for
// identifiers the library makes at run time, so the array is filled at program start.
const TableField kTableFields[] = {
    {"channel", offsetof(TableRow, channel), H5T_NATIVE_UINT16, H5T_STD_U16LE},
    {"first_sample", offsetof(TableRow, first_sample), H5T_NATIVE_UINT64, H5T_STD_U64LE},
    {"sample_count", offsetof(TableRow, sample_count), H5T_NATIVE_UINT32, H5T_STD_U32LE},
    {"reference_start", offsetof(TableRow, reference_start), H5T_NATIVE_INT64, H5T_STD_I64LE},
    {"reference_stop", offsetof(TableRow, reference_stop), H5T_NATIVE_INT64, H5T_STD_I64LE},
    {"media_start", offsetof(TableRow, media_start), H5T_NATIVE_DOUBLE, H5T_IEEE_F64LE},
    {"media_stop", offsetof(TableRow, media_stop), H5T_NATIVE_DOUBLE, H5T_IEEE_F64LE},
    {"block_index", offsetof(TableRow, block_index), H5T_NATIVE_UINT32, H5T_STD_U32LE},
    {"sequence_index", offsetof(TableRow, sequence_index), H5T_NATIVE_INT32, H5T_STD_I32LE},
    {"discontinuity", offsetof(TableRow, discontinuity), H5T_NATIVE_UINT8, H5T_STD_U8LE},
    {"preroll", offsetof(TableRow, preroll), H5T_NATIVE_UINT8, H5T_STD_U8LE},
    {"start_of_block", offsetof(TableRow, start_of_block), H5T_NATIVE_UINT8, H5T_STD_U8LE},
    {"end_of_block", offsetof(TableRow, end_of_block), H5T_NATIVE_UINT8, H5T_STD_U8LE},
    {"start_of_sequence", offsetof(TableRow, start_of_sequence), H5T_NATIVE_UINT8, H5T_STD_U8LE},
    {"end_of_sequence", offsetof(TableRow, end_of_sequence), H5T_NATIVE_UINT8, H5T_STD_U8LE},
    {"overrange", offsetof(TableRow, overrange), H5T_NATIVE_UINT8, H5T_STD_U8LE},
    {"scale_norm", offsetof(TableRow, scale_norm), H5T_NATIVE_DOUBLE, H5T_IEEE_F64LE},
    {"scale_volt", offsetof(TableRow, scale_volt), H5T_NATIVE_DOUBLE, H5T_IEEE_F64LE},
};

// Describes a TableRow as it lies in memory, padding included, so whole vectors of rows can be
// handed to the library. Columns in memory and on disk are matched by name, not by position.
Handle TableMemoryType() {
    Handle type(H5Tcreate(H5T_COMPOUND, sizeof(TableRow)), H5Tclose);
    for (const TableField& f : kTableFields)
        H5Tinsert(type.Get(), f.name, f.offset, f.memory);
    return type;
}

// The file's layout of the table: the same fields, packed, little-endian.
Handle TableFileType() {
    std::size_t size = 0;
    // The packed size is the sum of the column sizes: 77 bytes a row with the present list.
    for (const TableField& f : kTableFields)
        size += H5Tget_size(f.file);
    Handle type(H5Tcreate(H5T_COMPOUND, size), H5Tclose);
    std::size_t offset = 0;
    for (const TableField& f : kTableFields) {
        H5Tinsert(type.Get(), f.name, offset, f.file);
        // Each column starts where the one before ended: channel at 0, first_sample at 2,
        // sample_count at 10, reference_start at 14.
        offset += H5Tget_size(f.file);
    }
    return type;
}

TableRow ToRow(const MediaSampleRecord& r) {
    const MediaSampleInfo& i = r.info;
    // The values are assigned by position, so their order must follow the members of TableRow; two
    // swapped values of similar type would compile without a word. The channel index is narrowed
    // to 16 bits and must stay below 65536.
    return TableRow{static_cast<std::uint16_t>(r.channel),
                    r.firstSample,
                    r.sampleCount,
                    i.referenceStart,
                    i.referenceStop,
                    i.mediaStart,
                    i.mediaStop,
                    i.blockIndex,
                    i.sequenceIndex,
                    i.discontinuity,
                    i.preroll,
                    i.startOfBlock,
                    i.endOfBlock,
                    i.startOfSequence,
                    i.endOfSequence,
                    i.overrange,
                    i.scaleNorm,
                    i.scaleVolt};
}

// The inverse of ToRow. Flags are stored as whole bytes, and any value other than 0 counts as set.
MediaSampleRecord FromRow(const TableRow& t) {
    MediaSampleRecord r;
    r.channel = t.channel;
    r.firstSample = t.first_sample;
    r.sampleCount = t.sample_count;
    MediaSampleInfo& i = r.info;
    i.referenceStart = t.reference_start;
    i.referenceStop = t.reference_stop;
    i.mediaStart = t.media_start;
    i.mediaStop = t.media_stop;
    i.blockIndex = t.block_index;
    i.sequenceIndex = t.sequence_index;
    i.discontinuity = t.discontinuity != 0;
    i.preroll = t.preroll != 0;
    i.startOfBlock = t.start_of_block != 0;
    i.endOfBlock = t.end_of_block != 0;
    i.startOfSequence = t.start_of_sequence != 0;
    i.endOfSequence = t.end_of_sequence != 0;
    i.overrange = t.overrange != 0;
    i.scaleNorm = t.scale_norm;
    i.scaleVolt = t.scale_volt;
    return r;
}

// ---- Attributes ----------------------------------------------------------------------------------

class AttributeWriter {
public:
    // Only refers to the file name and the object: both must outlive the writer, and the object is
    // closed by its owner. Each method creates its attribute, which the library refuses if the
    // name exists already, so this class cannot be used to change a value.
    AttributeWriter(const std::string& file, hid_t object) : m_file(file), m_object(object) {}

    void Number(const char* name, hid_t fileType, hid_t memoryType, const void* value) {
        Handle space(H5Screate(H5S_SCALAR), H5Sclose);
        Handle attribute(H5Acreate2(m_object, name, fileType, space.Get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
        if (!attribute.Valid() || H5Awrite(attribute.Get(), memoryType, value) < 0) Fail(name);
    }
    void Double(const char* name, double v) { Number(name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, &v); }
    void Int64(const char* name, std::int64_t v) { Number(name, H5T_STD_I64LE, H5T_NATIVE_INT64, &v); }
    void Int32(const char* name, std::int32_t v) { Number(name, H5T_STD_I32LE, H5T_NATIVE_INT32, &v); }
    // Texts are fixed-length strings (padded with zeros to the longest): reading a
    // variable-length string of a corrupt file crashes the library inside its global heap.
    void Text(const char* name, const std::string& v) { Texts(name, {v}, true); }
    void Texts(const char* name, const std::vector<std::string>& values, bool scalar = false) {
        std::size_t width = 1; // a string type holds at least one byte
        for (const std::string& v : values)
            width = std::max(width, v.size());
        Handle type(H5Tcopy(H5T_C_S1), H5Tclose);
        H5Tset_size(type.Get(), width);
        H5Tset_strpad(type.Get(), H5T_STR_NULLPAD);
        H5Tset_cset(type.Get(), H5T_CSET_UTF8);
        const hsize_t n = values.size();
        Handle space(scalar ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &n, nullptr), H5Sclose);
        Handle attribute(H5Acreate2(m_object, name, type.Get(), space.Get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
        std::string bytes(width * values.size(), '\0');
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i].copy(bytes.data() + i * width, values[i].size());
        if (!attribute.Valid() || H5Awrite(attribute.Get(), type.Get(), bytes.data()) < 0) Fail(name);
    }

private:
    [[noreturn]] void Fail(const char* name) {
        throw RecordingError(m_file, std::string("cannot write the attribute \"") + name + "\": " + Reason());
    }
    const std::string& m_file;
    hid_t m_object;
};

class AttributeReader {
public:
    // `where` is put in front of messages, for example "ch1: ", so that an error in a dataset's
    // attribute names its channel; for the file's own attributes it is empty.
    AttributeReader(const std::string& file, hid_t object, std::string where)
        : m_file(file), m_object(object), m_where(std::move(where)) {}

    // The library answers with a positive number for yes, 0 for no and a negative one for failure;
    // a failed query counts as "not there".
    bool Has(const char* name) const { return H5Aexists(m_object, name) > 0; }

    double Double(const char* name) const {
        Handle a = Open(name);
        const H5T_class_t c = Class(a);
        double v = 0.0;
        // Integers are accepted too, since the library converts them to double. The element count
        // is checked before reading, because the read fills as many values as the attribute holds
        // and there is room for one.
        if ((c != H5T_FLOAT && c != H5T_INTEGER) || !Scalar(a) || H5Aread(a.Get(), H5T_NATIVE_DOUBLE, &v) < 0) {
            Fail(name, "is not a number");
        }
        return v;
    }
    std::int64_t Int64(const char* name) const {
        Handle a = Open(name);
        std::int64_t v = 0;
        // A floating-point attribute is refused here rather than converted, as its fraction would
        // be lost silently. Narrower integers are fine: "complete" is stored with 32 bits and read
        // into 64.
        if (Class(a) != H5T_INTEGER || !Scalar(a) || H5Aread(a.Get(), H5T_NATIVE_INT64, &v) < 0) {
            Fail(name, "is not an integer");
        }
        return v;
    }
    std::string Text(const char* name) const {
        std::vector<std::string> v = ReadTexts(name, true);
        // ReadTexts with `scalar` set either returns exactly one text or throws, so front() has an
        // element.
        return v.front();
    }
    std::vector<std::string> Texts(const char* name) const { return ReadTexts(name, false); }

private:
    Handle Open(const char* name) const {
        if (H5Aexists(m_object, name) <= 0) Fail(name, "is missing");
        Handle a(H5Aopen(m_object, name, H5P_DEFAULT), H5Aclose);
        if (!a.Valid()) Fail(name, "cannot be opened: " + Reason());
        return a;
    }
    static H5T_class_t Class(const Handle& a) {
        Handle type(H5Aget_type(a.Get()), H5Tclose);
        return H5Tget_class(type.Get());
    }
    static bool Scalar(const Handle& a) {
        Handle space(H5Aget_space(a.Get()), H5Sclose);
        return H5Sget_simple_extent_npoints(space.Get()) == 1;
    }
    std::vector<std::string> ReadTexts(const char* name, bool scalar) const {
        Handle a = Open(name);
        Handle type(H5Aget_type(a.Get()), H5Tclose);
        Handle space(H5Aget_space(a.Get()), H5Sclose);
        if (H5Tget_class(type.Get()) != H5T_STRING) Fail(name, "is not a text");
        const hssize_t n = H5Sget_simple_extent_npoints(space.Get());
        if (n < 0 || (scalar && n != 1)) Fail(name, "is not a single text");
        std::vector<std::string> result;
        if (H5Tis_variable_str(type.Get()) > 0) {
            Handle memory(H5Tcopy(H5T_C_S1), H5Tclose);
            H5Tset_size(memory.Get(), H5T_VARIABLE);
            H5Tset_cset(memory.Get(), H5Tget_cset(type.Get()));
            std::vector<char*> texts(static_cast<std::size_t>(n), nullptr);
            if (H5Aread(a.Get(), memory.Get(), texts.data()) < 0) Fail(name, "cannot be read: " + Reason());
            for (char* t : texts)
                result.emplace_back(t != nullptr ? t : "");
            H5Dvlen_reclaim(memory.Get(), space.Get(), H5P_DEFAULT, texts.data());
        } else {
            const std::size_t size = H5Tget_size(type.Get());
            constexpr std::size_t kMaxTextBytes = std::size_t{64} << 20;
            if (size == 0 || size > kMaxTextBytes / (static_cast<std::size_t>(n) + 1)) Fail(name, "is too large");
            std::vector<char> bytes(size * static_cast<std::size_t>(n) + 1, '\0');
            if (H5Aread(a.Get(), type.Get(), bytes.data()) < 0) Fail(name, "cannot be read: " + Reason());
            for (hssize_t i = 0; i < n; ++i) {
                const char* t = bytes.data() + static_cast<std::size_t>(i) * size;
                result.emplace_back(t, strnlen(t, size));
            }
        }
        return result;
    }
    [[noreturn]] void Fail(const char* name, const std::string& what) const {
        throw RecordingError(m_file, m_where + "attribute \"" + name + "\" " + what);
    }

    const std::string& m_file;
    hid_t m_object;
    std::string m_where;
};

// Appends `count` elements to a one-dimensional extendible dataset that holds `size` of them.
bool Append(hid_t dataset, hid_t memoryType, std::uint64_t size, const void* data, std::size_t count) {
    // With 1000 elements stored and 480 to add, the extent grows to 1480 and the write goes to
    // elements 1000 to 1479. `size` must be the dataset's present length: a smaller value would
    // overwrite elements or cut the dataset. The callers keep that count themselves and raise it
    // only after this returned true.
    const hsize_t newSize = size + count;
    if (H5Dset_extent(dataset, &newSize) < 0) return false;
    Handle fileSpace(H5Dget_space(dataset), H5Sclose);
    const hsize_t start = size;
    const hsize_t n = count;
    if (H5Sselect_hyperslab(fileSpace.Get(), H5S_SELECT_SET, &start, nullptr, &n, nullptr) < 0) return false;
    Handle memorySpace(H5Screate_simple(1, &n, nullptr), H5Sclose);
    return H5Dwrite(dataset, memoryType, memorySpace.Get(), fileSpace.Get(), H5P_DEFAULT, data) >= 0;
}

// A dataset's chunk cache for one chunk: samples arrive in order, so a chunk is complete once
// the next one is written to, and the library's default of 1 MiB per dataset would only keep
// finished chunks in memory.
Handle ChunkCacheAccess(std::size_t chunkBytes) {
    Handle access(H5Pcreate(H5P_DATASET_ACCESS), H5Pclose);
    // 11 is the number of hash slots, ample for a cache that holds one chunk. The weight 1.0 makes
    // the library drop fully written chunks first.
    H5Pset_chunk_cache(access.Get(), 11, chunkBytes, 1.0);
    return access;
}

// 7 for "Channel7"; 0 for a name without a number at its end.
std::int32_t ChannelNumber(const std::string& name) {
    std::size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9')
        --digits;
    if (digits == name.size() || name.size() - digits > 9) return 0;
    return static_cast<std::int32_t>(std::stol(name.substr(digits)));
}

Handle CreateExtendible(hid_t location, const char* name, hid_t type, hsize_t chunk, hid_t access) {
    const hsize_t zero = 0;
    const hsize_t unlimited = H5S_UNLIMITED;
    Handle space(H5Screate_simple(1, &zero, &unlimited), H5Sclose);
    Handle properties(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    H5Pset_chunk(properties.Get(), 1, &chunk);
    // A checksum per chunk: a reader finds corrupted data instead of taking it for samples.
    H5Pset_fletcher32(properties.Get());
    // Chunks get their file space when the extent grows, not when a flush writes them, so that
    // a flush allocates (almost) nothing (see Hdf5Writer::ReserveSpace).
    H5Pset_alloc_time(properties.Get(), H5D_ALLOC_TIME_EARLY);
    H5Pset_fill_time(properties.Get(), H5D_FILL_TIME_NEVER);
    return Handle(H5Dcreate2(location, name, type, space.Get(), H5P_DEFAULT, properties.Get(), access), H5Dclose);
}

// A file that cannot take its first bytes is reported before the library tries: a failed
// H5Fcreate leaves a file object behind that the library cannot close any more.
void ProbeWritable(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) throw RecordingError(path, "cannot create the file: " + SystemReason());
    const char zeros[4096] = {};
    const ssize_t written = ::write(descriptor, zeros, sizeof zeros);
    const int error = written < 0 ? errno : ENOSPC;
    ::close(descriptor);
    if (written != static_cast<ssize_t>(sizeof zeros)) {
        errno = error;
        throw RecordingError(path, "cannot create the file: " + SystemReason());
    }
}

// Runs every library call of a writer on one thread of its own, one call at a time, with the
// caller waiting. Channels are delivered on many threads; were the library called on each, the
// allocator would give each of them an arena that keeps its share of the freed chunk and
// selection buffers, and the resident size would creep up for minutes.
class LibraryThread {
public:
    LibraryThread() : m_thread([this] { Serve(); }) {}
    ~LibraryThread() {
        {
            // The flag is set under the lock; otherwise Serve could test it, miss the change and
            // the wake-up, and wait for ever while join waits for it.
            const std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    LibraryThread(const LibraryThread&) = delete;
    LibraryThread& operator=(const LibraryThread&) = delete;

    // Runs `task` on the thread and rethrows what it threw.
    void Run(const std::function<void()>& task) {
        // A non-null m_task is the request and null the answer. Storing just a pointer is enough
        // because the caller stays here until the task is done. Callers must take turns, as a
        // second one would overwrite the first one's task. A task must not call Run itself: Serve
        // holds the lock while it works, so the call would never return.
        std::unique_lock<std::mutex> lock(m_lock);
        m_task = &task;
        m_error = nullptr;
        m_wake.notify_all();
        m_wake.wait(lock, [this] { return m_task == nullptr; });
        // The exception is taken out of the member before it is thrown again, so the thread object
        // does not keep it alive.
        if (m_error) std::rethrow_exception(std::exchange(m_error, nullptr));
    }

private:
    void Serve() {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            // Caller and thread wait on the same condition variable, so each side tests its own
            // condition after waking.
            m_wake.wait(lock, [this] { return m_stop || m_task != nullptr; });
            // Stopping is considered only when no task is pending, so a task handed over before
            // the stop is still carried out.
            if (m_task == nullptr) return;
            try {
                (*m_task)();
            } catch (...) {
                // An exception leaving the thread function would end the program; it is kept for
                // Run to throw in the caller's thread.
                m_error = std::current_exception();
            }
            m_task = nullptr;
            m_wake.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    const std::function<void()>* m_task = nullptr;
    std::exception_ptr m_error;
    bool m_stop = false;
    std::thread m_thread; // last: starts once the members above exist
};

// ---- Writer -----------------------------------------------------------------------------------------

class Hdf5Writer final : public RecordingWriter {
public:
    Hdf5Writer(const std::string& path, const RecordingMetadata& metadata, const WriterOptions& options,
               const Hdf5MemoryLimits& limits)
        : RecordingWriter(path, metadata, options), m_limits(limits) {
        // The library opens its file by name: a staged name in a folder only this process writes.
        const std::string staged = Staging().Add(path);
        m_library.Run([&] { Open(staged); });
    }
    ~Hdf5Writer() override { CloseQuietly(); }

private:
    void WriteLocked(std::size_t channel, const MediaSampleInfo& info, SampleSpan samples) override {
        m_library.Run([&] { WriteSamples(channel, info, samples); });
    }
    void FlushLocked() override {
        m_library.Run([&] { FlushFile(); });
    }
    void CloseLocked() override {
        m_library.Run([&] { CloseFile(); });
    }
    void AbandonLocked() noexcept override {
        try {
            m_library.Run([&] { AbandonFile(); });
        } catch (...) {}
    }
    std::vector<HeldSamples> ListedLocked() const override { return m_listed; }

    void Open(const std::string& path) {
        const QuietErrors quiet;
        // Changes stay in the metadata cache until a flush writes them all (see the file comment).
        Handle access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
        H5AC_cache_config_t cache{};
        cache.version = H5AC__CURR_CACHE_CONFIG_VERSION;
        if (H5Pget_mdc_config(access.Get(), &cache) >= 0) {
            cache.evictions_enabled = false;
            cache.incr_mode = H5C_incr__off;
            cache.flash_incr_mode = H5C_flash_incr__off;
            cache.decr_mode = H5C_decr__off;
            H5Pset_mdc_config(access.Get(), &cache);
        }
        H5Pset_evict_on_close(access.Get(), 1);
        try {
            ProbeWritable(path);
        } catch (const RecordingError& e) {
            throw RecordingError(Path(), e.Reason());
        }
        m_file = Handle(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access.Get()), H5Fclose);
        if (!m_file.Valid()) throw RecordingError(Path(), "cannot create the file: " + Reason());
        AddFile(Path());
        try {
            Create();
            Check(H5Fflush(m_file.Get(), H5F_SCOPE_GLOBAL), "cannot write");
        } catch (...) {
            Release();
            throw;
        }
    }
    void Create() {
        const RecordingMetadata& m = Metadata();
        AttributeWriter root(Path(), m_file.Get());
        root.Int32("kst_recording", kFormatVersion);
        root.Double("sample_rate", m.sampleRate);
        root.Text("utc_start_time", ReferenceTimeToIso8601(m.utcStartTime));
        root.Int64("utc_start_reference_time", m.utcStartTime);
        root.Double("signal_frequency", m.signalFrequency);
        root.Double("signal_amplitude", m.signalAmplitude);
        root.Double("signal_to_noise_ratio", m.signalToNoiseRatio);
        root.Text("filter_settings", m.filterSettings);
        root.Text("time_reference", kTimeReference);
        std::vector<std::string> names;
        for (const ChannelMetadata& c : m.channels)
            names.push_back(c.name);
        root.Texts("channels", names);
        root.Int32("complete", 0);

        Handle group(H5Gcreate2(m_file.Get(), kChannelsGroup, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
        if (!group.Valid()) throw RecordingError(Path(), "cannot create the group \"channels\": " + Reason());
        // About a second of signal per chunk, within 1 Ki to 64 Ki samples.
        const double perSecond = m.sampleRate < 1024.0 ? 1024.0 : (m.sampleRate > 65536.0 ? 65536.0 : m.sampleRate);
        const auto chunk = static_cast<hsize_t>(perSecond);
        for (std::size_t i = 0; i < m.channels.size(); ++i) {
            const ChannelMetadata& c = m.channels[i];
            Handle access = ChunkCacheAccess(chunk * H5Tget_size(FileType(c.format)));
            Handle dataset = CreateExtendible(group.Get(), c.name.c_str(), FileType(c.format), chunk, access.Get());
            if (!dataset.Valid()) throw RecordingError(Path(), "cannot create the dataset " + c.name + ": " + Reason());
            AttributeWriter a(Path(), dataset.Get());
            a.Text("format", std::string(FormatName(c.format)));
            a.Double("full_scale_voltage", c.fullScaleVoltage);
            a.Double("scale_norm", c.scaleNorm);
            a.Double("scale_volt", c.scaleVolt);
            a.Int32("index", static_cast<std::int32_t>(i));
            // What a value times scale_volt is, and the channel's number without parsing its name.
            a.Text("units", "V");
            a.Int32("channel_number", ChannelNumber(c.name));
            m_channels.push_back(
                {std::move(dataset), std::move(access), std::string(kChannelsGroup) + "/" + c.name, 0});
        }
        m_listed.resize(m.channels.size());
        m_tableType = TableMemoryType();
        Handle fileType = TableFileType();
        constexpr hsize_t kTableChunk = 1024;
        m_tableAccess = ChunkCacheAccess(kTableChunk * H5Tget_size(fileType.Get()));
        m_table = CreateExtendible(m_file.Get(), kTableName, fileType.Get(), kTableChunk, m_tableAccess.Get());
        if (!m_table.Valid()) throw RecordingError(Path(), "cannot create the table media_samples: " + Reason());
    }

    void WriteSamples(std::size_t channel, const MediaSampleInfo& info, SampleSpan samples) {
        const QuietErrors quiet;
        Channel& c = m_channels[channel];
        // A media sample without samples writes no data but still gets its row in the table, so
        // its times and flags are kept.
        if (samples.count > 0) {
            if (!Append(c.dataset.Get(), MemoryType(samples.format), c.samples, samples.data, samples.count)) {
                throw RecordingError(Path(),
                                     "cannot write samples of " + Metadata().channels[channel].name + ": " + Reason());
            }
        }
        // The row takes the channel's count before it is raised: after 480 samples, the next media
        // sample starts at sample 480. The reader checks exactly this continuity.
        MediaSampleRecord r{static_cast<std::uint32_t>(channel), c.samples, static_cast<std::uint32_t>(samples.count),
                            info};
        // Added only after the samples were appended without error, so the table does not describe
        // samples that failed to be written.
        m_rows.push_back(ToRow(r));
        c.samples += samples.count;
    }

    void WriteRows() {
        if (m_rows.empty()) return;
        if (!Append(m_table.Get(), m_tableType.Get(), m_tableRows, m_rows.data(), m_rows.size())) {
            throw RecordingError(Path(), "cannot write the table media_samples: " + Reason());
        }
        m_tableRows += m_rows.size();
        for (const TableRow& row : m_rows) {
            m_listed[row.channel].samples += row.sample_count;
            ++m_listed[row.channel].mediaSamples;
        }
        m_rows.clear();
    }

    void FlushFile() {
        const QuietErrors quiet;
        // The order matters. The rows go first, so that the flushed table covers the flushed
        // samples; this may allocate space, so ReserveSpace comes after it. The flush then leaves
        // the cache without changes, which ShedMetadata needs.
        WriteRows();
        ReserveSpace();
        Check(H5Fflush(m_file.Get(), H5F_SCOPE_GLOBAL), "cannot write");
        ShedMetadata();
    }

    // Called right after a flush, when the metadata cache holds no change: closing a dataset
    // evicts its object header and chunk index, and reopening reads back only what the next
    // writes need.
    void ShedMetadata() {
        std::size_t limit = 0, minClean = 0, size = 0;
        int entries = 0;
        // Shedding only saves memory, so a failed query skips it and does not fail the recording.
        // The error is cleared, lest a later message quote it.
        if (H5Fget_mdc_size(m_file.Get(), &limit, &minClean, &size, &entries) < 0) {
            H5Eclear2(H5E_DEFAULT);
            return;
        }
        // Closing and reopening costs reads, so it is done only once the cache has outgrown its
        // limit.
        if (size <= m_limits.metadataCacheBytes) return;
        for (Channel& c : m_channels)
            Reopen(c.dataset, c.path.c_str(), c.access.Get());
        // The table is shed like the channels, since its chunk index also grows with the length of
        // the recording.
        Reopen(m_table, kTableName, m_tableAccess.Get());
    }

    void Reopen(Handle& dataset, const char* name, hid_t access) {
        // The old handle must be closed before the dataset is opened again: entries are evicted
        // when an object's last handle goes, and opening first would keep it in use.
        if (!dataset.Close()) throw RecordingError(Path(), std::string("cannot write ") + name + ": " + Reason());
        // The access list is passed again because the size of the chunk cache belongs to an opened
        // dataset and is not stored in the file.
        dataset = Handle(H5Dopen2(m_file.Get(), name, access), H5Dclose);
        if (!dataset.Valid()) throw RecordingError(Path(), std::string("cannot reopen ") + name + ": " + Reason());
    }

    // A flush writes the superblock with the file's allocated size and then sets the file to that
    // size; when the disk cannot take it, the file would announce more bytes than it holds and no
    // longer open. So the file is first extended (sparsely) beyond that size: a failure then
    // comes before the flush has written anything, and the flush shrinks the file again.
    void ReserveSpace() {
        constexpr haddr_t kMargin = 64 * 1024; // metadata a flush may still allocate
        haddr_t allocated = 0;
        void* handle = nullptr;
        // If the library cannot tell the size or the descriptor, the reserve is skipped and the
        // flush goes ahead without it.
        if (H5Fget_eoa(m_file.Get(), &allocated) < 0 || H5Fget_vfd_handle(m_file.Get(), H5P_DEFAULT, &handle) < 0 ||
            handle == nullptr) {
            H5Eclear2(H5E_DEFAULT);
            return;
        }
        // The library's default file driver hands out a pointer to its POSIX descriptor. Open sets
        // no other driver; with one, this cast might no longer hold.
        const int descriptor = *static_cast<int*>(handle);
        struct stat status {};
        if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return;
        // With 1,000,000 bytes allocated, the file is extended to 1,065,536. A file that is
        // already that long is left as it is, so this never cuts anything off.
        const auto wanted = static_cast<off_t>(allocated + kMargin);
        if (status.st_size < wanted && ::ftruncate(descriptor, wanted) != 0) {
            throw RecordingError(Path(), "cannot write: " + SystemReason());
        }
    }

    void CloseFile() {
        const QuietErrors quiet;
        try {
            // The remaining rows go in before the mark, so "complete" is not set to 1 if the table
            // could not be written.
            WriteRows();
            Handle complete(H5Aopen(m_file.Get(), "complete", H5P_DEFAULT), H5Aclose);
            const std::int32_t one = 1;
            if (!complete.Valid() || H5Awrite(complete.Get(), H5T_NATIVE_INT32, &one) < 0) {
                throw RecordingError(Path(), "cannot write the attribute \"complete\": " + Reason());
            }
        } catch (...) {
            Release();
            throw;
        }
        // The datasets are closed before the file. With objects still open the library would put
        // off the real closing, and the result below would not tell whether the last writes had
        // worked.
        m_channels.clear();
        m_table.Reset();
        m_tableAccess.Reset();
        m_tableType.Reset();
        // Closing writes the changes still in the cache, so a full disk may show only here; this
        // is why the result is checked and not left to the destructor.
        if (!m_file.Close()) throw RecordingError(Path(), "cannot write: " + Reason());
    }

    void AbandonFile() noexcept {
        const QuietErrors quiet;
        if (m_file.Valid()) {
            void* handle = nullptr;
            if (H5Fget_vfd_handle(m_file.Get(), H5P_DEFAULT, &handle) >= 0 && handle != nullptr) {
                // Done before Release, because closing the file makes the library write out what
                // its cache still holds.
                DiscardFurtherWrites(*static_cast<int*>(handle));
            }
        }
        Release();
        // The handles were closed without looking at the results, so errors they left behind are
        // dropped here.
        H5Eclear2(H5E_DEFAULT);
    }

    void Check(herr_t result, const char* what) const {
        if (result < 0) throw RecordingError(Path(), std::string(what) + ": " + Reason());
    }

    // Closes every handle without reporting.
    void Release() noexcept {
        // Same order as in CloseFile, datasets before the file. Released handles are invalid, so a
        // second call does nothing.
        m_channels.clear();
        m_table.Reset();
        m_tableAccess.Reset();
        m_tableType.Reset();
        m_file.Reset();
    }

    struct Channel {
        Handle dataset;
        Handle access; // its chunk cache, for reopening
        std::string path;
        // Samples in the dataset so far: both the position of the next append and the first sample
        // number of the next table row.
        std::uint64_t samples = 0;
    };
    LibraryThread m_library; // first: outlives the handles below
    Hdf5MemoryLimits m_limits;
    Handle m_file;
    std::vector<Channel> m_channels;
    Handle m_table;
    Handle m_tableAccess;
    Handle m_tableType;
    std::uint64_t m_tableRows = 0;
    std::vector<TableRow> m_rows;      // rows not yet in the table; written at every flush
    std::vector<HeldSamples> m_listed; // per channel, of the rows in the table
};

// ---- Reader ---------------------------------------------------------------------------------------------

// The length of a one-dimensional dataset.
std::uint64_t DatasetLength(const std::string& path, hid_t dataset, const std::string& name) {
    Handle space(H5Dget_space(dataset), H5Sclose);
    if (H5Sget_simple_extent_ndims(space.Get()) != 1) {
        throw RecordingError(path, name + " is not a one-dimensional dataset");
    }
    hsize_t size = 0;
    H5Sget_simple_extent_dims(space.Get(), &size, nullptr);
    return size;
}

// Elements [first, first + count) of a one-dimensional dataset, read a piece at a time.
template <typename T>
void ReadDataset(const std::string& path, hid_t dataset, hid_t memoryType, std::vector<T>& out, const std::string& name,
                 std::uint64_t first, std::uint64_t count) {
    out.resize(static_cast<std::size_t>(count));
    constexpr hsize_t kPiece = (hsize_t{4} << 20) / sizeof(T);
    Handle fileSpace(H5Dget_space(dataset), H5Sclose);
    for (hsize_t done = 0; done < count;) {
        const hsize_t start = first + done;
        const hsize_t n = std::min<hsize_t>(kPiece, count - done);
        Handle memorySpace(H5Screate_simple(1, &n, nullptr), H5Sclose);
        if (H5Sselect_hyperslab(fileSpace.Get(), H5S_SELECT_SET, &start, nullptr, &n, nullptr) < 0 ||
            H5Dread(dataset, memoryType, memorySpace.Get(), fileSpace.Get(), H5P_DEFAULT, out.data() + done) < 0) {
            throw RecordingError(path, "cannot read " + name + ": " + Reason());
        }
        done += n;
    }
}

} // namespace

std::unique_ptr<RecordingWriter> CreateHdf5Writer(const std::string& path, const RecordingMetadata& metadata,
                                                  const WriterOptions& options, const Hdf5MemoryLimits& limits) {
    return std::make_unique<Hdf5Writer>(path, metadata, options, limits);
}

namespace {

Recording ReadHdf5RecordingHere(const std::string& path, const ReadOptions& options) {
    const QuietErrors quiet;
    // The library opens by name: it is given the name of the file checked here.
    const InputFile checked(path, "the file", UINT64_MAX, Links::Follow);
    if (H5Fis_hdf5(checked.OpenedName().c_str()) <= 0) {
        H5Eclear2(H5E_DEFAULT);
        throw RecordingError(path, "not an HDF5 file");
    }
    Handle file(H5Fopen(checked.OpenedName().c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    if (!file.Valid()) throw RecordingError(path, "cannot open the HDF5 file: " + Reason());

    const AttributeReader root(path, file.Get(), "");
    if (!root.Has("kst_recording")) {
        throw RecordingError(path, "not a kst recording (an HDF5 file without the attribute \"kst_recording\")");
    }
    if (root.Int64("kst_recording") != kFormatVersion) {
        throw RecordingError(path,
                             "kst recording of an unknown version " + std::to_string(root.Int64("kst_recording")));
    }
    Recording r;
    RecordingMetadata& m = r.metadata;
    m.sampleRate = root.Double("sample_rate");
    m.utcStartTime = root.Int64("utc_start_reference_time");
    m.signalFrequency = root.Double("signal_frequency");
    m.signalAmplitude = root.Double("signal_amplitude");
    m.signalToNoiseRatio = root.Double("signal_to_noise_ratio");
    m.filterSettings = root.Text("filter_settings");
    r.complete = root.Int64("complete") != 0;
    const std::vector<std::string> names = root.Texts("channels");

    Handle group(H5Gopen2(file.Get(), kChannelsGroup, H5P_DEFAULT), H5Gclose);
    if (!group.Valid()) throw RecordingError(path, "the group \"channels\" is missing");
    std::vector<Handle> datasets;
    for (const std::string& name : names) {
        if (name.empty() || name.find('/') != std::string::npos ||
            H5Lexists(group.Get(), name.c_str(), H5P_DEFAULT) <= 0) {
            throw RecordingError(path, "the dataset of channel \"" + name + "\" is missing");
        }
        Handle dataset(H5Dopen2(group.Get(), name.c_str(), H5P_DEFAULT), H5Dclose);
        if (!dataset.Valid()) throw RecordingError(path, "cannot open the dataset of " + name + ": " + Reason());
        const AttributeReader a(path, dataset.Get(), name + ": ");
        ChannelMetadata c;
        c.name = name;
        const std::string format = a.Text("format");
        const auto sampleFormat = SampleFormatFromName(format);
        if (!sampleFormat) throw RecordingError(path, name + ": unknown sample format \"" + format + "\"");
        c.format = *sampleFormat;
        c.fullScaleVoltage = a.Double("full_scale_voltage");
        c.scaleNorm = a.Double("scale_norm");
        c.scaleVolt = a.Double("scale_volt");
        // The stored type must be the declared format, or values would be converted silently.
        Handle type(H5Dget_type(dataset.Get()), H5Tclose);
        if (H5Tequal(type.Get(), FileType(c.format)) <= 0) {
            throw RecordingError(path, name + ": the stored samples are not " + format);
        }
        r.sampleCounts.push_back(DatasetLength(path, dataset.Get(), name));
        datasets.push_back(std::move(dataset));
        m.channels.push_back(std::move(c));
    }
    ValidateMetadata(m, path);
    const std::vector<std::uint64_t>& counts = r.sampleCounts;

    if (H5Lexists(file.Get(), kTableName, H5P_DEFAULT) <= 0)
        throw RecordingError(path, "the table media_samples is missing");
    Handle table(H5Dopen2(file.Get(), kTableName, H5P_DEFAULT), H5Dclose);
    if (!table.Valid()) throw RecordingError(path, "cannot open the table media_samples: " + Reason());
    {
        Handle stored(H5Dget_type(table.Get()), H5Tclose);
        if (H5Tget_class(stored.Get()) != H5T_COMPOUND) throw RecordingError(path, "media_samples is not a table");
        for (const TableField& f : kTableFields) {
            if (H5Tget_member_index(stored.Get(), f.name) < 0) {
                H5Eclear2(H5E_DEFAULT);
                throw RecordingError(path, std::string("the table media_samples has no column \"") + f.name + "\"");
            }
        }
    }
    Handle tableType = TableMemoryType();
    std::vector<TableRow> rows;
    const std::uint64_t tableRows = DatasetLength(path, table.Get(), "the table media_samples");
    std::uint64_t rowLimit = 16; // a row carries samples, or closes a block or a sequence
    for (const std::uint64_t c : counts)
        rowLimit += 3 * c + 4;
    if (tableRows > rowLimit) {
        throw RecordingError(path, "the table media_samples has " + std::to_string(tableRows) +
                                       " rows, more than the channels' samples allow");
    }
    ReadDataset(path, table.Get(), tableType.Get(), rows, "the table media_samples", 0, tableRows);
    std::vector<std::uint64_t> next(names.size(), 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TableRow& t = rows[i];
        const std::string where = "media_samples row " + std::to_string(i) + ": ";
        if (t.channel >= names.size()) throw RecordingError(path, where + "channel index out of range");
        if (t.first_sample != next[t.channel]) {
            throw RecordingError(path, where + names[t.channel] + " continues at sample " +
                                           std::to_string(t.first_sample) + ", expected " +
                                           std::to_string(next[t.channel]));
        }
        next[t.channel] += t.sample_count;
        r.mediaSamples.push_back(FromRow(t));
    }
    CheckTableAgainstSamples(path, r.mediaSamples, counts, m);

    const std::vector<SampleWindow> windows = ChooseWindows(options, r, path);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const SampleWindow window = windows[i].Within(counts[i]);
        r.firstSamples.push_back(window.first);
        SampleVector samples = MakeSampleVector(m.channels[i].format);
        std::visit(
            [&](auto& v) {
                ReadDataset(path, datasets[i].Get(), MemoryType(m.channels[i].format), v, names[i], window.first,
                            window.count);
            },
            samples);
        r.samples.push_back(std::move(samples));
    }
    datasets.clear();
    if (!r.complete) r.notices.push_back(path + ": the recording was not closed (cut off)");
    if (!file.Close()) throw RecordingError(path, "cannot close the file: " + Reason());
    return r;
}

} // namespace

Recording ReadHdf5Recording(const std::string& path, const ReadOptions& options) {
    // The library crashes on some corrupt files (in reading variable-length strings, in
    // closing): it reads them in a child process, whose death is reported as a corrupt file.
    return ReadInChildProcess(path, "HDF5", [&] { return ReadHdf5RecordingHere(path, options); });
}

} // namespace kst::recording
