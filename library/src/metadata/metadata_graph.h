// The children of a metadata node, and the walk of the graph below a node
// (private to the library). A node may sit below several parents, so what
// is below a node is a graph without cycles, not always a tree: every walk
// visits each distinct node once and meets it again only as a link to the
// visit before, so that it costs the distinct nodes and their links, never
// the paths through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quelbo/metadata.h"
#include "util/keyed_hash.h"

namespace quelbo::metadata_detail {

// The children of a node in insertion order, with an index by key, and the
// lists that hold the node itself (its parents), so that a cycle test can
// search upwards as well as downwards.
//
// A removed child leaves an empty slot, so that no later child moves; the
// slots are squeezed together once the empty ones outnumber the children.
// Each slot keeps the number the list gave it when it was added (rising
// with the slots), by which an iterator finds its place again after a
// squeeze. Adding, finding and removing a child thus take constant time
// (amortized), and a walk over the children costs the children, however
// many iterators are held.
struct Children : std::enable_shared_from_this<Children>
{
    // The children; null: a child removed.
    std::vector<std::shared_ptr<MetadataNode>> slots;
    // The number of each slot.
    std::vector<std::uint64_t> numbers;
    // The number of the next slot added.
    std::uint64_t nextNumber = 0;
    // How many times the slots were squeezed together.
    std::uint64_t squeezes = 0;
    // Key to slot. The keys are those of the children themselves (a node's
    // key never changes).
    std::unordered_map<std::string_view, std::size_t, util::KeyedHash> index;
    std::size_t live = 0;
    // The children lists holding this list's node, each once (a list holds
    // a node under one key); a list takes its entries away as it lets its
    // children go.
    std::unordered_map<Children const*, std::weak_ptr<Children>> parents;

    Children() = default;
    Children(Children const&) = delete;
    Children& operator=(Children const&) = delete;
    ~Children();

    static Children& of(MetadataNode const& node) { return *node.m_private; }

    MetadataNode* find(std::string const& key) const
    {
        auto const it = index.find(key);
        return it == index.end() ? nullptr : slots[it->second].get();
    }
    std::shared_ptr<MetadataNode> const* findShared(std::string const& key) const
    {
        auto const it = index.find(key);
        return it == index.end() ? nullptr : &slots[it->second];
    }

    // The first slot from `from` on that holds a child (slots.size() when none).
    std::size_t nextLive(std::size_t from) const
    {
        while (from < slots.size() && !slots[from])
            ++from;
        return from;
    }

    // Puts a child in, replacing the one of the same key, without testing
    // for a cycle (MetadataNode::addChild tests first).
    void put(std::shared_ptr<MetadataNode> child);
    // Puts a child in unless one of its key is there (false then, the list
    // as it was): one look-up of the key.
    bool add(std::shared_ptr<MetadataNode> child) { return place(child).second; }
    // Room for `count` children without growing.
    void reserve(std::size_t count)
    {
        slots.reserve(count);
        numbers.reserve(count);
        index.reserve(count);
    }
    // Holds the same child nodes as other (this list being empty).
    void adopt(Children const& other);
    void remove(std::string const& key);
    // Is `descendant` this list or below it?
    bool reaches(Children const* descendant) const;

private:
    using Index = decltype(index);
    // The entry of the child's key, and whether the child was moved there
    // (else the entry names the slot of the one already there).
    std::pair<Index::iterator, bool> place(std::shared_ptr<MetadataNode>& child);
    void link(MetadataNode const& child);
    void unlink(MetadataNode const& child) const;
    // Squeezes the empty slots out when they outnumber the children.
    void squeeze();
};

// Walks the graph below root in pre-order, each distinct node once:
// enter(node, number) at a node's first visit, where number counts the
// distinct nodes in the order of their first visits (the root is 0), then
// its children, then leave(node); again(node, number) where a node is met
// once more, with the number of its first visit, without going below it.
//
// Only a node that several lists hold can be met twice (a list holds a node
// once, and the root is below none of its descendants), so only such nodes
// are looked up in the table of numbers: a walk of a tree hashes nothing.
template <class Enter, class Again, class Leave>
void walk(MetadataNode const& root, Enter&& enter, Again&& again, Leave&& leave)
{
    std::unordered_map<MetadataNode const*, std::size_t> shared;
    std::size_t count = 0;
    // Each entry: a node entered, its children and the next of its slots to look at.
    struct Open
    {
        MetadataNode const* node;
        Children const* children;
        std::size_t slot;
    };
    std::vector<Open> stack;
    enter(root, count++);
    stack.push_back({&root, &Children::of(root), 0});
    while (!stack.empty()) {
        Open& open = stack.back();
        open.slot = open.children->nextLive(open.slot);
        if (open.slot == open.children->slots.size()) {
            leave(*open.node);
            stack.pop_back();
            continue;
        }
        MetadataNode const& child = *open.children->slots[open.slot++];
        Children const& below = Children::of(child);
        if (below.parents.size() > 1) {
            auto const [at, first] = shared.emplace(&child, count);
            if (!first) {
                again(child, at->second);
                continue;
            }
        }
        enter(child, count++);
        stack.push_back({&child, &below, 0});
    }
}

} // namespace quelbo::metadata_detail
