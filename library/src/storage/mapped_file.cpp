// The mapped-file store.
#include <algorithm>
#include <atomic>
#include <bitset>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include "storage/file_detail.h"
#include "storage/strided_runs.h"

namespace quelbo {

using RCap = RandomAccessCapability;

namespace {

// The file mapped shared into memory: reads and writes are copies that
// survive the file shrinking under the mapping, and writes reserve the
// blocks they fill first, so a full file system fails the write instead.
class MappedFile : public detail::MovesBothWays<MappedFile>, public detail::Lineage
{
public:
    MappedFile(std::string const& path, detail::MapMode mode, detail::Place place, detail::Opener const& open)
        : MovesBothWays(std::move(place.storage), std::move(place.id)), m_path(path)
    {
        // Without waiting: a FIFO would wait for a writer (it is refused below).
        auto openAs = [&](int flags) { return open ? open(flags) : detail::openPath(path, flags | O_NONBLOCK); };
        bool writable = mode != detail::MapMode::read;
        m_fd = openAs(writable ? O_RDWR : O_RDONLY);
        // A file the caller may only read is mapped for reading, unless
        // writing was asked for: then the system's refusal is the answer.
        if (m_fd < 0 && mode == detail::MapMode::writeIfAllowed && (errno == EACCES || errno == EROFS)) {
            writable = false;
            m_fd = openAs(O_RDONLY);
        }
        if (m_fd < 0)
            detail::fileError("cannot map file", path, errno);
        struct stat st;
        bool const statted = ::fstat(m_fd, &st) == 0;
        if (!statted || !S_ISREG(st.st_mode)) {
            int err = statted ? ENODEV : errno;
            ::close(m_fd);
            detail::fileError("cannot map file", path, err);
        }
        // A file that says it is empty but holds bytes (the system makes
        // them as they are read, as for /proc) has no pages to map.
        uint8_t first;
        ssize_t const held = st.st_size == 0 ? ::pread(m_fd, &first, 1, 0) : 0;
        if (held != 0) {
            int err = errno;
            ::close(m_fd);
            if (held < 0)
                detail::fileError("cannot map file", path, err);
            throw Error("cannot map file '" + path + "': " + detail::kNoSize);
        }
        m_size = std::size_t(st.st_size);
        m_identity = detail::fileIdentity(st);
        if (m_size) {
            void* p = ::mmap(nullptr, m_size, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, m_fd, 0);
            if (p == MAP_FAILED) {
                int err = errno;
                ::close(m_fd);
                detail::fileError("cannot map file", path, err);
            }
            m_data = static_cast<uint8_t*>(p);
        }
        // A file without holes has its blocks already: nothing to reserve.
        m_reserve = writable && uint64_t(st.st_blocks) * 512 < uint64_t(st.st_size);
        m_page = std::size_t(::sysconf(_SC_PAGESIZE));
        m_reserved.resize(m_size / m_page / kLeafPages + 1);
        m_caps = RandomAccessCapabilitySet(RCap::READ) | RCap::MEMORY_ACCESS;
        if (writable)
            m_caps.add(RCap::WRITE);
    }
    ~MappedFile() override
    {
        if (m_data)
            ::munmap(m_data, m_size);
        ::close(m_fd);
    }
    RandomAccessCapabilitySet capabilities() const override { return m_caps; }
    std::size_t size() const override { return m_size; }
    uint8_t* data() override { return m_data; }

protected:
    // A file shrunk under the mapping before the write refuses it whole.
    void reserveWrite(ByteRange const* ranges, std::size_t count) override
    {
        std::size_t end = 0;
        for (std::size_t i = 0; i < count; ++i)
            end = std::max(end, ranges[i].offset + ranges[i].size);
        if (!detail::fileMappedHolds(m_fd, m_data, m_size, end)) {
            std::size_t const held = fileSize();
            for (std::size_t i = 0; i < count; ++i) {
                std::size_t const from = std::max(ranges[i].offset, held), to = ranges[i].offset + ranges[i].size;
                if (to > from)
                    lost(true, from, to - from, false); // the bytes of the write it no longer holds
            }
        }
        for (std::size_t i = 0; i < count; ++i)
            reserve(ranges[i].offset, ranges[i].size);
    }
    // A file shrunk under the mapping before the read refuses it whole.
    void checkHeld(std::size_t offset, std::size_t size) override
    {
        if (detail::fileMappedHolds(m_fd, m_data, m_size, offset + size))
            return;
        std::size_t const from = std::max(offset, fileSize()); // below the end: the file no longer holds it
        lost(false, from, offset + size - from);
    }
    // The file's size now, 0 when it cannot be told.
    std::size_t fileSize() const
    {
        struct stat st;
        return ::fstat(m_fd, &st) == 0 ? std::size_t(st.st_size) : 0;
    }

public:
    std::string heldFile() const override { return m_identity; }

protected:
    char const* kindName() const override { return "mapped file"; }

private:
    friend class MovesBothWays;

