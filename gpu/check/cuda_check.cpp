// Checks libquelbo_cuda against a driver, through the counting driver
// (tests/fakecuda/countcuda.cpp) passing every call on to it: the test
// driver in the test suite, the real one on a machine with a GPU
// (gpu/device-check).
//
//   quelbo_cuda_check                      allocate, copy, adapt with device
//       buffers, coalesced layout, driver copies per transfer, device memory
//       given back
//   quelbo_cuda_check --bench N [--floor F]  also every road timed against
//       raw driver copies of N MiB; with F, a road below F times the raw
//       copies' speed fails
//
// Prints the device and driver, one line per check and "ok" at the end;
// exits 1 on any failure, 2 without a driver.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "check.h"
#include "host_view.h"
#include "quelbo/image_properties.h"
#include "quelbo/image_view.h"
#include "quelbo_cuda/cuda_image_factory.h"

namespace quelbo_cuda::check {

namespace {
// Counts the FAIL lines that expect has printed; main exits with 1 when it is not zero.
int g_failures = 0;

// An entry point of the counting driver, or null when the driver loaded is
// another.
template <class F>
F counter(const char* name)
{
    // RTLD_NOLOAD only finds a libcuda.so.1 the process has already loaded and never loads one,
    // and dlclose gives back just the reference this dlopen took.
    void* lib = dlopen("libcuda.so.1", RTLD_NOW | RTLD_NOLOAD);
    // dlsym gives null when the loaded driver does not export the name, which is how a driver
    // other than the counting one is told apart.
    F f = lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
    if (lib)
        dlclose(lib);
    return f;
}
} // namespace

// Prints one pass or FAIL line and carries on, so a run reports every check and not only the first
// failure.
void expect(bool ok, const std::string& what)
{
    std::printf("%s %s\n", ok ? "pass" : "FAIL", what.c_str());
    if (!ok)
        ++g_failures;
}

int failures()
{
    return g_failures;
}

// Byte i is (i * 131 + seed * 7 + i / 256) mod 256. For seed 1, byte 0 is 7, byte 1 is 138 and
// byte 256 is 8. The i / 256 term shifts each 256-byte block, since i * 131 alone repeats every
// 256 bytes.
std::vector<uint8_t> pattern(size_t n, unsigned seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t((i * 131 + seed * 7 + (i >> 8)) & 0xff);
    return v;
}

// Copies the listed sizes into a VectorXu64 in order, so vec({64, 48, 5}) has 64 on axis 0.
quelbo::VectorXu64 vec(std::initializer_list<uint64_t> values)
{
    quelbo::VectorXu64 v(values.size());
    size_t i = 0;
    for (uint64_t x : values)
        v[i++] = x;
    return v;
}

// True only when the counting driver's entry point was found, since driverCopies gives -1 without
// it.
bool counting()
{
    return driverCopies() >= 0;
}

long driverCopies()
{
    // The lookup runs once, on the first call, and its result is kept for the rest of the run.
    static auto const f = counter<long (*)()>("countcuda_copies");
    return f ? f() : -1;
}

// Gives -1 without the counting driver, so main's check that no allocation is live fails in that
// case.
long liveAllocations()
{
    static auto const f = counter<long (*)()>("countcuda_live_allocations");
    return f ? f() : -1;
}

using namespace quelbo;

// For the plain and the coalesced layout, checks zeroed allocation, whole and sub-box transfers
// against a host mirror, device buffers passed in place of host pointers, capabilities, origin,
// and refusal of an out-of-range region.
void checkRoundTrips()
{
    const DataType u16(DataTypeId::UINT16);
    for (bool coalesced : {false, true}) {
        const std::string kind = coalesced ? "coalesced" : "plain";
        const VectorXu64 shape = vec({37, 11, 3, 2});
        auto view =
            coalesced ? CudaImageFactory::allocateCoalesced(shape, u16) : CudaImageFactory::allocate(shape, u16);
        // 37 * 11 * 3 * 2 = 2442 samples of 2 bytes, which is 4884 bytes.
        const size_t bytes = 37 * 11 * 3 * 2 * 2;
        // Filled with 0xAA, so a read that leaves the buffer untouched cannot pass as zeros.
        std::vector<uint8_t> zeros(bytes, 0xAA);
        view->readRegion(RegionXu64::createFullRegion(shape), zeros.data());
        expect(zeros == std::vector<uint8_t>(bytes, 0), kind + ": a new image reads zeros");
        auto in = pattern(bytes, 1);
        view->writeRegion(RegionXu64::createFullRegion(shape), in.data());
        std::vector<uint8_t> out(bytes);
        view->readRegion(RegionXu64::createFullRegion(shape), out.data());
        expect(in == out, kind + ": whole image written and read back");

        // A sub-box against the same box of a host image.
        HostView host(shape, u16, true);
        // The host image gets the same samples, so the two can be compared box for box.
        host.writeRegion(RegionXu64::createFullRegion(shape), in.data());
        // Origin (3, 2, 1, 1), size (30, 7, 2, 1): 420 samples, 840 bytes, as boxBytes says.
        RegionXu64 box(vec({3, 2, 1, 1}), vec({30, 7, 2, 1}));
        const size_t boxBytes = 30 * 7 * 2 * 2;
        std::vector<uint8_t> a(boxBytes), b(boxBytes);
        view->readRegion(box, a.data());
        host.readRegion(box, b.data());
        expect(a == b, kind + ": a sub-box reads as in host memory");
        auto patch = pattern(boxBytes, 9);
        view->writeRegion(box, patch.data());
        host.writeRegion(box, patch.data());
        // The whole image is compared against the host mirror, so a patch written outside its box
        // would show up too.
        view->readRegion(RegionXu64::createFullRegion(shape), out.data());
        expect(out == host.data(), kind + ": a sub-box written lands where it belongs");

        // Device buffers in place of host buffers.
        DeviceBuffer dev(boxBytes);
        // dev.address() stands in for a host pointer, and the view must find that it points into
        // device memory.
        view->readRegion(box, dev.address());
        std::vector<uint8_t> back(boxBytes);
        Driver::get().toHost(back.data(), dev.ptr, boxBytes);
        expect(back == patch, kind + ": a region read into a device buffer");
        auto other = pattern(boxBytes, 4);
        Driver::get().toDevice(dev.ptr, other.data(), boxBytes);
        view->writeRegion(box, dev.address());
        view->readRegion(box, back.data());
        expect(back == other, kind + ": a region written from a device buffer");

        expect(!view->support(ImageCapabilitySet(ImageCapability::MEMORY_ACCESS)) &&
                   view->support(ImageCapabilitySet(ImageCapability::READ) | ImageCapability::WRITE),
               kind + ": READ and WRITE, no MEMORY_ACCESS");
        expect(view->viewOrigin()->dataOrigin() == ViewDataOrigin::GPU_MEMORY, kind + ": origin GPU_MEMORY");
        expectThrow<InvalidArgument>(
            [&] {
                // 38 samples along axis 0 run past the image's 37, so the read must throw before
                // anything is copied.
                view->readRegion(RegionXu64(vec({0, 0, 0, 0}), vec({38, 1, 1, 1})), a.data());
            },
            kind + ": a region beyond the image is refused");
    }
}

// Copies and adapts host images, with and without memory access, and compares samples, origins and
// identities.
void checkCopyAndAdapt()
{
    const DataType f32(DataTypeId::FLOAT);
    const VectorXu64 shape = vec({64, 33, 5});
    // 64 * 33 * 5 float samples of 4 bytes, which is 42240 bytes.
    const size_t bytes = 64 * 33 * 5 * 4;
    for (bool memoryAccess : {true, false}) {
        // Without memory access the host view's samples can only be had by reading regions, so the
        // copy goes through host memory in stages.
        const std::string kind = memoryAccess ? "from memory" : "staged";
        auto host = std::make_shared<HostView>(shape, f32, memoryAccess);
        host->data() = pattern(bytes, 3);
        auto gpu = CudaImageFactory::copyInCudaMemory(host);
        std::vector<uint8_t> out(bytes);
        gpu->readRegion(RegionXu64::createFullRegion(shape), out.data());
        expect(out == host->data(), "copyInCudaMemory " + kind + ": the samples are equal");
        // A GPU image given to copyInCudaMemory comes back as the same shared pointer, with no
        // copy made.
        expect(CudaImageFactory::copyInCudaMemory(gpu) == gpu, "copyInCudaMemory of a GPU image is that image");
        expect(gpu->viewOrigin()->parentCount() == 1 &&
                   gpu->viewOrigin()->parent(0)->uid() == host->viewOrigin()->uid(),
               "copyInCudaMemory: the copy's origin names its source");
        expect(CudaExtensionProvider::isCudaImage(gpu) && !CudaExtensionProvider::isCudaImage(host) &&
                   !CudaExtensionProvider::isCudaImage(nullptr),
               "isCudaImage tells GPU images apart");
    }
    auto host = std::make_shared<HostView>(shape, f32, true);
    host->data() = pattern(bytes, 5);
    auto adapted = CudaImageFactory::adaptToCuda(host);
    expect(CudaExtensionProvider::isCudaImage(adapted) && CudaImageFactory::adaptToCuda(adapted) == adapted,
           "adaptToCuda: a CUDA image, adapted once");
    RegionXu64 box(vec({1, 2, 3}), vec({60, 20, 2}));
    const size_t boxBytes = 60 * 20 * 2 * 4;
    DeviceBuffer dev(boxBytes);
    // The adapted view fills a device buffer from host samples, and the result is checked against
    // a plain host read of the same box.
    adapted->readRegion(box, dev.address());
    std::vector<uint8_t> a(boxBytes), b(boxBytes);
    Driver::get().toHost(a.data(), dev.ptr, boxBytes);
    host->readRegion(box, b.data());
    expect(a == b, "adapted view: a region read into a device buffer");
    adapted->readRegion(box, a.data());
    expect(a == b, "adapted view: a region read into a host buffer");
    auto other = pattern(boxBytes, 8);
    Driver::get().toDevice(dev.ptr, other.data(), boxBytes);
    adapted->writeRegion(box, dev.address());
    host->readRegion(box, b.data());
    expect(b == other, "adapted view: a region written from a device buffer");
    auto copied = CudaImageFactory::copyInCudaMemory(adapted);
    // Unlike a GPU image, an adapted host image is copied into a new view.
    expect(copied != adapted, "copyInCudaMemory of an adapted host image copies it");
}

void checkRefusals()
{
    const DataType u8(DataTypeId::UINT8);
    expectThrow<InvalidArgument>([&] { CudaImageFactory::allocate(VectorXu64(), u8); }, "an empty shape");
    expectThrow<InvalidArgument>([&] { CudaImageFactory::allocate(vec({4, 0}), u8); }, "a zero size");
    // uint64_t(-1) is the largest size, far beyond any device, so allocation must fail with an
    // Error.
    expectThrow<Error>([&] { CudaImageFactory::allocate(vec({uint64_t(-1), 4}), u8); }, "a huge size");
    // 2^40 * 2^40 samples is 2^80, which overflows a 64-bit byte count.
    expectThrow<Error>([&] { CudaImageFactory::allocate(vec({1ull << 40, 1ull << 40}), u8); }, "an overflowing shape");
    // Null properties are refused as Error rather than InvalidArgument.
    expectThrow<Error>([&] { CudaImageFactory::allocate(vec({4, 4}), u8, nullptr, nullptr); }, "null properties");
    expectThrow<InvalidArgument>([&] { CudaImageFactory::copyInCudaMemory(nullptr); }, "copy of no image");
    expectThrow<InvalidArgument>(
        [&] {
            CudaImageFactory::copyInCudaMemory(std::make_shared<HostView>(vec({0, 3}), u8, true));
        },
        "copy of an empty image");
    expectThrow<InvalidArgument>(
        [&] {
            CudaImageFactory::adaptToCuda(std::make_shared<HostView>(vec({3, 0}), u8, true));
        },
        "adaptation of an empty image");
}

} // namespace quelbo_cuda::check

