// The calls running on each thread (in_call.h): the threads' records, the
// destruction that waits for their calls, and the records a fork leaves
// behind.
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "runtime/state.h"

namespace qw {

__thread CallState* thread_calls = nullptr;
size_t* waiting_count = &the_runtime.runtime.own_shared.waiting;
size_t* running_count = &the_runtime.runtime.own_shared.running;

bool waiting_add(const void* p);
void waiting_remove(const void* p);

namespace {

// Room kept in a record for objects waiting between calls; a longer list goes.
constexpr size_t kKeptDeferred = 8;
constexpr unsigned kFirstUses = 16;

// The record of threads without memory for one of their own: their calls
// count together, so what one of them lets go waits for the calls of all.
CallState shared_by_the_unlucky = {};
bool unlucky_linked = false;

void link(Shared& s, CallState* c)
{
    c->next = s.threads;
    s.threads = c;
}

// A thread ends (without the interpreter lock): its record serves the next
// new thread. Nothing waits in it: its last call ended. A later call on the
// ending thread (another destructor of its) finds a record afresh.
void thread_ends(void* record)
{
    thread_calls = nullptr;
    __atomic_store_n(&static_cast<CallState*>(record)->free, 1, __ATOMIC_RELEASE);
}

// In the child of a fork, inside fork(): only the forking thread goes on.
// The other threads' calls never end here, so they hold nothing any more;
// what they let go is destroyed when the next outermost call ends. Only
// plain memory is touched: the interpreter is not ready yet.
void fork_child()
{
    Shared& s = *rt().shared;
    CallState* me = thread_calls;
    if (!me && s.thread_key_made)
        me = static_cast<CallState*>(pthread_getspecific(s.thread_key));
    for (CallState* c = s.threads; c; c = c->next) {
        if (c == me)
            continue;
        c->depth = 0;
        c->used = c->stable = 0;
        if (c->waiting || c->foreign_used) {
            c->orphaned = 1;
            s.orphans = 1;
        } else if (c != &shared_by_the_unlucky) {
            c->free = 1;
        }
    }
    s.running = me && me->depth > 0 ? 1 : 0;
    if (me && s.orphans)
        me->pending = 1;
}

CallState* new_record(Shared& s)
{
    // A record whose thread ended, else a new one.
    for (CallState* c = s.threads; c; c = c->next) {
        int ended = 1;
        if (c != &shared_by_the_unlucky && !c->orphaned &&
            __atomic_compare_exchange_n(&c->free, &ended, 0, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            return c;
    }
    auto* c = static_cast<CallState*>(std::calloc(1, sizeof(CallState)));
    if (c)
        link(s, c);
    return c;
}

// How many other records are inside a call now.
inline size_t others_in_calls(const CallState& self)
{
    return *running_count - size_t(self.depth > 0);
}

// Up to this many uses are looked through one by one.
constexpr unsigned kScannedUses = 32;

// Brings c's index of its uses up to date: the places added since, or all of
// them when some changed or the table must grow (or may shrink, being built
// again). False without memory for it.
bool index_uses(CallState& c)
{
    size_t room = 64;
    while (room < 2 * size_t(c.used))
        room *= 2;
    if (room > c.index_room || c.stable < c.indexed) {
        auto* index = static_cast<unsigned*>(room == c.index_room ? c.index : std::calloc(room, sizeof(unsigned)));
        if (!index)
            return false;
        if (index != c.index) {
            std::free(c.index);
            c.index = index;
            c.index_room = unsigned(room);
        } else {
            std::memset(index, 0, room * sizeof(unsigned));
        }
        c.indexed = 0;
    }
    const size_t mask = c.index_room - 1;
    for (unsigned i = c.indexed; i < c.used; ++i) {
        size_t k = address_slot(c.uses[i], mask);
        while (c.index[k])
            k = (k + 1) & mask;
        c.index[k] = i + 1;
    }
    c.indexed = c.stable = c.used;
    return true;
}

// Did c's running calls take p from a handle? The same cost whatever they took.
bool took(CallState& c, const void* p)
{
    if (c.used > kScannedUses && index_uses(c)) {
        const size_t mask = c.index_room - 1;
        for (size_t k = address_slot(p, mask); c.index[k]; k = (k + 1) & mask)
            if (c.uses[c.index[k] - 1] == p)
                return true;
        return false;
    }
    for (unsigned i = 0; i < c.used; ++i)
        if (c.uses[i] == p)
            return true;
    return false;
}

// Another thread's record whose running calls took p from a handle, or null.
// Only the records inside a call are asked, and none when no other is.
CallState* user_of(const void* p, const CallState& self)
{
    size_t others = others_in_calls(self);
    if (others == 0)
        return nullptr;
    for (CallState* c = rt().shared->threads; c; c = c->next)
        if (c != &self && c->depth > 0) {
            if (took(*c, p))
                return c;
            if (--others == 0)
                break;
        }
    return nullptr;
}

bool room_for_one(CallState& c)
{
    if (c.waiting < c.capacity)
        return true;
    const size_t capacity = c.capacity ? 2 * c.capacity : kKeptDeferred;
    void* grown = std::realloc(c.deferred, capacity * sizeof(Deferred));
    if (!grown)
        return false;
    c.deferred = static_cast<Deferred*>(grown);
    c.capacity = capacity;
    return true;
}

// p waits in c's list; false when there is no room to remember it.
bool wait_in(CallState& c, void* p, void (*destroy)(void*))
{
    if (!room_for_one(c) || (p && !waiting_add(p)))
        return false;
    c.deferred[c.waiting++] = {p, destroy};
    c.pending = 1;
    return true;
}

// A record a fork left behind with something still in it, or null (then
// none is left).
CallState* orphan_to_empty(Shared& s)
{
    for (CallState* c = s.threads; c; c = c->next)
        if (c->orphaned) {
            if (c->waiting || c->foreign_used)
                return c;
            c->orphaned = 0;
            if (c != &shared_by_the_unlucky)
                c->free = 1;
        }
    s.orphans = 0;
    return nullptr;
}

} // namespace

CallState& find_thread_calls()
{
    Shared& s = *rt().shared;
    if (!s.thread_key_made && pthread_key_create(&s.thread_key, &thread_ends) == 0) {
        s.thread_key_made = 1;
        pthread_atfork(nullptr, nullptr, &fork_child);
    }
    CallState* c = s.thread_key_made ? static_cast<CallState*>(pthread_getspecific(s.thread_key)) : nullptr;
    if (!c) {
        c = new_record(s);
        if (c && pthread_setspecific(s.thread_key, c) != 0) {
            c->free = 1;
            c = nullptr;
        }
        if (!c) {
            c = &shared_by_the_unlucky;
            if (!unlucky_linked) {
                unlucky_linked = true;
                link(s, c);
            }
        }
        if (s.orphans)
            c->pending = 1;
    }
    thread_calls = c;
    return *c;
}

bool note_use_grown(CallState& c, const void* p)
{
    const unsigned room = c.room ? 2 * c.room : kFirstUses;
    void* grown = std::realloc(c.uses, room * sizeof(const void*));
    if (!grown)
        return false;
    c.uses = static_cast<const void**>(grown);
    c.room = room;
    c.uses[c.used++] = p;
    return true;
}

[[gnu::noinline, gnu::cold]] void calls_end(CallState& c)
{
    Shared& s = *rt().shared;
    PyObject *et, *ev, *tb;
    PyErr_Fetch(&et, &ev, &tb);
    // A destructor may run Python code that calls again and lets go of more:
    // it waits in the same list, and every list is empty when this is over.
    if (c.depth++ == 0)
        ++*running_count;
    for (;;) {
        CallState* from = c.waiting || c.foreign_used ? &c : s.orphans ? orphan_to_empty(s) : nullptr;
        if (!from)
            break;
        if (!from->waiting) {
            release_foreign(*from, 0);
            continue;
        }
        const Deferred d = from->deferred[--from->waiting];
        // Another thread's running call uses it: it waits for that call.
        CallState* user = d.p ? user_of(d.p, c) : nullptr;
        if (user && room_for_one(*user)) {
            user->deferred[user->waiting++] = d;
            user->pending = 1;
            continue;
        }
        if (d.p)
            waiting_remove(d.p);
        d.destroy(d.p);
    }
    if (--c.depth == 0)
        --*running_count;
    c.pending = 0;
    // A short list stays for the next call; a long one goes.
    if (c.capacity > kKeptDeferred) {
        std::free(c.deferred);
        c.deferred = nullptr;
        c.capacity = 0;
    }
    PyErr_Restore(et, ev, tb);
}

void thread_ended() noexcept
{
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    for (;;)
        pause();
}

void destroy_or_defer(void* p, void (*destroy)(void*))
{
    CallState& self = this_thread();
    CallState* keeper = self.depth > 0 ? &self : user_of(p, self);
    // No room to remember it: destroying now is the lesser evil.
    if (keeper && wait_in(*keeper, p, destroy))
        return;
    CallGuard destroying; // what the destruction lets go waits for its end
    destroy(p);
}

void release_kept(void* p, void (*release)(void*))
{
    if (!Py_IsInitialized())
        return release(p);
    const PyGILState_STATE state = PyGILState_Ensure();
    destroy_or_defer(p, release);
    PyGILState_Release(state);
}

void destroy_deleted(void* p, void (*destroy)(void*))
{
    // Only the delete call itself is running on the thread, and no other
    // thread's running call took the object: nothing else holds it, and
    // waiting for the end of this call would change nothing.
    CallState& self = this_thread();
    if (__builtin_expect(self.depth <= 1 && others_in_calls(self) == 0, 1))
        return destroy(p);
    CallState* keeper = self.depth > 1 ? &self : user_of(p, self);
    if (keeper && wait_in(*keeper, p, destroy))
        return;
    destroy(p);
}

} // namespace qw
