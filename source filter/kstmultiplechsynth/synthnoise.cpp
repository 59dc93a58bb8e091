// Per-thread counter-based pseudo-random numbers and the vectorised noise kernel.
#include "synthnoise.h"

#include <cstring>

namespace {

struct CStream {
    std::uint32_t uSeed = 1;
    std::uint64_t uCounter = 0;
};
thread_local CStream t_stream;

constexpr std::uint64_t kSegment = std::uint64_t{1} << 32;

std::uint32_t KeyFor(std::uint32_t uSeed, std::uint32_t uSegment) noexcept {
    return CSynthNoise::Hash(CSynthNoise::Hash(uSeed) + uSegment * 0x9E3779B9u);
}

// The noise formula for one draw, as the vector kernels evaluate it lane by lane.
inline double NoisyValue(int r, double dNoiseFactor, double dSine) noexcept {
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
        const f64x8 r = __builtin_convertvector(reinterpret_cast<i32x8>(x >> 17), f64x8);
        f64x8 sine;
        std::memcpy(&sine, pdSine + j, sizeof(sine));
        const f64x8 value = (r * 35.56 / 32767.0 - 1.0) * dNoiseFactor + sine;
        std::memcpy(pdOut + j, &value, sizeof(value));
        k += uStep;
    }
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
__attribute__((target("avx2"))) void AddNoiseAvx2(double* pdOut, const double* pdSine, int iCount,
                                                  const CSynthNoise::CBlock& block, std::uint32_t uStride,
                                                  double dNoiseFactor) noexcept {
    AddNoiseLanes(pdOut, pdSine, iCount, block, uStride, dNoiseFactor);
}
#endif

Kernel ChooseKernel() noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return &AddNoiseAvx2;
#endif
    return &AddNoiseBaseline;
}

} // namespace

void CSynthNoise::Seed(unsigned int uSeed) noexcept {
    t_stream.uSeed = uSeed;
    t_stream.uCounter = 0;
}

int CSynthNoise::Next() noexcept { return Value(Reserve(1), 0); }

CSynthNoise::CBlock CSynthNoise::Reserve(std::uint64_t uCount) noexcept {
    CStream& stream = t_stream;
    std::uint64_t uStart = stream.uCounter;
    if (uCount <= kSegment && (uStart % kSegment) + uCount > kSegment) uStart = (uStart / kSegment + 1) * kSegment;
    stream.uCounter = uStart + uCount;
    return CBlock{static_cast<std::uint32_t>(uStart), KeyFor(stream.uSeed, static_cast<std::uint32_t>(uStart >> 32))};
}

void CSynthNoise::AddNoise(double* pdOut, const double* pdSine, int iCount, const CBlock& block, std::uint32_t uStride,
                           double dNoiseFactor) noexcept {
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
