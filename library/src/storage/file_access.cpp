// The factories that open files (their streams: file_stream.cpp).
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/access_detail.h"
#include "storage/file_detail.h"
#include "quelbo/access_factory.h"
#include "quelbo/uri.h"
#include "storage/shown_uri.h"

namespace quelbo {

using RCap = RandomAccessCapability;
using SCap = StreamAccessCapability;

std::string detail::systemReason(int err)
{
    return std::string(std::strerror(err)) + (err == EFAULT ? " (in the caller's buffer)" : "");
}

void detail::fileError(char const* what, std::string const& path, int err)
{
    std::string message = std::string(what) + " '" + path + "': " + systemReason(err);
    if (err == EINTR)
        throw Interrupted(message);
    throw Error(message);
}

detail::Reservation::Reservation(int fd, std::size_t offset, std::size_t size) noexcept : m_fd(fd), m_end(offset + size)
{
    if (m_fd >= 0 && ::fallocate(m_fd, FALLOC_FL_KEEP_SIZE, off_t(offset), off_t(size)) != 0)
        m_fd = -1;
}

detail::Reservation::~Reservation()
{
    // Truncating a file to its own size frees the blocks past its end (a hole
    // punched there frees nothing on some file systems); a writer of another
    // process that extends the file just then may lose what it wrote.
    struct stat st;
    if (m_fd >= 0 && ::fstat(m_fd, &st) == 0 && uint64_t(st.st_size) < m_end)
        retried([&] { return ::ftruncate(m_fd, st.st_size); });
}

int detail::reserveBlocks(int fd, std::size_t offset, std::size_t size) noexcept
{
    int const done = retried([&] { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, off_t(offset), off_t(size)); });
    return done == 0 ? 0 : errno == ENOSYS ? EOPNOTSUPP : errno;
}

int detail::pastSizeLimit(std::size_t end) noexcept
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    return end > limit.rlim_cur ? EFBIG : 0;
}

int detail::roomForWrites(int fd, ByteRange const* ranges, std::size_t count) noexcept
{
    std::size_t end = 0;
    for (std::size_t i = 0; i < count; ++i)
        end = std::max(end, ranges[i].offset + ranges[i].size);
    if (int const err = pastSizeLimit(end))
        return err;
    struct stat st;
    if (::fstat(fd, &st) != 0 || uint64_t(st.st_blocks) * 512 >= uint64_t(st.st_size))
        return 0;
    for (std::size_t i = 0; i < count; ++i) {
        int const err = reserveBlocks(fd, ranges[i].offset, ranges[i].size);
        if (err == EOPNOTSUPP)
            return 0;
        if (err)
            return err;
    }
    return 0;
}

// The system would stop reading a path at a NUL: another file would open.
void detail::checkPath(std::string const& path, char const* what)
{
    if (path.find('\0') != std::string::npos)
        throw InvalidArgument(std::string(what) + " holds a NUL character");
}

int detail::openPath(std::string const& path, int flags)
{
    checkPath(path);
    return retried([&] { return ::open(path.c_str(), flags | O_CLOEXEC, 0666); });
}

std::string detail::absolutePath(std::string const& path)
{
    checkPath(path);
    if (!path.empty() && path[0] == '/')
        return path;
    std::unique_ptr<char, void (*)(void*)> const here(::getcwd(nullptr, 0), std::free);
    if (!here)
        fileError("cannot find the working folder for", path, errno);
    std::string absolute = here.get();
    if (path == ".")
        return absolute;
    if (absolute.back() != '/')
        absolute += '/';
    return absolute + path;
}

namespace {

using detail::fileError;
using detail::Opener;
using detail::openPath;
using detail::Place;

// A file accessor belongs to the folder of its path, under its name.
Place placeOf(std::string const& path)
{
    auto slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return {createFolderStorage(folder), name};
}

using Mode = detail::FileMode;

} // namespace

std::shared_ptr<StreamAccess> StreamAccessFactory::openFileRead(std::string const& path)
{
    return detail::openFileStream(path, Mode::read, placeOf(path));
}

std::shared_ptr<StreamAccess> StreamAccessFactory::openFileWrite(std::string const& path)
{
    return detail::openFileStream(path, Mode::write, placeOf(path));
}

std::shared_ptr<StreamAccess> StreamAccessFactory::openFile(std::string const& path)
{
    return detail::openFileStream(path, Mode::readWrite, placeOf(path));
}

std::shared_ptr<RandomAccess> RandomAccessFactory::mapFile(std::string const& path)
{
    return detail::mapFile(path, detail::MapMode::writeIfAllowed, placeOf(path));
}

namespace {

// Opens the file a "file" URI names. Its text may hold a password with '/',
// '?' or '#' unescaped (it holds an '@'), which the path may then carry: a
// failure names the URI as shown in place of the path.
template <class Open>
auto openFileUri(Uri const& uri, Open open)
{
    std::string const text = uri.toString(), shown = detail::shownUri(text), path = uri.path();
    if (shown == text || path.empty())
        return open(path);
    try {
        return open(path);
    } catch (Error const& e) {
        std::string what = e.what();
        for (std::size_t at = what.find(path); at != std::string::npos; at = what.find(path, at + shown.size()))
            what.replace(at, path.size(), shown);
        throw Error(what);
    }
}

} // namespace

std::shared_ptr<StreamAccess> StreamAccessFactory::openURIWrite(Uri const& uri)
{
    std::string scheme = uri.scheme();
    if (scheme == "file")
        return openFileUri(uri, [](std::string const& path) { return openFileWrite(path); });
    if (scheme == "http" || scheme == "https")
        return openHTTPWrite(uri, "POST", HTTPHeaders());
    throw NotImplemented("openURIWrite: unsupported scheme '" + scheme + "'");
}

std::shared_ptr<RandomAccess> RandomAccessFactory::openURIRead(Uri const& uri)
{
    std::string scheme = uri.scheme();
    if (scheme == "file")
        return openFileUri(uri, [](std::string const& path) {
            return fromStream(StreamAccessFactory::openFileRead(path));
        });
    if (scheme == "http" || scheme == "https")
        return openHTTPRead(uri, "GET", HTTPHeaders());
    throw NotImplemented("openURIRead: unsupported scheme '" + scheme + "'");
}

} // namespace quelbo
