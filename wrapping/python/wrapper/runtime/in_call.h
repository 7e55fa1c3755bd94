// What the calls running on a thread hold: one record a thread, shared by
// the modules of the runtime (runtime/in_call.cpp). Threads interleave only
// where Python code runs inside a call (the interpreter lock is held
// otherwise), so a call's record is read and written with the lock held.
#pragma once

#include <cstddef>

struct SwigPyObject;

namespace qw {

// The recognition of the overloaded function running now on this thread, or
// null (a call opened since hides its caller's: see CallGuard). Read as
// directly as a global: every call reads it.
class Recognised;
extern __thread Recognised* running_recognition __attribute__((tls_model("initial-exec")));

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
    // Many uses are found by address (another thread asks of each object it
    // destroys): an open-addressing table of the first `indexed` places of
    // `uses` (each place plus one, 0 free; `index_room` slots, a power of
    // two). `stable` counts the first places unchanged since it was brought
    // up to date: a call that ends lowers it to where its own uses began.
    unsigned* index;
    unsigned index_room, indexed, stable;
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
// The records inside a call now (Shared::running): kept by every outermost call.
extern std::size_t* running_count;
// The outermost call of a thread is over and something waits: destroys what
// no other thread's running call uses (and hands the rest to those calls),
// lets go of the objects of other modules' handles noted beyond the
// conversions ForeignMark checks, and of what the records a fork left behind
// still hold.
void calls_end(CallState& s);

// Python code that runs while a flat function converts its arguments (an
// argument's __index__, a user sequence, a computed `this`, a class's
// __new__) may delete or move an object the function already holds. Every
// flat function runs inside a CallGuard, from its first conversion to its
// result: while a guard of any module of the runtime is open on a thread,
// what the thread lets go waits, and what another thread deletes that the
// thread's running calls took from handles waits too; the thread's
// outermost guard destroys it when it closes, whether the call succeeded,
// failed or never reached the library. Everything else is destroyed when it
// is let go. The guard also turns any native exception into a Python one. A
// call made by Python code inside an overloaded function's conversions looks
// for its own arguments' handles: the guard hides the thread's recognition
// meanwhile.
//
// The guard counts in the thread's record: every call opens one.
struct CallGuard
{
    [[gnu::always_inline]] CallGuard() : state_(this_thread()), mark_(state_.used), hidden_(running_recognition)
    {
        if (hidden_)
            running_recognition = nullptr;
        if (state_.depth++ == 0)
            ++*running_count;
    }
    [[gnu::always_inline]] ~CallGuard()
    {
        state_.used = mark_; // what the call took is its own
        if (__builtin_expect(mark_ < state_.stable, 0))
            state_.stable = mark_;
        if (--state_.depth == 0) {
            --*running_count;
            if (__builtin_expect(state_.pending, 0))
                calls_end(state_);
        }
        if (hidden_)
            running_recognition = hidden_;
    }
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;

private:
    CallState& state_;
    unsigned mark_;
    Recognised* hidden_; // the thread's recognition while the call runs
};

// The thread is ended from outside while code of the runtime runs on it: at
// the interpreter's exit, a daemon thread that comes back from Python code
// (a conversion's, a finalizer's) is ended so, its stack unwound as by an
// exception (abi::__forced_unwind). The unwinding would reach frames that
// hold references and let go of what waits, without the interpreter lock:
// instead the thread waits, touching nothing, for the process to end.
// raise_native_exception, which every catch of what native code throws
// calls, calls it for such an unwinding.
[[noreturn]] void thread_ended() noexcept;

// Destroys now, or when the outermost call of this thread ends (or, for an
// object another thread's running call took from a handle, of that thread).
// Whatever a destruction done now lets go waits likewise for its end.
void destroy_or_defer(void* p, void (*destroy)(void*));
// The last native owner of a keeper of Python objects or memory (a numpy
// array a view shows, a caller's buffer export) let it go, on any thread,
// with or without the interpreter lock: `release` runs with the lock once no
// call runs on that thread, never inside the library call that dropped it
// (nor while another thread's running call uses it), so Python code a
// release starts (a finalizer, a weakref callback) never runs while library
// code holds references into its own state. Without an interpreter (at
// exit) it runs at once and must touch nothing of Python (`Py_IsInitialized`).
void release_kept(void* p, void (*release)(void*));
// A delete_ function's object: destroyed now when the delete call is the
// only one running on the thread and no other thread's running call uses it,
// else when the outermost of those calls ends.
void destroy_deleted(void* p, void (*destroy)(void*));
// Is p waiting for its destruction (deleted while a call that may use it
// runs)? The same cost whatever waits.
bool is_deferred(const void* p);

} // namespace qw
