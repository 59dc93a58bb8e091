// Per-thread counter-based pseudo-random numbers and the vectorised noise kernel.
#include "synthnoise.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace {

struct CStream {
    std::uint32_t uSeed = 1;
    std::uint64_t uCounter = 0;
};
// Static TLS, for the reason given beside the error slot of the support library: the module is
// loaded at run time.
[[gnu::tls_model("initial-exec")]] thread_local CStream t_stream;

// Draws that share one key: the position inside a block is 32 bits wide, so a longer run under the
// same key would repeat itself.
constexpr std::uint64_t kSegment = std::uint64_t{1} << 32;

std::uint32_t KeyFor(std::uint32_t uSeed, std::uint32_t uSegment) noexcept {
    // The product wraps modulo 2^32. Its multiplier is odd and Hash is a bijection, so for one
    // seed no two segment numbers give the same key.
    return CSynthNoise::Hash(CSynthNoise::Hash(uSeed) + uSegment * 0x9E3779B9u);
}

// The noise formula for one draw, as the vector kernels evaluate it lane by lane.
inline double NoisyValue(int r, double dNoiseFactor, double dSine) noexcept {
    // The order of operations is part of the result: multiply, divide, subtract, scale, add.
    // Regrouping could change the last bit and break the match with the kernels. r = 0 gives -1.0
    // before scaling, r = 32767 about 34.56.
    return (r * 35.56 / 32767.0 - 1.0) * dNoiseFactor + dSine;
}

using u32x8 = std::uint32_t __attribute__((vector_size(32)));
using i32x8 = std::int32_t __attribute__((vector_size(32)));
using f64x8 = double __attribute__((vector_size(64)));

// Eight lanes per step; the compiler maps the vectors onto whatever unit the function is
// compiled for. Evaluation order and rounding are those of NoisyValue.
__attribute__((always_inline)) inline void AddNoiseLanes(double* pdOut, const double* pdSine, int iCount,
                                                         const CSynthNoise::CBlock& block, std::uint32_t uStride,
                                                         double dNoiseFactor) noexcept {
    const u32x8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
    // Lane i starts at uFirst + i x uStride, modulo 2^32. With uFirst 10 and uStride 2 the lanes
    // are 10, 12 up to 24, and uStep is 16, so the next step starts at 26.
    u32x8 k = block.uFirst + lane * uStride;
    const std::uint32_t uStep = 8u * uStride;
    int j = 0;
    for (; j + 8 <= iCount; j += 8) {
        u32x8 x = k ^ block.uKey;
        x ^= x >> 16;
        x *= 0x7feb352du;
        x ^= x >> 15;
        x *= 0x846ca68bu;
        x ^= x >> 16;
        // The shift leaves 15 bits, so reading the lanes as signed cannot turn a draw negative,
        // and the conversion to double is exact.
        const f64x8 r = __builtin_convertvector(reinterpret_cast<i32x8>(x >> 17), f64x8);
        f64x8 sine;
        // The copy serves as a load without an alignment requirement. The eight sines are read
        // before anything is stored, so pdOut may be the same array as pdSine.
        std::memcpy(&sine, pdSine + j, sizeof(sine));
        const f64x8 value = (r * 35.56 / 32767.0 - 1.0) * dNoiseFactor + sine;
        std::memcpy(pdOut + j, &value, sizeof(value));
        k += uStep;
    }
    // The last one to seven values. The cast comes before the multiplication so that j x uStride
    // wraps as unsigned, just as the lanes do.
    for (; j < iCount; ++j) {
        const int r = CSynthNoise::Value(block, static_cast<std::uint32_t>(j) * uStride);
        pdOut[j] = NoisyValue(r, dNoiseFactor, pdSine[j]);
    }
}

using Kernel = void (*)(double*, const double*, int, const CSynthNoise::CBlock&, std::uint32_t, double) noexcept;

