// The bytes an HTTP store received, kept in a bounded set of blocks.
#include "storage/http_blocks.h"

#include <algorithm>

namespace quelbo::detail {

std::size_t ReceivedBlocks::take(std::size_t pos, std::size_t n, uint8_t* dst)
{
    for (Block& b : m_blocks) {
        if (pos >= b.offset && pos - b.offset < b.length) {
            std::size_t const k = std::min(n, b.length - (pos - b.offset));
            copyBytes(dst, b.bytes.data() + (pos - b.offset), k);
            b.used = ++m_clock;
            b.spent = pos + k == b.offset + b.length;
            return k;
        }
    }
    return 0;
}

void ReceivedBlocks::keep(std::size_t pos, uint8_t const* data, std::size_t n, std::size_t coming)
{
    while (n) {
        Block& b = blockFor(pos, std::max(n, coming));
        std::size_t const k = std::min(n, b.bytes.size() - b.length);
        copyBytes(b.bytes.data() + b.length, data, k);
        b.length += k;
        b.used = ++m_clock;
        b.spent = false;
        pos += k;
        data += k;
        n -= k;
        coming -= std::min(coming, k);
    }
}

// The block that bytes at pos go on, else a new one with room for `coming`
// bytes (within kBlockBytes), made after the blocks it needs the room of.
ReceivedBlocks::Block& ReceivedBlocks::blockFor(std::size_t pos, std::size_t coming)
{
    for (Block& b : m_blocks)
        if (b.length && b.offset + b.length == pos && b.length < b.bytes.size())
            return b;
    std::size_t const room = std::min(kBlockBytes, coming);
    auto const before = [](Block const& a, Block const& b) {
        return a.spent != b.spent ? a.spent : a.used < b.used; // spent ones first, then by their last use
    };
    while (!m_blocks.empty() && (m_room + room > kMostBytes || m_blocks.size() >= kMostBlocks)) {
        auto const gone = std::min_element(m_blocks.begin(), m_blocks.end(), before);
        m_room -= gone->bytes.size();
        m_blocks.erase(gone);
    }
    Block made;
    made.offset = pos;
    made.bytes.resize(room);
    m_blocks.push_back(std::move(made));
    m_room += room;
    return m_blocks.back();
}

} // namespace quelbo::detail
