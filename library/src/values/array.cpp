// ArrayX: element storage, access, reshapes and copies between layouts.
#include "quelbo/array.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "values/large_block.h"
#include "quelbo/box_runs.h"
#include "quelbo/error.h"
#include "quelbo/region_copier.h"

namespace quelbo {

namespace {

using Block = std::shared_ptr<unsigned char>;

// Every argument error of this file goes through here, so each message starts with "ArrayX: "; it
// never returns.
[[noreturn]] void invalid(std::string const& message)
{
    throw InvalidArgument("ArrayX: " + message);
}

// The check reads only the layout's permutation: for n = 3, lastFastest asks for {2, 1, 0} and
// otherwise for {0, 1, 2}. With no dimensions both forms hold.
bool isOrder(Indexer const& indexer, bool lastFastest)
{
    const std::size_t n = indexer.dimensionCount();
    for (std::size_t k = 0; k < n; ++k)
        if (indexer.layout().data()[k] != (lastFastest ? n - 1 - k : k))
            return false;
    return true;
}

// Dense: exactly elementCount elements, one after the other.
bool isDense(Indexer const& indexer)
{
    // Continuity alone allows a block larger than its elements; the byte count must also match,
    // e.g. shape {2, 3} of 4-byte elements needs exactly 24 bytes.
    return indexer.isContinuous() && indexer.byteCount() == indexer.elementCount() * indexer.dtype().byteCount();
}

// The walk over every element of an indexer and of another of the same
// shape: in the C order (the last dimension fastest) when it matters, in the
// order that moves fastest otherwise. f(offset in a, offset in b, axes
// ended before it, the run) is called for every run (see BoxRuns).
template <class F>
void walk(Indexer const& a, Indexer const& b, BoxRuns::Order order, F&& f)
{
    const std::size_t n = a.dimensionCount();
    std::vector<uint64_t> size(n), strideA(n), strideB(n);
    for (std::size_t k = 0; k < n; ++k) {
        // For KEPT the dimensions go in reversed, so with n = 3 entry 0 is dimension 2. BoxRuns
        // then sees the last dimension first.
        std::size_t const d = order == BoxRuns::Order::KEPT ? n - 1 - k : k;
        size[k] = a.shape().data()[d];
        strideA[k] = a.byteStride().data()[d];
        strideB[k] = b.byteStride().data()[d];
    }
    BoxRuns const runs(size.data(), strideA.data(), strideB.data(), n, a.dtype().byteCount(), order);
    // An empty BoxRuns leaves f uncalled, so callers must set up any output that holds for no
    // elements before walking.
    if (runs.empty())
        return;
    // The run's size and its two strides (index 0 for a, 1 for b) are the same for every call, so
    // one reference is taken before the loop and handed to f each time.
    BoxRuns::Axis const& run = runs.run();
    runs.forEach([&](int64_t x, int64_t y, std::size_t wrapped) { f(x, y, wrapped, run); });
}

} // namespace

// The block is a shared pointer so that sharedBuffer can hand out an owner that outlives the
// array; the indexer gives the byte place of every element in it.
template <class T>
struct ArrayX<T>::Private
{
    Indexer indexer;
    Block block;

    T* elements() const { return reinterpret_cast<T*>(block.get()); }

    // memcpy reads the element without needing the offset to be aligned for T.
    T read(std::size_t byteOffset) const
    {
        T v;
        std::memcpy(&v, block.get() + byteOffset, sizeof(T));
        return v;
    }

