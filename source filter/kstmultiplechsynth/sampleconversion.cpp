// The block kernels of the sample conversion: one pass over a run of values that measures the
// peak and stores the converted values, eight values per step, written for the baseline vector
// unit (SSE2) and for AVX2; the unit is chosen once per process. Blocks larger than the caches
// are stored with streaming stores.
#include "sampleconversion.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KST_CONVERSION_X86 1
#include <immintrin.h>
#endif

namespace SampleConversion {
namespace {

constexpr int kLanes = 8; // values per step of the vector kernels

// Stores one value the way the scalar reference does.
template <Format F>
__attribute__((always_inline)) inline void StoreOne(unsigned char* pOut, double v) noexcept {
    if constexpr (F == Format::Int16) {
        const std::int16_t s = ToInt16(v);
        std::memcpy(pOut, &s, sizeof(s));
    } else if constexpr (F == Format::Int32) {
        const std::int32_t s = ToInt32(v);
        std::memcpy(pOut, &s, sizeof(s));
    } else if constexpr (F == Format::Float32) {
        const float s = ToFloat32(v);
        std::memcpy(pOut, &s, sizeof(s));
    } else if constexpr (F == Format::Float64) {
        std::memcpy(pOut, &v, sizeof(v));
    }
}

// Values j to iCount - 1 one at a time, after the vector steps; returns the peak.
template <Format F>
__attribute__((always_inline)) inline double ConvertTail(const double* pdIn, int j, int iCount, unsigned char* pOut,
                                                         double dPeak) noexcept {
    constexpr std::size_t b = static_cast<std::size_t>(BytesPerValue(F));
    for (; j < iCount; ++j) {
        const double v = pdIn[j];
        const double a = v < 0.0 ? -v : v;
        if (a > dPeak) dPeak = a;
        StoreOne<F>(pOut + static_cast<std::size_t>(j) * b, v);
    }
    return dPeak;
}

// The peak lanes joined into dPeak. No lane holds a NaN (max keeps its second operand, the
// running peak, when the first is NaN), so the order of the lanes does not matter.
template <int N>
__attribute__((always_inline)) inline double JoinPeak(const double (&lanes)[N], double dPeak) noexcept {
    for (double d : lanes)
        if (d > dPeak) dPeak = d;
    return dPeak;
}

// The integer formats' lanes before truncation: v x scale + 0.5, NaN as 0, clamped to the range.
// max(x, low) is x > low ? x : low and min(x, high) is x < high ? x : high, as in
// SaturatingTruncate.
template <Format F>
struct CIntegerScale {
    static constexpr double scale = F == Format::Int16 ? 32767.0 : 2147483647.0;
    static constexpr double low = F == Format::Int16 ? -32768.0 : -2147483648.0;
    static constexpr double high = F == Format::Int16 ? 32767.0 : 2147483647.0;
};

#ifdef KST_CONVERSION_X86
// ---- Baseline: SSE2, two values per register ---------------------------------------------------
__attribute__((always_inline)) inline __m128d ClampSse2(__m128d v, double scale, double low, double high) noexcept {
    __m128d x = _mm_add_pd(_mm_mul_pd(v, _mm_set1_pd(scale)), _mm_set1_pd(0.5));
    x = _mm_and_pd(_mm_cmpord_pd(x, x), x);
    return _mm_min_pd(_mm_max_pd(x, _mm_set1_pd(low)), _mm_set1_pd(high));
}

template <Format F>
__attribute__((always_inline)) inline __m128i TruncateSse2(__m128d a, __m128d b) noexcept {
    using S = CIntegerScale<F>;
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(ClampSse2(a, S::scale, S::low, S::high)),
                              _mm_cvttpd_epi32(ClampSse2(b, S::scale, S::low, S::high)));
}

template <Format F>
double ConvertBaseline(const double* pdIn, int iCount, unsigned char* pOut, double dPeak) noexcept {
    constexpr std::size_t b = static_cast<std::size_t>(BytesPerValue(F));
    const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    __m128d peak0 = _mm_setzero_pd();
    __m128d peak1 = _mm_setzero_pd();
    int j = 0;
    for (; j + kLanes <= iCount; j += kLanes) {
        const __m128d v0 = _mm_loadu_pd(pdIn + j);
        const __m128d v1 = _mm_loadu_pd(pdIn + j + 2);
        const __m128d v2 = _mm_loadu_pd(pdIn + j + 4);
        const __m128d v3 = _mm_loadu_pd(pdIn + j + 6);
        peak0 = _mm_max_pd(_mm_and_pd(v0, absMask), peak0);
        peak1 = _mm_max_pd(_mm_and_pd(v1, absMask), peak1);
        peak0 = _mm_max_pd(_mm_and_pd(v2, absMask), peak0);
        peak1 = _mm_max_pd(_mm_and_pd(v3, absMask), peak1);
        unsigned char* p = pOut + static_cast<std::size_t>(j) * b;
        if constexpr (F == Format::Int16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                             _mm_packs_epi32(TruncateSse2<F>(v0, v1), TruncateSse2<F>(v2, v3)));
        } else if constexpr (F == Format::Int32) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), TruncateSse2<F>(v0, v1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), TruncateSse2<F>(v2, v3));
        } else if constexpr (F == Format::Float32) {
            _mm_storeu_ps(reinterpret_cast<float*>(p), _mm_movelh_ps(_mm_cvtpd_ps(v0), _mm_cvtpd_ps(v1)));
            _mm_storeu_ps(reinterpret_cast<float*>(p + 16), _mm_movelh_ps(_mm_cvtpd_ps(v2), _mm_cvtpd_ps(v3)));
        } else if constexpr (F == Format::Float64) {
            _mm_storeu_pd(reinterpret_cast<double*>(p), v0);
            _mm_storeu_pd(reinterpret_cast<double*>(p + 16), v1);
            _mm_storeu_pd(reinterpret_cast<double*>(p + 32), v2);
            _mm_storeu_pd(reinterpret_cast<double*>(p + 48), v3);
        }
    }
    double lanes[4];
    _mm_storeu_pd(lanes, peak0);
    _mm_storeu_pd(lanes + 2, peak1);
    return ConvertTail<F>(pdIn, j, iCount, pOut, JoinPeak(lanes, dPeak));
}

