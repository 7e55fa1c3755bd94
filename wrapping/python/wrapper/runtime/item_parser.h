// Python sequences into the library's vectors: the per-item parser and the
// whole-sequence conversion used by every vector parameter.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "quelbo/error.h"
#include "quelbo/vector.h"
#include "runtime/pyrt.h"

namespace qw {

// The 64 bits of an int (or a subclass) of the signed 64-bit range, a
// negative one wrapped (-1 gives 2^64 - 1), or, when `whole_unsigned`, of the
// unsigned range as well: an unsigned 64-bit element takes back every value
// it holds. Out of range: false, `overflow` its sign, no error pending; an
// error of the read: false, overflow 0, the error pending.
inline bool int_bits(PyObject* item, bool whole_unsigned, uint64_t& out, int& overflow)
{
    overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(item, &overflow);
    if (overflow > 0 && whole_unsigned) {
        const unsigned long long u = PyLong_AsUnsignedLongLong(item);
        if (u == (unsigned long long)-1 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        out = uint64_t(u);
        return true;
    }
    out = uint64_t(v);
    return !overflow && !(v == -1 && PyErr_Occurred());
}

// Parses one item of a sequence into an element: the element, or the
// failure, which the conversion reports (message(), as TypeError, for an
// item of the wrong kind). Nothing throws: a loop over the items stays a
// plain loop.
template <class T, bool IsFloat>
struct ItemParser
{
    enum Read
    {
        READ,
        WRONG_ITEM,
        OUT_OF_RANGE, // an int beyond the element's reach: its OverflowError is pending
    };

    // The common items (exact floats, the interpreter's small ints) are
    // read inline; every other one out of line.
    [[gnu::always_inline]] static Read parse(PyObject* item, T& out)
    {
        if constexpr (IsFloat) {
            if (PyFloat_CheckExact(item)) {
                out = T(PyFloat_AsDouble(item));
                return READ;
            }
        }
        unsigned small;
        if (small_int_value(item, small)) {
            out = T(small);
            return READ;
        }
        T v{};
        const Read r = read_other(item, v);
        out = v; // `out` itself stays out of memory: a fixed vector's elements wait in registers
        return r;
    }

    static const char* message();

private:
    [[gnu::noinline]] static Read read_other(PyObject* item, T& out)
    {
        if constexpr (IsFloat) {
            if (PyFloat_Check(item)) {
                out = T(PyFloat_AsDouble(item));
                return READ;
            }
        }
        if (!PyLong_Check(item))
            return WRONG_ITEM;
        // The int's 64 bits: an integer element keeps their low bits; a
        // float element takes the signed value.
        constexpr bool whole_unsigned = std::is_same<T, uint64_t>::value;
        uint64_t bits = 0;
        int overflow = 0;
        if (!int_bits(item, whole_unsigned, bits, overflow)) {
            if (overflow)
                PyErr_SetString(PyExc_OverflowError, overflow > 0 && whole_unsigned
                                                         ? "Python int too large to convert to C unsigned long"
                                                         : "Python int too large to convert to C long");
            return OUT_OF_RANGE;
        }
        if constexpr (IsFloat)
            out = T(double(int64_t(bits)));
        else
            out = T(bits);
        return READ;
    }
};

template <class T, bool IsFloat>
const char* ItemParser<T, IsFloat>::message()
{
    return IsFloat ? "invalid item in sequence - expected long or float value"
                   : "invalid item in sequence - expected long value";
}

template <class V>
struct VecInfo;
template <class T, std::size_t N>
struct VecInfo<quelbo::Vector<T, N>>
{
    using Elem = T;
    static constexpr bool dynamic = false;
    static constexpr std::size_t size = N;
};
template <class T>
struct VecInfo<quelbo::VectorX<T>>
{
    using Elem = T;
    static constexpr bool dynamic = true;
    static constexpr std::size_t size = 0;
};

// The overload-dispatch check of a sequence parameter: the protocol alone.
inline bool is_seq(PyObject* o)
{
    return o && PySequence_Check(o);
}

namespace vector_detail {

// A dynamic vector of n elements into `out`; MemoryError when it cannot be had.
template <class V>
[[gnu::noinline]] bool allocate(V& out, Py_ssize_t n)
{
    try {
        out = V(std::size_t(n));
        return true;
    } catch (std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (std::exception& e) {
        PyErr_SetString(PyExc_MemoryError, e.what());
    }
    return false;
}

// Sizes `out` for n items: a dynamic vector takes any count, a fixed one
// only its own.
template <class V>
[[gnu::always_inline]] inline bool size_for(V& out, Py_ssize_t n)
{
    using Info = VecInfo<V>;
    if (n < 0) {
        PyErr_Clear();
        PyErr_SetString(PyExc_ValueError, "input sequence must be sized");
        return false;
    }
    if constexpr (Info::dynamic) {
        return allocate(out, n);
    } else if (std::size_t(n) != Info::size) {
        PyErr_SetString(PyExc_ValueError, "input sequence has invalid length");
        return false;
    }
    return true;
}

// The failure of an item: its message as the element type's TypeError, or
// the OverflowError already pending.
template <class Parser>
[[gnu::noinline, gnu::cold]] bool item_failed(typename Parser::Read r)
{
    if (r == Parser::WRONG_ITEM)
        PyErr_SetString(PyExc_TypeError, Parser::message());
    return false;
}

// Stores the elements of a fixed vector, held in registers, 16 or 8 bytes
// at a time where they fill them: the library's vectorised loops read them
// right after, and a wide read of narrower stores not yet written out waits
// for them (a stall of about ten cycles on each operand).
template <std::size_t Bytes, class T, std::size_t N>
[[gnu::always_inline]] inline std::size_t store_wide(T* out, const std::array<T, N>& v, std::size_t i)
{
    constexpr std::size_t lanes = Bytes / sizeof(T);
    if constexpr (lanes > 1) {
        typedef T Wide __attribute__((vector_size(Bytes)));
        for (; i + lanes <= N; i += lanes) {
            Wide w;
            for (std::size_t k = 0; k < lanes; ++k)
                w[k] = v[i + k];
            std::memcpy(out + i, &w, Bytes);
        }
    }
    return i;
}
template <class T, std::size_t N>
[[gnu::always_inline]] inline void store_elements(T* out, const std::array<T, N>& v)
{
    std::size_t i = store_wide<8>(out, v, store_wide<16>(out, v, 0));
    for (; i < N; ++i)
        out[i] = v[i];
}

// Parses n items, the i-th given by item(i) (a new or a borrowed reference,
// as release(item) tells), into `out`; the failure of an item is pending.
template <class V, class Item, class Release>
[[gnu::always_inline]] inline bool parse_items(V& out, Py_ssize_t n, Item item, Release release)
{
    using T = typename VecInfo<V>::Elem;
    using Parser = ItemParser<T, std::is_floating_point<T>::value>;
    if (!size_for(out, n))
        return false;
    auto parse = [&](Py_ssize_t i, T& element) {
        PyObject* one = item(i);
        if (!one)
            return false;
        const typename Parser::Read r = Parser::parse(one, element);
        release(one);
        return __builtin_expect(r == Parser::READ, 1) || item_failed<Parser>(r);
    };
    if constexpr (VecInfo<V>::dynamic) {
        T* data = out.data();
        for (Py_ssize_t i = 0; i < n; ++i)
            if (!parse(i, data[i]))
                return false;
    } else {
        // Unrolled, the elements stay in registers until they are stored.
        std::array<T, VecInfo<V>::size> elements;
#pragma GCC unroll 4
        for (std::size_t i = 0; i < elements.size(); ++i)
            if (!parse(Py_ssize_t(i), elements[i]))
                return false;
        store_elements(out.data(), elements);
    }
    return true;
}

// Any other sequence, read through the protocol, which may run Python code.
template <class V>
[[gnu::noinline]] bool protocol_to_vector(PyObject* o, V& out)
{
    CallGuard running;
    if (!PySequence_Check(o)) {
        PyErr_SetString(PyExc_ValueError, "input must be a sequence");
        return false;
    }
    return parse_items(
        out, PySequence_Size(o), [o](Py_ssize_t i) { return PySequence_GetItem(o, i); },
        [](PyObject* one) { Py_DECREF(one); });
}

} // namespace vector_detail

// Converts the object given for a vector parameter into `out`. On failure a
// Python exception is pending and nothing of `out` should be used.
template <class V>
bool sequence_to_vector(PyObject* o, V& out)
{
    // The items of a list or a tuple are read in place: parsing a number
    // runs no Python code, so the sequence cannot change meanwhile.
    // Their length is the size every variable-size object carries.
    auto in_place = [](PyObject*) {};
    if (PyList_CheckExact(o))
        return vector_detail::parse_items(
            out, Py_SIZE(o), [o](Py_ssize_t i) { return PyList_GetItem(o, i); }, in_place);
    if (PyTuple_CheckExact(o))
        return vector_detail::parse_items(
            out, Py_SIZE(o), [o](Py_ssize_t i) { return PyTuple_GetItem(o, i); }, in_place);
    return vector_detail::protocol_to_vector(o, out);
}

} // namespace qw
