// Stores and streams over other accessors: a window of a store, a store over
// a seekable stream and a stream over a store. They move bytes by their
// source's own calls, whatever kind it is.

#include <algorithm>
#include <vector>

#include "quelbo/access_factory.h"
#include "storage/access_detail.h"
#include "storage/lineage.h"
#include "storage/planned_write.h"
#include "storage/strided_runs.h"
#include "util/in_turn.h"
#include "util/release.h"

namespace quelbo {

using detail::clampedCount;
using detail::need;
using detail::needInput;
using RCap = RandomAccessCapability;
using SCap = StreamAccessCapability;

namespace {

// Each adapter calls its source in turn (capability queries too), so a chain
// of them is bounded (util::kMostInTurn).
class Chained
{
protected:
    ~Chained() = default;
    // Counts this adapter over its source, refusing one past the bound.
    void chainOver(DataAccess const& source, char const* factory, char const* made)
    {
        auto const* below = dynamic_cast<Chained const*>(&source);
        m_depth = (below ? below->m_depth : 0) + 1;
        if (m_depth > util::kMostInTurn)
            throw Error(std::string(factory) + ": the " + made + " would pass its calls through more than " +
                        std::to_string(util::kMostInTurn) + " stores and streams in turn");
    }

private:
    std::size_t m_depth = 0;
};

// Moves the runs by move(runs, count) with their offsets `by` bytes further,
// a batch at a time, up to the first batch moved short.
template <class Byte, class Move>
std::size_t shifted(ByteRun<Byte> const* runs, std::size_t count, std::size_t by, Move move)
{
    constexpr std::size_t kBatch = 256;
    ByteRun<Byte> batch[kBatch];
    std::size_t moved = 0;
    for (std::size_t first = 0; first < count; first += kBatch) {
        std::size_t const n = std::min(kBatch, count - first);
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < n; ++i) {
            batch[i] = runs[first + i];
            batch[i].offset += by;
            bytes += batch[i].size;
        }
        std::size_t const done = move(batch, n);
        moved += done;
        if (done != bytes)
            break;
    }
    return moved;
}

// A window of another store; it never grows past the window.
class RegionStore : public RandomAccess, public detail::Lineage, public Chained
{
public:
    // A window of a window is a window of the store below: every call goes
    // there in one step, however long the chain. The window lies inside the
    // one it was made of, so what that one would clamp this one does.
    RegionStore(std::shared_ptr<RandomAccess> src, std::size_t offset, std::size_t size)
        : RandomAccess(src->storage(), src->resourceId()), m_src(std::move(src)), m_offset(offset), m_size(size)
    {
        if (auto* inner = dynamic_cast<RegionStore*>(m_src.get())) {
            m_offset += inner->m_offset;
            m_src = inner->m_src;
        }
        chainOver(*m_src, "extractRegion", "region");
    }
    ~RegionStore() override { util::release(m_src); }
    std::shared_ptr<DataAccess> adaptedAccess() const override { return m_src; }
    RandomAccessCapabilitySet capabilities() const override
    {
        RandomAccessCapabilitySet caps = m_src->capabilities();
        caps.remove(RCap::RESIZE);
        return caps;
    }
    // The bytes of the window the source still holds: fewer once it shrank.
    std::size_t size() const override
    {
        std::size_t const held = m_src->size();
        return held > m_offset ? std::min(m_size, held - m_offset) : 0;
    }
    bool ownMemory() const override { return detail::inOwnMemory(*m_src); }
    uint8_t* data() override
    {
        // the source may have shrunk since the region was made
        uint8_t* base = m_src->data();
        return base && m_offset + m_size <= m_src->size() ? base + m_offset : nullptr;
    }

protected:
    char const* kindName() const override { return "region of a store"; }
    std::size_t readWithin(ReadRun const* runs, std::size_t count) override
    {
        return shifted(runs, count, m_offset,
                       [this](ReadRun const* r, std::size_t c) { return m_src->readRuns(r, c); });
    }
    std::size_t writeWithin(WriteRun const* runs, std::size_t count) override
    {
        return shifted(runs, count, m_offset,
                       [this](WriteRun const* r, std::size_t c) { return m_src->writeRuns(r, c); });
    }
    std::size_t readStridedWithin(ReadStrided const& run) override
    {
        ReadStrided there = run;
        there.offset += m_offset;
        return m_src->readStrided(there);
    }
    std::size_t writeStridedWithin(WriteStrided const& run) override
    {
        WriteStrided there = run;
        there.offset += m_offset;
        return m_src->writeStrided(there);
    }
    void reserveWrite(ByteRange const* ranges, std::size_t count) override
    {
        std::vector<ByteRange> below(ranges, ranges + count);
        for (ByteRange& r : below)
            r.offset += m_offset;
        m_src->planWrite(below.data(), below.size());
    }
    void checkHeld(std::size_t offset, std::size_t size) override { m_src->planRead(m_offset + offset, size); }

private:
    std::shared_ptr<RandomAccess> m_src;
    std::size_t m_offset, m_size;
};

// Reads (and writes, when the stream can) through a seekable stream, never
// moving its cursor: at offsets when the stream moves bytes there (the
// library's streams all do), else by seeking it and seeking it back.
class StreamStore : public RandomAccess, public detail::Lineage, public Chained
{
public:
    explicit StreamStore(std::shared_ptr<StreamAccess> stream)
        : RandomAccess(stream->storage(), stream->resourceId()), m_stream(std::move(stream)),
          m_positioned(dynamic_cast<detail::PositionedStream*>(m_stream.get()))
    {
        // A file that says it is empty yet gives bytes at offset 0 has no
        // size a store could keep to.
        chainOver(*m_stream, "fromStream", "store");
        uint8_t first;
        ReadRun const probe{0, 1, &first};
        if (m_positioned && m_positioned->byteSize() == 0 && m_positioned->readRunsAt(&probe, 1))
            throw Error("fromStream: no store can be made over '" + resourceId() + "': " + detail::kNoSize);
    }
    ~StreamStore() override { util::release(m_stream); }
    std::shared_ptr<DataAccess> adaptedAccess() const override { return m_stream; }
    RandomAccessCapabilitySet capabilities() const override
    {
        RandomAccessCapabilitySet caps(RCap::READ);
        if (m_stream->capabilities().has(SCap::WRITE))
            caps.add(RCap::WRITE);
        return caps;
    }
    std::size_t size() const override
    {
        if (m_positioned)
            return m_positioned->byteSize();
        return keepingCursor([this] {
            m_stream->seek(0, SeekOrigin::END);
            return m_stream->tell();
        });
    }

protected:
    char const* kindName() const override { return "store over a stream"; }
    std::size_t readWithin(ReadRun const* runs, std::size_t count) override
    {
        if (m_positioned)
            return m_positioned->readRunsAt(runs, count);
        return keepingCursor([&] {
            return byCursor(runs, count, [this](ReadRun const& r) {
                std::size_t done = 0;
                while (done < r.size) {
                    std::size_t const got = m_stream->read(r.size - done, r.data + done);
                    if (!got)
                        break;
                    done += got;
                }
                return done;
            });
        });
    }
    std::size_t writeWithin(WriteRun const* runs, std::size_t count) override
    {
        if (m_positioned)
            return m_positioned->writeRunsAt(runs, count);
        return keepingCursor([&] {
            return byCursor(runs, count, [this](WriteRun const& r) { return m_stream->write(r.size, r.data); });
        });
    }
    std::size_t readStridedWithin(ReadStrided const& run) override
    {
        if (m_positioned)
            return m_positioned->readStridedAt(run);
        // Pieces close together: the bytes they lie in, a stretch a read.
        std::size_t moved;
        auto const read = [this](std::size_t offset, std::size_t size, uint8_t* dst) {
            ReadRun const stretch{offset, size, dst};
            return readWithin(&stretch, 1);
        };
        if (detail::readByStretches(run, moved, read))
            return moved;
        return RandomAccess::readStridedWithin(run);
    }
    std::size_t writeStridedWithin(WriteStrided const& run) override
    {
        return m_positioned ? m_positioned->writeStridedAt(run) : RandomAccess::writeStridedWithin(run);
    }
    // Through a stream that writes at offsets; another writes memory.
    void reserveWrite(ByteRange const* ranges, std::size_t count) override
    {
        if (m_positioned)
            m_positioned->reserveAt(ranges, count);
    }

private:
    // Runs moved one by one at the stream's cursor by move(run), which
    // returns the bytes it moved, up to the first one moved short.
    template <class Byte, class Move>
    std::size_t byCursor(ByteRun<Byte> const* runs, std::size_t count, Move move) const
    {
        std::size_t moved = 0;
        for (std::size_t i = 0; i < count; ++i) {
            m_stream->seek(int64_t(runs[i].offset), SeekOrigin::BEGIN);
            std::size_t const n = move(runs[i]);
            moved += n;
            if (n != runs[i].size)
                break;
        }
        return moved;
    }
    // What work() returns, the cursor put back where it was however work()
    // ends (a stream that cannot put it back then leaves the first failure
    // as the one raised).
    template <class Work>
    std::size_t keepingCursor(Work work) const
    {
        std::size_t const here = m_stream->tell();
        try {
            std::size_t const result = work();
            m_stream->seek(int64_t(here), SeekOrigin::BEGIN);
            return result;
        } catch (...) {
            try {
                m_stream->seek(int64_t(here), SeekOrigin::BEGIN);
            } catch (...) {
            }
            throw;
        }
    }

