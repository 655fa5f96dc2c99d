#pragma once

#include <atomic>

namespace brm
{
// Counts heap allocations and mutex locks made by the current thread while counting is on;
// the test binary replaces operator new, malloc, calloc, realloc and pthread_mutex_lock to feed it.
// Sanitizer builds leave the replacements out (their runtimes own those functions): there
// stop() always returns 0 and RealtimeSanitizer makes the check instead.
namespace allocation_counter
{
void start() noexcept;
/** Stops counting and returns how many allocations the thread made since start(). */
long stop() noexcept;

struct Scope
{
    Scope() noexcept { start(); }
    long finish() noexcept { return stop(); }
};
} // namespace allocation_counter
} // namespace brm
