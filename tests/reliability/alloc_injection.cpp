// The program's allocation functions with the failure countdown, and the site table.
#include "alloc_injection.h"

#include <platform/com.h>

#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kst_alloc {

namespace {

// Gate for the countdown: Arm stores it last with release and ShouldFail loads it with acquire, so
// a thread that sees true also sees the limit and the zeroed counters written before it. That is
// why the other atomics can stay relaxed.
std::atomic<bool> g_bArmed{false};
std::atomic<bool> g_bRecord{false};
// One-based number of the allocation to fail. Counting starts at 1, so 0 matches nothing and gives
// a run that counts, and may record, without failing.
std::atomic<std::uint64_t> g_iFail{0};
std::atomic<std::uint64_t> g_cCounted{0};
std::atomic<std::uint64_t> g_cFailed{0};
std::atomic<int> g_failedSource{0};
std::atomic<std::uint64_t> g_failedSite{0};
std::atomic<std::uint64_t> g_failedCaller{0};
// Blocks handed out by the operator new family and not yet freed. It moves whether or not the
// countdown is armed, and Arm does not reset it, so a leak check compares two readings.
std::atomic<std::int64_t> g_cLive{0};
std::atomic<bool> g_bPrintFailed{false};
std::atomic<bool> g_bFailedOnCaller{false};
thread_local bool t_bArming = false; // the thread that armed the countdown

// Set while the thread is exempt, or inside the hook itself (backtrace may allocate).
thread_local int t_exempt = 0;

// Open-addressing sets of non-zero 64-bit keys; an insert into a full table is dropped.
template <std::size_t N>
class KeySet {
public:
    void Insert(std::uint64_t key) noexcept {
        for (std::size_t i = 0, slot = key & (N - 1); i < N; ++i, slot = (slot + 1) & (N - 1)) {
            std::uint64_t expected = 0;
            // Claims the slot in one atomic step, so two threads inserting the same key count it
            // once. On failure, expected holds the slot's key: equal means a duplicate, otherwise
            // the next slot is tried. With N = 16384, key 16385 starts at slot 1 and moves to slot
            // 2 if another key is there. The strong form matters, since a spurious failure would
            // skip an empty slot.
            if (m_keys[slot].compare_exchange_strong(expected, key, std::memory_order_relaxed)) {
                m_count.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            if (expected == key) return;
        }
    }
    bool Contains(std::uint64_t key) const noexcept {
        for (std::size_t i = 0, slot = key & (N - 1); i < N; ++i, slot = (slot + 1) & (N - 1)) {
            const std::uint64_t found = m_keys[slot].load(std::memory_order_relaxed);
            if (found == key) return true;
            if (found == 0) return false;
        }
        return false;
    }
    std::size_t Count() const noexcept { return m_count.load(std::memory_order_relaxed); }

private:
    std::array<std::atomic<std::uint64_t>, N> m_keys{};
    std::atomic<std::size_t> m_count{0};
};

KeySet<1u << 16> g_sites;
KeySet<1u << 14> g_callers;

// Frames of the calling thread's stack that lie above the marked function (0: none marked).
thread_local int t_cBaseFrames = 0;
constexpr int kMaxFrames = 128;

// FNV-1a over the return addresses of the calling stack up to the marked function (the hook's
// own frames included; they are the same for every allocation of one function), so that the
// same call gives the same site whichever caller of the marked function made it.
std::uint64_t StackHash() noexcept {
    void* frames[kMaxFrames];
    const int n = backtrace(frames, kMaxFrames);
    // Drops the outermost frames, which sit at the end of the array. With 10 base frames and a
    // 15-frame stack, the 5 innermost are hashed. If the stack is no deeper than the base, nothing
    // is dropped and the whole stack is hashed.
    const int cHashed = n - (t_cBaseFrames < n ? t_cBaseFrames : 0);
    std::uint64_t hash = 1469598103934665603ull;
    for (int i = 0; i < cHashed; ++i) {
        auto value = reinterpret_cast<std::uintptr_t>(frames[i]);
        for (int b = 0; b < 8; ++b, value >>= 8) {
            hash ^= value & 0xFF;
            hash *= 1099511628211ull;
        }
    }
    // Zero is the empty slot in KeySet and the "no failure" value that Arm stores, so a hash of
    // zero becomes 1.
    return hash != 0 ? hash : 1;
}

// Counts one allocation of the calling thread; true when it is the one to fail.
bool ShouldFail(Source source, void* pCaller) noexcept {
    if (!g_bArmed.load(std::memory_order_acquire) || t_exempt != 0) return false;
    // Raised before StackHash and the printing, so an allocation made by backtrace re-enters here,
    // returns false at once and neither shifts the count nor recurses.
    ++t_exempt;
    const std::uint64_t n = g_cCounted.fetch_add(1, std::memory_order_relaxed) + 1;
    // Equality, not >=, makes this a single failure: with a limit of 3, the third counted
    // allocation fails and the fourth succeeds. The atomic increment gives each thread its own
    // number, so concurrent threads cannot both match.
    const bool bFail = n == g_iFail.load(std::memory_order_relaxed);
    const bool bRecord = g_bRecord.load(std::memory_order_relaxed);
    // Walking the stack is costly, so plain counting skips it.
    if (bFail || bRecord) {
        const std::uint64_t site = StackHash();
        const auto caller = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pCaller));
        if (bRecord) {
            g_sites.Insert(site);
            g_callers.Insert(caller != 0 ? caller : 1);
        }
        if (bFail && g_bPrintFailed.load(std::memory_order_relaxed)) {
            void* frames[32];
            const int n = backtrace(frames, 32);
            // Writes straight to descriptor 2, standard error, without allocating strings as
            // backtrace_symbols would.
            backtrace_symbols_fd(frames, n, 2);
        }
        if (bFail) {
            g_failedSite.store(site, std::memory_order_relaxed);
            g_failedCaller.store(caller, std::memory_order_relaxed);
            g_failedSource.store(static_cast<int>(source), std::memory_order_relaxed);
            // t_bArming is per thread, so this tells a failure on the thread that called Arm from
            // one on a worker thread.
            g_bFailedOnCaller.store(t_bArming, std::memory_order_relaxed);
            g_cFailed.fetch_add(1, std::memory_order_relaxed);
        }
    }
    --t_exempt;
    return bFail;
}

