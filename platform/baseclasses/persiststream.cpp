// CPersistStream: version header and dirty flag for persisted filters.
#include <baseclasses/persiststream.h>

#include <cstdio>

#include <platform/comguard.h>

// Puts a version number at the head of a persisted object's stream and checks it on loading, while
// a dirty flag tracks unsaved changes. Save writes the number with WriteInt and then calls
// WriteToStream; Load reads it back with ReadInt before calling ReadFromStream. The number is
// fixed-width text, so both functions must agree on its 12 wide characters.
HRESULT WriteInt(IStream* pIStream, int n) {
    if (pIStream == nullptr) {
        return E_POINTER;
    }
    char text[16] = {};
    // Eleven characters, sign included, plus a space: 42 becomes "00000000042 " and -42 becomes
    // "-0000000042 ". The lowest int, -2147483648, needs exactly eleven, so every 32-bit value
    // fits.
    if (std::snprintf(text, sizeof(text), "%011d ", n) != 12) {
        return E_INVALIDARG;
    }
    WCHAR wide[12];
    for (int i = 0; i < 12; ++i) {
        wide[i] = static_cast<WCHAR>(text[i]);
    }
    ULONG cbWritten = 0;
    const HRESULT hr = pIStream->Write(wide, sizeof(wide), &cbWritten);
    if (FAILED(hr)) {
        return hr;
    }
    return cbWritten == sizeof(wide) ? S_OK : STG_E_WRITEFAULT;
}

int ReadInt(IStream* pIStream, HRESULT& hr) {
    if (pIStream == nullptr) {
        hr = E_POINTER;
        return 0;
    }
    WCHAR wide[12] = {};
    ULONG cbRead = 0;
    hr = pIStream->Read(wide, sizeof(wide), &cbRead);
    if (FAILED(hr)) {
        return 0;
    }
    if (cbRead != sizeof(wide) || wide[11] != u' ') {
        hr = VFW_E_INVALID_FILE_FORMAT;
        return 0;
    }
    const bool bNegative = wide[0] == u'-';
    // Eleven digits can reach 99999999999, beyond 32 bits, so the sum is kept in a wider type and
    // range-checked afterwards.
    long long value = 0;
    for (int i = bNegative ? 1 : 0; i < 11; ++i) {
        if (wide[i] < u'0' || wide[i] > u'9') {
            hr = VFW_E_INVALID_FILE_FORMAT;
            return 0;
        }
        value = value * 10 + (wide[i] - u'0');
    }
    if (bNegative) {
        value = -value;
    }
    if (value > 0x7FFFFFFFLL || value < -0x80000000LL) {
        hr = VFW_E_INVALID_FILE_FORMAT;
        return 0;
    }
    hr = S_OK;
    return static_cast<int>(value);
}

CPersistStream::CPersistStream(IUnknown* /*punk*/, HRESULT* /*phr*/) : mPS_dwFileVersion(0) {}

CPersistStream::~CPersistStream() = default;

HRESULT CPersistStream::IsDirty() { return mPS_fDirty ? S_OK : S_FALSE; }

HRESULT CPersistStream::SetDirty(BOOL fDirty) {
    mPS_fDirty = fDirty;
    return S_OK;
}

HRESULT CPersistStream::Load(LPSTREAM pStm) {
    if (pStm == nullptr) {
        return E_POINTER;
    }
    return platform::ComGuard([&] {
        HRESULT hr = S_OK;
        const DWORD dwVersion = static_cast<DWORD>(ReadInt(pStm, hr));
        if (FAILED(hr)) {
            return hr;
        }
        // The cast to DWORD turns a stored -1 into 4294967295, so negative versions compare as
        // very new ones. With the default GetSoftwareVersion, only version 0 loads.
        if (dwVersion > GetSoftwareVersion()) {
            return STG_E_OLDDLL;
        }
        // Set before ReadFromStream so that an override can consult the version it is reading.
        mPS_dwFileVersion = dwVersion;
        return ReadFromStream(pStm);
    });
}

HRESULT CPersistStream::Save(LPSTREAM pStm, BOOL fClearDirty) {
    if (pStm == nullptr) {
        return E_POINTER;
    }
    return platform::ComGuard([&] {
        HRESULT hr = WriteInt(pStm, static_cast<int>(GetSoftwareVersion()));
        if (FAILED(hr)) {
            return hr;
        }
        hr = WriteToStream(pStm);
        if (FAILED(hr)) {
            return hr;
        }
        // Reached only after both writes succeeded, so a failed save leaves the dirty flag as it
        // was.
        if (fClearDirty) {
            mPS_fDirty = FALSE;
        }
        return hr;
    });
}

HRESULT CPersistStream::GetSizeMax(ULARGE_INTEGER* pcbSize) {
    if (pcbSize == nullptr) {
        return E_POINTER;
    }
    return platform::ComGuard([&] {
        const int cbData = SizeMax();
        // A negative SizeMax would become huge as an unsigned value, so it counts as zero.
        pcbSize->QuadPart = kHeaderBytes + static_cast<ULONGLONG>(cbData > 0 ? cbData : 0);
        return S_OK;
    });
}

DWORD CPersistStream::GetSoftwareVersion() { return 0; }

int CPersistStream::SizeMax() { return 0; }

HRESULT CPersistStream::WriteToStream(IStream* /*pStream*/) { return S_OK; }

HRESULT CPersistStream::ReadFromStream(IStream* /*pStream*/) { return S_OK; }
