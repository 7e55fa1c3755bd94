// Test-only streams over other streams: one that cannot seek and takes at
// most a given number of bytes (so that decoders cannot learn the length
// ahead; a full device), and one of a library user's own kind, which moves
// bytes only at its cursor.
#include <algorithm>
#include <cstdint>

#include "quelbo/stream_access.h"
#include "runtime/shared.h"

namespace {

using namespace qw;
using quelbo::StreamAccess;
using quelbo::StreamAccessCapability;

QW_TEST_TYPE(std::shared_ptr<StreamAccess>, "_p_std__shared_ptrT_quelbo__StreamAccess_t",
             "std::shared_ptr< quelbo::StreamAccess > *");

// Every call passed to the stream below, its memory access hidden (and its
// seeks, unless `seeks`); writes take `room` more bytes at most.
class Passed final : public StreamAccess
{
public:
    Passed(std::shared_ptr<StreamAccess> inner, bool seeks, std::size_t room)
        : StreamAccess(inner->storage(), inner->resourceId()), m_inner(std::move(inner)), m_seeks(seeks), m_room(room)
    {}
    quelbo::StreamAccessCapabilitySet capabilities() const override
    {
        auto caps = m_inner->capabilities();
        caps.remove(StreamAccessCapability::MEMORY_ACCESS);
        if (!m_seeks)
            caps.remove(StreamAccessCapability::SEEK);
        return caps;
    }
    bool good() const override { return m_inner->good(); }
    bool eof() const override { return m_inner->eof(); }
    bool fail() const override { return m_inner->fail(); }
    std::size_t read(std::size_t size, uint8_t* dst) override { return m_inner->read(size, dst); }
    uint8_t peek() override { return m_inner->peek(); }
    std::size_t write(std::size_t size, const uint8_t* src) override
    {
        std::size_t const n = std::min(size, m_room);
        m_room -= n;
        return m_inner->write(n, src);
    }
    void flush() override { m_inner->flush(); }
    std::size_t tell() override { return seeking().tell(); }
    void seek(int64_t offset, quelbo::SeekOrigin origin) override { seeking().seek(offset, origin); }

private:
    StreamAccess& seeking()
    {
        if (!m_seeks)
            throw quelbo::Error("Sequential: no SEEK");
        return *m_inner;
    }

    std::shared_ptr<StreamAccess> m_inner;
    bool m_seeks;
    std::size_t m_room;
};

// sequential_stream(stream, room): the stream without SEEK, taking at most
// `room` more bytes.
PyObject* sequential_stream(PyObject*, PyObject* args)
{
    const char* f = "sequential_stream";
    PyObject* a[2];
    std::shared_ptr<StreamAccess> inner;
    std::size_t room;
    if (!unpack(f, args, 2, 2, a) || !shared_self(a[0], {f, 1, "std::shared_ptr< quelbo::StreamAccess >"}, inner) ||
        !arg(a[1], {f, 2, "size_t"}, room))
        return nullptr;
    return call([&] { return shared<StreamAccess>(std::make_shared<Passed>(inner, false, room)); });
}

// own_stream(stream): the stream behind a stream of the caller's own kind.
PyObject* own_stream(PyObject*, PyObject* o)
{
    std::shared_ptr<StreamAccess> inner;
    if (!shared_self(o, {"own_stream", 1, "std::shared_ptr< quelbo::StreamAccess >"}, inner))
        return nullptr;
    return call([&] { return shared<StreamAccess>(std::make_shared<Passed>(inner, true, SIZE_MAX)); });
}

void add_stream_twin(Methods& m)
{
    m.add<&sequential_stream>("sequential_stream", METH_VARARGS);
    m.add<&own_stream>("own_stream", METH_O);
}

} // namespace

QW_FAMILY(add_stream_twin);
