// A view read by threads of native code at once, without the interpreter
// lock, while this one forks children that read it too.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "quelbo/image_view.h"
#include "runtime/item_parser.h"
#include "runtime/wrap.h"

namespace {

using namespace qw;
using ViewPtr = std::shared_ptr<quelbo::ImageView>;

// read_while_forking(view, origin, size, threads, rounds, forks): `threads`
// threads each read the region `rounds` times while `forks` children, forked
// one after the other, each read it once. The bytes of a first read, how
// many reads gave others (or failed), and how many children did.
PyObject* read_while_forking(PyObject*, PyObject* args)
{
    static const char* fn = "read_while_forking";
    PyObject* a[6];
    void* p = nullptr;
    quelbo::VectorXu64 origin, size;
    size_t threads, rounds, forks;
    if (!unpack(fn, args, 6, 6, a))
        return nullptr;
    if (convert_ptr(a[0], &p, type_of<ViewPtr>(), 0) != OK || !p) {
        fail_arg(ERR_TYPE, {fn, 1, "std::shared_ptr< quelbo::ImageView >"});
        return nullptr;
    }
    if (!sequence_to_vector(a[1], origin) || !sequence_to_vector(a[2], size) ||
        !arg(a[3], {fn, 4, "size_t"}, threads) || !arg(a[4], {fn, 5, "size_t"}, rounds) ||
        !arg(a[5], {fn, 6, "size_t"}, forks))
        return nullptr;
    ViewPtr view = *static_cast<ViewPtr*>(p);
    return call([&]() -> PyObject* {
        quelbo::RegionXu64 const box(origin, size);
        std::vector<char> first(box.elementCount() * view->sampleByteCount());
        view->readRegion(box, first.data());
        auto differs = [&] {
            try {
                std::vector<char> mine(first.size());
                view->readRegion(box, mine.data());
                return mine != first;
            } catch (...) {
                return true;
            }
        };
        std::atomic<size_t> wrong{0};
        size_t children = 0;
        PyThreadState* state = PyEval_SaveThread();
        std::vector<std::thread> readers;
        for (size_t t = 0; t < threads; ++t)
            readers.emplace_back([&] {
                for (size_t r = 0; r < rounds; ++r)
                    wrong += differs();
            });
        for (size_t f = 0; f < forks; ++f) {
            pid_t const child = fork();
            if (child == 0)
                _exit(differs() ? 1 : 0);
            int status = 0;
            children += child < 0 || waitpid(child, &status, 0) != child || status != 0;
        }
        for (auto& r : readers)
            r.join();
        PyEval_RestoreThread(state);
        return Py_BuildValue("(y#nn)", first.data(), Py_ssize_t(first.size()), Py_ssize_t(wrong.load()),
                             Py_ssize_t(children));
    });
}

void add_stacks(Methods& m)
{
    m.add<&read_while_forking>("read_while_forking", METH_VARARGS);
}
QW_FAMILY(add_stacks);

} // namespace
