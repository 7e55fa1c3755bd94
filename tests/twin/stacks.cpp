// Transfers made by threads of native code, without the interpreter lock: a
// view read by several callers at once, and a reader that goes on in the
// background while the interpreter does other things (forks).
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "quelbo/image_view.h"
#include "runtime/item_parser.h"
#include "runtime/wrap.h"

namespace {

using namespace qw;
using ViewPtr = std::shared_ptr<quelbo::ImageView>;

bool view_and_box(char const* fn, PyObject* const* a, ViewPtr& view, quelbo::VectorXu64& origin,
                  quelbo::VectorXu64& size)
{
    void* p = nullptr;
    if (convert_ptr(a[0], &p, type_of<ViewPtr>(), 0) != OK || !p) {
        fail_arg(ERR_TYPE, {fn, 1, "std::shared_ptr< quelbo::ImageView >"});
        return false;
    }
    view = *static_cast<ViewPtr*>(p);
    return sequence_to_vector(a[1], origin) && sequence_to_vector(a[2], size);
}

// read_on_threads(view, origin, size, threads, rounds): `threads` threads
// each read the region `rounds` times at once; the bytes of the first read,
// and how many reads gave other bytes (or failed).
PyObject* read_on_threads(PyObject*, PyObject* args)
{
    static const char* fn = "read_on_threads";
    PyObject* a[5];
    ViewPtr view;
    quelbo::VectorXu64 origin, size;
    size_t threads, rounds;
    if (!unpack(fn, args, 5, 5, a) || !view_and_box(fn, a, view, origin, size) ||
        !arg(a[3], {fn, 4, "size_t"}, threads) || !arg(a[4], {fn, 5, "size_t"}, rounds))
        return nullptr;
    return call([&]() -> PyObject* {
        quelbo::RegionXu64 const box(origin, size);
        size_t const bytes = box.elementCount() * view->sampleByteCount();
        std::vector<char> first(bytes);
        view->readRegion(box, first.data());
        std::atomic<size_t> wrong{0};
        PyThreadState* state = PyEval_SaveThread();
        std::vector<std::thread> readers;
        for (size_t t = 0; t < threads; ++t)
            readers.emplace_back([&] {
                std::vector<char> mine(bytes);
                for (size_t r = 0; r < rounds; ++r) {
                    try {
                        view->readRegion(box, mine.data());
                        wrong += mine != first;
                    } catch (...) {
                        ++wrong;
                    }
                }
            });
        for (auto& r : readers)
            r.join();
        PyEval_RestoreThread(state);
        return Py_BuildValue("(y#n)", first.data(), Py_ssize_t(bytes), Py_ssize_t(wrong.load()));
    });
}

struct Background
{
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<size_t> reads{0}, wrong{0};
};

Background*& background()
{
    static Background* running = nullptr;
    return running;
}

// keep_reading(view, origin, size): a thread reads the region over and over
// until stop_reading(), each read checked against the first.
PyObject* keep_reading(PyObject*, PyObject* args)
{
    static const char* fn = "keep_reading";
    PyObject* a[3];
    ViewPtr view;
    quelbo::VectorXu64 origin, size;
    if (!unpack(fn, args, 3, 3, a) || !view_and_box(fn, a, view, origin, size))
        return nullptr;
    return call([&]() -> PyObject* {
        if (background())
            throw quelbo::Error("keep_reading: a reader is running");
        auto* b = new Background;
        background() = b;
        b->thread = std::thread([b, view, box = quelbo::RegionXu64(origin, size)] {
            size_t const bytes = box.elementCount() * view->sampleByteCount();
            std::vector<char> first(bytes), mine(bytes);
            view->readRegion(box, first.data());
            while (!b->stop.load()) {
                try {
                    view->readRegion(box, mine.data());
                    b->wrong += mine != first;
                } catch (...) {
                    ++b->wrong;
                }
                ++b->reads;
            }
        });
        return none();
    });
}

// stop_reading(): (reads made, reads that gave other bytes or failed).
PyObject* stop_reading(PyObject*, PyObject*)
{
    return call([]() -> PyObject* {
        Background* b = background();
        if (!b)
            throw quelbo::Error("stop_reading: no reader is running");
        b->stop = true;
        PyThreadState* state = PyEval_SaveThread();
        b->thread.join();
        PyEval_RestoreThread(state);
        background() = nullptr;
        PyObject* result = Py_BuildValue("(nn)", Py_ssize_t(b->reads.load()), Py_ssize_t(b->wrong.load()));
        delete b;
        return result;
    });
}

void add_stacks(Methods& m)
{
    m.add<&read_on_threads>("read_on_threads", METH_VARARGS);
    m.add<&keep_reading>("keep_reading", METH_VARARGS);
    m.add<&stop_reading>("stop_reading", METH_NOARGS);
}
QW_FAMILY(add_stacks);

} // namespace