void AddNoiseBaseline(double* pdOut, const double* pdSine, int iCount, const CSynthNoise::CBlock& block,
                      std::uint32_t uStride, double dNoiseFactor) noexcept {
    AddNoiseLanes(pdOut, pdSine, iCount, block, uStride, dNoiseFactor);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KST_NOISE_X86 1

// FMA is not requested here: fusing the product with the added sine would round once instead of
// twice and change bits.
__attribute__((target("avx2"))) void AddNoiseAvx2(double* pdOut, const double* pdSine, int iCount,
                                                  const CSynthNoise::CBlock& block, std::uint32_t uStride,
                                                  double dNoiseFactor) noexcept {
    AddNoiseLanes(pdOut, pdSine, iCount, block, uStride, dNoiseFactor);
}

// r x 35.56 / 32767.0 for the draw vector r without a division: q = x x (1 / 32767) corrected by
// one fused step on the exact remainder x - q x 32767. For the 32768 possible draws this is the
// correctly rounded quotient (VerifyReciprocalDivision checks it before the kernel is chosen).
constexpr double kDivisor = 32767.0;
constexpr double kReciprocal = 1.0 / kDivisor;

__attribute__((target("avx2,fma"), always_inline)) inline __m256d NoiseOfDraws(__m128i r) noexcept {
    const __m256d x = _mm256_mul_pd(_mm256_cvtepi32_pd(r), _mm256_set1_pd(35.56));
    const __m256d q = _mm256_mul_pd(x, _mm256_set1_pd(kReciprocal));
    // The fused step rounds once, so it keeps the small remainder that a separately rounded
    // product would lose. The next line divides that remainder by 32767 and adds it to q.
    const __m256d e = _mm256_fnmadd_pd(q, _mm256_set1_pd(kDivisor), x);
    return _mm256_fmadd_pd(e, _mm256_set1_pd(kReciprocal), q);
}

// Eight draws j .. j + 7 of the block at stride uStride, hashed as CSynthNoise::Hash does.
__attribute__((target("avx2,fma"), always_inline)) inline __m256i HashLanes(__m256i k, __m256i key) noexcept {
    __m256i x = _mm256_xor_si256(k, key);
    x = _mm256_xor_si256(x, _mm256_srli_epi32(x, 16));
    x = _mm256_mullo_epi32(x, _mm256_set1_epi32(static_cast<int>(0x7feb352du)));
    x = _mm256_xor_si256(x, _mm256_srli_epi32(x, 15));
    x = _mm256_mullo_epi32(x, _mm256_set1_epi32(static_cast<int>(0x846ca68bu)));
    x = _mm256_xor_si256(x, _mm256_srli_epi32(x, 16));
    return _mm256_srli_epi32(x, 17);
}

// AVX2 with FMA, eight values per step.
__attribute__((target("avx2,fma"))) void AddNoiseFma(double* pdOut, const double* pdSine, int iCount,
                                                     const CSynthNoise::CBlock& block, std::uint32_t uStride,
                                                     double dNoiseFactor) noexcept {
    int j = 0;
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i stride = _mm256_set1_epi32(static_cast<int>(uStride));
    __m256i k = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(block.uFirst)), _mm256_mullo_epi32(lane, stride));
    const __m256i step = _mm256_set1_epi32(static_cast<int>(8u * uStride));
    const __m256i key = _mm256_set1_epi32(static_cast<int>(block.uKey));
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d factor = _mm256_set1_pd(dNoiseFactor);
    for (; j + 8 <= iCount; j += 8) {
        const __m256i r = HashLanes(k, key);
        k = _mm256_add_epi32(k, step);
        // A register holds four doubles, so the low half of the draws goes to outputs j to j + 3
        // and the high half to j + 4 to j + 7.
        const __m256d n0 = _mm256_mul_pd(_mm256_sub_pd(NoiseOfDraws(_mm256_castsi256_si128(r)), one), factor);
        const __m256d n1 = _mm256_mul_pd(_mm256_sub_pd(NoiseOfDraws(_mm256_extracti128_si256(r, 1)), one), factor);
        const __m256d v0 = _mm256_add_pd(n0, _mm256_loadu_pd(pdSine + j));
        const __m256d v1 = _mm256_add_pd(n1, _mm256_loadu_pd(pdSine + j + 4));
        _mm256_storeu_pd(pdOut + j, v0);
        _mm256_storeu_pd(pdOut + j + 4, v1);
    }
    // The tail uses the real division. It agrees with the vector part because the kernel is chosen
    // only after the two quotients were compared.
    for (; j < iCount; ++j) {
        const int r = CSynthNoise::Value(block, static_cast<std::uint32_t>(j) * uStride);
        pdOut[j] = NoisyValue(r, dNoiseFactor, pdSine[j]);
    }
}

