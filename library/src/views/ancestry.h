// The ancestry of a view in the dependency graph (private to the library).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_set>

#include "quelbo/dependency_graph.h"
#include "quelbo/extension.h"

namespace quelbo::detail {

// The records a view descends from (its own included), and whether the graph
// cannot see all that the view shares (memory the library does not own, a
// view that does not say where its data come from). The records stay alive
// through the view while the set is used.
struct Ancestry
{
    std::unordered_set<ViewOriginExtension const*> records;
    bool incomplete = false;

    // What DependencyGraph::hasCommonAncestor answers for the two views.
    CommonAncestorStatus against(Ancestry const& other) const;
};

// Walked without recursion.
Ancestry ancestryOf(View& view);
// The ancestry a view over the accessor would have beside its own record:
// the records of the accessor and of those below it (a file by its
// identity, a store a stream is over), as recordStore names them.
Ancestry ancestryOf(std::shared_ptr<DataAccess> const& access);

// A view made from one view alone, whose record stands for nothing more (a
// rearrangement, a conversion, a view forwarding to its source), says so
// once made, and its record then leads the walk of an ancestry straight to
// the nearest record below that may stand for more. Such records are no
// meeting point of their own: whatever descends from one descends from that
// record too, and no store or foreign memory is noted for them, so going
// past them changes no answer, and a row of them costs the walk one step.
struct AncestryWalk
{
    static void madeFrom(View& view, View& source);
    // Where the walk goes from `record` in place of its parents, or null.
    static std::shared_ptr<ViewOriginExtension> const& past(ViewOriginExtension const& record);
};

// What stands on what, as a type system knows which types depend on a
// changed one: each record made with parents is kept (weakly) by those of
// them that are the library's own, so that a change of a view reaches the
// records of the views that stand on it, and those alone. A view that keeps
// what it found of the views below it (where their samples lie, whether
// they meet) keeps it while its own count of changes stays.
struct Dependents
{
    // Once a record with parents is made.
    static void attach(std::shared_ptr<ViewOriginRecord> const& record);
    // The view's samples changed their shape, type or place (a reshape), or
    // the graph was told later where they come from: the count of its
    // record, and of every record standing on it, moves. A view whose
    // record was never made has none standing on it.
    static void changed(View& view);
    static void changed(ViewOriginExtension const& record);
    // The count of changes of the view and of every view it stands on; it
    // lives as long as the view.
    static std::atomic<uint64_t> const& changesOf(View& view);
};

} // namespace quelbo::detail
