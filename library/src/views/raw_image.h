// The samples of an image laid out raw in a store, and what a view over a
// store names as its data's origin (private to the library).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "quelbo/box_runs.h"
#include "quelbo/data_type.h"
#include "quelbo/extension.h"
#include "quelbo/image_view.h"
#include "quelbo/random_access.h"
#include "quelbo/region.h"
#include "quelbo/vector.h"

namespace quelbo::detail {

// The samples of an image laid out raw in a store, in the C or FORTRAN
// layout; every transfer goes to the store and checks what it moved. One
// that would reach past the store's end is refused before a byte moves.
class RawImage
{
public:
    RawImage(std::shared_ptr<RandomAccess> store, MemoryLayout layout, VectorXu64 shape, DataType type);

    VectorXu64 const& shape() const { return m_shape; }
    DataType type() const { return m_type; }
    size_t byteCount() const { return m_bytes; }
    RandomAccess& store() { return *m_store; }
    std::shared_ptr<RandomAccess> const& sharedStore() const { return m_store; }

    void setShape(VectorXu64 shape, DataType type);
    static size_t bytesOf(VectorXu64 const& shape, DataType type);

    void read(RegionXu64 const& region, uint8_t* dst) { move(region, dst); }
    // Planned first, unless a view above planned it (PlannedWrite).
    void write(RegionXu64 const& region, const uint8_t* src);
    // Before a write of `region`: Error, as the write would raise, unless
    // the store holds every byte of it, writes and has room for it (then
    // reserved); nothing moves.
    void planWrite(RegionXu64 const& region);
    // Before a read of `region`: Error, as the read would raise, unless the
    // store holds every byte of it.
    void planRead(RegionXu64 const& region);

private:
    template <class Byte>
    void move(RegionXu64 const& region, Byte* dense);
    template <class Byte>
    void moveDense(RegionXu64 const& region, Byte* dense);
    template <class Byte>
    void moveRuns(RegionXu64 const& region, Byte* buffer);
    // The runs of a region between the store and a buffer dense in the
    // store's order, and the store offset of its first sample.
    BoxRuns runsOf(RegionXu64 const& region, uint64_t& start) const;
    // The store's bytes a region reaches: its first one's offset, its last one's end.
    size_t startOf(RegionXu64 const& region) const;
    size_t endOf(RegionXu64 const& region) const;
    // Both, once the store is found to hold them (else Error); false for a
    // region that holds no sample.
    bool measured(RegionXu64 const& region, size_t& first, size_t& end) const;
    [[noreturn]] void tooShort() const;

    std::shared_ptr<RandomAccess> m_store;
    MemoryLayout m_layout;
    VectorXu64 m_shape;
    DataType m_type;
    VectorXu64 m_order; // the dimensions from the fastest in the store
    VectorXu64 m_strides;
    size_t m_bytes = 0;
};

// Where the bytes of a store lie, as a view over it names them: memory, a
// file on a drive, the network (through the stores and streams it is made
// over, down to the one that holds them); UNKNOWN when nothing tells.
ViewDataOrigin originOfStore(DataAccess const& store);

} // namespace quelbo::detail
