#pragma once

#include "Core/Services/DuplicateDetector.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <array>
#include <memory>
#include <vector>

namespace qv {

// One line of the duplicates list: a group's heading band or one of its tracks. Every text is
// finished here (heading, file name without extension, the four facts), so the rows can be made
// on any thread and painting only draws them.
struct DuplicateRow {
    enum class Kind : quint8 { heading, track };

    Kind kind = Kind::track;
    // The track of a track row; for a heading, the group's first track (none for an empty group).
    QUuid trackId;
    // The heading's text, or the track's file name without its extension.
    QString text;
    // Duration, codec, bitrate and sample rate of a track row; empty for a heading.
    std::array<QString, 4> facts;

    friend bool operator==(const DuplicateRow &, const DuplicateRow &) = default;
};

using DuplicateRowList = std::vector<DuplicateRow>;

// The rows of the groups in their order: each group's heading, then one row per track.
DuplicateRowList duplicateRows(const QList<DuplicateGroup> &groups);

// How to turn one row list into another in place: from `first`, `removed` old rows make room
// for `inserted`; everything before and after stays. Rows before `first` and after the removed
// ones are shared by both lists, so a trash in one group touches only that group's rows.
struct DuplicateRowsChange {
    qsizetype first = 0;
    qsizetype removed = 0;
    DuplicateRowList inserted;

    bool isEmpty() const { return removed == 0 && inserted.empty(); }
};
DuplicateRowsChange duplicateRowsChange(const DuplicateRowList &from, const DuplicateRowList &to);

} // namespace qv