namespace {

// Only the free figure is used, taken before and after the checks in main.
size_t freeMemory()
{
    size_t free = 0, total = 0;
    quelbo_cuda::Driver::get().memoryInfo(free, total);
    return free;
}

// Lazily allocated driver resources and other processes on the device move
// its free memory; our own allocations the counting driver counts exactly.
constexpr size_t kFreeMemoryTolerance = size_t(64) << 20;

} // namespace

int main(int argc, char** argv)
{
    using namespace quelbo_cuda::check;
    using quelbo_cuda::Driver;
    size_t benchMiB = 0;
    double floor = 0;
    // Options are read in pairs, so an option with no value after it is ignored and unknown names
    // are skipped. An unreadable count gives 0, which means no benchmark.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--bench") == 0)
            benchMiB = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--floor") == 0)
            floor = std::strtod(argv[i + 1], nullptr);
    }
    try {
        // Driver::get throws when no driver, device or context can be had; exit code 2 keeps that
        // case apart from failed checks.
        Driver::get();
    } catch (quelbo::Error& e) {
        std::printf("no driver: %s\n", e.what());
        return 2;
    }
    Driver& d = Driver::get();
    // The version is 1000 * major + 10 * minor, so 12040 prints as 12.4.
    std::printf("device: %s; driver %d.%d; largest copy pitch %zu bytes\n", d.deviceName().c_str(),
                d.driverVersion() / 1000, d.driverVersion() % 1000 / 10, d.maxPitch());
    expect(counting(), "the driver's calls are counted (the counting driver passes them on)");
    const size_t before = freeMemory();
    // An exception ends the remaining checks but is counted as a failure, and the memory check
    // below still runs.
    try {
        checkRoundTrips();
        checkCopyAndAdapt();
        checkRefusals();
        checkCopyCounts();
        if (benchMiB)
            benchRoads(benchMiB, floor);
    } catch (std::exception& e) {
        expect(false, std::string("unexpected exception: ") + e.what());
    }
    const size_t after = freeMemory();
    // Free memory may drop by up to 64 MiB from the start, but the counting driver must report
    // exactly zero live allocations.
    expect(after + kFreeMemoryTolerance >= before && liveAllocations() == 0,
           "device memory given back once the views are gone: every allocation freed (" +
               std::to_string(liveAllocations()) + " live), free memory within " +
               std::to_string(kFreeMemoryTolerance >> 20) + " MiB of the start (" +
               std::to_string(((long long)before - (long long)after) / (1 << 20)) + " MiB less)");
    if (failures())
        return 1;
    std::printf("ok\n");
    return 0;
}
