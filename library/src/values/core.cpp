// The log, the version and the unique identifiers.
#include <pthread.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>

#include "quelbo/logger.h"
#include "quelbo/uid.h"
#include "quelbo/version.h"

namespace quelbo {

namespace {
constexpr int kMajor = 1;
constexpr int kMinor = 4;
constexpr int kPatch = 0;

std::once_flag g_logInit;
LogLevel g_level = LOG_WARNING;
} // namespace

void Logger::init(LogLevel level)
{
    std::call_once(g_logInit, [level] { g_level = level; });
}

LogLevel Logger::logLevel()
{
    std::call_once(g_logInit, [] {});
    return g_level;
}

void Logger::log(LogLevel level, char const* message)
{
    if (level != LOG_OFF && level <= logLevel())
        std::fprintf(stderr, "[quelbo] %s\n", message);
}

VersionInfo Versioning::version()
{
    return VersionInfo{kMajor, kMinor, kPatch};
}

std::string Versioning::versionString()
{
    return "quelbo " + std::to_string(kMajor) + "." + std::to_string(kMinor) + "." + std::to_string(kPatch);
}

bool Versioning::checkCompatibility(VersionInfo const& v)
{
    return v.major == kMajor && kMinor >= v.minor;
}

bool Versioning::checkCompatibility()
{
    return checkCompatibility(VersionInfo{kMajor, kMinor, kPatch});
}

const uint64_t UidGenerator::UNDEFINED_UID = 0;

namespace {

// Bumped in a fork's child: a thread's draws there must not repeat the parent's.
std::atomic<uint64_t> g_forks{0};

// 64 bits from the system's random source (getrandom, else what the
// standard library's random device reads).
uint64_t systemRandom()
{
    uint64_t v = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&v);
    std::size_t got = 0;
    while (got < sizeof v) {
        ssize_t const r = ::getrandom(bytes + got, sizeof v - got, 0);
        if (r > 0)
            got += std::size_t(r);
        else if (r < 0 && errno != EINTR)
            break;
    }
    if (got < sizeof v) {
        std::random_device device;
        v = (uint64_t(device()) << 32) ^ device();
    }
    return v;
}

// The identifiers of one thread: SplitMix64, whose mix of a counter is a
// bijection, so that a thread never draws one twice in 2^64 draws; each
// thread starts its counter at a place drawn from the system's random source,
// in each process (a fork's child draws a new place), so that identifiers of
// other threads and processes meet its own only by the chance of 64 random
// bits.
struct UidStream
{
    uint64_t next = 0;
    uint64_t forks = ~uint64_t(0);

    uint64_t draw()
    {
        uint64_t const now = g_forks.load(std::memory_order_relaxed);
        if (forks != now) {
            forks = now;
            next = systemRandom();
        }
        uint64_t z = (next += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
};

} // namespace

uint64_t UidGenerator::generate()
{
    static bool const watched = [] { return ::pthread_atfork(nullptr, nullptr, [] { ++g_forks; }) == 0; }();
    (void)watched;
    thread_local UidStream stream;
    uint64_t v;
    do
        v = stream.draw();
    while (v == UNDEFINED_UID);
    return v;
}

} // namespace quelbo