    std::shared_ptr<StreamAccess> m_stream;
    detail::PositionedStream* m_positioned;
};

// A cursor over a store: reads and writes as far as the store allows. A
// write the store refused (a file that failed it) is reported by every later
// flush.
class StoreStream : public StreamAccess, public detail::PositionedStream, public detail::Lineage, public Chained
{
public:
    explicit StoreStream(std::shared_ptr<RandomAccess> store)
        : StreamAccess(store->storage(), store->resourceId()), m_store(std::move(store))
    {
        chainOver(*m_store, "fromRandomAccess", "stream");
    }
    ~StoreStream() override { util::release(m_store); }
    std::shared_ptr<DataAccess> adaptedAccess() const override { return m_store; }
    StreamAccessCapabilitySet capabilities() const override
    {
        StreamAccessCapabilitySet caps(SCap::SEEK);
        RandomAccessCapabilitySet const store = m_store->capabilities();
        if (store.has(RCap::READ))
            caps.add(SCap::READ);
        if (store.has(RCap::WRITE))
            caps.add(SCap::WRITE);
        return caps;
    }
    bool good() const override { return !eof() && !fail(); }
    bool eof() const override { return m_pos >= m_store->size(); }
    bool fail() const override { return m_fail || !m_failure.empty(); }
    std::size_t read(std::size_t size, uint8_t* dst) override
    {
        need(*this, SCap::READ, "read");
        if (m_pos >= m_store->size())
            return 0;
        std::size_t n = m_store->read(m_pos, size, dst);
        m_pos += n;
        return n;
    }
    uint8_t peek() override
    {
        need(*this, SCap::READ, "peek");
        uint8_t b = 0;
        if (m_pos >= m_store->size() || m_store->read(m_pos, 1, &b) != 1)
            throw Error("peek: end of stream");
        return b;
    }
    std::size_t write(std::size_t size, const uint8_t* src) override
    {
        need(*this, SCap::WRITE, "write");
        if (!size)
            return 0;
        std::size_t wanted = checkedAdd(m_pos, size, "stream size");
        bool const grows = m_store->support(RCap::RESIZE);
        // A position past the end of a store that cannot grow is refused,
        // and so is a write the store's plan refuses (nothing failed).
        if (!grows)
            clampedCount(m_pos, 0, m_store->size());
        else if (wanted > m_store->size())
            recorded([&] {
                m_store->resize(wanted); // a gap left by a seek past the end is zero
                return std::size_t(0);
            });
        m_store->planWrite(m_pos, clampedCount(m_pos, size, m_store->size()));
        detail::PlannedWrite const planned;
        std::size_t const n = recorded([&] { return m_store->write(m_pos, size, src); });
        m_pos += n;
        if (n < size)
            m_fail = true;
        return n;
    }
    void flush() override
    {
        need(*this, SCap::WRITE, "flush");
        if (!m_failure.empty())
            throw Error("cannot flush stream '" + resourceId() + "': " + m_failure);
    }
    std::size_t tell() override { return m_pos; }
    void seek(int64_t offset, SeekOrigin origin) override
    {
        m_pos = detail::seekTarget(m_pos, origin == SeekOrigin::END ? m_store->size() : 0, offset, origin);
    }
    std::size_t byteSize() override { return m_store->size(); }
    std::size_t readRunsAt(ReadRun const* runs, std::size_t count) override
    {
        need(*this, SCap::READ, "read");
        return m_store->readRuns(runs, count);
    }
    std::size_t writeRunsAt(WriteRun const* runs, std::size_t count) override
    {
        need(*this, SCap::WRITE, "write");
        return recorded([&] { return m_store->writeRuns(runs, count); });
    }
    std::size_t readStridedAt(ReadStrided const& run) override
    {
        need(*this, SCap::READ, "read");
        return m_store->readStrided(run);
    }
    std::size_t writeStridedAt(WriteStrided const& run) override
    {
        need(*this, SCap::WRITE, "write");
        return recorded([&] { return m_store->writeStrided(run); });
    }
    void reserveAt(ByteRange const* ranges, std::size_t count) override
    {
        need(*this, SCap::WRITE, "write");
        m_store->planWrite(ranges, count);
    }

private:
    // What write() returns; the Error it raises is kept for every later
    // flush (not a signal's handler ending it, which fails nothing).
    template <class Write>
    std::size_t recorded(Write write)
    {
        try {
            return write();
        } catch (Interrupted const&) {
            throw;
        } catch (Error const& e) {
            if (m_failure.empty())
                m_failure = e.what();
            throw;
        }
    }

