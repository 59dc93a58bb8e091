// CPersistStream: IPersistStream for filters: a version header ahead of the object's own
// data, and the dirty flag.
//
// The header is the software version formatted with "%011d " (eleven digits, or a sign and
// ten digits, then a space) as 12 UTF-16 characters, 24 bytes. Load refuses a header that is
// malformed or cut short (VFW_E_INVALID_FILE_FORMAT) and one whose version is newer than
// GetSoftwareVersion (STG_E_OLDDLL); older versions are passed on through GetFileVersion so
// that ReadFromStream can read them.
#pragma once

#include <platform/com.h>

class CPersistStream : public IPersistStream {
public:
    CPersistStream(IUnknown* punk, HRESULT* phr);
    virtual ~CPersistStream();

    // IPersistStream (IUnknown and GetClassID come from the object that derives from it).
    HRESULT IsDirty() override;
    // Reads and checks the header, then calls ReadFromStream.
    HRESULT Load(LPSTREAM pStm) override;
    // Writes the header, then calls WriteToStream; clears the dirty flag on request.
    HRESULT Save(LPSTREAM pStm, BOOL fClearDirty) override;
    // The header's 24 bytes plus SizeMax.
    HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) override;

    HRESULT SetDirty(BOOL fDirty);
    // The version written into the header; 0 here.
    virtual DWORD GetSoftwareVersion();
    // The version read by the last Load (GetSoftwareVersion before any Load).
    DWORD GetFileVersion() const noexcept { return mPS_dwFileVersion; }
    // Bytes the object writes after the header at most.
    virtual int SizeMax();
    virtual HRESULT WriteToStream(IStream* pStream);
    virtual HRESULT ReadFromStream(IStream* pStream);

    // Size of the version header in bytes.
    static constexpr ULONG kHeaderBytes = 12 * sizeof(WCHAR);

protected:
    BOOL mPS_fDirty = FALSE;

private:
    DWORD mPS_dwFileVersion = 0;
};

// Writes n as "%011d " in UTF-16 (24 bytes).
HRESULT WriteInt(IStream* pIStream, int n);
// Reads a number written by WriteInt; hr receives the failure (VFW_E_INVALID_FILE_FORMAT for
// malformed or missing text).
int ReadInt(IStream* pIStream, HRESULT& hr);
