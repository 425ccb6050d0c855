/*
 * Builds rows over a shared library list, storing a position list only when it differs from every
 * track in order, and answers positions, copies and comparisons through it.
 */
#include "Core/Models/LibraryRows.h"

#include <algorithm>
#include <numeric>

namespace qv {

LibraryRows::LibraryRows(QList<AudioFile> tracks) : m_library(std::move(tracks))
{}

LibraryRows::LibraryRows(QList<AudioFile> library, QList<qsizetype> positions) : m_library(std::move(library))
{
    const qsizetype count = m_library.size();
    const auto outside = [count](qsizetype p) { return p < 0 || p >= count; };
    // Out-of-range positions are dropped first, so the identity test sees only real rows: a
    // library of 3 with positions {0, 5, 1, 2} becomes {0, 1, 2} and stores none.
    if (std::any_of(positions.cbegin(), positions.cend(), outside))
        positions.removeIf(outside);
    // Every track in order is the list itself: nothing to keep.
    qsizetype next = 0;
    if (positions.size() == count
        && std::all_of(positions.cbegin(), positions.cend(), [&next](qsizetype p) { return p == next++; }))
        return;
    m_positions = std::move(positions);
}

QList<qsizetype> LibraryRows::positions() const
{
    if (m_positions)
        return *m_positions;
    QList<qsizetype> all(m_library.size());
    std::iota(all.begin(), all.end(), qsizetype(0));
    return all;
}

QList<AudioFile> LibraryRows::toList() const
{
    if (!m_positions)
        return m_library;
    QList<AudioFile> list;
    list.reserve(m_positions->size());
    for (const qsizetype position : *m_positions)
        list.push_back(m_library.at(position));
    return list;
}

// Compares tracks, not positions: rows read from different lists are equal when their tracks match
// one by one.
bool operator==(const LibraryRows &a, const LibraryRows &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

} // namespace qv
