// CKstDaq: the engine's part of the filter's settings stream. The platform's persistence base
// writes the version header; the engine's fields follow, then the concrete filter's part.
#include "kstdaq.h"

#include <common/diagnostics/kaiexception.h>
#include <common/io/kaistreamimpl.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

KAI_SOURCE("source filter/daq shared/kstdaq");

// The stream holds the values as they lie in memory: little-endian numbers, binary64 doubles.
static_assert(std::endian::native == std::endian::little);
static_assert(std::numeric_limits<double>::is_iec559 && sizeof(double) == 8);
static_assert(sizeof(LONGLONG) == 8 && sizeof(DWORD) == 4);

namespace {

// One value per call of the stream helpers, so that a short stream fails at the value it cuts.
template <class T>
void WriteValue(IStream* pStream, const T& value) {
    Kairon::IO::Detail::WriteStreamBuffer(pStream, &value, sizeof value);
}

template <class T>
T ReadValue(IStream* pStream) {
    T value{};
    Kairon::IO::Detail::ReadStreamBuffer(pStream, &value, sizeof value);
    return value;
}

// Largest ring buffer length the interface can carry (samples).
constexpr double kMaxRingBufferLength = 4294967295.0;

} // namespace

HRESULT CKstDaq::WriteToStream(IStream* pStream) {
    KAI_TRY("CKstDaq::WriteToStream") {
        std::int32_t iChannelCount = 0;
        {
            CAutoLock lock(&m_csFilter);
            iChannelCount = m_iChannelCount;
        }
        WriteValue(pStream, iChannelCount);

        // The board's rate; without an answer the rate is written as 0.0, which loading refuses.
        double dFrequency = 0.0;
        GetFrequency(&dFrequency);
        WriteValue(pStream, dFrequency);

        WriteValue(pStream, static_cast<LONGLONG>(m_llSamplesPerBlock.load()));

        INT iTriggerSource = 0;
        KAI_THROW_IF_FAILED(GetTriggerSource(&iTriggerSource));
        WriteValue(pStream, static_cast<std::int32_t>(iTriggerSource));

        // Reserved fields.
        WriteValue(pStream, std::int32_t{0});
        WriteValue(pStream, std::int32_t{0});
        WriteValue(pStream, 0.0);
        WriteValue(pStream, 0.0);

        double dOverrangeThreshold = 0.0;
        KAI_THROW_IF_FAILED(GetOverrangeThreshold(&dOverrangeThreshold));
        WriteValue(pStream, dOverrangeThreshold);

        INT iSequenceIndex = 0;
        KAI_THROW_IF_FAILED(GetSequenceIndex(&iSequenceIndex));
        WriteValue(pStream, static_cast<std::int32_t>(iSequenceIndex));

        INT iBlockCount = 0;
        KAI_THROW_IF_FAILED(GetBlockCount(&iBlockCount));
        WriteValue(pStream, static_cast<std::int32_t>(iBlockCount));

        WriteValue(pStream, 0.0); // reserved

        // The length as the client set it, not the whole samples per media sample the getter
        // reports at the current rate: loaded at another rate, it gives that rate's length.
        WriteValue(pStream, m_dMediaSampleLenTime.load());

        double dRingBufferLength = 0.0;
        if (HasRingBufferLength()) {
            DWORD dwRingBufferLength = 0;
            KAI_THROW_IF_FAILED(GetRingBufferLength(&dwRingBufferLength));
            dRingBufferLength = static_cast<double>(dwRingBufferLength);
        }
        WriteValue(pStream, dRingBufferLength);

        double dBufferLenTime = 0.0;
        KAI_THROW_IF_FAILED(GetBufferLenTime(&dBufferLenTime));
        WriteValue(pStream, dBufferLenTime);

        return WriteToStreamKst(pStream);
    }
    KAI_CATCH_RETURN;
}

HRESULT CKstDaq::ReadFromStream(IStream* pStream) {
    KAI_TRY("CKstDaq::ReadFromStream") {
        // Taken over before the rate, whose setter visits the pins of every channel.
        const auto iChannelCount = ReadValue<std::int32_t>(pStream);
        // Only the board's own count is taken, before anything is applied: the filter builds
        // one pin per counted channel at the first pin request, so another count would leave
        // it with pins that are not the board's channels for good (and a corrupt count with
        // millions of pins).
        INT iBoardChannels = 0;
        KAI_THROW_IF_FAILED(GetChannelCount(&iBoardChannels));
        if (iChannelCount != iBoardChannels) KAI_THROW_HR(E_INVALIDARG);
        {
            CAutoLock lock(&m_csFilter);
            m_iChannelCount = iChannelCount;
        }

        KAI_THROW_IF_FAILED(SetFrequency(ReadValue<double>(pStream), 0));

        // A stored block length only ever lengthens the current one.
        const auto llSamplesPerBlock = ReadValue<LONGLONG>(pStream);
        {
            CAutoLock lock(&m_csFilter);
            if (llSamplesPerBlock > m_llSamplesPerBlock.load()) {
                m_llSamplesPerBlock = llSamplesPerBlock;
                m_bBlockLimited = llSamplesPerBlock != 0;
            }
        }

        KAI_THROW_IF_FAILED(SetTriggerSource(ReadValue<std::int32_t>(pStream)));

        // Reserved fields.
        (void)ReadValue<std::int32_t>(pStream);
        (void)ReadValue<std::int32_t>(pStream);
        (void)ReadValue<double>(pStream);
        (void)ReadValue<double>(pStream);

        KAI_THROW_IF_FAILED(SetOverrangeThreshold(ReadValue<double>(pStream)));
        KAI_THROW_IF_FAILED(SetSequenceIndex(ReadValue<std::int32_t>(pStream)));
        KAI_THROW_IF_FAILED(SetBlockCount(ReadValue<std::int32_t>(pStream)));

        (void)ReadValue<double>(pStream); // reserved

        KAI_THROW_IF_FAILED(SetMediaSampleLenTime(ReadValue<double>(pStream)));

        const auto dRingBufferLength = ReadValue<double>(pStream);
        if (HasRingBufferLength()) {
            // Written from a sample count; anything that is none is refused like a setter would.
            if (!(dRingBufferLength >= 0.0 && dRingBufferLength <= kMaxRingBufferLength)) KAI_THROW_HR(E_INVALIDARG);
            KAI_THROW_IF_FAILED(SetRingBufferLength(static_cast<DWORD>(std::llround(dRingBufferLength))));
        }

        KAI_THROW_IF_FAILED(SetBufferLenTime(ReadValue<double>(pStream)));

        return ReadFromStreamKst(pStream);
    }
    KAI_CATCH_RETURN;
}
