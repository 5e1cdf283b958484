#pragma once

// Allocation failure on demand for a test program: after failNextArrayOf(n)
// the next array allocation of exactly n bytes throws std::bad_alloc, as a
// machine out of memory would. Include from exactly one file of a program: it
// replaces the global operator new[]. Under AddressSanitizer the replacement
// is left out (the sanitizer owns operator new); injectionAvailable() is then
// false.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace qptest {

inline std::atomic<std::size_t>& failSize()
{
    static std::atomic<std::size_t> size{0};
    return size;
}

inline void failNextArrayOf(std::size_t bytes) { failSize() = bytes; }

// True once the armed failure has happened (or when none is armed).
inline bool injectedFailureHappened() { return failSize() == 0; }

inline void disarmFailure() { failSize() = 0; }

#if defined(__SANITIZE_ADDRESS__)
constexpr bool injectionAvailable() { return false; }
#else
constexpr bool injectionAvailable() { return true; }
#endif

} // namespace qptest

#if !defined(__SANITIZE_ADDRESS__)
void* operator new[](std::size_t size)
{
    std::size_t expected = size;
    if (size != 0 && qptest::failSize().compare_exchange_strong(expected, 0))
        throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif
