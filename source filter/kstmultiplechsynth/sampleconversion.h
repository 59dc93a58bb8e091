// Conversion of the board's normalized values (1.0 = full scale) into the stored sample
// formats of the channel pins, with the block's peak measured in the same pass.
//
// Integer formats add one half and truncate toward zero (v x 32767.0 + 0.5 for "Int 16",
// v x 2147483647.0 + 0.5 for "Int 32"). From -0.5 codes up that is rounding half up; below,
// truncation goes toward zero, so a negative value lands one code above its nearest code
// unless it lies exactly half-way: 1.0 gives 32767, -1.0 gives -32766, -0.5 gives -16383.
// Values beyond the format's range saturate at its limits instead of wrapping (a wrapped
// sample would be a corrupted one); a NaN is stored as 0. "Float 32" rounds to nearest,
// "Float 64" copies.
#pragma once

#include <platform/types.h>

#include <cstdint>

namespace SampleConversion {

// The stored formats, named by (format tag, bits per sample).
enum class Format {
    None,    // any other pair: nothing is written
    Int16,   // 0xB370, 16
    Int32,   // 0xB370, 32
    Float32, // 3, 32
    Float64, // 3, 64
};

inline constexpr WORD IntegerFormatTag = 0xB370;
inline constexpr WORD FloatFormatTag = 3;

constexpr Format FormatOf(WORD wFormatTag, WORD wBitsPerSample) noexcept {
    if (wFormatTag == IntegerFormatTag) {
        if (wBitsPerSample == 16) return Format::Int16;
        if (wBitsPerSample == 32) return Format::Int32;
    } else if (wFormatTag == FloatFormatTag) {
        if (wBitsPerSample == 32) return Format::Float32;
        if (wBitsPerSample == 64) return Format::Float64;
    }
    return Format::None;
}

// Bytes one stored value takes (0 for Format::None).
constexpr int BytesPerValue(Format eFormat) noexcept {
    switch (eFormat) {
    case Format::Int16:
        return 2;
    case Format::Int32:
    case Format::Float32:
        return 4;
    case Format::Float64:
        return 8;
    case Format::None:
        break;
    }
    return 0;
}

// Thresholds (percent of full scale) at or above this switch the overrange detection off.
inline constexpr double OverrangeOffThreshold = 100.000000001;
// Whether a block with the peak dPeak (fraction of full scale) reaches dThresholdPercent.
constexpr bool IsOverrange(double dPeak, double dThresholdPercent) noexcept {
    return dThresholdPercent < OverrangeOffThreshold && dPeak * 100.0 >= dThresholdPercent;
}

// ---- One value (the reference the block kernels match bit for bit) ----------------------------
// x truncated toward zero into [dLow, dHigh] (both integers); 0 for a NaN.
constexpr std::int32_t SaturatingTruncate(double x, double dLow, double dHigh) noexcept {
    if (!(x == x)) return 0;
    if (x < dLow) x = dLow;
    if (x > dHigh) x = dHigh;
    return static_cast<std::int32_t>(x);
}
constexpr std::int16_t ToInt16(double v) noexcept {
    return static_cast<std::int16_t>(SaturatingTruncate(v * 32767.0 + 0.5, -32768.0, 32767.0));
}
constexpr std::int32_t ToInt32(double v) noexcept {
    return SaturatingTruncate(v * 2147483647.0 + 0.5, -2147483648.0, 2147483647.0);
}
constexpr float ToFloat32(double v) noexcept { return static_cast<float>(v); }

// ---- Blocks -------------------------------------------------------------------------------------
// The vector unit the block kernels run on: the widest the processor offers, or the baseline
// one of every x86-64 processor (the results are the same; tests run both).
enum class VectorUnit { Widest, Baseline };

// Converts pdIn[0, iCount) into pOut (any alignment; BytesPerValue(eFormat) x iCount bytes,
// nothing written for Format::None) and returns the largest of dPeak and the values' absolute
// values; a NaN never becomes the peak.
double ConvertBlock(Format eFormat, const double* pdIn, int iCount, void* pOut, double dPeak,
                    VectorUnit eUnit = VectorUnit::Widest) noexcept;

// The same for the block of iSamples values pdRing[(iFirst + j) mod iRingLength], read in
// contiguous runs (two when the block wraps once), stored one after the other from pOut. The
// peak starts at 0.0. Requires iRingLength > 0 and iFirst >= 0 when iSamples > 0; a block
// longer than the ring reads it again from the start.
double ConvertRing(Format eFormat, const double* pdRing, int iFirst, int iRingLength, int iSamples,
                   void* pOut) noexcept;

// The scalar form of ConvertBlock, one value at a time (the reference for the vector kernels).
double ConvertBlockScalar(Format eFormat, const double* pdIn, int iCount, void* pOut, double dPeak) noexcept;

} // namespace SampleConversion
