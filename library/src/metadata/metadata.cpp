// Metadata trees: nodes, iterators over their children, the node factory and the path helper.
#include "quelbo/metadata.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "metadata/metadata_graph.h"
#include "quelbo/data_type_traits.h"
#include "quelbo/error.h"
#include "quelbo/vector.h"

namespace quelbo {

using metadata_detail::Children;

// ---------------------------------------------------------------- iterators

MetadataIteratorObject::MetadataIteratorObject(std::shared_ptr<const MetadataNode> const& node)
    : MetadataIteratorObject(node ? node->m_private : nullptr, 0)
{}

// A null list or SIZE_MAX makes an end iterator, marked by m_number UINT64_MAX. Any other position
// is clamped to the slot count. The child's number is kept so the same child can be found again
// after a squeeze moves the slots.
MetadataIteratorObject::MetadataIteratorObject(std::shared_ptr<Children> children, size_t position)
    : m_children(std::move(children)), m_number(UINT64_MAX), m_position(SIZE_MAX), m_squeezes(0)
{
    if (!m_children || position == SIZE_MAX)
        return;
    Children const& c = *m_children;
    m_position = std::min(position, c.slots.size());
    // Past the last slot, nextNumber stands in for the end, so children added later are still
    // reached by this iterator.
    m_number = m_position < c.slots.size() ? c.numbers[m_position] : c.nextNumber;
    m_squeezes = c.squeezes;
}

MetadataIteratorObject::~MetadataIteratorObject() = default;

std::size_t MetadataIteratorObject::slot() const
{
    Children const& c = *m_children;
    // Numbers only grow along the slots, and a squeeze keeps their order. So lower_bound finds the
    // remembered child's new slot, or the next child's slot when that one was removed meanwhile.
    if (m_squeezes != c.squeezes) {
        m_position = std::size_t(std::lower_bound(c.numbers.begin(), c.numbers.end(), m_number) - c.numbers.begin());
        m_squeezes = c.squeezes;
    }
    return m_position;
}

// The position moves past removed children as it is looked at (their slots
// stay empty until the list squeezes them out).
bool MetadataIteratorObject::atEnd() const
{
    // An end iterator stays at the end even when children are added later.
    if (!m_children || m_number == UINT64_MAX)
        return true;
    Children const& c = *m_children;
    m_position = c.nextLive(slot());
    m_number = m_position < c.slots.size() ? c.numbers[m_position] : c.nextNumber;
    return m_position == c.slots.size();
}

bool MetadataIteratorObject::next()
{
    if (atEnd())
        return false;
    // atEnd ran just before, so m_position is current for the list's last squeeze and the step
    // lands on the next slot.
    ++m_position; // its number follows as it is looked at
    return !atEnd();
}

std::shared_ptr<MetadataNode> MetadataIteratorObject::value() const
{
    if (atEnd())
        throw Error("MetadataNodeIterator: the iterator designates no child");
    // atEnd has just moved the position onto a live slot, so this entry is not empty.
    return m_children->slots[m_position];
}

bool MetadataIteratorObject::equals(MetadataIteratorObject const& other) const
{
    if (m_children != other.m_children)
        return false;
    // Iterators over different lists are never equal, even when both are at the end. Over one
    // list, an end() iterator equals a begin() that has run off the last child.
    bool const end = atEnd();
    return end == other.atEnd() && (end || m_position == other.m_position);
}

template <class Object>
BasicMetadataNodeIterator<Object>::BasicMetadataNodeIterator() : m_object(nullptr)
{}

// The object is copied, so begin() and end() can hand over the address of a local object.
template <class Object>
BasicMetadataNodeIterator<Object>::BasicMetadataNodeIterator(Object* object)
    : m_object(object ? new Object(*object) : nullptr)
{}

template <class Object>
BasicMetadataNodeIterator<Object>::BasicMetadataNodeIterator(BasicMetadataNodeIterator const& other)
    : BasicMetadataNodeIterator(other.m_object)
{}

template <class Object>
BasicMetadataNodeIterator<Object>& BasicMetadataNodeIterator<Object>::operator=(BasicMetadataNodeIterator const& other)
{
    if (this != &other) {
        // The copy is made before the old object is deleted, so a failing new leaves this iterator
        // as it was.
        Object* copy = other.m_object ? new Object(*other.m_object) : nullptr;
        delete m_object;
        m_object = copy;
    }
    return *this;
}

template <class Object>
BasicMetadataNodeIterator<Object>::~BasicMetadataNodeIterator()
{
    delete m_object;
}

template <class Object>
bool BasicMetadataNodeIterator<Object>::next()
{
    return m_object != nullptr && m_object->next();
}

template <class Object>
std::shared_ptr<MetadataNode> BasicMetadataNodeIterator<Object>::value() const
{
    if (m_object == nullptr)
        throw Error("MetadataNodeIterator: the iterator designates no child");
    return m_object->value();
}

template <class Object>
bool BasicMetadataNodeIterator<Object>::operator==(BasicMetadataNodeIterator const& other) const
{
    // A default-constructed iterator equals only another default one, not an end() of some node.
    if (m_object == nullptr || other.m_object == nullptr)
        return m_object == other.m_object;
    return m_object->equals(*other.m_object);
}

// Both iterator kinds are instantiated here because their members are defined only in this file.
template class BasicMetadataNodeIterator<MetadataIteratorObject>;
template class BasicMetadataNodeIterator<ConstMetadataIteratorObject>;

// --------------------------------------------------------------------- node

MetadataNode::MetadataNode(std::string const& key, std::shared_ptr<VariantDataValue> value)
    : m_key(key), m_value(std::move(value)), m_private(std::make_shared<Children>())
{}

MetadataNode::MetadataNode(MetadataNode const& other)
    : m_key(other.m_key), m_value(other.m_value), m_private(std::make_shared<Children>())
{
    // adopt shares the same child nodes rather than copying them, and registers this new list as
    // their parent; clone is the deep copy.
    m_private->adopt(*other.m_private);
}

MetadataNode::MetadataNode(MetadataNode&& other)
    : m_key(other.m_key), m_value(std::move(other.m_value)), m_private(std::make_shared<Children>())
{
    // The new node takes over other's children, and other is left with the fresh empty list. The
    // key is copied, not moved, so other keeps its key.
    std::swap(m_private, other.m_private);
    // The lists holding `other` still hold it, not this new node.
    std::swap(m_private->parents, other.m_private->parents);
}

MetadataNode::~MetadataNode() = default;

std::shared_ptr<MetadataNode> MetadataNode::clone() const
{
    // A node reached twice (below two parents) is copied once and shared
    // the same way in the copy.
    std::vector<std::shared_ptr<MetadataNode>> copies;
    std::vector<MetadataNode*> parents;
    // copies fills in first-visit order, so the walk number that a revisit passes on indexes the
    // copy already made.
    metadata_detail::walk(
        *this,
        [&](MetadataNode const& node, std::size_t) {
            copies.push_back(std::make_shared<MetadataNode>(node.m_key, node.m_value));
            copies.back()->m_private->reserve(node.m_private->live);
            // Only the root has no parent copy to go under.
            if (!parents.empty())
                parents.back()->m_private->put(copies.back());
            parents.push_back(copies.back().get());
        },
        [&](MetadataNode const&, std::size_t number) { parents.back()->m_private->put(copies[number]); },
        [&](MetadataNode const&) { parents.pop_back(); });
    // The first node visited is this node, so front() is the root of the copy.
    return copies.front();
}

std::string const& MetadataNode::key() const
{
    return m_key;
}

std::shared_ptr<VariantDataValue> MetadataNode::value() const
{
    return m_value;
}

size_t MetadataNode::childCount() const
{
    // Removed children leave empty slots until a squeeze, so the live count, not the slot count,
    // is the number of children.
    return m_private->live;
}

bool MetadataNode::hasChild(std::string const& key) const
{
    return m_private->find(key) != nullptr;
}

std::shared_ptr<const MetadataNode> MetadataNode::child(std::string const& key) const
{
    auto const found = m_private->findShared(key);
    if (found == nullptr)
        throw Error("MetadataNode: no child of key \"" + key + "\" in node \"" + m_key + "\"");
    return *found;
}

std::shared_ptr<MetadataNode> MetadataNode::child(std::string const& key)
{
    // The lookup and its error come from the const overload; only the constness of the result
    // changes.
    return std::const_pointer_cast<MetadataNode>(static_cast<MetadataNode const*>(this)->child(key));
}

void MetadataNode::addChild(std::shared_ptr<MetadataNode> child)
{
    if (!child)
        throw Error("MetadataNode: cannot add a null child");
    // The child is refused when it is this node or reaches this node going down. For example,
    // a.addChild(a) fails, and so does adding a's parent under a.
    if (child->m_private->reaches(m_private.get()))
        throw Error("MetadataNode: adding \"" + child->m_key + "\" to \"" + m_key +
                    "\" would make the node its own descendant");
    // A child with the same key as an existing one replaces it in that slot.
    m_private->put(std::move(child));
}

void MetadataNode::removeChild(std::string const& key)
{
    // A key with no child is ignored.
    m_private->remove(key);
}

MetadataNodeIterator MetadataNode::begin()
{
    MetadataIteratorObject object(m_private, 0);
    return MetadataNodeIterator(&object);
}

MetadataNodeIterator MetadataNode::end()
{
    MetadataIteratorObject object(m_private, SIZE_MAX);
    return MetadataNodeIterator(&object);
}

ConstMetadataNodeIterator MetadataNode::begin() const
{
    return cbegin();
}

ConstMetadataNodeIterator MetadataNode::end() const
{
    return cend();
}

ConstMetadataNodeIterator MetadataNode::cbegin() const
{
    ConstMetadataIteratorObject object(m_private, 0);
    return ConstMetadataNodeIterator(&object);
}

ConstMetadataNodeIterator MetadataNode::cend() const
{
    ConstMetadataIteratorObject object(m_private, SIZE_MAX);
    return ConstMetadataNodeIterator(&object);
}

// For example, r with children a and b, both holding c, gives "r { a { &1 c }, b { *1 } }". A
// value is added as " = " after the key.
std::string MetadataNode::toString() const
{
    // A node met more than once is shown at its first place, marked "&n"
    // (n counting such nodes from 1), and as "*n" at each later one: a
    // first walk finds them.
    std::unordered_set<MetadataNode const*> shared;
    metadata_detail::walk(
        *this, [](MetadataNode const&, std::size_t) {},
        [&](MetadataNode const& node, std::size_t) { shared.insert(&node); }, [](MetadataNode const&) {});
    std::unordered_map<std::size_t, std::size_t> marks; // a node's walk number to its mark
    std::string out;
    // Before a node: " { " for a first child, ", " for a later one.
    std::vector<bool> first{true};
    auto const before = [&] {
        if (first.size() > 1)
            out += first.back() ? " { " : ", ";
        first.back() = false;
    };
    metadata_detail::walk(
        *this,
        [&](MetadataNode const& node, std::size_t number) {
            before();
            if (shared.count(&node) != 0) {
                std::size_t const mark = marks.size() + 1;
                marks.emplace(number, mark);
                out += "&" + std::to_string(mark) + " ";
            }
            out += node.m_key;
            if (node.m_value)
                out += " = " + node.m_value->toString();
            first.push_back(true);
        },
        [&](MetadataNode const&, std::size_t number) {
            before();
            out += "*" + std::to_string(marks.at(number));
        },
        [&](MetadataNode const&) {
            // A node with no children gets no braces; first.back() is still true for it.
            if (!first.back())
                out += " }";
            first.pop_back();
        });
    return out;
}

// ------------------------------------------------------ factory and helper

std::shared_ptr<MetadataNode> MetadataNodeFactory::create(std::string const& key,
                                                          std::shared_ptr<VariantDataValue> value)
{
    return std::make_shared<MetadataNode>(key, std::move(value));
}

namespace {

// Both '/' and '\\' separate keys, and empty pieces are dropped. For example, "/a//b\\c/" gives
// {a, b, c}.
std::vector<std::string> splitPath(std::string const& path)
{
    std::vector<std::string> keys;
    std::string current;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!current.empty())
                keys.push_back(std::move(current));
            current.clear();
        } else
            current += c;
    }
    if (!current.empty())
        keys.push_back(std::move(current));
    return keys;
}

} // namespace