// ---- AVX2: four values per register --------------------------------------------------------------
__attribute__((target("avx2"), always_inline)) inline __m256d ClampAvx2(__m256d v, double scale, double low,
                                                                        double high) noexcept {
    __m256d x = _mm256_add_pd(_mm256_mul_pd(v, _mm256_set1_pd(scale)), _mm256_set1_pd(0.5));
    x = _mm256_and_pd(_mm256_cmp_pd(x, x, _CMP_ORD_Q), x);
    return _mm256_min_pd(_mm256_max_pd(x, _mm256_set1_pd(low)), _mm256_set1_pd(high));
}

template <Format F>
__attribute__((target("avx2"), always_inline)) inline __m128i TruncateAvx2(__m256d v) noexcept {
    using S = CIntegerScale<F>;
    return _mm256_cvttpd_epi32(ClampAvx2(v, S::scale, S::low, S::high));
}

// Stores of the AVX2 kernel: through the caches, or streaming around them (aligned).
template <bool bStream>
__attribute__((target("avx2"), always_inline)) inline void Store16(unsigned char* p, __m128i v) noexcept {
    if constexpr (bStream)
        _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
template <bool bStream>
__attribute__((target("avx2"), always_inline)) inline void Store32(unsigned char* p, __m256d v) noexcept {
    if constexpr (bStream)
        _mm256_stream_pd(reinterpret_cast<double*>(p), v);
    else
        _mm256_storeu_pd(reinterpret_cast<double*>(p), v);
}

template <Format F, bool bStream>
__attribute__((target("avx2"))) double ConvertAvx2(const double* pdIn, int iCount, unsigned char* pOut,
                                                   double dPeak) noexcept {
    constexpr std::size_t b = static_cast<std::size_t>(BytesPerValue(F));
    int j = 0;
    if constexpr (bStream) {
        // One value at a time up to the alignment of the streaming stores.
        constexpr std::uintptr_t uAlign = F == Format::Float64 ? 32 : 16;
        int iHead = 0;
        while (iHead < iCount &&
               (reinterpret_cast<std::uintptr_t>(pOut + static_cast<std::size_t>(iHead) * b) & (uAlign - 1)) != 0)
            ++iHead;
        dPeak = ConvertTail<F>(pdIn, 0, iHead, pOut, dPeak);
        j = iHead;
    }
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    __m256d peak0 = _mm256_setzero_pd();
    __m256d peak1 = _mm256_setzero_pd();
    for (; j + kLanes <= iCount; j += kLanes) {
        const __m256d v0 = _mm256_loadu_pd(pdIn + j);
        const __m256d v1 = _mm256_loadu_pd(pdIn + j + 4);
        peak0 = _mm256_max_pd(_mm256_and_pd(v0, absMask), peak0);
        peak1 = _mm256_max_pd(_mm256_and_pd(v1, absMask), peak1);
        unsigned char* p = pOut + static_cast<std::size_t>(j) * b;
        if constexpr (F == Format::Int16) {
            Store16<bStream>(p, _mm_packs_epi32(TruncateAvx2<F>(v0), TruncateAvx2<F>(v1)));
        } else if constexpr (F == Format::Int32) {
            Store16<bStream>(p, TruncateAvx2<F>(v0));
            Store16<bStream>(p + 16, TruncateAvx2<F>(v1));
        } else if constexpr (F == Format::Float32) {
            Store16<bStream>(p, _mm_castps_si128(_mm256_cvtpd_ps(v0)));
            Store16<bStream>(p + 16, _mm_castps_si128(_mm256_cvtpd_ps(v1)));
        } else if constexpr (F == Format::Float64) {
            Store32<bStream>(p, v0);
            Store32<bStream>(p + 32, v1);
        }
    }
    if constexpr (bStream) _mm_sfence(); // the sample goes to another thread
    double lanes[8];
    _mm256_storeu_pd(lanes, peak0);
    _mm256_storeu_pd(lanes + 4, peak1);
    return ConvertTail<F>(pdIn, j, iCount, pOut, JoinPeak(lanes, dPeak));
}

#else
template <Format F>
double ConvertBaseline(const double* pdIn, int iCount, unsigned char* pOut, double dPeak) noexcept {
    return ConvertTail<F>(pdIn, 0, iCount, pOut, dPeak);
}
#endif

using Kernel = double (*)(const double*, int, unsigned char*, double) noexcept;

// One kernel per format, in the order of Format.
struct CKernels {
    Kernel k[5];
};

constexpr CKernels kBaseline = {{&ConvertBaseline<Format::None>, &ConvertBaseline<Format::Int16>,
                                 &ConvertBaseline<Format::Int32>, &ConvertBaseline<Format::Float32>,
                                 &ConvertBaseline<Format::Float64>}};

#ifdef KST_CONVERSION_X86
constexpr CKernels kAvx2 = {{&ConvertAvx2<Format::None, false>, &ConvertAvx2<Format::Int16, false>,
                             &ConvertAvx2<Format::Int32, false>, &ConvertAvx2<Format::Float32, false>,
                             &ConvertAvx2<Format::Float64, false>}};
constexpr CKernels kAvx2Streaming = {{&ConvertAvx2<Format::None, false>, &ConvertAvx2<Format::Int16, true>,
                                      &ConvertAvx2<Format::Int32, true>, &ConvertAvx2<Format::Float32, true>,
                                      &ConvertAvx2<Format::Float64, true>}};
#endif

const CKernels& WidestKernels() noexcept {
#ifdef KST_CONVERSION_X86
    static const CKernels* const kernels = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? &kAvx2 : &kBaseline;
    }();
    return *kernels;
#else
    return kBaseline;
#endif
}

