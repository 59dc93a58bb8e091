// CKstMuChSynthChannel: scale factors of the stored codes and the conversion of board blocks
// into media samples.
#include "kstmuchsynthchannel.h"

#include "sampleconversion.h"

#include <common/diagnostics/kaiexception.h>
#include <kairon/kstcomponents.h>

// Connecting and streaming meet in state kept by the base pin. SetMediaType takes over the
// connected type's format and derives the scale factors from it; CopyDaqBuffer reads that format
// back for each block, fetches a delivery buffer, converts the ring segment into it and has
// SetMediaSample stamp the result. On success the filled sample stays in m_pMediaSample, and it
// must be gone from there before the next call, which otherwise releases it and fails.
KAI_SOURCE("source filter/kstmultiplechsynth/kstmuchsynthchannel");

namespace {

// Full-scale fraction of one code of the integer formats.
constexpr double kScaleInt16 = 0x1p-15;
// An integer code times its factor is the fraction: 16384 in 16 bits gives 16384 / 32768 = 0.5,
// and so does 1073741824 in 32 bits.
constexpr double kScaleInt32 = 0x1p-31;

} // namespace

CKstMuChSynthChannel::CKstMuChSynthChannel(CKstDaq* pFilter, HRESULT* phr, LPCWSTR pName, int iChannel)
    : CKstSourcePin(pFilter, phr, pName, iChannel) {
    m_iSignalChannel = m_iChannel;
    CKstSourcePin::SetSignalInfo(KAI_SIGNAL_KIND_ANALOG_INPUT, m_iChannel); // the result is not looked at
}

CKstMuChSynthChannel::~CKstMuChSynthChannel() = default;

HRESULT CKstMuChSynthChannel::SetMediaType(const CMediaType* pmt) {
    if (pmt == nullptr) return E_POINTER;
    // The pin's format becomes the connected type's, then the factors follow from it.
    const HRESULT hrAdopt = AdoptMediaType(*pmt);
    if (FAILED(hrAdopt)) return hrAdopt;
    const WORD wFormatTag = m_wFormatTag.load(std::memory_order_relaxed);
    const WORD wBitsPerSample = m_wBitsPerSample.load(std::memory_order_relaxed);
    // These two values serve the float formats, whose stored value already is the fraction: at 5 V
    // full scale a stored 0.5 means 2.5 V. The 16-bit code 16384 reaches the same 2.5 V through 5
    // / 32768 volts per code.
    m_dScaleNorm = 1.0;
    m_dScaleVolt = m_dFullScaleVoltage;
    if (wFormatTag == SampleConversion::IntegerFormatTag) {
        if (wBitsPerSample == 16) {
            m_dScaleNorm = kScaleInt16;
            m_dScaleVolt = m_dFullScaleVoltage * kScaleInt16;
        } else if (wBitsPerSample == 32) {
            m_dScaleNorm = kScaleInt32;
            m_dScaleVolt = m_dFullScaleVoltage * kScaleInt32;
        }
    }
    m_dScaleVoltCopy = m_dScaleVolt;

    if (m_pPinProperties != nullptr) {
        auto* pProperties = static_cast<IKaiPinProperties*>(m_pPinProperties);
        pProperties->SetScaleNorm(m_dScaleNorm);
        pProperties->SetScaleVolt(m_dScaleVolt);
        pProperties->SetScaleVoltCopy(m_dScaleVoltCopy);
    }
    DeliverPinProperties(); // the result is not looked at
    // The base stores the type last, once the factors are set and passed on. The call names
    // CBasePin because the direct parent declares this method pure.
    return CBasePin::SetMediaType(pmt);
}

HRESULT CKstMuChSynthChannel::CopyDaqBuffer(const double* pdBuffer, int iFirst, int iRingLength, int iSamples,
                                            BOOL bDiscontinuity, BOOL bPreroll, int s1, int s2, int s3, int s4, int s5,
                                            int s6, double d1, double d2, REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                            double dOverrangeThreshold, double* pdPeak) {
    KAI_TRY("CKstMuChSynthChannel::CopyDaqBuffer") {
        if (pdBuffer == nullptr && iSamples > 0) KAI_THROW_TEXT(u"CKstMuChSynthChannel::CopyDaqBuffer invalid buffer");
        if (m_pMediaSample != nullptr) {
            // Left over by an earlier block that failed.
            m_pMediaSample->Release();
            // Cleared before the throw, so this block fails but the next call finds the member
            // empty.
            m_pMediaSample = nullptr;
            KAI_THROW_TEXT(u"CKstMuChSynthChannel::CopyDaqBuffer media sample was not empty!");
        }
        KAI_THROW_IF_FAILED(GetDeliveryBuffer(&m_pMediaSample, nullptr, nullptr, 0));
        KAI_THROW_IF_NULL(m_pMediaSample);
        // A copy that fails gives its sample back, so that the next one starts clean.
        struct CReleaseOnFailure {
            // A reference to the member itself, so the destructor also clears m_pMediaSample,
            // after an exception as well as after a failed stamp.
            IMediaSample*& pSample;
            bool bKeep = false;
            ~CReleaseOnFailure() {
                if (bKeep || pSample == nullptr) return;
                pSample->Release();
                pSample = nullptr;
            }
        } releaseOnFailure{m_pMediaSample};

        // One format for the whole block, whatever a client sets meanwhile.
        const WORD wBitsPerSample = m_wBitsPerSample.load(std::memory_order_relaxed);
        const SampleConversion::Format eFormat =
            SampleConversion::FormatOf(m_wFormatTag.load(std::memory_order_relaxed), wBitsPerSample);
        const int iBytesPerSample = wBitsPerSample / 8;
        BOOL bOverrange = FALSE;
        if (iSamples > 0) {
            KAI_THROW_IF_NULL(pdPeak);
            KAI_THROW_IF_FALSE(iRingLength > 0);
            KAI_THROW_IF_FALSE(iFirst >= 0);
            KAI_THROW_IF_FALSE(iBytesPerSample > 0);
            BYTE* pData = nullptr;
            KAI_THROW_IF_FAILED(m_pMediaSample->GetPointer(&pData));
            KAI_THROW_IF_NULL(pData);
            // GetSize is the capacity in bytes: 4096 bytes hold 1024 samples of 32 bits. The check
            // on iBytesPerSample above keeps this from dividing by zero.
            if (m_pMediaSample->GetSize() / iBytesPerSample < iSamples)
                KAI_THROW_TEXT(u"CKstMuChSynthChannel::CopyDaqBuffer media sample size is to small");
            const double dPeak = SampleConversion::ConvertRing(eFormat, pdBuffer, iFirst, iRingLength, iSamples, pData);
            *pdPeak = dPeak * 100.0;
            bOverrange = SampleConversion::IsOverrange(dPeak, dOverrangeThreshold) ? TRUE : FALSE;
        }
        const HRESULT hr = SetMediaSample(iSamples, bDiscontinuity, bPreroll, s1, s2, s3, s4, s5, s6, bOverrange, d1,
                                          d2, tStart, tStop, 0.0, 0.0);
        releaseOnFailure.bKeep = SUCCEEDED(hr);
        return hr;
    }
    KAI_CATCH_RETURN
}