    // An array with no elements throws here before the indexer is asked for an offset.
    std::size_t offsetOf(VectorXu64 const& index) const
    {
        if (indexer.elementCount() == 0)
            invalid("index " + index.toString() + " is invalid for the shape " + indexer.shape().toString() +
                    ", which has no element");
        return indexer.byteOffset(index);
    }
};

namespace {

// Example for a 4-byte type: a stride of 6 is rejected as not a multiple, and a stride of 2^63 as
// too large, before any memory is allocated.
template <class T>
Indexer checkedIndexer(Indexer const& indexer)
{
    const DataType expected = DataTypeTraits<T>::toDataType();
    if (indexer.dtype() != expected)
        invalid("the indexer's data type " + indexer.dtype().toString() + " is not the array's " + expected.toString());
    // strides above 2^63 - 1 would be negative to an indexer that reads them as signed
    for (std::size_t i = 0; i < indexer.dimensionCount(); ++i) {
        const uint64_t stride = indexer.byteStride().data()[i];
        if (stride % sizeof(T) != 0 || stride > uint64_t(std::numeric_limits<int64_t>::max()))
            invalid("the byte strides " + indexer.byteStride().toString() +
                    " are not non-negative multiples of the element size " + std::to_string(sizeof(T)));
    }
    return indexer;
}

template <class P>
P const& emptyPrivate()
{
    // One static instance per element type stands in for a moved-from array, whose m_private is
    // null, so the readers below need no null branch of their own.
    static const P empty{Indexer(), detail::sharedBlock(0)};
    return empty;
}

} // namespace

template <class T>
ArrayX<T>::ArrayX(VectorXu64 const& shape) : ArrayX(Indexer(shape, DataTypeTraits<T>::toDataType()))
{}

template <class T>
ArrayX<T>::ArrayX(Indexer const& indexer)
{
    // Validation comes first, so a bad indexer throws before the block is allocated.
    Indexer checked = checkedIndexer<T>(indexer);
    Block block = detail::sharedBlock(checked.byteCount());
    m_private.reset(new Private{std::move(checked), std::move(block)});
}

template <class T>
ArrayX<T>::ArrayX(Indexer const& indexer, const T* elements)
{
    Indexer checked = checkedIndexer<T>(indexer);
    std::size_t const bytes = checked.byteCount();
    Block block = detail::sharedBlock(bytes, true);
    detail::copyBytes(block.get(), elements, bytes);
    m_private.reset(new Private{std::move(checked), std::move(block)});
}

template <class T>
ArrayX<T>::ArrayX(ArrayX const& other)
{
    // The copy is deep: a fresh block of the source's full byte count, gaps between strided
    // elements included, with the source's indexer kept as it is.
    Private const& source = other.m_private ? *other.m_private : emptyPrivate<Private>();
    Block block = detail::sharedBlock(source.indexer.byteCount(), true);
    detail::copyBytes(block.get(), source.block.get(), source.indexer.byteCount());
    m_private.reset(new Private{source.indexer, std::move(block)});
}

template <class T>
ArrayX<T>::ArrayX(ArrayX&& other) noexcept = default;

template <class T>
ArrayX<T>& ArrayX<T>::operator=(ArrayX const& other)
{
    // Copy then move-assign: the old block is released only once the new copy exists.
    // Self-assignment is skipped.
    if (this != &other)
        *this = ArrayX(other);
    return *this;
}

template <class T>
ArrayX<T>& ArrayX<T>::operator=(ArrayX&& other) noexcept = default;

template <class T>
ArrayX<T>::~ArrayX() = default;

template <class T>
std::size_t ArrayX<T>::dimensionCount() const
{
    return indexer().dimensionCount();
}

template <class T>
VectorXu64 const& ArrayX<T>::shape() const
{
    return indexer().shape();
}

template <class T>
Indexer const& ArrayX<T>::indexer() const
{
    // A moved-from array reports the default Indexer.
    return m_private ? m_private->indexer : emptyPrivate<Private>().indexer;
}

template <class T>
T ArrayX<T>::at(VectorXu64 const& index) const
{
    Private const& p = m_private ? *m_private : emptyPrivate<Private>();
    return p.read(p.offsetOf(index));
}

template <class T>
void ArrayX<T>::setAt(VectorXu64 const& index, T value)
{
    Private const& p = m_private ? *m_private : emptyPrivate<Private>();
    const std::size_t offset = p.offsetOf(index); // an array without elements throws here
    std::memcpy(p.block.get() + offset, &value, sizeof(T));
}

template <class T>
void ArrayX<T>::reshape(VectorXu64 const& shape)
{
    // A moved-from array gets its own empty Private here, because the code below writes into p and
    // must not touch the shared static one.
    if (!m_private)
        m_private.reset(new Private{Indexer(), detail::sharedBlock(0)});
    Private& p = *m_private;
    const DataType dtype = DataTypeTraits<T>::toDataType();
    // The new layout follows the old one: C when the array has one dimension or is already in C
    // order, Fortran in any other case.
    const bool c = p.indexer.dimensionCount() == 1 || isOrder(p.indexer, true);
    Indexer next(shape, dtype, c ? MemoryLayout::C : MemoryLayout::FORTRAN);
    // Only the element count must match: {2, 6} can become {3, 4} (12 each), but not {5, 3}.
    if (next.elementCount() != p.indexer.elementCount())
        invalid("cannot reshape an array of shape " + p.indexer.shape().toString() + " (" +
                std::to_string(p.indexer.elementCount()) + " elements) into the shape " + shape.toString() + " (" +
                std::to_string(next.elementCount()) + " elements)");
    // The block is kept when it is dense and already in the order chosen above. Otherwise it is
    // rewritten densely in that order, so that the new indexer reads the same element sequence.
    if (!(isDense(p.indexer) && (c || isOrder(p.indexer, false)))) {
        // compact into a new dense block, in the order of the new layout
        Indexer dense(p.indexer.shape(), dtype, c ? MemoryLayout::C : MemoryLayout::FORTRAN);
        Block block = detail::sharedBlock(dense.byteCount(), true);
        // Zero offsets and the full shape make the RegionCopier copy the whole array.
        VectorXu64 const zero(dense.dimensionCount());
        RegionCopier(p.indexer, dense, zero, zero, dense.shape(), dtype).copy(p.block.get(), block.get());
        p.block = std::move(block);
    }
    // The elements stay where they are; only their reading changes, e.g. a C-ordered {2, 6} read
    // as {3, 4} takes row after row from the same sequence.
    p.indexer = std::move(next);
}

template <class T>
T* ArrayX<T>::buffer()
{
    return m_private ? m_private->elements() : emptyPrivate<Private>().elements();
}

template <class T>
T const* ArrayX<T>::buffer() const
{
    return m_private ? m_private->elements() : emptyPrivate<Private>().elements();
}

template <class T>
std::shared_ptr<T> ArrayX<T>::sharedBuffer()
{
    Private const& p = m_private ? *m_private : emptyPrivate<Private>();
    // The aliasing constructor shares ownership with the block while pointing at its elements, so
    // the buffer outlives the array and any later reshape that replaces the block.
    return std::shared_ptr<T>(p.block, p.elements());
}

template <class T>
std::string ArrayX<T>::toString() const
{
    Private const& p = m_private ? *m_private : emptyPrivate<Private>();
    const std::size_t n = p.indexer.dimensionCount();
    // An array with no elements prints as "[]" whatever its number of dimensions.
    if (p.indexer.elementCount() == 0)
        return "[]";
    std::string out(n, '[');
    // The elements in the C order: brackets close and open where axes end.
    bool first = true;
    walk(p.indexer, p.indexer, BoxRuns::Order::KEPT, [&](int64_t a, int64_t, std::size_t wrapped, auto const& run) {
        if (!first) {
            // Between runs, the axes that ended (wrapped) plus the run's own axis close and
            // reopen: with wrapped = 1 this appends "]], [[".
            out.append(wrapped + 1, ']');
            out += ", ";
            out.append(wrapped + 1, '[');
        }
        first = false;
        for (uint64_t i = 0; i < run.size; ++i) {
            if (i)
                out += ", ";
            // Only side a of the walk is read, so stride[0] steps through the run.
            const T v = p.read(std::size_t(a + int64_t(i) * run.stride[0]));
            // Integers are widened to 64 bits of the same signedness, so one form of appendElement
            // serves each sign at every width.
            if constexpr (std::is_floating_point<T>::value)
                vector_detail::appendElement(out, v);
            else if constexpr (std::is_signed<T>::value)
                vector_detail::appendElement(out, int64_t(v));
            else
                vector_detail::appendElement(out, uint64_t(v));
        }
    });
    out.append(n, ']');
    return out;
}

namespace {

// Whether n elements at a and b, `step` bytes apart on each side, are equal
// as values (NaN unequal to all, -0.0 equal to 0.0): a block at a time, with
// no test between the elements of a block.
template <class T>
bool equalBlocks(unsigned char const* a, int64_t stepA, unsigned char const* b, int64_t stepB, uint64_t n)
{
    // Inequalities are gathered by OR over 256 elements and tested once per block, so the inner
    // loop has no branch; a difference ends the call at the end of its block.
    constexpr uint64_t kBlock = 256;
    for (uint64_t first = 0; first < n; first += kBlock) {
        uint64_t const m = std::min(kBlock, n - first);
        unsigned char const* x = a + int64_t(first) * stepA;
        unsigned char const* y = b + int64_t(first) * stepB;
        unsigned unequal = 0;
        for (uint64_t i = 0; i < m; ++i) {
            T u, v;
            std::memcpy(&u, x + int64_t(i) * stepA, sizeof(T));
            std::memcpy(&v, y + int64_t(i) * stepB, sizeof(T));
            // A value comparison rather than a byte one, so NaN never matches and -0.0 matches
            // 0.0.
            unequal |= unsigned(!(u == v));
        }
        if (unequal)
            return false;
    }
    return true;
}

// Floating elements side by side on both sides, a 16-byte vector of them at
// a time: the lanes of the comparisons (NaN unequal, -0.0 equal to 0.0)
// gathered by OR, then looked at once a block.
template <class T>
bool equalFloating(unsigned char const* a, unsigned char const* b, uint64_t n)
{
    using Lane = std::conditional_t<sizeof(T) == 8, int64_t, int32_t>;
    typedef T Values __attribute__((vector_size(16)));
    // u != v on these vector types gives, per lane, all bits set or zero in a signed integer of
    // the element's width; Mask holds those lanes.
    typedef Lane Mask __attribute__((vector_size(16)));
    constexpr uint64_t kLanes = 16 / sizeof(T), kBlock = 256;
    // For double, kLanes is 2: with n = 5, four elements go by vectors and the one left over goes
    // to equalBlocks at the end.
    uint64_t const vectors = n - n % kLanes;
    uint64_t i = 0;
    while (i < vectors) {
        uint64_t const end = std::min(vectors, i + kBlock);
        Mask unequal = {};
        for (; i < end; i += kLanes) {
            Values u, v;
            std::memcpy(&u, a + i * sizeof(T), sizeof u);
            std::memcpy(&v, b + i * sizeof(T), sizeof u);
            unequal |= u != v;
        }
        for (uint64_t k = 0; k < kLanes; ++k)
            if (unequal[k])
                return false;
    }
    // What the vectors left, fewer than kLanes elements, is compared one by one.
    return equalBlocks<T>(a + i * sizeof(T), int64_t(sizeof(T)), b + i * sizeof(T), int64_t(sizeof(T)), n - i);
}

// equalBlocks, integers side by side on both sides compared as bytes and
// floating ones a vector at a time.
template <class T>
bool equalElements(unsigned char const* a, int64_t stepA, unsigned char const* b, int64_t stepB, uint64_t n)
{
    // Strided runs take the scalar path; only runs packed on both sides use the faster ones.
    if (stepA != int64_t(sizeof(T)) || stepB != int64_t(sizeof(T)))
        return equalBlocks<T>(a, stepA, b, stepB, n);
    // For integers, equal bytes mean equal values, so memcmp is enough; floating types need the
    // value rules above.
    if constexpr (std::is_integral<T>::value)
        return std::memcmp(a, b, std::size_t(n) * sizeof(T)) == 0;
    else
        return equalFloating<T>(a, b, n);
}

} // namespace

template <class T>
bool ArrayX<T>::operator==(ArrayX const& other) const
{
    Private const& a = m_private ? *m_private : emptyPrivate<Private>();
    Private const& b = other.m_private ? *other.m_private : emptyPrivate<Private>();
    // Only shapes must match; layouts and strides may differ, since the walk pairs elements by
    // index.
    if (a.indexer.shape() != b.indexer.shape())
        return false;
    bool equal = true;
    // ANY order: equality does not depend on the order of the walk, so BoxRuns may pick the
    // fastest one.
    walk(a.indexer, b.indexer, BoxRuns::Order::ANY, [&](int64_t x, int64_t y, std::size_t, auto const& run) {
        // After a mismatch, && skips the comparisons, but the walk still goes through its
        // remaining runs.
        equal = equal && equalElements<T>(a.block.get() + x, run.stride[0], b.block.get() + y, run.stride[1], run.size);
    });
    return equal;
}

// One ArrayX is instantiated for each element type that QUELBO_ELEMENT_TYPES lists; S and ID are
// not used here.
#define QUELBO_ARRAY_OF(T, S, ID) template class ArrayX<T>;
QUELBO_ELEMENT_TYPES(QUELBO_ARRAY_OF)
#undef QUELBO_ARRAY_OF

} // namespace quelbo
