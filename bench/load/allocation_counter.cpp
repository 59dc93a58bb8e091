// The counting replacements of the global allocation functions.
#include "allocation_counter.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace kst_load {

namespace {
// Shared by all threads and only ever raised: releases leave it alone, so it counts allocation
// calls, not live blocks. Its constant initialization makes it usable by allocations that run
// before main.
std::atomic<std::uint64_t> g_cAllocations{0};
} // namespace

// Relaxed order is enough because the number publishes no other memory. The difference of two
// readings gives the allocations of the whole process in between.
std::uint64_t AllocationCount() noexcept { return g_cAllocations.load(std::memory_order_relaxed); }

#if defined(KST_SANITIZER_BUILD)
// Here the operators below are compiled out and the count stays 0, so a caller must ask this
// before taking 0 as "no allocations".
bool AllocationCountingAvailable() noexcept { return false; }
#else
bool AllocationCountingAvailable() noexcept { return true; }

namespace {

void* CountedAllocate(std::size_t cb) {
    // Counted before the loop: a request adds one however often the handler makes it retry, and
    // also when it fails.
    g_cAllocations.fetch_add(1, std::memory_order_relaxed);
    for (;;) {
        // malloc(0) may return null, which would pass for a failure here, while operator new owes
        // a non-null pointer even for size 0.
        if (void* p = std::malloc(cb != 0 ? cb : 1)) return p;
        // Read anew each round, since a handler may install another or remove itself; one that
        // returns without changing anything keeps this loop running.
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void* CountedAllocateAligned(std::size_t cb, std::align_val_t al) {
    g_cAllocations.fetch_add(1, std::memory_order_relaxed);
    // posix_memalign rejects alignments below the pointer size: with 8-byte pointers, a request
    // for 4 becomes 8 and 64 stays 64.
    const auto alignment = std::max(static_cast<std::size_t>(al), sizeof(void*));
    for (;;) {
        void* p = nullptr;
        if (posix_memalign(&p, alignment, cb != 0 ? cb : 1) == 0) return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

} // namespace
#endif

} // namespace kst_load

#if !defined(KST_SANITIZER_BUILD)
#define KST_LOAD_EXPORT __attribute__((visibility("default")))

using kst_load::CountedAllocate;
using kst_load::CountedAllocateAligned;

KST_LOAD_EXPORT void* operator new(std::size_t cb) { return CountedAllocate(cb); }
KST_LOAD_EXPORT void* operator new[](std::size_t cb) { return CountedAllocate(cb); }
KST_LOAD_EXPORT void* operator new(std::size_t cb, const std::nothrow_t&) noexcept {
    // Catches bad_alloc and whatever the handler throws; an exception leaving this noexcept
    // function would end the program.
    try {
        return CountedAllocate(cb);
    } catch (...) {
        return nullptr;
    }
}
KST_LOAD_EXPORT void* operator new[](std::size_t cb, const std::nothrow_t&) noexcept {
    try {
        return CountedAllocate(cb);
    } catch (...) {
        return nullptr;
    }
}
KST_LOAD_EXPORT void* operator new(std::size_t cb, std::align_val_t al) { return CountedAllocateAligned(cb, al); }
KST_LOAD_EXPORT void* operator new[](std::size_t cb, std::align_val_t al) { return CountedAllocateAligned(cb, al); }
KST_LOAD_EXPORT void* operator new(std::size_t cb, std::align_val_t al, const std::nothrow_t&) noexcept {
    try {
        return CountedAllocateAligned(cb, al);
    } catch (...) {
        return nullptr;
    }
}
KST_LOAD_EXPORT void* operator new[](std::size_t cb, std::align_val_t al, const std::nothrow_t&) noexcept {
    try {
        return CountedAllocateAligned(cb, al);
    } catch (...) {
        return nullptr;
    }
}
// Memory from both malloc and posix_memalign goes back through free, so every delete form can
// ignore size and alignment.
KST_LOAD_EXPORT void operator delete(void* p) noexcept { std::free(p); }
KST_LOAD_EXPORT void operator delete[](void* p) noexcept { std::free(p); }
KST_LOAD_EXPORT void operator delete(void* p, std::size_t) noexcept { std::free(p); }
KST_LOAD_EXPORT void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
KST_LOAD_EXPORT void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
KST_LOAD_EXPORT void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
KST_LOAD_EXPORT void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
KST_LOAD_EXPORT void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
KST_LOAD_EXPORT void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
KST_LOAD_EXPORT void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
KST_LOAD_EXPORT void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
KST_LOAD_EXPORT void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
#endif
