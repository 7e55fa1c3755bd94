// The readers of an HTTP store (private to the library): where each one
// goes on, and how far ahead of it a request reaches.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quelbo::detail {

// Readers that go on where they stopped (a stream's reads, a view's bands,
// each plane of a planar view), told apart by where they stopped. A
// sequential reader's request reaches as far ahead as it read in a row,
// within kLeastAhead and kMostAhead: whatever it stops after, the bytes
// asked for are at most about twice those it read. Readers reading in turn
// (the last request was another one's) each keep what their request brought
// in the store's received blocks until their next read: there they share
// kHeldBytes, each at most kMostShare, so that their windows fit together
// and none is dropped before its reader comes back to it.
class SequentialReaders
{
public:
    static constexpr std::size_t kReaders = 64; // told apart at once
    static constexpr std::size_t kLeastAhead = std::size_t(32) << 10, kMostAhead = std::size_t(64) << 20;
    static constexpr std::size_t kHeldBytes = std::size_t(8) << 20, kMostShare = std::size_t(1) << 20;
    // Readers met once (a read somewhere new) take the places of other such
    // readers once there are this many, not those of readers going on.
    static constexpr std::size_t kOneOffs = 8;

    // The reader of [offset, end): the one that stopped there or at most
    // `slack` before (the nearest), else a new one in the place of the one
    // longest unheard of; noted as having read the bytes.
    std::size_t find(std::size_t offset, std::size_t end, std::size_t slack);
    bool sequential(std::size_t reader) const { return m_readers[reader].sequential; }
    // How far a request for [from, end) made for the reader reaches, in a
    // resource of `size` bytes: past `end` only for a sequential reader.
    std::size_t reach(std::size_t reader, std::size_t from, std::size_t end, std::size_t size) const;
    // A request was made for the reader, up to `end`.
    void asked(std::size_t reader, std::size_t end);
    // The last request was left before `end`: the rest never came.
    void cut(std::size_t end);
    std::size_t asker() const { return m_asker; }

private:
    struct Reader
    {
        std::size_t next = 0;     // where it goes on
        std::size_t run = 0;      // bytes it read in a row
        std::size_t received = 0; // where the bytes asked for it end
        uint64_t used = 0;        // its last read (0: none yet)
        bool sequential = false;  // whether that read went on where the one before stopped
    };
    std::size_t share(std::size_t reader) const;

    // the first goes on after the opening's window
    Reader m_readers[kReaders] = {{0, 0, 0, 1, false}};
    uint64_t m_clock = 1;
    std::size_t m_asker = 0; // the reader of the last request
};

} // namespace quelbo::detail
