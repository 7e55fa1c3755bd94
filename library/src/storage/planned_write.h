// A write's plan before its first byte moves (private to the library): who
// planned it, and the ranges it hands to the stores.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>

#include "quelbo/export.h"
#include "quelbo/random_access.h"

namespace quelbo::detail {

// While one lives on a thread, the write under way there was planned whole
// above (by a view's planWrite, or by a store's own write): the views and
// stores it writes through plan it no more. One state for every library on
// the thread (the GPU library's staged writes plan too).
class QUELBO_API PlannedWrite
{
public:
    PlannedWrite();
    ~PlannedWrite();
    PlannedWrite(PlannedWrite const&) = delete;
    PlannedWrite& operator=(PlannedWrite const&) = delete;
    static bool active();

private:
    bool m_outer;
};

// Ranges of a write this close together are planned as one, the bytes
// between them included: room is reserved by pages and blocks.
constexpr std::size_t kPlanGap = std::size_t(64) << 10;

// The ranges a write moves, gathered for its plan: one that begins at most
// kPlanGap past the end of the one before (and not before its start) joins
// it; they go to plan(ranges, count) a batch at a time.
template <class Plan>
class PlanRanges
{
public:
    explicit PlanRanges(Plan plan) : m_plan(plan) {}
    void add(std::size_t offset, std::size_t size)
    {
        if (m_used) {
            ByteRange& last = m_ranges[m_used - 1];
            std::size_t const reached = last.offset + last.size;
            if (offset >= last.offset && offset <= reached + kPlanGap) {
                last.size = std::max(reached, offset + size) - last.offset;
                return;
            }
            if (m_used == kBatch)
                done();
        }
        m_ranges[m_used++] = ByteRange{offset, size};
    }
    // Hands over what is gathered.
    void done()
    {
        if (m_used)
            m_plan(m_ranges.data(), m_used);
        m_used = 0;
    }

private:
    static constexpr std::size_t kBatch = 256;
    Plan m_plan;
    std::array<ByteRange, kBatch> m_ranges;
    std::size_t m_used = 0;
};

} // namespace quelbo::detail
