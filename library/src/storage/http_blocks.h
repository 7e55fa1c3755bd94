// The bytes an HTTP store received and may serve again (private to the
// library).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "values/large_block.h"

namespace quelbo::detail {

// Recently received bytes of a resource, in blocks that each hold bytes in
// a row: at most kBlockBytes a block and kMostBytes in all. New bytes go on
// the block that ends where they begin, else take a block of their own, for
// which room is made by dropping blocks some read went through to their end,
// the least recently used first, then any least recently used. A store
// keeps only bytes of the version it reads (every answer is held against the
// first one's validator), so a block is good for as long as the store lives,
// in a fork's child too.
class ReceivedBlocks
{
public:
    static constexpr std::size_t kBlockBytes = std::size_t(1) << 20;
    static constexpr std::size_t kMostBytes = std::size_t(12) << 20;
    static constexpr std::size_t kMostBlocks = 256;

    // Copies what a block holds of [pos, pos + n) from pos on into dst: the
    // count, 0 when no block holds pos.
    std::size_t take(std::size_t pos, std::size_t n, uint8_t* dst);
    // Keeps n bytes received for pos, the first of `coming` bytes in a row
    // (n or more) that are to be kept: a block is made as large as they
    // need, within kBlockBytes.
    void keep(std::size_t pos, uint8_t const* data, std::size_t n, std::size_t coming);

private:
    struct Block
    {
        std::size_t offset = 0, length = 0;
        uint64_t used = 0;
        bool spent = false; // read to its end
        Bytes bytes;        // its size is the room it has
    };
    Block& blockFor(std::size_t pos, std::size_t coming);

    std::vector<Block> m_blocks;
    std::size_t m_room = 0; // of all the blocks
    uint64_t m_clock = 0;
};

} // namespace quelbo::detail
