#pragma once

#include "Features/Duplicates/DuplicateRows.h"
#include "Features/Duplicates/DuplicatesModel.h"

#include <QAbstractListModel>
#include <QTimer>

#include <deque>
#include <memory>

namespace qv {

// The rows of the duplicates screen as a list model. A change of the groups never makes rows
// on the main thread: the rows of the new groups and the change against the rows already
// reached are worked out on a background thread, and the main thread then applies that change
// in place, a bounded number of rows per turn of the event loop, so the window stays responsive
// with tens of thousands of groups. While inactive (the screen is hidden) nothing is built or
// applied; the latest groups are taken up when it becomes active again.
class DuplicateListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { KindRole = Qt::UserRole + 1, TrackIdRole, FactsRole };

    // Rows taken in or out per turn of the event loop.
    static constexpr qsizetype kDefaultChunk = 1000;

    // An active model starts building at once; an inactive one waits for setActive(true).
    DuplicateListModel(DuplicatesModel &source, bool active, QObject *parent = nullptr);
    ~DuplicateListModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    const DuplicateRow &row(int index) const { return m_rows[size_t(index)]; }

    void setActive(bool active);
    bool isActive() const { return m_active; }
    void setChunkSize(qsizetype rows) { m_chunk = std::max<qsizetype>(1, rows); }

    // True once the rows shown are those of the source's latest groups (nothing being built or
    // waiting to be applied).
    bool isSettled() const;
    // Whether the latest groups have no rows, as far as known: the source's groups until the
    // first build lands.
    bool isTargetEmpty() const;
    // Where the last build ran (true when on a thread other than the main one).
    bool lastBuildRanOffMainThread() const { return m_lastBuildOffMain; }

signals:
    // The rows reached those of the latest groups.
    void settled();

private:
    struct Built;
    void sourceChanged();
    void startBuild();
    void landBuild(std::shared_ptr<Built> built);
    void applyStep();

    DuplicatesModel &m_source;
    DuplicateRowList m_rows;
    // The rows that the changes already built lead to: the base of the next build.
    std::shared_ptr<const DuplicateRowList> m_target;
    std::deque<DuplicateRowsChange> m_pending;
    // Progress through the front change: rows already removed and already inserted.
    qsizetype m_frontRemoved = 0;
    qsizetype m_frontInserted = 0;
    QTimer m_step;
    qsizetype m_chunk = kDefaultChunk;
    bool m_active = true;
    bool m_dirty = true;
    bool m_building = false;
    bool m_lastBuildOffMain = false;
};

} // namespace qv
