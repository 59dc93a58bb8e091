// The synthesizer's pseudo-random numbers (0 to 32767, seeded per thread like srand) and the
// block kernel that adds them as noise to the sine table.
//
// Draw k of a thread's stream is a hash of k and the seed. A caller that needs m draws reserves
// them as one block and may compute draw j of the block in any order: the values are those it
// would get calling Next() m times. The synthesizer reserves n x channels draws per block and
// assigns draw i x channels + c to sample i of channel c, which is the sample-major,
// channel-minor order of one draw per call, while the kernel runs channel by channel and
// vectorises.
//
// A seeded board does not use the thread's stream: noise value k of channel c (k counted from
// the acquisition's first sample) is the draw Value({uint32(k), SeededKey(seed, c, k >> 32)}, 0),
// a function of (seed, c, k) alone, so block sizes and the channel set do not change it.
#pragma once

#include <cstdint>

class CSynthNoise {
public:
    static constexpr int Max = 32767;

    // A reserved run of draws: draw j is Value(block, j).
    struct CBlock {
        std::uint32_t uFirst;
        std::uint32_t uKey;
    };

    // Restarts the calling thread's stream from a seed (an unseeded thread starts from seed 1).
    static void Seed(unsigned int uSeed) noexcept;
    // The next draw of the calling thread's stream.
    static int Next() noexcept;
    // Reserves the next uCount draws of the calling thread's stream. A block never straddles a
    // 2^32 boundary of the stream (the stream skips ahead instead), so its draws are uFirst + j.
    static CBlock Reserve(std::uint64_t uCount) noexcept;
    static int Value(const CBlock& block, std::uint32_t j) noexcept {
        return static_cast<int>(Hash((block.uFirst + j) ^ block.uKey) >> 17);
    }
    // The key of channel uChannel's draws k in [uSegment x 2^32, (uSegment + 1) x 2^32) of a
    // seeded board.
    static constexpr std::uint32_t SeededKey(std::uint32_t uSeed, std::uint32_t uChannel,
                                             std::uint32_t uSegment) noexcept {
        return Hash(Hash(Hash(uSeed) ^ Hash(uChannel + 0x632BE5ABu)) + uSegment * 0x9E3779B9u);
    }
    // A 32-bit integer hash with full avalanche (a bijection).
    static constexpr std::uint32_t Hash(std::uint32_t x) noexcept {
        x ^= x >> 16;
        x *= 0x7feb352du;
        x ^= x >> 15;
        x *= 0x846ca68bu;
        x ^= x >> 16;
        return x;
    }

    // out[j] = (r x 35.56 / 32767.0 - 1.0) x dNoiseFactor + sine[j] for j in [0, iCount), with r
    // the draw uFirst + j x uStride of the block's stream. Bit-identical to evaluating the formula
    // one value at a time; uses the widest vector unit the processor offers.
    static void AddNoise(double* pdOut, const double* pdSine, int iCount, const CBlock& block, std::uint32_t uStride,
                         double dNoiseFactor) noexcept;
    // The same, one value at a time (the reference the vector kernels are checked against).
    static void AddNoiseScalar(double* pdOut, const double* pdSine, int iCount, const CBlock& block,
                               std::uint32_t uStride, double dNoiseFactor) noexcept;
};