Kernel KernelFor(Format eFormat, VectorUnit eUnit) noexcept {
    const CKernels& kernels = eUnit == VectorUnit::Baseline ? kBaseline : WidestKernels();
    return kernels.k[static_cast<int>(eFormat)];
}

// Blocks whose output is at least this large are stored around the caches: the consumer reads
// such a sample after most of it has left them anyway (measured at the top load: streaming
// saved about a tenth of the CPU for 8 MB samples and cost more for 4 MB ones).
constexpr std::size_t kStreamingBytes = std::size_t{6} << 20;

Kernel StreamingKernelFor(Format eFormat) noexcept {
#ifdef KST_CONVERSION_X86
    if (&WidestKernels() == &kAvx2) return kAvx2Streaming.k[static_cast<int>(eFormat)];
#endif
    return KernelFor(eFormat, VectorUnit::Widest);
}

} // namespace

double ConvertBlock(Format eFormat, const double* pdIn, int iCount, void* pOut, double dPeak,
                    VectorUnit eUnit) noexcept {
    if (iCount <= 0) return dPeak;
    return KernelFor(eFormat, eUnit)(pdIn, iCount, static_cast<unsigned char*>(pOut), dPeak);
}

double ConvertRing(Format eFormat, const double* pdRing, int iFirst, int iRingLength, int iSamples,
                   void* pOut) noexcept {
    double dPeak = 0.0;
    if (iSamples <= 0) return dPeak;
    const std::size_t b = static_cast<std::size_t>(BytesPerValue(eFormat));
    // Once per block, not per value.
    const Kernel kernel = static_cast<std::size_t>(iSamples) * b >= kStreamingBytes
                              ? StreamingKernelFor(eFormat)
                              : KernelFor(eFormat, VectorUnit::Widest);
    auto* pOutBytes = static_cast<unsigned char*>(pOut);
    int iPos = iFirst % iRingLength;
    int iLeft = iSamples;
    while (iLeft > 0) {
        const int iRun = std::min(iLeft, iRingLength - iPos);
        dPeak = kernel(pdRing + iPos, iRun, pOutBytes, dPeak);
        if (b != 0) pOutBytes += static_cast<std::size_t>(iRun) * b;
        iLeft -= iRun;
        iPos = 0;
    }
    return dPeak;
}

double ConvertBlockScalar(Format eFormat, const double* pdIn, int iCount, void* pOut, double dPeak) noexcept {
    auto* pOutBytes = static_cast<unsigned char*>(pOut);
    const std::size_t b = static_cast<std::size_t>(BytesPerValue(eFormat));
    for (int j = 0; j < iCount; ++j) {
        const double v = pdIn[j];
        const double a = v < 0.0 ? -v : v;
        if (a > dPeak) dPeak = a;
        unsigned char* p = pOutBytes + static_cast<std::size_t>(j) * b;
        switch (eFormat) {
        case Format::Int16:
            StoreOne<Format::Int16>(p, v);
            break;
        case Format::Int32:
            StoreOne<Format::Int32>(p, v);
            break;
        case Format::Float32:
            StoreOne<Format::Float32>(p, v);
            break;
        case Format::Float64:
            StoreOne<Format::Float64>(p, v);
            break;
        case Format::None:
            break;
        }
    }
    return dPeak;
}

} // namespace SampleConversion
