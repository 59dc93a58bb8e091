// CKstNotifyImpl: event and error notifications to the connected client sinks.
#include <kstbaseclasses/kstnotifyimpl.h>

#include <baseclasses/combstr.h>
#include <baseclasses/comptr.h>
#include <common/diagnostics/kaiexception.h>
#include <common/text/kaitext.h>

#include <string>
#include <vector>

KAI_SOURCE("kstbaseclasses/kstnotifyimpl");

namespace {

// The filter object's IUnknown, the sender of every notification.
CComPtr<IUnknown> QuerySender(const Kairon::Exception::COperation& kaiOperation, IConnectionPointContainer* pThis) {
    CComPtr<IUnknown> unknown;
    const HRESULT hr = pThis->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
    if (FAILED(hr) && hr != E_NOINTERFACE) KAI_THROW_HR(hr);
    KAI_THROW_IF_NULL(unknown);
    return unknown;
}

// The sinks of one point queried for Itf, in slot order; a sink that no longer answers Itf
// leaves a null entry. Taken under the owner's lock; the sinks are called after it is left.
template <class Itf, class Owner>
std::vector<CComPtr<Itf>> Snapshot(const Kairon::Exception::COperation& kaiOperation, Owner& owner,
                                   const CComDynamicUnkArray& sinks) {
    std::vector<CComPtr<Itf>> snapshot;
    CComCritSecLock<Owner> lock(owner);
    snapshot.reserve(static_cast<std::size_t>(sinks.GetSize()));
    for (IUnknown* sink : sinks) {
        if (sink == nullptr) continue;
        CComPtr<Itf> itf;
        const HRESULT hr = sink->QueryInterface(uuidof<Itf>(), reinterpret_cast<void**>(&itf));
        if (FAILED(hr) && hr != E_NOINTERFACE) KAI_THROW_HR(hr);
        snapshot.push_back(std::move(itf));
    }
    return snapshot;
}

} // namespace

CKstNotifyImpl::~CKstNotifyImpl() = default;

HRESULT CKstNotifyImpl::NotifyClient(REFIID riid, int iCode) {
    KAI_TRY("CKstNotifyImpl::NotifyClient") {
        const CComPtr<IUnknown> sender = QuerySender(kaiOperation, this);
        const auto sinks = Snapshot<IKstNotifyClient>(kaiOperation, *this, ClientPoint::m_vec);
        for (const CComPtr<IKstNotifyClient>& sink : sinks) {
            if (!sink) KAI_THROW_HR(E_POINTER);
            sink->OnNotify(sender, riid, iCode); // the sink's answer does not matter
        }
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

HRESULT CKstNotifyImpl::NotifyError(REFIID riid, int iError) { return NotifyErrorOfResult(riid, iError, S_OK); }

HRESULT CKstNotifyImpl::NotifyErrorOfResult(REFIID riid, int iError, HRESULT hrCause) {
    KAI_TRY("CKstNotifyImpl::NotifyError") {
        const CComPtr<IUnknown> sender = QuerySender(kaiOperation, this);

        CComPtr<ICreateErrorInfo> createInfo;
        KAI_THROW_IF_FAILED(CreateErrorInfo(&createInfo));
        KAI_THROW_IF_NULL(createInfo);
        KAI_THROW_IF_FAILED(createInfo->SetGUID(riid));
        // An error the filter has no text for is still an error its clients must hear of.
        std::u16string description;
        {
            CComBSTR known;
            if (SUCCEEDED(GetErrorDescription(iError, &known)) && known.m_str != nullptr) {
                description = known.m_str;
            } else {
                description = u"Error " + Kairon::Text::DecimalText(iError);
            }
        }
        if (FAILED(hrCause)) description += u" (result 0x" + Kairon::Text::HexText(static_cast<DWORD>(hrCause)) + u")";
        KAI_THROW_IF_FAILED(createInfo->SetDescription(description.data()));
        CComPtr<IErrorInfo> errInfo;
        createInfo->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&errInfo));
        KAI_THROW_IF_NULL(errInfo);

        const auto sinks = Snapshot<IKstNotifyError>(kaiOperation, *this, ErrorPoint::m_vec);
        for (const CComPtr<IKstNotifyError>& sink : sinks) {
            if (!sink) KAI_THROW_HR(E_POINTER);
            sink->OnError(sender, riid, errInfo, iError); // the sink's answer does not matter
        }
        return S_OK;
    }
    KAI_CATCH_RETURN;
}
