// The ancestry of a view in the dependency graph (private to the library).
#pragma once
#include <memory>
#include <unordered_set>

#include "quelbo/dependency_graph.h"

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

} // namespace quelbo::detail
