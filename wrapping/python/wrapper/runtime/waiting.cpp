// The objects waiting for their destruction, by address: whether a result
// refers to one is asked of every result while any waits, at a cost that
// does not depend on how many wait.
#include <cstdlib>

#include "runtime/state.h"

namespace qw {

namespace {

// Room kept once nothing waits any more; a larger table goes.
constexpr size_t kKeptRoom = 64;

inline size_t home(const void* p, size_t mask)
{
    return address_slot(p, mask);
}

// Twice the room (at most half the slots are taken, so a lookup ends soon).
bool grow(Shared& s)
{
    const size_t room = s.waiting_room ? 2 * s.waiting_room : 16;
    auto* slots = static_cast<const void**>(std::calloc(room, sizeof(const void*)));
    if (!slots)
        return false;
    for (size_t i = 0; i < s.waiting_room; ++i)
        if (const void* p = s.waiting_slots[i]) {
            size_t j = home(p, room - 1);
            while (slots[j])
                j = (j + 1) & (room - 1);
            slots[j] = p;
        }
    std::free(s.waiting_slots);
    s.waiting_slots = slots;
    s.waiting_room = room;
    return true;
}

} // namespace

bool waiting_add(const void* p)
{
    Shared& s = *rt().shared;
    if (2 * (s.waiting + 1) > s.waiting_room && !grow(s))
        return false;
    const size_t mask = s.waiting_room - 1;
    size_t i = home(p, mask);
    while (s.waiting_slots[i])
        i = (i + 1) & mask;
    s.waiting_slots[i] = p;
    ++s.waiting;
    return true;
}

void waiting_remove(const void* p)
{
    Shared& s = *rt().shared;
    if (!s.waiting)
        return;
    const size_t mask = s.waiting_room - 1;
    size_t i = home(p, mask);
    while (s.waiting_slots[i] && s.waiting_slots[i] != p)
        i = (i + 1) & mask;
    if (!s.waiting_slots[i])
        return;
    // The slots after it that would no longer be found move up.
    for (size_t j = (i + 1) & mask; s.waiting_slots[j]; j = (j + 1) & mask) {
        const size_t k = home(s.waiting_slots[j], mask);
        const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
        if (!stays) {
            s.waiting_slots[i] = s.waiting_slots[j];
            i = j;
        }
    }
    s.waiting_slots[i] = nullptr;
    if (--s.waiting == 0 && s.waiting_room > kKeptRoom) {
        std::free(s.waiting_slots);
        s.waiting_slots = nullptr;
        s.waiting_room = 0;
    }
}

bool is_deferred(const void* p)
{
    const Shared& s = *rt().shared;
    if (!s.waiting || !p)
        return false;
    const size_t mask = s.waiting_room - 1;
    for (size_t i = home(p, mask); s.waiting_slots[i]; i = (i + 1) & mask)
        if (s.waiting_slots[i] == p)
            return true;
    return false;
}

} // namespace qw
