// CKstNotifyImpl: the connection-point container of the maker's filters, with one point for
// events (IKstNotifyClient) and one for errors (IKstNotifyError), and the two operations that
// call every connected sink.
//
// Lock model: one lock, the container's m_csConnectionPoints (Lock/Unlock), guards both sink
// arrays (connect, disconnect, enumerate, snapshot). It is not the filter lock. Sinks are
// never called under it: each notification copies the sinks (with references) under the lock
// and calls them after leaving it, so a sink may advise, unadvise or call the filter from its
// callback.
#pragma once

#include <baseclasses/connpoint.h>
#include <kairon/kstnotify.h>
#include <platform/com.h>

// The deriving COM object supplies QueryInterface, AddRef and Release (answering
// IConnectionPointContainer with this part) and GetErrorDescription.
class CKstNotifyImpl : public IConnectionPointContainerImpl<CKstNotifyImpl>,
                       public IConnectionPointImpl<CKstNotifyImpl, &IID_IKstNotifyClient>,
                       public IConnectionPointImpl<CKstNotifyImpl, &IID_IKstNotifyError> {
public:
    BEGIN_CONNECTION_POINT_MAP(CKstNotifyImpl)
    CONNECTION_POINT_ENTRY(IID_IKstNotifyClient)
    CONNECTION_POINT_ENTRY(IID_IKstNotifyError)
    END_CONNECTION_POINT_MAP()

    CKstNotifyImpl() = default;
    // The points release the sinks still connected.
    virtual ~CKstNotifyImpl();

    // The text of an error code for NotifyError; a failure for a code the filter cannot describe.
    virtual HRESULT GetErrorDescription(int iError, BSTR* pbstrErrorDesc) = 0;
    // Calls OnNotify(sender, riid, iCode) on every connected client sink, in slot order. S_OK
    // once the sinks were called, whatever they answered; otherwise the failure, with the
    // thread's error information set.
    virtual HRESULT NotifyClient(REFIID riid, int iCode);
    // Builds error information (identifier riid, description GetErrorDescription(iError)) and
    // calls OnError on every connected error sink. A code the filter cannot describe still
    // reaches the sinks, with the text "Error <iError>".
    virtual HRESULT NotifyError(REFIID riid, int iError);
    // NotifyError for a failure with a result code: the description names hrCause after the
    // filter's text (or after "Error <iError>" when the filter has none).
    HRESULT NotifyErrorOfResult(REFIID riid, int iError, HRESULT hrCause);

protected:
    using ClientPoint = IConnectionPointImpl<CKstNotifyImpl, &IID_IKstNotifyClient>;
    using ErrorPoint = IConnectionPointImpl<CKstNotifyImpl, &IID_IKstNotifyError>;
};
