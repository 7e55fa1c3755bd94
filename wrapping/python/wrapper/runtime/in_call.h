// What the calls running on a thread hold: one record a thread, shared by
// the modules of the runtime (runtime/in_call.cpp). Threads interleave only
// where Python code runs inside a call (the interpreter lock is held
// otherwise), so a call's record is read and written with the lock held.
#pragma once

#include <cstddef>

struct SwigPyObject;

namespace qw {

// An object of another module's owning handle that a running call uses
// (foreign.h), its handle held.
struct ForeignUse
{
    SwigPyObject* handle; // held
    void* ptr;            // what the handle pointed to
    const void* given;    // what the call received (through a cast)
};

// An object let go while a call ran, destroyed when the outermost ends.
struct Deferred
{
    void* p;
    void (*destroy)(void*);
};

struct CallState
{
    // Calls running on the thread now, nested ones of every module included.
    int depth;
    // Something waits for the end of the outermost call (objects, foreign
    // uses, the records a fork left behind): it is seen to then.
    int pending;
    // The objects the running calls took from handles (the address each
    // handle holds), the latest call's last: an object deleted on another
    // thread meanwhile waits for the end of this thread's outermost call.
    const void** uses;
    unsigned used, room;
    // What the thread's calls let go while they ran, and what other threads
    // deleted that they use: destroyed when the outermost call ends.
    Deferred* deferred;
    std::size_t waiting, capacity;
    // Objects of other modules' owning handles that the calls use.
    ForeignUse* foreign;
    int foreign_used, foreign_room;
    // Every record is linked from the shared record (state.h). A record is
    // free once its thread ended (the next new thread takes it); one whose
    // thread a fork left behind while its calls held objects is orphaned
    // until another thread destroyed and let go of them.
    CallState* next;
    int free;
    int orphaned;
};

// The record of this thread, as this module last found it (each module
// keeps its own copy of the pointer; the record is the one the thread's
// slot in the shared record gives). Read as directly as a global.
extern __thread CallState* thread_calls __attribute__((tls_model("initial-exec")));
// The thread's record, found or made (never fails: a thread without memory
// for a record of its own counts its calls in one that such threads share).
CallState& find_thread_calls();
[[gnu::always_inline]] inline CallState& this_thread()
{
    CallState* s = thread_calls;
    return __builtin_expect(s != nullptr, 1) ? *s : find_thread_calls();
}
// Is a call of the runtime running on this thread?
inline bool in_call()
{
    const CallState* s = thread_calls;
    return s && s->depth > 0;
}

// The running call takes p from a handle: false when no room is left to
// note it (the conversion then fails with MemoryError: another thread could
// destroy it under the call).
bool note_use_grown(CallState& s, const void* p);
[[gnu::always_inline]] inline bool note_use(const void* p)
{
    CallState* s = thread_calls;
    if (!s || !s->depth)
        return true;
    if (__builtin_expect(s->used < s->room, 1)) {
        s->uses[s->used++] = p;
        return true;
    }
    return note_use_grown(*s, p);
}

// Objects waiting for their destruction (all threads' together), in the
// shared record: read inline by every result.
extern std::size_t* waiting_count;
// The outermost call of a thread is over and something waits: destroys what
// no other thread's running call uses (and hands the rest to those calls),
// lets go of the objects of other modules' handles noted beyond the
// conversions ForeignMark checks, and of what the records a fork left behind
// still hold.
void calls_end(CallState& s);

} // namespace qw
