/*
 * Computes per-bin peaks for a stream whose final length is known only within a slack. plan()
 * splits the frames [0, T·maxS) into contiguous segments. Each bin gets a gap that stays inside
 * that bin for every possible count, followed by an exact zone around the bin's possible end edge.
 * add() then streams decoded frames through those segments in order, keeping one value per zone
 * frame and one running peak per gap. bins() derives s from the count that actually arrived and
 * reads each bin from its gap peak and the zone frames in its range.
 */
#include "Core/Services/WaveformZonedPeaks.h"

#include <algorithm>
#include <cmath>

namespace qv {
namespace {

// The loudest channel of one frame, combined as the per-frame rule does (the first channel's
// value is compared against each further one).
inline float framePeak(std::span<const float *const> channels, long long k)
{
    float v = std::fabs(channels[0][k]);
    for (std::size_t c = 1; c < channels.size(); ++c) {
        const float w = std::fabs(channels[c][k]);
        v = v < w ? w : v;
    }
    return v;
}

} // namespace

std::optional<ZonedPeaks> ZonedPeaks::plan(long long estimatedFrames, int bins, long long slack,
                                           std::size_t frameLimit)
{
    // The two-frames-per-bin floor keeps minS at 2 or more, so bins() never falls back to its
    // one-frame-per-bin case.
    if (bins <= 0 || slack < 0 || estimatedFrames - slack < 2LL * bins)
        return std::nullopt;
    ZonedPeaks peaks;
    peaks.m_bins = bins;
    // Example: 1000 frames, 10 bins, slack 10 give minS 99 and maxS 101. Bin 0 gets gap [0, 99)
    // and zone [99, 101), bin 1 gets gap [101, 198) and zone [198, 202), and zone b is 2·(b+1)
    // frames wide, 110 frames kept in all.
    peaks.m_minPerBin = (estimatedFrames - slack) / bins;
    peaks.m_maxPerBin = (estimatedFrames + slack) / bins;
    const long long minS = peaks.m_minPerBin;
    const long long maxS = peaks.m_maxPerBin;

    // Bin b always holds [b·maxS, (b+1)·minS); the frames of [b·minS, b·maxS) may fall on
    // either side of the edge b·s, so they are kept. Past T·maxS no frame is ever looked at.
    long long kept = 0;
    long long cursor = 0;
    for (long long b = 0; b < bins; ++b) {
        const long long gapStart = std::max(cursor, b * maxS);
        const long long gapEnd = (b + 1) * minS;
        if (gapEnd > gapStart) {
            peaks.m_segments.push_back({gapStart, gapEnd, false, b});
            cursor = gapEnd;
        }
        const long long zoneStart = std::max(cursor, (b + 1) * minS);
        const long long zoneEnd = (b + 1) * maxS;
        if (zoneEnd > zoneStart) {
            auto &segments = peaks.m_segments;
            // With an empty gap the zone starts where the previous zone ended, so the two merge
            // into one exact segment whose kept frames stay contiguous from its first `at`.
            if (!segments.empty() && segments.back().exact && segments.back().end == zoneStart)
                segments.back().end = zoneEnd;
            else
                peaks.m_segments.push_back({zoneStart, zoneEnd, true, kept});
            kept += zoneEnd - zoneStart;
            cursor = zoneEnd;
        }
    }
    // Refused when the zones would hold more than half the estimated frames or more than
    // frameLimit.
    if (kept * 2 > estimatedFrames || std::size_t(kept) > frameLimit)
        return std::nullopt;
    peaks.m_kept.assign(std::size_t(kept), 0.0f);
    peaks.m_gapPeaks.assign(std::size_t(bins), 0.0f);
    return peaks;
}

void ZonedPeaks::add(std::span<const float *const> channels, long long count)
{
    if (channels.empty() || count <= 0)
        return;
    long long pos = 0;
    while (pos < count && m_cursor < m_segments.size()) {
        const Segment &segment = m_segments[m_cursor];
        // m_seen is the stream index of this call's first frame. Segments cover [0, T·maxS)
        // without holes, so the cursor only moves forward and frames past the last segment are
        // dropped.
        const long long index = m_seen + pos;
        if (index >= segment.end) {
            ++m_cursor;
            continue;
        }
        const long long take = std::min(count - pos, segment.end - index);
        if (segment.exact) {
            // `at` plus the frame's offset into the segment gives its slot in m_kept.
            float *out = m_kept.data() + (segment.at + index - segment.start);
            for (long long k = 0; k < take; ++k)
                out[k] = framePeak(channels, pos + k);
        } else {
            // Four running peaks, so the comparisons do not wait on one another.
            float p[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            long long k = 0;
            for (; k + 4 <= take; k += 4)
                for (int lane = 0; lane < 4; ++lane)
                    p[lane] = std::max(p[lane], framePeak(channels, pos + k + lane));
            for (; k < take; ++k)
                p[0] = std::max(p[0], framePeak(channels, pos + k));
            // A gap may arrive over several add() calls, so its peak is merged into the stored one
            // rather than replacing it.
            float &gap = m_gapPeaks[std::size_t(segment.at)];
            for (float lane : p)
                gap = std::max(gap, lane);
        }
        pos += take;
    }
    m_seen += count;
}

std::optional<std::vector<float>> ZonedPeaks::bins() const
{
    // perBin is the whole-file rule's s for the frames that actually came. With 1005 frames and 10
    // bins, s = 100 lies within [99, 101], so every edge falls inside a zone.
    const long long perBin = std::max(1LL, m_seen / m_bins);
    if (perBin < m_minPerBin || perBin > m_maxPerBin)
        return std::nullopt;
    std::vector<float> peaks(std::size_t(m_bins), 0.0f);
    auto segment = m_segments.begin();
    for (long long b = 0; b < m_bins; ++b) {
        const long long lo = b * perBin;
        const long long hi = std::min(lo + perBin, m_seen);
        while (segment != m_segments.end() && segment->end <= lo)
            ++segment;
        float peak = 0.0f;
        // Gap b−1 ends at b·minS ≤ lo and gap b+1 starts at (b+1)·maxS ≥ hi, so only this bin's
        // gap and the zone frames overlapping [lo, hi) are read.
        for (auto s = segment; s != m_segments.end() && s->start < hi; ++s) {
            if (!s->exact) {
                // A gap lies wholly inside its bin for every count the plan covers.
                peak = std::max(peak, m_gapPeaks[std::size_t(s->at)]);
                continue;
            }
            const long long from = std::max(lo, s->start);
            const long long to = std::min(hi, s->end);
            for (long long i = from; i < to; ++i)
                peak = std::max(peak, m_kept[std::size_t(s->at + i - s->start)]);
        }
        peaks[std::size_t(b)] = peak;
    }
    return peaks;
}

} // namespace qv
