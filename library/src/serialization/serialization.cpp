// Value records: vectors, value arrays and matrices.
#include "quelbo/serialization.h"

#include <limits>
#include <optional>
#include <type_traits>

#include "quelbo/data_type_traits.h"
#include "serialization/serialization_stream.h"

namespace quelbo {

namespace {

using serial::Kind;
using serial::Reader;
using serial::Writer;

// The data type as text, for the messages of a failed read.
std::string typeText(DataType t)
{
    return t.toString();
}

// Throws through serial::fail unless the recorded type equals the requested one exactly. No
// conversion is made, so a record of float elements cannot be read as double ones; `what` names
// the kind of value in the message.
void expectType(DataType found, DataType wanted, char const* what)
{
    if (found != wanted)
        serial::fail("data type " + typeText(found) + " read from stream is not compatible with requested " + what +
                     " type " + typeText(wanted));
}

// ----------------------------------------------------------------- vectors

template <class T>
void encodeElements(T const* data, std::size_t n, std::shared_ptr<StreamAccess> const& stream)
{
    Writer out(stream);
    out.header(Kind::VECTOR, DataTypeTraits<T>::toDataType());
    out.u64(n);
    // A vector record is the common header, the element count as a u64, then the elements' bytes
    // as they lie in memory. The Writer constructor throws when the stream is missing or cannot
    // write.
    out.raw(data, n * sizeof(T));
    // end flushes whatever the Writer still gathers and delivers it, so the record is complete
    // only after this call.
    out.end();
}

// Reads the header and the count of a vector record.
template <class T>
uint64_t vectorCount(Reader& in)
{
    // The header has to name a vector record of exactly T's data type.
    expectType(in.header(Kind::VECTOR), DataTypeTraits<T>::toDataType(), "vector");
    // The count is checked against sizeof(T), so a count of 2^61 doubles fails, as 2^61 times 8
    // passes 2^64 - 1. On a stream whose length is known, the count's bytes must also all still be
    // there, so no storage is allocated for a record the stream cannot hold.
    return in.count(sizeof(T), ~uint64_t(0), "vector size");
}

// Only declared: each value type read or written here has its own specialization below, and any
// other type fails to compile.
template <class V>
struct Codec;

template <class T, std::size_t N>
struct Codec<Vector<T, N>>
{
    static void encode(Vector<T, N> const& v, std::shared_ptr<StreamAccess> const& s)
    {
        encodeElements(v.data(), N, s);
    }
    static Vector<T, N> decode(std::shared_ptr<StreamAccess> const& s)
    {
        Reader in(s);
        uint64_t const n = vectorCount<T>(in);
        // The recorded count must equal N: a record of 3 floats read as a Vector<float, 4> fails
        // here, before any element is read.
        if (n != N)
            serial::fail("vector size " + std::to_string(n) + " read from stream is not compatible with requested " +
                         "vector type of size " + std::to_string(N));
        Vector<T, N> v;
        // Reads exactly N elements straight into the vector.
        in.raw(v.data(), N * sizeof(T));
        return v;
    }
};

template <class T>
struct Codec<VectorX<T>>
{
    static void encode(VectorX<T> const& v, std::shared_ptr<StreamAccess> const& s)
    {
        encodeElements(v.data(), v.size(), s);
    }
    static VectorX<T> decode(std::shared_ptr<StreamAccess> const& s)
    {
        Reader in(s);
        uint64_t const n = vectorCount<T>(in);
        VectorX<T> v;
        // The vector is made inside the callback handed to block along with the record's byte
        // length. The cast to size_t loses nothing, since count has bounded n times sizeof(T) by
        // PTRDIFF_MAX.
        in.block(std::size_t(n) * sizeof(T), [&] {
            v = VectorX<T>(std::size_t(n));
            return static_cast<void*>(v.data());
        });
        return v;
    }
};

// ---------------------------------------------------------------- matrices

template <class T, std::size_t N>
DataType matrixType()
{
    // Floating point of sizeof(T) * 8 bits, with N * N components read as a square matrix; a
    // Matrix<float, 4> gives 32 bits and 16 components. The dimension is therefore part of the
    // recorded type.
    return DataType(PrimitiveTypeId::FLOATING_POINT, sizeof(T) * 8, N * N, DataTypeInterpretation::SQUARE_MATRIX);
}

template <class T, std::size_t N>
struct Codec<Matrix<T, N>>
{
    static void encode(Matrix<T, N> const& m, std::shared_ptr<StreamAccess> const& s)
    {
        Writer out(s);
        out.header(Kind::MATRIX, matrixType<T, N>());
        // All of m_data goes out as one raw field, in its memory order.
        out.raw(m.m_data.data(), sizeof(m.m_data));
        out.end();
    }
    static Matrix<T, N> decode(std::shared_ptr<StreamAccess> const& s)
    {
        Reader in(s);
        DataType const found = in.header(Kind::MATRIX);
        // One comparison catches both a wrong element type and a wrong dimension: a 3 by 3 double
        // record has 9 components where a 4 by 4 one wants 16.
        if (found != matrixType<T, N>())
            serial::fail("data type or dimension " + typeText(found) +
                         " read from stream is not compatible with requested matrix type " +
                         typeText(matrixType<T, N>()));
        Matrix<T, N> m;
        in.raw(m.m_data.data(), sizeof(m.m_data));
        return m;
    }
};

// ------------------------------------------------------------ value arrays

// Calls f(byte offset) for every element of the indexer, its layout's first
// dimension fastest.
template <class F>
void eachInLayout(Indexer const& indexer, F&& f)
{
    std::size_t const n = indexer.dimensionCount();
    std::size_t const count = indexer.elementCount();
    // With no dimensions or no elements, f is never called.
    if (n == 0 || count == 0)
        return;
    VectorXu64 index(n);
    for (std::size_t k = 0; k < n; ++k)
        index.data()[k] = 0;
    std::size_t offset = 0;
    // Each pass calls f once, then steps the index like an odometer: dimension layout(0) goes up
    // by one, and on reaching its extent it returns to 0 and carries to layout(1). For shape [2,
    // 3], layout [1, 0] and byte strides 12 and 4, the offsets are 0, 4, 8, then 12, 16, 20.
    for (std::size_t done = 0; done < count; ++done) {
        f(offset);
        for (std::size_t k = 0; k < n; ++k) {
            std::size_t const d = indexer.layout(k);
            uint64_t& i = index.data()[d];
            if (++i < indexer.shape(d)) {
                offset += indexer.byteStride(d);
                break;
            }
            // Here i equals shape(d), so this takes back the shape(d) - 1 strides made along d
            // before the carry; in the example, 8 - 2 * 4 = 0, then dimension 0 adds 12. After the
            // last element the carry runs through every dimension and the loop ends without
            // another call.
            offset -= (i - 1) * indexer.byteStride(d);
            i = 0;
        }
    }
}

// The addresses the elements of an array lie in.
template <class T>
detail::ByteSpan elementSpan(ArrayX<T> const& a)
{
    Indexer const& ix = a.indexer();
    VectorXu64 const& shape = ix.shape();
    // The box runs from the origin to the shape along the array's byte strides. from() moves it
    // from offsets to the addresses above the buffer, so the writer can compare it with the
    // stream's memory.
    VectorXu64 const origin(shape.size());
    return detail::boxBytes(ix.byteStride().data(), shape.size(), sizeof(T), origin.data(), shape.data())
        .from(uintptr_t(a.buffer()));
}

// Dense in the recorded order. An array without elements has nothing to lay
// out: one whose dense strides an array could not hold (past 2^63 - 1, as for
// a shape such as [2^62, 0], which explicit strides allow) is rebuilt with
// strides of zero.
Indexer decodedLayout(VectorXu64 const& shape, DataType type, VectorXu64 const& layout, std::size_t count)
{
    // Only an array without elements can have a dense layout too large to hold; for any other,
    // decode has already bounded its byte size.
    if (count == 0) {
        Indexer strideless(shape, type, VectorXu64(shape.size()), layout); // checks the layout
        // step takes each dense stride in turn: the element size, then that times each extent in
        // layout order. A float array of shape [2^62, 0] with layout [0, 1] reaches 4 * 2^62,
        // which overflows, so it gets zero strides; with layout [1, 0] the steps are 0 and 0, and
        // it stays dense.
        uint64_t step = type.byteCount();
        for (std::size_t k = 0; k < shape.size(); ++k)
            if (__builtin_mul_overflow(step, shape[layout[k]], &step) ||
                step > uint64_t(std::numeric_limits<int64_t>::max()))
                return strideless;
    }
    // Dense strides in the recorded layout order, so bytes read in sequence land where encode's
    // walk took them.
    return Indexer(shape, type, layout);
}

template <class T>
struct Codec<ArrayX<T>>
{
    static void encode(ArrayX<T> const& a, std::shared_ptr<StreamAccess> const& s)
    {
        Writer out(s);
        Indexer const& ix = a.indexer();
        std::size_t const n = ix.dimensionCount();
        // Checked before anything is written, so an array of too many dimensions leaves the stream
        // untouched.
        serial::checkWritableDimensions(Kind::ARRAY, n);
        out.header(Kind::ARRAY, DataTypeTraits<T>::toDataType());
        // The record holds the header, the dimension count, the shape, the layout, then the
        // elements in layout order.
        out.u64(n);
        for (std::size_t k = 0; k < n; ++k)
            out.u64(ix.shape(k));
        for (std::size_t k = 0; k < n; ++k)
            out.u64(ix.layout(k));
        // A zero-dimensional array writes no elements, matching decode, which starts its count at
        // 0 when n is 0.
        std::size_t const count = n == 0 ? 0 : ix.elementCount();
        // One raw write when the elements are contiguous with no gap or overlap, their byte count
        // being exactly count times sizeof(T).
        if (ix.isContinuous() && ix.byteCount() == count * sizeof(T)) {
            out.raw(a.buffer(), count * sizeof(T));
        } else {
            // An element at a time. A stream that cannot seek runs Python's
            // signal handlers while it waits, which may reshape the array
            // (and free its elements) between two writes: they are then
            // taken from a copy of it.
            // So does a stream that may write over the elements before they
            // are read.
            std::optional<ArrayX<T>> const copy =
                s->support(StreamAccessCapability::SEEK) && !out.writesOver(elementSpan(a))
                    ? std::nullopt
                    : std::optional<ArrayX<T>>(a);
            // The elements come from the copy when one was made, otherwise from the array itself,
            // walked by that array's own indexer.
            ArrayX<T> const& from = copy ? *copy : a;
            auto const* bytes = reinterpret_cast<uint8_t const*>(from.buffer());
            // Each element is one sizeof(T) raw call, which the Writer gathers and passes on in
            // pieces of 64 KiB.
            eachInLayout(from.indexer(), [&](std::size_t offset) { out.raw(bytes + offset, sizeof(T)); });
        }
        out.end();
    }

