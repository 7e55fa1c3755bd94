// Whether views joined as frames can reach the same bytes.
#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "views/ancestry.h"
#include "views/derived/derived_view.h"

namespace quelbo {
namespace derived {

bool apart(std::vector<std::shared_ptr<ImageView>> const& views, bool lentByAddress)
{
    size_t const n = views.size();
    if (n < 2)
        return true;
    std::vector<std::unique_ptr<detail::Ancestry>> ancestry(n);
    auto ancestryOf = [&](size_t i) -> detail::Ancestry const& {
        if (!ancestry[i])
            ancestry[i] = std::make_unique<detail::Ancestry>(detail::ancestryOf(*views[i]));
        return *ancestry[i];
    };
    auto unrelated = [&](size_t i, size_t j) {
        return views[i] != views[j] &&
               ancestryOf(i).against(ancestryOf(j)) == CommonAncestorStatus::SHARE_NO_ANCESTOR;
    };
    // The views told apart by the spans they reach, each span list merged.
    struct Span
    {
        uintptr_t begin, end;
        size_t view;
    };
    std::vector<Span> spans;
    std::vector<size_t> others; // the views whose memory does not tell
    for (size_t i = 0; i < n; ++i) {
        detail::Reach reach = detail::reachOf(*views[i]);
        if (!reach.complete || (!lentByAddress && ancestryOf(i).incomplete)) {
            others.push_back(i);
            continue;
        }
        std::sort(reach.spans.begin(), reach.spans.end(),
                  [](detail::ByteSpan const& a, detail::ByteSpan const& b) { return a.begin < b.begin; });
        size_t const first = spans.size();
        for (detail::ByteSpan const& s : reach.spans) {
            if (spans.size() > first && s.begin < spans.back().end)
                spans.back().end = std::max(spans.back().end, s.end);
            else
                spans.push_back(Span{s.begin, s.end, i});
        }
    }
    // Each of those shares no ancestor with any other view: every ancestry
    // is complete, and none of its records is another view's.
    if (!others.empty()) {
        std::unordered_map<ViewOriginExtension const*, size_t> holder;
        std::unordered_set<ViewOriginExtension const*> shared;
        std::unordered_map<ImageView*, size_t> count;
        for (size_t i = 0; i < n; ++i) {
            if (ancestryOf(i).incomplete)
                return false;
            ++count[views[i].get()];
            for (ViewOriginExtension const* record : ancestryOf(i).records)
                if (!holder.emplace(record, i).second)
                    shared.insert(record);
        }
        for (size_t i : others) {
            if (count[views[i].get()] > 1)
                return false;
            for (ViewOriginExtension const* record : ancestryOf(i).records)
                if (shared.count(record))
                    return false;
        }
    }
    // Two views whose spans meet are apart only when they share no ancestor.
    std::sort(spans.begin(), spans.end(), [](Span const& a, Span const& b) { return a.begin < b.begin; });
    std::vector<Span> open;
    for (Span const& s : spans) {
        open.erase(std::remove_if(open.begin(), open.end(), [&](Span const& o) { return o.end <= s.begin; }),
                   open.end());
        for (Span const& o : open)
            if (!unrelated(o.view, s.view))
                return false;
        open.push_back(s);
    }
    return true;
}

} // namespace derived
} // namespace quelbo
