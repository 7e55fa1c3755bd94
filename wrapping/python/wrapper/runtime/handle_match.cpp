// Recognising handles: the handle behind an object (through its `this`
// chain), the one a type accepts, conversion to native pointers; type names
// and read-only objects.
#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "runtime/state.h"

namespace qw {

// ---------------------------------------------------------- recognition

// Built-in values never carry a handle; they are told apart without an
// attribute lookup (a failed lookup raises and clears an AttributeError).
static bool plain_value(PyObject* o)
{
    return o == Py_None || PyLong_CheckExact(o) || PyBool_Check(o) || PyFloat_CheckExact(o) ||
           PyUnicode_CheckExact(o) || PyBytes_CheckExact(o) || PyList_CheckExact(o) || PyTuple_CheckExact(o) ||
           PyDict_CheckExact(o) || Py_TYPE(o) == &PyRange_Type;
}

namespace {

bool recent_python_class(const Runtime& r, PyTypeObject* t)
{
    for (PyTypeObject* c : r.python_classes)
        if (c == t)
            return true;
    return false;
}

void remember_python_class(Runtime& r, PyTypeObject* t)
{
    PyTypeObject*& slot = r.python_classes[r.next_python_class++ % std::size(r.python_classes)];
    PyTypeObject* old = slot;
    Py_INCREF(t);
    slot = t;
    Py_XDECREF(old);
}

} // namespace

__thread Recognised* running_recognition = nullptr;

Recognised::Recognised() : outer_(running_recognition)
{
    running_recognition = this;
}

Recognised::~Recognised()
{
    running_recognition = outer_;
    for (int i = 0; i < count_; ++i) {
        Py_DECREF(entries_[i].handle);
        Py_DECREF(entries_[i].obj);
    }
}

SwigPyObject* Recognised::find(PyObject* o) const
{
    for (int i = 0; i < count_; ++i)
        if (entries_[i].obj == o)
            return entries_[i].handle;
    return nullptr;
}

void Recognised::keep(PyObject* o, SwigPyObject* h)
{
    if (count_ == int(std::size(entries_)))
        return;
    // Both held: the object's address names no other object meanwhile.
    Py_INCREF(o);
    Py_INCREF(h);
    entries_[count_++] = {o, h};
}

namespace {

// The most `this` lookups a walk makes: a chain could loop through user objects.
constexpr int kLongestChain = 64;

// The rest of a walk from t, the `this` just read from the chain's last
// object (a new reference; null when the lookup failed, its error pending),
// `depth` lookups made: the handle the chain ends in, or null. The result is
// borrowed, so it must be kept alive by something else than this walk: an
// attribute computed afresh on each lookup (a property) does not count as a
// handle. The caller holds `name`: the Python code the walk runs may end the
// table, which lets go of it.
SwigPyObject* walk_on(Runtime& r, PyObject* t, PyObject* name, int depth)
{
    for (;; ++depth) {
        if (!t) {
            PyErr_Clear();
            return nullptr;
        }
        if (Py_TYPE(t) == r.handle_type || is_handle(t)) {
            const bool held = Py_REFCNT(t) > 1;
            Py_DECREF(t);
            return held ? reinterpret_cast<SwigPyObject*>(t) : nullptr;
        }
        if (plain_value(t) || depth == kLongestChain) {
            Py_DECREF(t);
            return nullptr;
        }
        PyObject* next = PyObject_GetAttr(t, name);
        Py_DECREF(t);
        t = next;
    }
}

// The walk of an object of a class not read lately, or of any object
// outside a call.
[[gnu::noinline]] SwigPyObject* walk_unseen(Runtime& r, PyObject* o)
{
    PyTypeObject* type = Py_TYPE(o);
    bool remember = false;
    if (!recent_python_class(r, type)) {
        if (plain_value(o))
            return nullptr;
        if (is_handle(o))
            return reinterpret_cast<SwigPyObject*>(o);
        remember = defined_in_python(type);
    }
    // `this` may be computed by Python code: a call guards the walk, when
    // none is running already.
    std::optional<CallGuard> running;
    if (!in_call())
        running.emplace();
    if (remember)
        remember_python_class(r, type); // may let go of another class
    const Held name(this_name());
    if (!name.get()) {
        PyErr_Clear();
        return nullptr;
    }
    return walk_on(r, PyObject_GetAttr(o, name.get()), name.get(), 1);
}

// The handle behind o through its `this` chain (o is held by the caller).
// An instance of a class read lately, inside a call, whose `this` is a
// handle of the module held by the instance (nearly every proxy argument),
// costs one lookup and no more; anything else goes on through the general
// walk from what was read.
[[gnu::always_inline]] inline SwigPyObject* walk_this(Runtime& r, PyObject* o)
{
    PyObject* name = r.this_name;
    if (!name || !recent_python_class(r, Py_TYPE(o)) || !in_call())
        return walk_unseen(r, o);
    // Held: the Python code the lookup runs may end the table, which lets go of it.
    Py_INCREF(name);
    PyObject* t = PyObject_GetAttr(o, name);
    SwigPyObject* h;
    if (t && Py_TYPE(t) == r.handle_type && Py_REFCNT(t) > 1) {
        Py_DECREF(t); // never the last reference
        h = reinterpret_cast<SwigPyObject*>(t);
    } else {
        h = walk_on(r, t, name, 1);
    }
    Py_DECREF(name);
    return h;
}

// The handle behind o while an overloaded function runs: found once, kept
// for every later check and conversion of the call.
[[gnu::noinline]] SwigPyObject* recognised_handle(Runtime& r, Recognised& known, PyObject* o)
{
    if (SwigPyObject* h = known.find(o))
        return h;
    // The walk may run Python code, and other threads with it; the thread's
    // recognition is the same when it returns.
    SwigPyObject* h = walk_this(r, o);
    if (h && h != reinterpret_cast<SwigPyObject*>(o))
        known.keep(o, h);
    return h;
}

// find_handle, inlined where a conversion looks for a handle.
[[gnu::always_inline]] inline SwigPyObject* handle_of(Runtime& r, PyObject* o)
{
    // This module's own handles first, then instances of the classes seen
    // lately: most arguments are one or the other.
    if (Py_TYPE(o) == r.handle_type)
        return reinterpret_cast<SwigPyObject*>(o);
    if (Recognised* known = running_recognition)
        return recognised_handle(r, *known, o);
    return walk_this(r, o);
}

} // namespace

SwigPyObject* find_handle(PyObject* o)
{
    return handle_of(rt(), o);
}

// ------------------------------------------------------------ conversion

namespace {

// What a handle points to and whether it owns it, without a call for this
// module's handles other than the members of in-place groups (nearly all of
// them; a group's holder reaches its object itself).
inline bool plain_own_handle(SwigPyObject* h)
{
    if (Py_TYPE(reinterpret_cast<PyObject*>(h)) != rt().handle_type)
        return false;
    const Group* g = reinterpret_cast<Handle*>(h)->group;
    return !g || g->holder == h;
}
inline void* target_of(SwigPyObject* h)
{
    return plain_own_handle(h) ? h->ptr : handle_target(h);
}
inline bool owns(SwigPyObject* h)
{
    return plain_own_handle(h) ? h->own != 0 : handle_owns(h);
}

// The cast record of `expected` that accepts the handle's type, moved to the
// front of its list; null when none.
swig_cast_info* find_cast(swig_type_info* expected, swig_type_info* have)
{
    if (!have)
        return nullptr;
    for (swig_cast_info* c = expected->cast; c; c = c->next) {
        if (c->type == have || std::strcmp(c->type->name, have->name) == 0) {
            if (c != expected->cast) {
                c->prev->next = c->next;
                if (c->next)
                    c->next->prev = c->prev;
                c->next = expected->cast;
                c->prev = nullptr;
                expected->cast->prev = c;
                expected->cast = c;
            }
            return c;
        }
    }
    return nullptr;
}

} // namespace

namespace {

// The handle of the chain from h that ty accepts, with the cast used (null
// for the type itself).
inline SwigPyObject* match_from(SwigPyObject* h, swig_type_info* ty, swig_cast_info** cast)
{
    *cast = nullptr;
    for (SwigPyObject* cur = h; cur; cur = reinterpret_cast<SwigPyObject*>(cur->next)) {
        if (!ty || cur->ty == ty)
            return cur;
        if ((*cast = find_cast(ty, cur->ty)))
            return cur;
    }
    return nullptr;
}

// A handle of this module of the very type, not a member of an in-place
// group: its object is its own pointer, taken without a cast (nearly every
// argument).
inline bool plain_hit(SwigPyObject* h, swig_type_info* ty)
{
    return h->ty == ty && plain_own_handle(h);
}

// convert_object once the chain's first handle h is found, for every other
// handle: a cast, a later handle of the chain, another module's handle, a
// handle of an in-place group.
[[gnu::noinline]] Converted convert_found(SwigPyObject* h, swig_type_info* ty, int flags)
{
    swig_cast_info* cast;
    SwigPyObject* hit = match_from(h, ty, &cast);
    if (!hit)
        return {nullptr, ERR_TYPE_ARG, 0};
    const bool owning = owns(hit);
    if ((flags & CV_RELEASE) == CV_RELEASE && !owning)
        return {nullptr, ERR_RELEASE, 0};
    // A pointer taken from another module's owning handle is checked when the
    // conversions are over (a shared pointer's is copied: it keeps its object).
    // Noted before the cast, which may allocate what a failure would lose.
    const bool foreign = owning && !(flags & (CV_DISOWN | CV_COPIED)) &&
                         Py_TYPE(reinterpret_cast<PyObject*>(hit)) != rt().handle_type && !own_handle(hit);
    if (foreign && !note_foreign(hit))
        return {nullptr, ERR_MEMORY, 0};
    int newmem = 0;
    void* p = target_of(hit);
    if (!(flags & CV_DISOWN) && p && !note_use(p))
        return {nullptr, ERR_MEMORY, 0};
    if (cast && cast->converter && p)
        p = cast->converter(p, &newmem);
    if (foreign)
        foreign_given(p);
    const int own =
        (newmem == NEWMEM ? NEWMEM : 0) | (owning ? 1 : 0) | (owning && plain_own_handle(hit) ? HELD : 0);
    const bool peer_held = (flags & CV_DISOWN) && owning && !own_handle(hit) && peer_holds_table(hit);
    if (flags & CV_DISOWN)
        hit->own = 0;
    if (flags & CV_CLEAR)
        hit->ptr = nullptr;
    if (peer_held)
        let_table_go_for_peer();
    return {p, OK, own};
}

} // namespace

[[gnu::hot]] SwigPyObject* match_handle(PyObject* obj, swig_type_info* ty, swig_cast_info** cast)
{
    SwigPyObject* h = handle_of(rt(), obj);
    if (h && plain_hit(h, ty)) {
        *cast = nullptr;
        return h;
    }
    return match_from(h, ty, cast);
}

bool can_convert(PyObject* obj, swig_type_info* ty, bool allow_none)
{
    if (obj == Py_None)
        return allow_none;
    swig_cast_info* cast;
    return match_handle(obj, ty, &cast) != nullptr;
}

[[gnu::hot]] Converted convert_object(PyObject* obj, swig_type_info* ty, int flags)
{
    if (obj == Py_None)
        return {nullptr, (flags & CV_NO_NULL) ? ERR_NULL : OK, 0};
    SwigPyObject* h = handle_of(rt(), obj);
    if (!h)
        return {nullptr, ERR_TYPE_ARG, 0};
    if (!plain_hit(h, ty))
        return convert_found(h, ty, flags);
    // What convert_found gives for such a handle, without its steps.
    const bool owning = h->own != 0;
    if ((flags & CV_RELEASE) == CV_RELEASE && !owning)
        return {nullptr, ERR_RELEASE, 0};
    void* p = h->ptr;
    // Another thread's deletion of it waits for the call (a handle given up
    // hands the object to the call).
    if (!(flags & CV_DISOWN) && p && !note_use(p))
        return {nullptr, ERR_MEMORY, 0};
    if (flags & CV_DISOWN)
        h->own = 0;
    if (flags & CV_CLEAR)
        h->ptr = nullptr;
    return {p, OK, owning ? 1 | HELD : 0};
}

const char* pretty_name(swig_type_info* ty)
{
    if (!ty)
        return "unknown";
    if (ty->str) {
        const char* last = ty->str;
        for (const char* s = ty->str; *s; ++s)
            if (*s == '|')
                last = s + 1;
        return last;
    }
    return ty->name ? ty->name : "unknown";
}

void mark_readonly(const void* p)
{
    Runtime& r = rt();
    r.readonly.push_back(p);
    if (!r.readonly_low || std::less<const void*>()(p, r.readonly_low))
        r.readonly_low = p;
    if (!r.readonly_high || std::less<const void*>()(r.readonly_high, p))
        r.readonly_high = p;
}

[[gnu::hot]] bool is_readonly(const void* p)
{
    const Runtime& r = rt();
    std::less<const void*> below;
    if (!p || below(p, r.readonly_low) || below(r.readonly_high, p))
        return false;
    return std::find(r.readonly.begin(), r.readonly.end(), p) != r.readonly.end();
}

} // namespace qw