std::shared_ptr<MetadataNode> MetadataNodeHelper::getNode(std::shared_ptr<const MetadataNode> root,
                                                          std::string const& path)
{
    if (!root)
        return nullptr;
    // An empty path yields the root itself; a missing key anywhere yields null rather than an
    // error.
    std::shared_ptr<const MetadataNode> node = std::move(root);
    for (auto const& key : splitPath(path)) {
        auto const found = node->m_private->findShared(key);
        if (found == nullptr)
            return nullptr;
        node = *found;
    }
    // The node comes back mutable even though the root was passed as const.
    return std::const_pointer_cast<MetadataNode>(node);
}

bool MetadataNodeHelper::exists(std::shared_ptr<const MetadataNode> root, std::string const& path)
{
    return getNode(std::move(root), path) != nullptr;
}

std::shared_ptr<MetadataNode> MetadataNodeHelper::createPath(std::shared_ptr<MetadataNode> origin,
                                                             std::string const& path,
                                                             std::shared_ptr<VariantDataValue> value)
{
    if (!origin)
        throw InvalidArgument("MetadataNodeHelper: no origin node");
    std::vector<std::string> const keys = splitPath(path);
    // A path such as "/" or "" names nothing below the origin and is refused.
    if (keys.empty())
        throw InvalidArgument("MetadataNodeHelper: the path \"" + path + "\" names no node below the origin");
    MetadataNode* node = origin.get();
    // Every key but the last is reused when present and otherwise created with no value.
    for (size_t i = 0; i + 1 < keys.size(); ++i) {
        MetadataNode* next = node->m_private->find(keys[i]);
        if (next == nullptr) {
            auto created = std::make_shared<MetadataNode>(keys[i], nullptr);
            next = created.get();
            node->m_private->put(std::move(created));
        }
        node = next;
    }
    // The last node is always a new node carrying the value. An existing node of that key lends it
    // its children, shared and not copied, and put swaps the new node into the old node's slot;
    // the old node stays wherever else it is held.
    auto last = std::make_shared<MetadataNode>(keys.back(), std::move(value));
    if (MetadataNode const* existing = node->m_private->find(keys.back()))
        last->m_private->adopt(*existing->m_private);
    node->m_private->put(std::move(last));
    // The origin is returned, not the node created at the end of the path.
    return origin;
}

} // namespace quelbo
