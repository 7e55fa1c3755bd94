// The memory that the transfers of a view reach.
#include "views/view_reach.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "quelbo/error.h"
#include "util/keyed_hash.h"

namespace quelbo::detail {

bool Reach::meets(ByteSpan const& span) const
{
    return std::any_of(spans.begin(), spans.end(), [&](ByteSpan const& s) { return s.meets(span); });
}

bool Reach::meets(Reach const& other) const
{
    return std::any_of(spans.begin(), spans.end(), [&](ByteSpan const& s) { return other.meets(s); });
}

BoxBytes boxBytes(uint64_t const* strides, size_t n, size_t sampleBytes, uint64_t const* origin,
                  uint64_t const* size)
{
    // Byte strides are signed, as the indexer reads them. The offsets are
    // summed wide: strides that reach past 64 bits of addresses (which no
    // memory can hold) reach them all.
    using Wide = BoxBytes::Wide;
    Wide const most = Wide(1) << 64;
    BoxBytes out;
    out.high = Wide(sampleBytes);
    for (size_t d = 0; d < n; ++d) {
        if (size[d] == 0)
            return BoxBytes{0, 0, false};
        Wide const stride = int64_t(strides[d]);
        Wide const from = stride * Wide(origin[d]), last = stride * (Wide(origin[d]) + Wide(size[d] - 1));
        if (from <= -most || from >= most || last <= -most || last >= most)
            return BoxBytes{0, 0, true};
        out.low += std::min(from, last);
        out.high += std::max(from, last);
    }
    return out;
}

ByteSpan spanOf(ImageView& view, RegionXu64 const* box)
{
    Indexer const& indexer = view.indexer();
    VectorXu64 const& shape = indexer.shape();
    VectorXu64 const origin(shape.size());
    BoxBytes const bytes = boxBytes(indexer.byteStride().data(), shape.size(), indexer.dtype().byteCount(),
                                    box ? box->origin().data() : origin.data(), box ? box->size().data() : shape.data());
    return bytes.from(uintptr_t(view.bufferReadOnly()));
}

void IndirectView::passesTo(char const* name, std::vector<ImageView*> const& to)
{
    size_t deepest = 0;
    for (ImageView* v : to)
        deepest = std::max(deepest, depthOf(*v));
    if (deepest >= util::kMostInTurn)
        throw Error(std::string("ImageView: the ") + MadeFor::nameOf(name) + " view would pass its transfers through more than " +
                    std::to_string(util::kMostInTurn) + " views in turn");
    m_depth = deepest + 1;
}

size_t depthOf(ImageView& view)
{
    auto* reaching = dynamic_cast<IndirectView*>(&view);
    return reaching ? reaching->depth() : 0;
}

void IndirectView::reachPart(Reach& reach, std::vector<Reached>& through, RegionXu64 const&)
{
    std::vector<ImageView*> views;
    reachInto(reach, views);
    for (ImageView* v : views)
        through.push_back(Reached{v, RegionXu64(size_t(0)), true});
}

namespace {

// A box of a view that a write planned, found again by its hash: a view
// sliced into many frames (a volume unstacked and stacked again) is planned
// once a box at a cost that stays flat, however many boxes of it there are.
struct PlannedBox
{
    ImageView* view;
    RegionXu64 box;

    bool operator==(PlannedBox const& other) const { return view == other.view && box == other.box; }
};

struct PlannedBoxHash
{
    // The boxes come from the caller's regions: hashed under the library's key.
    std::size_t operator()(PlannedBox const& p) const
    {
        auto bytes = [](VectorXu64 const& v) {
            return std::string_view(reinterpret_cast<char const*>(v.data()), v.size() * sizeof(uint64_t));
        };
        util::KeyedHash const hash;
        return (hash(bytes(p.box.origin())) * 0x9e3779b97f4a7c15ull ^ hash(bytes(p.box.size()))) +
               std::hash<ImageView*>()(p.view);
    }
};

enum class Planning
{
    NONE,
    READ,
    WRITE,
};

// Walks the views a transfer of `box` of `view` (all of it without one)
// passes through, without recursion, gathering the memory it reaches; when
// planning a read or a write, each view shows READ or WRITE and plans its
// part first.
Reach walk(ImageView& view, RegionXu64 const* box, ByteSpan const* against, Planning planning)
{
    Reach out;
    out.against = against;
    std::vector<Reached> todo{Reached{&view, box ? *box : RegionXu64(size_t(0)), box == nullptr}};
    // Views reached along several paths (a stack of one view twice) are
    // walked once for a box, and once more whole when reached again; a
    // plan asks each once for each box it moves of it. Until a view
    // reaches through several, the walk is one path, on which no view comes
    // twice: it needs no record of them.
    std::unordered_map<ImageView*, bool> walked; // whole when true
    std::unordered_set<PlannedBox, PlannedBoxHash> planned;
    bool branched = false;
    while (!todo.empty()) {
        Reached at = std::move(todo.back());
        todo.pop_back();
        at.whole = at.whole || at.box.dimensionCount() == 0; // a view of shape [] is its one sample
        if (!at.whole && at.box.isEmpty())
            continue; // moves nothing
        ImageView* v = at.view;
        bool const writing = planning == Planning::WRITE;
        if (planning != Planning::NONE && !v->support(writing ? ImageCapability::WRITE : ImageCapability::READ))
            throw NotImplemented(
                v->refusal(writing ? ImageView::Transfer::WRITE_REGION : ImageView::Transfer::READ_REGION));
        if (v->support(ImageCapability::MEMORY_ACCESS)) {
            ByteSpan const span = spanOf(*v, at.whole ? nullptr : &at.box);
            if (span.begin != span.end)
                out.spans.push_back(span);
            continue;
        }
        auto* indirect = dynamic_cast<IndirectView*>(v);
        if (!indirect) {
            out.complete = false;
            continue;
        }
        if (planning != Planning::NONE) {
            if (at.whole)
                at.box = RegionXu64(VectorXu64(v->dimensionCount()), v->shape());
            if (branched && !planned.insert(PlannedBox{v, at.box}).second)
                continue;
            if (writing)
                indirect->planWrite(at.box);
            else
                indirect->planRead(at.box);
        } else if (branched) {
            auto [seen, first] = walked.try_emplace(v, at.whole);
            if (!first && seen->second)
                continue;
            if (!first)
                seen->second = at.whole = true;
        }
        size_t const before = todo.size();
        if (at.whole) {
            std::vector<ImageView*> views;
            indirect->reachInto(out, views);
            for (ImageView* through : views)
                todo.push_back(Reached{through, RegionXu64(size_t(0)), true});
        } else {
            indirect->reachPart(out, todo, at.box);
        }
        branched = branched || todo.size() > before + 1;
    }
    return out;
}

// What a plan asks when no memory is asked about: nothing meets it.
ByteSpan const kNowhere{};

} // namespace

Reach reachOf(ImageView& view, RegionXu64 const* box, ByteSpan const* against)
{
    return walk(view, box, against, Planning::NONE);
}

Reach planWrite(ImageView& view, RegionXu64 const& box, ByteSpan const* against)
{
    return walk(view, &box, against ? against : &kNowhere, Planning::WRITE);
}

void planRead(ImageView& view, RegionXu64 const& box)
{
    walk(view, &box, &kNowhere, Planning::READ);
}

} // namespace quelbo::detail
