// The element-copy step of region copies: one run of elements between two
// strided places (private to the library).
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "util/wide_vectors.h"

namespace quelbo::detail {

// Calls f with the element size as a compile-time constant for the sizes
// the kernels are built for, and with 0 for any other.
template <class F>
inline QUELBO_INLINED void bySize(size_t bytes, F&& f)
{
    switch (bytes) {
    case 1:
        return f(std::integral_constant<size_t, 1>());
    case 2:
        return f(std::integral_constant<size_t, 2>());
    case 4:
        return f(std::integral_constant<size_t, 4>());
    case 8:
        return f(std::integral_constant<size_t, 8>());
    case 16:
        return f(std::integral_constant<size_t, 16>());
    default:
        return f(std::integral_constant<size_t, 0>());
    }
}

// Copies count elements of `bytes` bytes each from s to d, the elements ss
// and ds bytes apart on each side (negative strides included).
void copyElements(const uint8_t* s, uint8_t* d, uint64_t count, int64_t ss, int64_t ds, size_t bytes);

// Fills the dense run d with count samples of planeCount components of
// `bytes` bytes each: component k of sample i is element i of the dense run
// planes[k].
void interleave(const uint8_t* const* planes, size_t planeCount, uint8_t* d, uint64_t count, size_t bytes);

} // namespace quelbo::detail
