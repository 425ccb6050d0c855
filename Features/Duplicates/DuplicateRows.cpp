/*
 * Flattens duplicate groups into display rows with every text already finished: one heading row
 * per group, then one row per track. It also finds the smallest single span that turns one row
 * list into another, by trimming the rows the two lists share at the start and at the end.
 */
#include "Features/Duplicates/DuplicateRows.h"

#include "Features/Duplicates/DuplicatesView.h"

#include <algorithm>

namespace qv {

DuplicateRowList duplicateRows(const QList<DuplicateGroup> &groups)
{
    // Counts one heading per group plus every track, so the single reserve covers all pushes
    // below.
    qsizetype count = groups.size();
    for (const DuplicateGroup &group : groups)
        count += group.tracks.size();
    DuplicateRowList rows;
    rows.reserve(size_t(count));
    for (const DuplicateGroup &group : groups) {
        DuplicateRow heading;
        heading.kind = DuplicateRow::Kind::heading;
        if (!group.tracks.isEmpty())
            heading.trackId = group.tracks.first().id;
        heading.text = duplicateGroupHeading(group);
        rows.push_back(std::move(heading));
        for (const AudioFile &track : group.tracks) {
            DuplicateRow row;
            row.kind = DuplicateRow::Kind::track;
            row.trackId = track.id;
            row.text = fileNameWithoutExtension(track.url);
            const QList<DuplicateFact> facts = duplicateFacts(track);
            // Copies at most the four fixed slots; any facts beyond four are dropped, and missing
            // facts leave their slots empty.
            for (size_t i = 0; i < row.facts.size() && i < size_t(facts.size()); ++i)
                row.facts[i] = facts[qsizetype(i)].text;
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

DuplicateRowsChange duplicateRowsChange(const DuplicateRowList &from, const DuplicateRowList &to)
{
    const size_t shorter = std::min(from.size(), to.size());
    size_t prefix = 0;
    while (prefix < shorter && from[prefix] == to[prefix])
        ++prefix;
    size_t suffix = 0;
    // The suffix is bounded by shorter minus prefix, so prefix and suffix never claim the same
    // row. Example: from [A,B,C] and to [A,C] give prefix 1 and suffix 1, so removed = 3 - 1 - 1 =
    // 1 (B) and inserted is empty.
    while (suffix < shorter - prefix && from[from.size() - 1 - suffix] == to[to.size() - 1 - suffix])
        ++suffix;
    DuplicateRowsChange change;
    change.first = qsizetype(prefix);
    change.removed = qsizetype(from.size() - prefix - suffix);
    change.inserted.assign(to.begin() + qsizetype(prefix), to.end() - qsizetype(suffix));
    return change;
}

} // namespace qv
