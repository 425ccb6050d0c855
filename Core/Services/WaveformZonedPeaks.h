#pragma once

#include <optional>
#include <span>
#include <vector>

namespace qv {

// Per-bin peaks of a stream whose frame count is known only roughly before it is decoded (the
// header of a lossy file gives its length up to the encoder's delay and padding).
//
// The bins' edges b·s, with s = n / T, depend on the final count n. For every n within `slack`
// frames of the estimate they fall inside narrow zones around b·estimate/T, so only the frames
// in those zones are kept one by one; the frames between two zones belong to one bin whatever n
// turns out to be, and a single peak stands for them. Memory is about slack·T frames instead of
// one value per frame of the file, and the values are exactly those of the per-frame rule.
class ZonedPeaks {
public:
    // Nothing when the plan would not save memory over keeping every frame, or keep more than
    // `frameLimit` frames.
    static std::optional<ZonedPeaks> plan(long long estimatedFrames, int bins, long long slack,
                                          std::size_t frameLimit);

    // The next `count` frames of every channel.
    void add(std::span<const float *const> channels, long long count);

    long long seen() const { return m_seen; }
    std::size_t keptFrames() const { return m_kept.size(); }

    // The peaks of the bins for the frames that came, or nothing when their count fell outside
    // the range the plan was made for (the caller then needs another pass).
    std::optional<std::vector<float>> bins() const;

private:
    struct Segment {
        long long start;
        long long end;
        bool exact;
        // Exact: where the segment's frames start in m_kept. Otherwise the bin it lies in.
        long long at;
    };

    ZonedPeaks() = default;

    int m_bins = 0;
    long long m_minPerBin = 0;
    long long m_maxPerBin = 0;
    std::vector<Segment> m_segments;
    std::vector<float> m_kept;
    std::vector<float> m_gapPeaks;
    std::size_t m_cursor = 0;
    long long m_seen = 0;
};

} // namespace qv