    static ArrayX<T> decode(std::shared_ptr<StreamAccess> const& s)
    {
        Reader in(s);
        expectType(in.header(Kind::ARRAY), DataTypeTraits<T>::toDataType(), "array");
        // Each dimension takes 16 bytes of the record, its extent and its layout entry. So a count
        // above kMaxDimensions is refused, and so is one that a stream of known length is too
        // short to hold.
        uint64_t const n = in.count(16, serial::kMaxDimensions, "dimension count");
        VectorXu64 shape(n);
        VectorXu64 layout(n);
        // The running product is the element count: 0 dimensions mean 0 elements, and a zero
        // extent anywhere makes it 0.
        std::size_t count = n == 0 ? 0 : 1;
        for (std::size_t k = 0; k < n; ++k) {
            shape.data()[k] = in.u64();
            count = checkedMultiply(count, shape.data()[k], "array shape");
        }
        for (std::size_t k = 0; k < n; ++k)
            layout.data()[k] = in.u64();
        std::size_t const bytes = checkedMultiply(count, sizeof(T), "array size");
        // A zero-dimensional record carries no element bytes, so the array is built from its empty
        // shape without a read.
        if (n == 0)
            return ArrayX<T>(shape);
        Indexer const indexer = decodedLayout(shape, DataTypeTraits<T>::toDataType(), layout, count);
        // A placeholder without dimensions, replaced inside the callback by the array of the
        // decoded indexer; its buffer is where the bytes are read.
        ArrayX<T> a{VectorXu64()};
        in.block(bytes, [&] {
            a = ArrayX<T>(indexer);
            return static_cast<void*>(a.buffer());
        });
        return a;
    }
};

} // namespace

// Both entry points hand over to the codec of V. Only the instantiations below exist, so any other
// type fails at link time.
template <class V>
void Serialization::encode(V const& value, std::shared_ptr<StreamAccess> outStream)
{
    Codec<V>::encode(value, outStream);
}

template <class V>
V Serialization::decode(std::shared_ptr<StreamAccess> inStream)
{
    return Codec<V>::decode(inStream);
}

// For element type T with name suffix S, instantiates encode and decode for ArrayX, Vector of 2 to
// 4 and VectorX, and defines the named wrappers that call them.
#define QUELBO_SERIALIZATION_OF(T, S, ID)                                                                              \
    template void Serialization::encode(ArrayX<T> const&, std::shared_ptr<StreamAccess>);                              \
    template void Serialization::encode(Vector<T, 2> const&, std::shared_ptr<StreamAccess>);                           \
    template void Serialization::encode(Vector<T, 3> const&, std::shared_ptr<StreamAccess>);                           \
    template void Serialization::encode(Vector<T, 4> const&, std::shared_ptr<StreamAccess>);                           \
    template void Serialization::encode(VectorX<T> const&, std::shared_ptr<StreamAccess>);                             \
    template ArrayX<T> Serialization::decode(std::shared_ptr<StreamAccess>);                                           \
    template Vector<T, 2> Serialization::decode(std::shared_ptr<StreamAccess>);                                        \
    template Vector<T, 3> Serialization::decode(std::shared_ptr<StreamAccess>);                                        \
    template Vector<T, 4> Serialization::decode(std::shared_ptr<StreamAccess>);                                        \
    template VectorX<T> Serialization::decode(std::shared_ptr<StreamAccess>);                                          \
    void Serialization::encodeArrayX##S(ArrayX<T> const& v, std::shared_ptr<StreamAccess> s)                           \
    {                                                                                                                  \
        encode(v, s);                                                                                                  \
    }                                                                                                                  \
    ArrayX<T> Serialization::decodeArrayX##S(std::shared_ptr<StreamAccess> s)                                          \
    {                                                                                                                  \
        return decode<ArrayX<T>>(s);                                                                                   \
    }                                                                                                                  \
    void Serialization::encodeVector2##S(Vector<T, 2> const& v, std::shared_ptr<StreamAccess> s)                       \
    {                                                                                                                  \
        encode(v, s);                                                                                                  \
    }                                                                                                                  \
    void Serialization::encodeVector3##S(Vector<T, 3> const& v, std::shared_ptr<StreamAccess> s)                       \
    {                                                                                                                  \
        encode(v, s);                                                                                                  \
    }                                                                                                                  \
    void Serialization::encodeVector4##S(Vector<T, 4> const& v, std::shared_ptr<StreamAccess> s)                       \
    {                                                                                                                  \
        encode(v, s);                                                                                                  \
    }                                                                                                                  \
    void Serialization::encodeVectorX##S(VectorX<T> const& v, std::shared_ptr<StreamAccess> s)                         \
    {                                                                                                                  \
        encode(v, s);                                                                                                  \
    }                                                                                                                  \
    Vector<T, 2> Serialization::decodeVector2##S(std::shared_ptr<StreamAccess> s)                                      \
    {                                                                                                                  \
        return decode<Vector<T, 2>>(s);                                                                                \
    }                                                                                                                  \
    Vector<T, 3> Serialization::decodeVector3##S(std::shared_ptr<StreamAccess> s)                                      \
    {                                                                                                                  \
        return decode<Vector<T, 3>>(s);                                                                                \
    }                                                                                                                  \
    Vector<T, 4> Serialization::decodeVector4##S(std::shared_ptr<StreamAccess> s)                                      \
    {                                                                                                                  \
        return decode<Vector<T, 4>>(s);                                                                                \
    }                                                                                                                  \
    VectorX<T> Serialization::decodeVectorX##S(std::shared_ptr<StreamAccess> s)                                        \
    {                                                                                                                  \
        return decode<VectorX<T>>(s);                                                                                  \
    }
// Expands the macro once for each element type that QUELBO_ELEMENT_TYPES lists.
QUELBO_ELEMENT_TYPES(QUELBO_SERIALIZATION_OF)
#undef QUELBO_SERIALIZATION_OF

#define QUELBO_SERIALIZATION_MATRIX(T, N, S)                                                                           \
    template void Serialization::encode(Matrix<T, N> const&, std::shared_ptr<StreamAccess>);                           \
    template Matrix<T, N> Serialization::decode(std::shared_ptr<StreamAccess>);                                        \
    void Serialization::encodeMatrix##S(Matrix<T, N> const& m, std::shared_ptr<StreamAccess> s)                        \
    {                                                                                                                  \
        encode(m, s);                                                                                                  \
    }                                                                                                                  \
    Matrix<T, N> Serialization::decodeMatrix##S(std::shared_ptr<StreamAccess> s)                                       \
    {                                                                                                                  \
        return decode<Matrix<T, N>>(s);                                                                                \
    }
QUELBO_SERIALIZATION_MATRIX(float, 3, 3f)
QUELBO_SERIALIZATION_MATRIX(float, 4, 4f)
QUELBO_SERIALIZATION_MATRIX(double, 3, 3d)
QUELBO_SERIALIZATION_MATRIX(double, 4, 4d)
#undef QUELBO_SERIALIZATION_MATRIX

} // namespace quelbo
