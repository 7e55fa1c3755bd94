// Objects that other modules' owning handles hold, in use by the calls
// running on a thread (ForeignMark).
#include <cstdlib>

#include "runtime/state.h"

namespace qw {

namespace {

struct ForeignUse
{
    SwigPyObject* handle; // held
    void* ptr;            // what the handle pointed to
    const void* given;    // what the call received (through a cast)
};

__thread ForeignUse* foreign_uses = nullptr;
__thread int foreign_room = 0;

} // namespace

__thread int foreign_used = 0;

void note_foreign(SwigPyObject* h, const void* given)
{
    if (foreign_used == foreign_room) {
        const int room = foreign_room ? 2 * foreign_room : 8;
        void* grown = std::realloc(foreign_uses, size_t(room) * sizeof(ForeignUse));
        if (!grown)
            return; // without memory the use goes unchecked
        foreign_uses = static_cast<ForeignUse*>(grown);
        foreign_room = room;
    }
    Py_INCREF(reinterpret_cast<PyObject*>(h));
    foreign_uses[foreign_used++] = {h, h->ptr, given};
}

bool foreign_kept(int mark, const void* given)
{
    for (int i = mark; i < foreign_used; ++i) {
        const ForeignUse& u = foreign_uses[i];
        if (given && u.given != given)
            continue;
        // Deleted through one of the runtime's modules, it waits for the end
        // of the outermost call.
        if ((u.handle->own && u.handle->ptr == u.ptr) || is_deferred(u.ptr))
            continue;
        PyErr_SetString(PyExc_ValueError, "the object was deleted during the call");
        return false;
    }
    return true;
}

void release_foreign(int mark)
{
    // One at a time: letting a handle go may run Python code that calls again.
    while (foreign_used > mark) {
        PyObject* h = reinterpret_cast<PyObject*>(foreign_uses[--foreign_used].handle);
        Py_DECREF(h);
    }
    if (foreign_used == 0) {
        std::free(foreign_uses);
        foreign_uses = nullptr;
        foreign_room = 0;
    }
}

} // namespace qw
