// Objects that other modules' owning handles hold, in use by the calls
// running on a thread (ForeignMark), kept in the thread's record.
#include <cstdlib>

#include "runtime/state.h"

namespace qw {

bool note_foreign(SwigPyObject* h)
{
    CallState& s = this_thread();
    if (s.foreign_used == s.foreign_room) {
        const int room = s.foreign_room ? 2 * s.foreign_room : 8;
        void* grown = std::realloc(s.foreign, size_t(room) * sizeof(ForeignUse));
        if (!grown)
            return false;
        s.foreign = static_cast<ForeignUse*>(grown);
        s.foreign_room = room;
    }
    Py_INCREF(reinterpret_cast<PyObject*>(h));
    s.foreign[s.foreign_used++] = {h, h->ptr, h->ptr};
    s.pending = 1; // let go of at the latest when the outermost call ends
    return true;
}

void foreign_given(const void* given)
{
    CallState& s = this_thread();
    s.foreign[s.foreign_used - 1].given = given;
}

bool foreign_kept(int mark, const void* given)
{
    const CallState& s = this_thread();
    for (int i = mark; i < s.foreign_used; ++i) {
        const ForeignUse& u = s.foreign[i];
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

void release_foreign(CallState& s, int mark)
{
    // One at a time: letting a handle go may run Python code that calls again.
    while (s.foreign_used > mark) {
        PyObject* h = reinterpret_cast<PyObject*>(s.foreign[--s.foreign_used].handle);
        Py_DECREF(h);
    }
    if (s.foreign_used == 0) {
        std::free(s.foreign);
        s.foreign = nullptr;
        s.foreign_room = 0;
    }
}

} // namespace qw