// Whether the corrected reciprocal gives r x 35.56 / 32767.0 for every draw r.
__attribute__((target("avx2,fma"))) bool VerifyReciprocalDivision() noexcept {
    // The 32768 draws divide evenly by four, so the last group is 32764 to 32767 and no value
    // above Max is tested.
    for (int r = 0; r <= CSynthNoise::Max; r += 4) {
        const __m128i draws = _mm_setr_epi32(r, r + 1, r + 2, r + 3);
        double fast[4];
        _mm256_storeu_pd(fast, NoiseOfDraws(draws));
        for (int i = 0; i < 4; ++i) {
            volatile double x = (r + i) * 35.56; // the scalar formula's rounding, not folded
            if (fast[i] != x / kDivisor) return false;
        }
    }
    return true;
}
#endif

Kernel ChooseKernel() noexcept {
#ifdef KST_NOISE_X86
    __builtin_cpu_init();
    // The order matters: the verification itself executes AVX2 and FMA instructions, so both
    // features must be confirmed before it runs. If it fails, the AVX2 kernel with the true
    // division is next.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && VerifyReciprocalDivision())
        return &AddNoiseFma;
    if (__builtin_cpu_supports("avx2")) return &AddNoiseAvx2;
#endif
    return &AddNoiseBaseline;
}

} // namespace

void CSynthNoise::Seed(unsigned int uSeed) noexcept {
    t_stream.uSeed = uSeed;
    // Restarting the position makes an equal seed replay the same draws. Blocks reserved earlier
    // carry their own key and are unaffected.
    t_stream.uCounter = 0;
}

int CSynthNoise::Next() noexcept { return Value(Reserve(1), 0); }

CSynthNoise::CBlock CSynthNoise::Reserve(std::uint64_t uCount) noexcept {
    CStream& stream = t_stream;
    std::uint64_t uStart = stream.uCounter;
    // A block that would cross the boundary moves to the next segment, and the draws in between go
    // unused. From position 2^32 - 3, a request for 3 still fits, while a request for 8 starts at
    // 2^32 and leaves the counter at 2^32 + 8.
    if (uCount <= kSegment && (uStart % kSegment) + uCount > kSegment) uStart = (uStart / kSegment + 1) * kSegment;
    stream.uCounter = uStart + uCount;
    // The low half of the position becomes uFirst, the high half selects the key.
    return CBlock{static_cast<std::uint32_t>(uStart), KeyFor(stream.uSeed, static_cast<std::uint32_t>(uStart >> 32))};
}

void CSynthNoise::AddNoise(double* pdOut, const double* pdSine, int iCount, const CBlock& block, std::uint32_t uStride,
                           double dNoiseFactor) noexcept {
    // Initialisation of a local static is thread-safe and happens once, so later calls do not
    // repeat the feature tests and the check of the draws.
    static const Kernel kernel = ChooseKernel();
    kernel(pdOut, pdSine, iCount, block, uStride, dNoiseFactor);
}

void CSynthNoise::AddNoiseScalar(double* pdOut, const double* pdSine, int iCount, const CBlock& block,
                                 std::uint32_t uStride, double dNoiseFactor) noexcept {
    for (int j = 0; j < iCount; ++j) {
        const int r = Value(block, static_cast<std::uint32_t>(j) * uStride);
        pdOut[j] = NoisyValue(r, dNoiseFactor, pdSine[j]);
    }
}
