// The readers of an HTTP store and how far ahead their requests reach.
#include "storage/http_readers.h"

#include <algorithm>

namespace quelbo::detail {

std::size_t SequentialReaders::find(std::size_t offset, std::size_t end, std::size_t slack)
{
    // kReaders marks each index as not yet found.
    std::size_t found = kReaders, unused = kReaders, oldest = kReaders, oldestOneOff = kReaders, oneOffs = 0;
    // An index of kReaders loses to any reader, so the first candidate seen wins.
    auto const older = [this](std::size_t a, std::size_t b) {
        return b == kReaders || m_readers[a].used < m_readers[b].used;
    };
    for (std::size_t i = 0; i < kReaders; ++i) {
        Reader const& r = m_readers[i];
        if (!r.used) {
            unused = std::min(unused, i);
            continue;
        }
        // A reader matches when it stopped at most `slack` before offset. Among matches, the one
        // that stopped furthest on wins: with stops at 90 and 100, offset 105 and slack 20, both
        // match and 100 is taken.
        if (offset >= r.next && offset - r.next <= slack && (found == kReaders || r.next > m_readers[found].next))
            found = i;
        if (!r.sequential) {
            ++oneOffs;
            if (older(i, oldestOneOff))
                oldestOneOff = i;
        }
        if (older(i, oldest))
            oldest = i;
    }
    // Priority goes to the continuing reader, then a free slot. After that comes the oldest
    // one-off once kOneOffs of them exist, else the oldest reader.
    std::size_t const at = found != kReaders     ? found
                           : unused != kReaders  ? unused
                           : oneOffs >= kOneOffs ? oldestOneOff
                                                 : oldest;
    Reader& r = m_readers[at];
    r.sequential = found != kReaders;
    // A continuing run grows by this read and is capped at kMostAhead. A new reader's run is just
    // this read's length.
    r.run = r.sequential ? std::min(r.run + (end - offset), kMostAhead) : end - offset;
    if (!r.sequential)
        r.received = end;
    r.next = end;
    r.used = ++m_clock;
    return at;
}

// Readers in turn share the held bytes with the others that have bytes
// ahead of them.
std::size_t SequentialReaders::share(std::size_t reader) const
{
    // Starting at 1 counts this reader itself.
    std::size_t holding = 1;
    for (std::size_t i = 0; i < kReaders; ++i) {
        Reader const& r = m_readers[i];
        holding += i != reader && r.used && r.received > r.next;
    }
    // For example, with three others holding, 8 MiB / 4 gives 2 MiB, clamped down to kMostShare (1
    // MiB).
    return std::clamp(kHeldBytes / holding, kLeastAhead, kMostShare);
}

std::size_t SequentialReaders::reach(std::size_t reader, std::size_t from, std::size_t end, std::size_t size) const
{
    Reader const& r = m_readers[reader];
    if (!r.sequential)
        return end;
    std::size_t ahead = std::clamp(r.run, kLeastAhead, kMostAhead);
    // The limit applies only when another reader made the last request.
    if (m_asker != reader)
        ahead = std::min(ahead, share(reader));
    // The result is never short of end and never past size.
    return std::max(end, from + std::min(size - from, ahead));
}

void SequentialReaders::asked(std::size_t reader, std::size_t end)
{
    m_asker = reader;
    m_readers[reader].received = std::max(m_readers[reader].received, end);
}

void SequentialReaders::cut(std::size_t end)
{
    Reader& r = m_readers[m_asker];
    // It only lowers received, never raises it.
    r.received = std::min(r.received, end);
}

} // namespace quelbo::detail
