// CKstMuChSynthChannel: the output pin of one synthesizer channel. It ties a stored code to the
// full scale and to volts (SetMediaType) and turns one block of the board's normalized values
// into a media sample of the pin's format, with the block's peak and overrange flag
// (CopyDaqBuffer).
//
// Threads: SetMediaType runs on the thread that connects the pin, under the filter lock (the
// platform's connection logic takes it). CopyDaqBuffer runs on the engine's worker without it;
// it reads the scale factors, which change only with a connection (the filter is stopped
// then), and takes the sample format once per call, since a client may change it at any time.
#pragma once

#include "kstsourcepin.h"

class CKstMuChSynthChannel : public CKstSourcePin {
public:
    // The pin of channel iChannel (zero-based; the pin named "Channel1" has index 0) of the
    // synthesizer filter, which passes itself as its engine. Reports its channel to the
    // pin-properties component as signal kind 7.
    CKstMuChSynthChannel(CKstDaq* pFilter, HRESULT* phr, LPCWSTR pName, int iChannel);
    ~CKstMuChSynthChannel() override;

    // Sets the scale factors from the pin's own format and full-scale voltage, gives them to
    // the pin-properties component, passes the component downstream and keeps a copy of the
    // type as the connection type. E_POINTER for a null type, with nothing changed.
    HRESULT SetMediaType(const CMediaType* pmt) override;

    // Fills a new media sample (left in m_pMediaSample for the filter to deliver) with the
    // block pdBuffer[(iFirst + j) mod iRingLength], j < iSamples, converted to the pin's format,
    // writes the block's peak in percent of full scale to *pdPeak, and stamps the sample with
    // the engine's values and the overrange flag (peak x 100 at or above dOverrangeThreshold,
    // which detects nothing from 100.000000001 on). With iSamples 0 or less the sample is only
    // stamped. Errors (0x80430000 with their texts; a sample still pending from an earlier
    // failed block is released first): "invalid buffer" for a null buffer with samples,
    // "media sample was not empty!", "media sample size is to small"; platform failures give
    // their own codes. After a failure the new sample stays pending until the next call.
    HRESULT CopyDaqBuffer(const double* pdBuffer, int iFirst, int iRingLength, int iSamples, BOOL bDiscontinuity,
                          BOOL bPreroll, int s1, int s2, int s3, int s4, int s5, int s6, double d1, double d2,
                          REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dOverrangeThreshold, double* pdPeak);
};
