// Snapshot enumerators of connections and connection points.
#include <baseclasses/connpoint.h>

#include <baseclasses/unknown.h>

#include <atomic>
#include <memory>

namespace {

// These two overloads give the templates below one way to reach the counted object, whether an
// item is a CONNECTDATA or a bare interface pointer. Items must not be null, as the result is
// called through unchecked.
IUnknown* UnknownOf(const CONNECTDATA& cd) noexcept { return cd.pUnk; }
IUnknown* UnknownOf(IConnectionPoint* p) noexcept { return p; }

// The items of one snapshot with their references, shared by an enumerator and its clones.
template <class Item>
struct Snapshot {
    std::vector<Item> items;
    explicit Snapshot(std::vector<Item>&& from) noexcept : items(std::move(from)) {}
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    // Runs when the last enumerator sharing the snapshot goes away and gives back the one
    // reference held for each item.
    ~Snapshot() {
        for (const Item& item : items)
            UnknownOf(item)->Release();
    }
};

// Next/Skip/Reset/Clone over a snapshot; the position is the enumerator's own. A live
// object of the module while it exists.
template <class Itf, class Item>
class CSnapshotEnum final : public Itf, public CBaseObject {
public:
    CSnapshotEnum(std::shared_ptr<const Snapshot<Item>> snapshot, std::size_t position) noexcept
        : CBaseObject(u"Connection enumerator"), m_snapshot(std::move(snapshot)), m_position(position) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == uuidof<Itf>()) {
            *ppv = static_cast<Itf*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_cRef.fetch_add(1, std::memory_order_relaxed) + 1; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
        // Other threads' last writes are visible here through the acquire-release decrement. The
        // destructor is private, so this is the way an enumerator ends.
        if (left == 0) delete this;
        return left;
    }

    STDMETHODIMP Next(ULONG celt, Item* rgelt, ULONG* pceltFetched) override {
        if (pceltFetched != nullptr) *pceltFetched = 0;
        // A caller asking for one item may omit the count, because S_OK or S_FALSE already tells
        // whether it arrived.
        if (rgelt == nullptr || (celt > 1 && pceltFetched == nullptr)) return E_POINTER;
        const auto& items = m_snapshot->items;
        ULONG fetched = 0;
        while (fetched < celt && m_position < items.size()) {
            const Item& item = items[m_position++];
            // The caller gets its own reference, so the item outlives the enumerator if needed.
            UnknownOf(item)->AddRef();
            rgelt[fetched++] = item;
        }
        if (pceltFetched != nullptr) *pceltFetched = fetched;
        // With three items and the position at 2, Next(2) hands out one item, reports 1 and
        // returns S_FALSE.
        return fetched == celt ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG celt) override {
        // The position never passes the end, so this cannot wrap; comparing celt with the
        // remainder also avoids overflow in the addition below.
        const std::size_t left = m_snapshot->items.size() - m_position;
        if (celt > left) {
            m_position = m_snapshot->items.size();
            return S_FALSE;
        }
        m_position += celt;
        return S_OK;
    }
    STDMETHODIMP Reset() override {
        m_position = 0;
        return S_OK;
    }
    // The clone starts at the current position and then moves independently; only the immutable
    // snapshot is shared.
    STDMETHODIMP Clone(Itf** ppEnum) override {
        if (ppEnum == nullptr) return E_POINTER;
        *ppEnum = new (std::nothrow) CSnapshotEnum(m_snapshot, m_position);
        return *ppEnum == nullptr ? E_OUTOFMEMORY : S_OK;
    }

private:
    ~CSnapshotEnum() = default;

    // Starts at one for the creator, so Clone and CreateSnapshotEnum return the object without a
    // further AddRef.
    std::atomic<ULONG> m_cRef{1};
    std::shared_ptr<const Snapshot<Item>> m_snapshot;
    std::size_t m_position; // used by one client thread at a time, as enumerators are
};

// Takes over the references in items whatever the outcome, so the caller must not release them
// even after a failure.
template <class Itf, class Item>
HRESULT CreateSnapshotEnum(std::vector<Item>&& items, Itf** ppEnum) noexcept {
    if (ppEnum == nullptr) {
        for (const Item& item : items)
            UnknownOf(item)->Release();
        return E_POINTER;
    }
    *ppEnum = nullptr;
    std::shared_ptr<const Snapshot<Item>> snapshot;
    try {
        snapshot = std::make_shared<const Snapshot<Item>>(std::move(items));
    } catch (...) {
        // The shared block is allocated before the vector is moved from, so after a failed
        // allocation items still holds every pointer to release.
        for (const Item& item : items)
            UnknownOf(item)->Release();
        return E_OUTOFMEMORY;
    }
    *ppEnum = new (std::nothrow) CSnapshotEnum<Itf, Item>(std::move(snapshot), 0);
    return *ppEnum == nullptr ? E_OUTOFMEMORY : S_OK;
}

} // namespace

HRESULT KstCreateConnectionEnumerator(std::vector<CONNECTDATA>&& items, IEnumConnections** ppEnum) noexcept {
    return CreateSnapshotEnum(std::move(items), ppEnum);
}

HRESULT KstCreateConnectionPointEnumerator(std::vector<IConnectionPoint*>&& points,
                                           IEnumConnectionPoints** ppEnum) noexcept {
    return CreateSnapshotEnum(std::move(points), ppEnum);
}