    // The runs copied under one guard (the pages written reserved first); a
    // run the file no longer holds fails the copy there.
    template <class Byte>
    std::size_t moveRuns(ByteRun<Byte> const* runs, std::size_t count)
    {
        constexpr bool writing = std::is_const_v<Byte>;
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (writing && runs[i].size)
                reserve(runs[i].offset, runs[i].size);
            bytes += runs[i].size;
        }
        std::size_t copied = detail::fileMappedRuns(m_fd, m_data, m_size, runs, count);
        if constexpr (!writing)
            if (copied != count)
                copied += readPositioned(runs + copied, count - copied);
        if (copied != count)
            lost(writing, runs[copied].offset, runs[copied].size);
        return bytes;
    }

    // The pieces copied under one guard (the pages they lie in reserved
    // first); from one the mapping could not copy on, as runs.
    template <class Byte>
    std::size_t moveStrided(StridedRun<Byte> const& run)
    {
        if (std::is_const_v<Byte>)
            reserve(run.offset, (run.count - 1) * run.stride + run.size);
        std::size_t const copied = detail::fileMappedStrided(m_fd, m_data, m_size, run);
        if (copied == run.count)
            return detail::pieceBytes(run);
        return copied * run.size +
               detail::stridedAsRuns(detail::piecesOf(run, copied, run.count - copied),
                                     [&](ByteRun<Byte> const* r, std::size_t c) { return moveRuns(r, c); });
    }

    // Gives the pages about to be written their blocks (the file's size
    // stays): a file system without room refuses here, before anything is
    // written. One that cannot reserve leaves it to the guarded copy. The
    // pages reserved are remembered, each reserved once.
    void reserve(std::size_t offset, std::size_t n)
    {
        if (!m_reserve)
            return;
        std::lock_guard<std::mutex> lock(m_reserving);
        std::size_t page = offset / m_page, end = (offset + n - 1) / m_page + 1;
        while (page < end && isReserved(page))
            ++page;
        if (page == end)
            return;
        int const err = detail::reserveBlocks(m_fd, page * m_page, std::min(end * m_page, m_size) - page * m_page);
        if (err == EOPNOTSUPP) {
            m_reserve = false;
            return;
        }
        if (err)
            detail::fileError("cannot write mapped file", m_path, err);
        for (; page < end; ++page) {
            auto& leaf = m_reserved[page / kLeafPages];
            if (!leaf)
                leaf = std::make_unique<std::bitset<kLeafPages>>();
            leaf->set(page % kLeafPages);
        }
    }
    bool isReserved(std::size_t page) const
    {
        auto const& leaf = m_reserved[page / kLeafPages];
        return leaf && leaf->test(page % kLeafPages);
    }

    // The runs a copy from the mapping could not read (the pages of a hole
    // on a full file system, or past the end of a file shrunk) read by
    // positioned calls, which give a hole's zeros: the count read whole.
    std::size_t readPositioned(ReadRun const* runs, std::size_t count) const
    {
        int error = 0;
        std::size_t moved = detail::fileRuns(m_fd, runs, count, error), whole = 0;
        for (; whole < count && runs[whole].size <= moved; ++whole)
            moved -= runs[whole].size;
        return whole;
    }

    // The copy faulted (or would, `partly` false: nothing was written):
    // say why, as far as the file tells.
    [[noreturn]] void lost(bool writing, std::size_t offset, std::size_t n, bool partly = true) const
    {
        struct stat st;
        std::string why = "the file system could not provide its pages";
        if (::fstat(m_fd, &st) == 0 && uint64_t(st.st_size) < uint64_t(offset) + n)
            why = "the file shrank to " + std::to_string(st.st_size) + " bytes after it was mapped";
        throw Error(std::string(writing ? "cannot write" : "cannot read") + " mapped file '" + m_path + "' at bytes " +
                    std::to_string(offset) + " to " + std::to_string(offset + n) + ": " + why +
                    (writing && partly ? " (part of the bytes may be written)" : ""));
    }

    std::string m_path;
    int m_fd = -1;
    std::string m_identity;
    uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    RandomAccessCapabilitySet m_caps;
    // One bit a page, in leaves of 2^18 pages made on first use.
    static constexpr std::size_t kLeafPages = std::size_t(1) << 18;
    std::size_t m_page = 4096;
    std::mutex m_reserving;
    std::atomic<bool> m_reserve{false};
    std::vector<std::unique_ptr<std::bitset<kLeafPages>>> m_reserved;
};

} // namespace

std::shared_ptr<RandomAccess> detail::mapFile(std::string const& path, MapMode mode, Place place, Opener const& open)
{
    return std::make_shared<MappedFile>(path, mode, std::move(place), open);
}

} // namespace quelbo