    std::shared_ptr<RandomAccess> m_store;
    std::size_t m_pos = 0;
    bool m_fail = false;
    std::string m_failure; // the first write the store refused
};

} // namespace

std::shared_ptr<StreamAccess> StreamAccessFactory::fromRandomAccess(std::shared_ptr<RandomAccess> store)
{
    needInput(store, "fromRandomAccess");
    if (!store->support(RCap::READ) && !store->support(RCap::WRITE))
        throw Error("fromRandomAccess: the store can neither be read nor written");
    return std::make_shared<StoreStream>(std::move(store));
}

std::shared_ptr<RandomAccess> RandomAccessFactory::extractRegion(std::shared_ptr<RandomAccess> src, std::size_t offset)
{
    needInput(src, "extractRegion");
    std::size_t total = src->size();
    if (offset > total)
        detail::offsetPastEnd(offset, total);
    return std::make_shared<RegionStore>(std::move(src), offset, total - offset);
}

std::shared_ptr<RandomAccess> RandomAccessFactory::extractRegion(std::shared_ptr<RandomAccess> src, std::size_t offset,
                                                                 std::size_t size)
{
    needInput(src, "extractRegion");
    std::size_t total = src->size();
    if (offset > total || size > total - offset)
        throw Error("extractRegion: region [" + std::to_string(offset) + ", +" + std::to_string(size) +
                    ") outside the store (size " + std::to_string(total) + ")");
    return std::make_shared<RegionStore>(std::move(src), offset, size);
}

std::shared_ptr<RandomAccess> RandomAccessFactory::fromStream(std::shared_ptr<StreamAccess> stream)
{
    needInput(stream, "fromStream");
    if (!stream->support(StreamAccessCapabilitySet(SCap::READ) | SCap::SEEK))
        throw Error("fromStream: the stream must support reading and seeking");
    return std::make_shared<StreamStore>(std::move(stream));
}

} // namespace quelbo