// An injected failure throws before the new handler is consulted, so a handler cannot turn it into
// a success. A real malloc failure follows the standard loop: call the handler and retry, until
// memory is found, the handler throws, or none is installed.
void* Allocate(std::size_t cb, void* pCaller) {
    if (ShouldFail(Source::New, pCaller)) throw std::bad_alloc();
    for (;;) {
        // malloc(0) may return null, which would look like exhaustion, so a zero-size request asks
        // for one byte.
        if (void* p = std::malloc(cb != 0 ? cb : 1)) {
            g_cLive.fetch_add(1, std::memory_order_relaxed);
            return p;
        }
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void* AllocateAligned(std::size_t cb, std::align_val_t al, void* pCaller) {
    if (ShouldFail(Source::New, pCaller)) throw std::bad_alloc();
    // posix_memalign rejects alignments smaller than a pointer, so a request for 4 is raised to 8
    // where pointers are 8 bytes.
    const auto alignment = std::max(static_cast<std::size_t>(al), sizeof(void*));
    for (;;) {
        void* p = nullptr;
        if (posix_memalign(&p, alignment, cb != 0 ? cb : 1) == 0) {
            g_cLive.fetch_add(1, std::memory_order_relaxed);
            return p;
        }
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void Free(void* p) noexcept {
    // Deleting null is legal and was not counted as an allocation, so it must return before the
    // live count is lowered.
    if (p == nullptr) return;
    g_cLive.fetch_sub(1, std::memory_order_relaxed);
    std::free(p);
}

// The alignment is not needed, because memory from posix_memalign is released with plain free.
void FreeAligned(void* p, std::align_val_t) noexcept { Free(p); }

// The runtime's own definition of an exported function this program replaces.
template <class F>
F Next(const char* name) noexcept {
    // RTLD_NEXT starts the search after this object, so the lookup skips the replacement itself,
    // which would otherwise call itself forever. F must match the real signature, as the cast is
    // unchecked.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

// Starts a new count, but leaves the recorded sites and callers in place, so they accumulate over
// runs and a later failing run can be checked against them with IsRecordedSite.
void Arm(std::uint64_t iFail, bool bRecordSites) noexcept {
    g_cCounted.store(0, std::memory_order_relaxed);
    g_cFailed.store(0, std::memory_order_relaxed);
    g_failedSite.store(0, std::memory_order_relaxed);
    g_failedCaller.store(0, std::memory_order_relaxed);
    g_iFail.store(iFail, std::memory_order_relaxed);
    g_bRecord.store(bRecordSites, std::memory_order_relaxed);
    g_bFailedOnCaller.store(false, std::memory_order_relaxed);
    t_bArming = true;
    g_bArmed.store(true, std::memory_order_release);
}

void PrintFailedStack(bool bPrint) noexcept { g_bPrintFailed.store(bPrint, std::memory_order_relaxed); }

// Closes the gate, then reads the results. Call it on the thread that called Arm, since t_bArming
// is cleared for the current thread alone. failedSource describes a failure only when cFailed is
// not zero, because Arm does not reset it.
Tally Disarm() noexcept {
    g_bArmed.store(false, std::memory_order_release);
    Tally tally;
    tally.cAllocations = g_cCounted.load(std::memory_order_relaxed);
    tally.cFailed = g_cFailed.load(std::memory_order_relaxed);
    tally.failedSource = static_cast<Source>(g_failedSource.load(std::memory_order_relaxed));
    tally.failedSite = g_failedSite.load(std::memory_order_relaxed);
    tally.failedCaller = g_failedCaller.load(std::memory_order_relaxed);
    tally.bFailedOnCaller = g_bFailedOnCaller.load(std::memory_order_relaxed);
    t_bArming = false;
    return tally;
}

// Marks the function that constructs this object as the base for StackHash. With 12 frames here,
// 10 lie above that function, so its own frame stays part of the hash. The exemption keeps
// backtrace's own allocations out of the count. Each thread holds one mark, and the destructor
// clears it instead of restoring an earlier one.
StackBase::StackBase() noexcept {
    void* frames[kMaxFrames];
    ++t_exempt;
    const int n = backtrace(frames, kMaxFrames);
    --t_exempt;
    // Above the caller: every frame but this constructor's and its caller's.
    t_cBaseFrames = n > 2 ? n - 2 : 0;
}
StackBase::~StackBase() { t_cBaseFrames = 0; }

// A depth counter rather than a flag, so exemptions can nest. It belongs to the thread, so the
// object must be destroyed on the thread that created it.
Exempt::Exempt() noexcept { ++t_exempt; }
Exempt::~Exempt() { --t_exempt; }

std::size_t RecordedSites() noexcept { return g_sites.Count(); }
std::size_t RecordedCallers() noexcept { return g_callers.Count(); }
bool IsRecordedSite(std::uint64_t site) noexcept { return g_sites.Contains(site); }
std::int64_t LiveAllocations() noexcept { return g_cLive.load(std::memory_order_relaxed); }

} // namespace kst_alloc

// ---- The replacements, exported so that the loaded modules bind to them ----------------------

#define KST_ALLOC_EXPORT __attribute__((visibility("default")))

using kst_alloc::Allocate;
using kst_alloc::AllocateAligned;
using kst_alloc::Free;
using kst_alloc::FreeAligned;
using kst_alloc::ShouldFail;
using kst_alloc::Source;

// Has to be a macro: expanded inside each replacement, it yields the address that called new or
// the API. In a helper function it could yield an address inside the replacement instead.
#define KST_CALLER __builtin_return_address(0)

KST_ALLOC_EXPORT void* operator new(std::size_t cb) { return Allocate(cb, KST_CALLER); }
KST_ALLOC_EXPORT void* operator new[](std::size_t cb) { return Allocate(cb, KST_CALLER); }
// Turns the injected bad_alloc, a real one, or anything the new handler throws into null, as an
// exception leaving a noexcept function would terminate the program.
KST_ALLOC_EXPORT void* operator new(std::size_t cb, const std::nothrow_t&) noexcept {
    try {
        return Allocate(cb, KST_CALLER);
    } catch (...) {
        return nullptr;
    }
}
KST_ALLOC_EXPORT void* operator new[](std::size_t cb, const std::nothrow_t&) noexcept {
    try {
        return Allocate(cb, KST_CALLER);
    } catch (...) {
        return nullptr;
    }
}
KST_ALLOC_EXPORT void* operator new(std::size_t cb, std::align_val_t al) { return AllocateAligned(cb, al, KST_CALLER); }
KST_ALLOC_EXPORT void* operator new[](std::size_t cb, std::align_val_t al) {
    return AllocateAligned(cb, al, KST_CALLER);
}
KST_ALLOC_EXPORT void* operator new(std::size_t cb, std::align_val_t al, const std::nothrow_t&) noexcept {
    try {
        return AllocateAligned(cb, al, KST_CALLER);
    } catch (...) {
        return nullptr;
    }
}
KST_ALLOC_EXPORT void* operator new[](std::size_t cb, std::align_val_t al, const std::nothrow_t&) noexcept {
    try {
        return AllocateAligned(cb, al, KST_CALLER);
    } catch (...) {
        return nullptr;
    }
}
// Every form of delete ends in Free, whichever form of new made the block, because both allocators
// use memory that free accepts. The size arguments are ignored.
KST_ALLOC_EXPORT void operator delete(void* p) noexcept { Free(p); }
KST_ALLOC_EXPORT void operator delete[](void* p) noexcept { Free(p); }
KST_ALLOC_EXPORT void operator delete(void* p, std::size_t) noexcept { Free(p); }
KST_ALLOC_EXPORT void operator delete[](void* p, std::size_t) noexcept { Free(p); }
KST_ALLOC_EXPORT void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
KST_ALLOC_EXPORT void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }
KST_ALLOC_EXPORT void operator delete(void* p, std::align_val_t al) noexcept { FreeAligned(p, al); }
KST_ALLOC_EXPORT void operator delete[](void* p, std::align_val_t al) noexcept { FreeAligned(p, al); }
KST_ALLOC_EXPORT void operator delete(void* p, std::size_t, std::align_val_t al) noexcept { FreeAligned(p, al); }
KST_ALLOC_EXPORT void operator delete[](void* p, std::size_t, std::align_val_t al) noexcept { FreeAligned(p, al); }
KST_ALLOC_EXPORT void operator delete(void* p, std::align_val_t al, const std::nothrow_t&) noexcept {
    FreeAligned(p, al);
}
KST_ALLOC_EXPORT void operator delete[](void* p, std::align_val_t al, const std::nothrow_t&) noexcept {
    FreeAligned(p, al);
}

// Task memory and BSTRs: counted here, allocated by the runtime.
PLATFORM_API LPVOID CoTaskMemAlloc(SIZE_T cb) {
    static const auto next = kst_alloc::Next<LPVOID (*)(SIZE_T)>("CoTaskMemAlloc");
    if (ShouldFail(Source::TaskMem, KST_CALLER)) return nullptr;
    return next(cb);
}

PLATFORM_API LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    static const auto next = kst_alloc::Next<LPVOID (*)(LPVOID, SIZE_T)>("CoTaskMemRealloc");
    // Returning before the runtime is called leaves the block at pv untouched, so the caller still
    // owns it and must free it, as after a real failed realloc.
    if (ShouldFail(Source::TaskMem, KST_CALLER)) return nullptr;
    return next(pv, cb);
}

PLATFORM_API BSTR SysAllocString(const OLECHAR* psz) {
    static const auto next = kst_alloc::Next<BSTR (*)(const OLECHAR*)>("SysAllocString");
    // A null string yields a null BSTR without allocating, so it is passed on uncounted. Counting
    // it would use up a number on a call that has no memory to fail.
    if (psz != nullptr && ShouldFail(Source::Bstr, KST_CALLER)) return nullptr;
    return next(psz);
}

PLATFORM_API BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    static const auto next = kst_alloc::Next<BSTR (*)(const OLECHAR*, UINT)>("SysAllocStringLen");
    // No null test here, unlike SysAllocString: a null strIn still allocates a string of ui
    // characters, so it counts.
    if (ShouldFail(Source::Bstr, KST_CALLER)) return nullptr;
    return next(strIn, ui);
}

PLATFORM_API BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) {
    static const auto next = kst_alloc::Next<BSTR (*)(LPCSTR, UINT)>("SysAllocStringByteLen");
    // len is a count of bytes, not characters, and is passed through unchanged. A null psz counts
    // too, since the runtime still allocates the buffer.
    if (ShouldFail(Source::Bstr, KST_CALLER)) return nullptr;
    return next(psz, len);
}
