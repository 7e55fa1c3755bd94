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

bool note_foreign(SwigPyObject* h)
{
    if (foreign_used == foreign_room) {
        const int room = foreign_room ? 2 * foreign_room : 8;
        void* grown = std::realloc(foreign_uses, size_t(room) * sizeof(ForeignUse));
        if (!grown)
            return false;
        foreign_uses = static_cast<ForeignUse*>(grown);
        foreign_room = room;
    }
    Py_INCREF(reinterpret_cast<PyObject*>(h));
    foreign_uses[foreign_used++] = {h, h->ptr, h->ptr};
    return true;
}

void foreign_given(const void* given)
{
    foreign_uses[foreign_used - 1].given = given;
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
        refuse_deleted();
        return false;
    }
    return true;
}

// No call gives or uses an object deleted while it ran: ValueError.
[[gnu::cold]] void refuse_deleted()
{
    PyErr_SetString(PyExc_ValueError, "the object was deleted during the call");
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
