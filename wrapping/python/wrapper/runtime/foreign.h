// Objects of other modules' owning handles that the running calls use:
// they are checked before the library is called and before a result over
// one is given (runtime/foreign.cpp).
#pragma once

#include "runtime/in_call.h"

struct SwigPyObject;

namespace qw {

// Another module's owning handle destroys its object at once when the object
// is deleted through it: Python code run by a later conversion, or by the
// making of the result, may destroy what a call holds already, as the
// runtime's own deferral never lets it do to objects of its modules. Each
// object a call converts from such a handle (held meanwhile) is checked
// before the library is called and before a result over it is given: one
// whose handle stopped owning it or reaching it is refused (ValueError).
// The uses are the thread's (in its record: calls interleave while Python
// code runs); a call's ForeignMark checks and lets go of those noted since
// it began.
//
// Notes a use of h's object; false when no room is left for it (the
// conversion then fails with MemoryError: an unchecked use could reach a
// destroyed object). foreign_given then records what the call received
// (through a cast).
bool note_foreign(SwigPyObject* h);
void foreign_given(const void* given);
// Sets the ValueError of a call whose object was deleted while it ran.
void refuse_deleted();
// False, with the ValueError set, when a use noted since `mark` (of `given`
// alone, unless null) lost its object.
bool foreign_kept(int mark, const void* given);
// Lets go of the uses of s noted since `mark` (of this thread's, without s).
void release_foreign(CallState& s, int mark);
inline void release_foreign(int mark)
{
    release_foreign(this_thread(), mark);
}
// Uses noted on this thread by the running calls.
inline int foreign_uses()
{
    const CallState* s = thread_calls;
    return s ? s->foreign_used : 0;
}
class ForeignMark
{
public:
    ForeignMark() : mark_(foreign_uses()) {}
    ~ForeignMark()
    {
        if (__builtin_expect(foreign_uses() != mark_, 0))
            release_foreign(mark_);
    }
    ForeignMark(const ForeignMark&) = delete;
    ForeignMark& operator=(const ForeignMark&) = delete;
    bool kept() const { return __builtin_expect(foreign_uses() == mark_, 1) || foreign_kept(mark_, nullptr); }

private:
    int mark_;
};

} // namespace qw
