/*
 * Counts the heap allocations and mutex locks that a thread makes between start() and stop(). The
 * C allocation functions, pthread_mutex_lock and the global new and delete operators are replaced;
 * the allocating and locking ones note the call and pass it on to the real implementation.
 */
#include "support/AllocationCounter.h"

#ifndef KETTLEBURN_COUNT_ALLOCATIONS
 // With 0 the replacements below are left out and stop() returns 0.
 #define KETTLEBURN_COUNT_ALLOCATIONS 1
#endif

#include <cstdlib>
#include <new>

#include <dlfcn.h>
#include <pthread.h>

// glibc's own entry points. The replacements must call these, since calling malloc from within
// malloc would recurse without end.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);

namespace brm
{
namespace
{
// Per thread, so work on other threads does not enter the count.
thread_local bool counting = false;
thread_local long allocations = 0;

[[maybe_unused]] void noteAllocation() noexcept
{
    if (counting)
        ++allocations;
}

[[maybe_unused]] void* allocate(std::size_t size)
{
    noteAllocation();
    // Calls __libc_malloc directly, so a new is counted once and not again in malloc. Size 0
    // becomes 1 because new must return a non-null pointer.
    if (void* p = __libc_malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

[[maybe_unused]] void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    const auto align = static_cast<std::size_t>(alignment);
    // Rounds up to a multiple of the alignment, as C11 asks of aligned_alloc: 20 bytes at 16
    // become 32.
    const std::size_t rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
    if (void* p = std::aligned_alloc(align, rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

namespace allocation_counter
{
void start() noexcept
{
    allocations = 0;
    counting = true;
}

long stop() noexcept
{
    counting = false;
    return allocations;
}
} // namespace allocation_counter
} // namespace brm

#if KETTLEBURN_COUNT_ALLOCATIONS
// The C allocation functions and mutex locks, interposed for the whole test binary.
extern "C" void* malloc(std::size_t size)
{
    brm::noteAllocation();
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size)
{
    brm::noteAllocation();
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, std::size_t size)
{
    brm::noteAllocation();
    return __libc_realloc(p, size);
}
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    using LockFn = int (*)(pthread_mutex_t*);
    // RTLD_NEXT finds the definition after this one, the real lock. The static keeps the result,
    // so the lookup runs once.
    static const auto realLock = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    brm::noteAllocation(); // a lock on the audio path is as bad as an allocation
    return realLock(mutex);
}

void* operator new(std::size_t size) { return brm::allocate(size); }
void* operator new[](std::size_t size) { return brm::allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return brm::allocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return brm::allocateAligned(size, a); }
// Reports failure by returning null where the forms above throw.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    brm::noteAllocation();
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    brm::noteAllocation();
    return __libc_malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
#endif
