// COM conformance checks.
#include "com_conformance.h"

#include <com_checks.h>

#include <cstdint>
#include <sstream>

namespace kst_reliability {

namespace {

// {6B1E0A52-93D4-4C1F-A7B0-3F0E5D2C9A81}: made up for these checks, answered by nothing.
const IID kNobodysIid = {0x6B1E0A52, 0x93D4, 0x4C1F, {0xA7, 0xB0, 0x3F, 0x0E, 0x5D, 0x2C, 0x9A, 0x81}};

// A pointer value no call may leave behind: what a failed call must overwrite with null.
void* const kSentinel = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0xDEADBEEF0BADF00DULL));

// The IUnknown of an interface pointer (one reference, released by the caller), or null.
IUnknown* IdentityOf(IUnknown* p) {
    // COM requires that queries for IUnknown on one object answer the same pointer each time, so
    // two results can be compared as plain addresses.
    void* unknown = nullptr;
    if (FAILED(p->QueryInterface(IID_IUnknown, &unknown))) return nullptr;
    return static_cast<IUnknown*>(unknown);
}

// The reference count an object reports: AddRef's answer less the reference it took.
ULONG ReportedCount(IUnknown* p) {
    // With two references held, AddRef answers 3, Release takes that one back, and 2 is returned.
    // The number is a snapshot, comparable only while no other code takes or drops references.
    const ULONG n = p->AddRef();
    p->Release();
    return n - 1;
}

// Gathers messages so that one run reports all it finds instead of stopping at the first. A
// message is streamed in pieces and closed with Next, which ends its line and counts it. Result
// judges by the count, so text without a Next still reads as success.
class Failures {
public:
    template <class T>
    Failures& operator<<(const T& value) {
        m_text << value;
        return *this;
    }
    void Next() {
        m_text << "\n";
        ++m_count;
    }
    ::testing::AssertionResult Result() const {
        if (m_count == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << m_count << " conformance failure(s):\n" << m_text.str();
    }

private:
    std::ostringstream m_text;
    int m_count = 0;
};

// Checks one query from `from` (reached as `fromName`) for an identifier the object answers.
void CheckAnswered(IUnknown* from, const char* fromName, const NamedIid& itf, IUnknown* identity, Failures& f) {
    // Starting from the sentinel separates a pointer that was not written from one that was set to
    // null.
    void* out = kSentinel;
    const HRESULT hr = from->QueryInterface(*itf.iid, &out);
    if (hr != S_OK || out == nullptr || out == kSentinel) {
        f << "from " << fromName << ": QueryInterface(" << itf.name << ") answered " << kst_test::HresultText(hr)
          << (out == nullptr ? " with a null pointer" : "") << ", expected S_OK";
        f.Next();
        return;
    }
    auto* asked = static_cast<IUnknown*>(out);
    // A null identity also counts as a mismatch, because the expected identity has already been
    // checked to be non-null.
    IUnknown* itsIdentity = IdentityOf(asked);
    if (itsIdentity != identity) {
        f << "from " << fromName << ": " << itf.name << " has another identity than the object";
        f.Next();
    }
    // Both references taken here are given back; otherwise the count comparison at the end of
    // ConformsToCom would blame the object.
    if (itsIdentity != nullptr) itsIdentity->Release();
    asked->Release();
}

// Passes only when the answer is exactly E_NOINTERFACE and the out-pointer comes back null. An
// unwritten out-pointer still holds the sentinel, so it is reported as set.
void CheckRefused(IUnknown* from, const char* fromName, const NamedIid& itf, Failures& f) {
    void* out = kSentinel;
    const HRESULT hr = from->QueryInterface(*itf.iid, &out);
    if (hr != E_NOINTERFACE) {
        f << "from " << fromName << ": QueryInterface(" << itf.name << ") answered " << kst_test::HresultText(hr)
          << ", expected E_NOINTERFACE";
        f.Next();
        // An unexpected success brought a reference. Dropping it keeps one wrong answer from
        // showing up again as a count mismatch.
        if (SUCCEEDED(hr) && out != nullptr && out != kSentinel) static_cast<IUnknown*>(out)->Release();
        return;
    }
    if (out != nullptr) {
        f << "from " << fromName << ": the refused QueryInterface(" << itf.name << ") left its out-pointer set";
        f.Next();
    }
}

void CheckNullOut(IUnknown* from, const char* fromName, const NamedIid& itf, Failures& f) {
    const HRESULT hr = from->QueryInterface(*itf.iid, nullptr);
    if (hr != E_POINTER) {
        f << "from " << fromName << ": QueryInterface(" << itf.name << ", null) answered " << kst_test::HresultText(hr)
          << ", expected E_POINTER";
        f.Next();
    }
}

// Queries twice and compares the identities behind the two answers: they must differ from the
// object's own and be equal to each other.
void CheckDelegated(IUnknown* identity, const NamedIid& itf, Failures& f) {
    IUnknown* first = nullptr;
    IUnknown* second = nullptr;
    // Both identities stay referenced until they are compared. If the first were released early, a
    // companion made per query could be freed and the next one placed at the same address, which
    // would pass for one object.
    for (IUnknown** slot : {&first, &second}) {
        void* out = kSentinel;
        const HRESULT hr = identity->QueryInterface(*itf.iid, &out);
        if (hr != S_OK || out == nullptr || out == kSentinel) {
            f << "QueryInterface(" << itf.name << ") of a delegated interface answered " << kst_test::HresultText(hr);
            f.Next();
            // The slots not yet filled stay null, so the comparison below is skipped and the
            // cleanup releases only what was obtained.
            break;
        }
        auto* asked = static_cast<IUnknown*>(out);
        *slot = IdentityOf(asked);
        asked->Release();
    }
    if (first != nullptr && second != nullptr) {
        if (first == identity) {
            f << itf.name << " is delegated but answered with the object's own identity";
            f.Next();
        }
        if (first != second) {
            f << "two queries for the delegated " << itf.name << " reached objects of different identity";
            f.Next();
        }
    }
    if (first != nullptr) first->Release();
    if (second != nullptr) second->Release();
}

} // namespace

