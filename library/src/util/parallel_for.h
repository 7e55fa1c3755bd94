// Work spread over the library's kept threads (private to the library).
#pragma once
#include <cstddef>
#include <type_traits>
#include <utility>

namespace quelbo {
namespace util {

namespace detail {
// Runs item(context, i) for every i below `count` on the calling thread and
// on up to threads - 1 kept threads; rethrows the first failure once every
// item begun has ended.
void runSpread(size_t count, size_t threads, void (*item)(void*, size_t), void* context);
} // namespace detail

// Runs work(i) for i in [0, count) on up to `threads` threads, the calling
// one among them: the others are kept from one call to the next (started
// when first needed, never more than the process may run at once, new ones
// in a child after fork). Once an item fails no other starts; the first
// failure is rethrown when every item begun has ended. Items may spread
// work of their own.
template <class F>
void parallelFor(size_t count, size_t threads, F&& work)
{
    if (threads <= 1 || count <= 1) {
        for (size_t i = 0; i < count; ++i)
            work(i);
        return;
    }
    using Work = std::remove_reference_t<F>;
    detail::runSpread(
        count, threads, [](void* context, size_t i) { (*static_cast<Work*>(context))(i); },
        const_cast<void*>(static_cast<const void*>(&work)));
}

// The number of processors this process may run on (its CPU affinity; at
// least 1).
size_t machineThreads();

} // namespace util
} // namespace quelbo