const NamedIid kUnknownIid{&kNobodysIid, "an identifier nobody implements"};

::testing::AssertionResult ConformsToCom(IUnknown* p, const InterfaceTable& table) {
    if (p == nullptr) return ::testing::AssertionFailure() << "the object pointer is null";
    IUnknown* identity = IdentityOf(p);
    if (identity == nullptr) return ::testing::AssertionFailure() << "QueryInterface(IUnknown) failed";
    // The reference held through identity is part of this figure and of the later one, so it
    // cancels out in the comparison.
    const ULONG countBefore = ReportedCount(identity);

    Failures f;
    const NamedIid unknown = KST_IID(IUnknown);
    // The identity, then every answered interface, as the starting point of every query.
    std::vector<NamedIid> starts = {unknown};
    // With 3 answered and 7 refused interfaces there are 4 starting points, and each makes 4
    // answered, 8 refused and 11 null-pointer checks: 92 in all.
    starts.insert(starts.end(), table.answers.begin(), table.answers.end());
    for (const NamedIid& start : starts) {
        void* out = nullptr;
        if (FAILED(identity->QueryInterface(*start.iid, &out)) || out == nullptr) {
            f << "QueryInterface(" << start.name << ") failed from the identity";
            f.Next();
            // A starting point that cannot be reached is reported once and skipped; the remaining
            // ones are still checked.
            continue;
        }
        auto* from = static_cast<IUnknown*>(out);
        CheckAnswered(from, start.name, unknown, identity, f);
        for (const NamedIid& itf : table.answers)
            CheckAnswered(from, start.name, itf, identity, f);
        for (const NamedIid& itf : table.refuses)
            CheckRefused(from, start.name, itf, f);
        CheckRefused(from, start.name, kUnknownIid, f);
        CheckNullOut(from, start.name, unknown, f);
        for (const NamedIid& itf : table.answers)
            CheckNullOut(from, start.name, itf, f);
        for (const NamedIid& itf : table.refuses)
            CheckNullOut(from, start.name, itf, f);
        from->Release();
    }
    // A companion has its own identity and its own table, so these identifiers are neither
    // starting points nor part of the identity comparison above.
    for (const NamedIid& itf : table.delegated) {
        CheckNullOut(identity, "IUnknown", itf, f);
        CheckDelegated(identity, itf, f);
    }

    // Taken before identity is released, so that it covers the same references as the first
    // figure.
    const ULONG countAfter = ReportedCount(identity);
    if (countAfter != countBefore) {
        f << "the reference count went from " << countBefore << " to " << countAfter << " across the checks";
        f.Next();
    }
    identity->Release();
    return f.Result();
}

::testing::AssertionResult HandlesOutPointers(const std::vector<OutPointerCase>& cases) {
    Failures f;
    for (const OutPointerCase& c : cases) {
        const HRESULT hrNull = c.call(nullptr);
        if (hrNull != c.nullResult) {
            f << c.what << " with a null out-pointer answered " << kst_test::HresultText(hrNull) << ", expected "
              << kst_test::HresultText(c.nullResult);
            f.Next();
        }
        // Without a failing state the call would succeed with a valid out-pointer and hand out
        // something that nothing here releases.
        if (c.failure == S_OK) continue;
        void* out = kSentinel;
        const HRESULT hr = c.call(&out);
        if (hr != c.failure) {
            f << c.what << " answered " << kst_test::HresultText(hr) << ", expected "
              << kst_test::HresultText(c.failure);
            f.Next(); // what an unexpected success handed out is left alone: it need not be an interface
            continue;
        }
        // Null is the one accepted value; the message tells an unwritten sentinel from some other
        // leftover pointer.
        if (out != nullptr) {
            f << c.what << " failed with " << kst_test::HresultText(hr) << " but left its out-pointer "
              << (out == kSentinel ? "untouched" : "set");
            f.Next();
        }
    }
    return f.Result();
}

} // namespace kst_reliability
