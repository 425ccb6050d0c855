/*
 * Builds the duplicates screen's rows from DuplicatesModel's groups off the main thread and
 * applies them to the list model in chunks. startBuild sends the current groups and m_target to a
 * shared SerialThread, which makes the new rows and the change from that base, then posts
 * landBuild to the main thread. landBuild makes the new rows the target and queues the change;
 * applyStep, driven by a zero-interval single-shot timer, removes and then inserts up to m_chunk
 * rows of the front change per turn. Only one build runs at a time; a source change during a build
 * sets m_dirty and starts another build when the current one lands.
 */
#include "Features/Duplicates/DuplicateListModel.h"

#include "Platform/Async.h"
#include "Platform/Dsp/SerialThread.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStringList>

#include <utility>

namespace qv {

namespace {

// The rows of every duplicates screen are made here, one build at a time.
SerialThread &rowBuilder()
{
    // One serial thread shared by all instances, so builds and deferred frees run one after
    // another.
    static SerialThread thread;
    return thread;
}

} // namespace

struct DuplicateListModel::Built {
    std::shared_ptr<const DuplicateRowList> target;
    DuplicateRowsChange change;
    bool offMain = false;
};

DuplicateListModel::DuplicateListModel(DuplicatesModel &source, bool active, QObject *parent)
    : QAbstractListModel(parent), m_source(source), m_target(std::make_shared<const DuplicateRowList>()),
      m_active(active)
{
    // Zero interval, single shot: each applyStep runs on its own event-loop turn, and only while
    // the timer is restarted.
    m_step.setSingleShot(true);
    m_step.setInterval(0);
    connect(&m_step, &QTimer::timeout, this, &DuplicateListModel::applyStep);
    connect(&m_source, &DuplicatesModel::duplicateGroupsChanged, this, &DuplicateListModel::sourceChanged);
    startBuild();
}

DuplicateListModel::~DuplicateListModel()
{
    // A large list's rows are freed on the builder's thread, not while the screen closes.
    rowBuilder().submit([rows = std::make_shared<DuplicateRowList>(std::move(m_rows)), target = std::move(m_target),
                         pending = std::make_shared<std::deque<DuplicateRowsChange>>(std::move(m_pending))] {});
}

int DuplicateListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant DuplicateListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= m_rows.size())
        return {};
    const DuplicateRow &r = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return r.text;
    case KindRole:
        return int(r.kind);
    case TrackIdRole:
        return r.trackId;
    case FactsRole:
        // Only track rows carry facts; other kinds give an empty list.
        return r.kind == DuplicateRow::Kind::track ? QStringList(r.facts.begin(), r.facts.end()) : QStringList();
    default:
        return {};
    }
}

void DuplicateListModel::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    if (!m_active) {
        m_step.stop();
        return;
    }
    // On reactivation a build starts only if the groups changed while hidden, and already queued
    // changes resume.
    if (m_dirty)
        startBuild();
    if (!m_pending.empty())
        m_step.start();
}

bool DuplicateListModel::isSettled() const
{
    return !m_dirty && !m_building && m_pending.empty();
}

bool DuplicateListModel::isTargetEmpty() const
{
    return m_source.duplicateGroups().isEmpty();
}

void DuplicateListModel::sourceChanged()
{
    m_dirty = true;
    if (m_active)
        startBuild();
}

void DuplicateListModel::startBuild()
{
    if (m_building || !m_active)
        return;
    m_dirty = false;
    m_building = true;
    QPointer<DuplicateListModel> self(this);
    // Captures a copy of the groups and the shared base, so the worker never touches the model;
    // the QPointer is checked only back on the main thread.
    rowBuilder().submit([self, groups = m_source.duplicateGroups(), base = m_target]() mutable {
        auto built = std::make_shared<Built>();
        auto target = std::make_shared<DuplicateRowList>(duplicateRows(groups));
        groups = {};
        built->change = duplicateRowsChange(*base, *target);
        base.reset();
        built->target = std::move(target);
        built->offMain = !isMainThread();
        // Without an application instance nothing is posted, so landBuild never runs for this
        // build.
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [self, built] {
                    if (self)
                        self->landBuild(built);
                },
                Qt::QueuedConnection);
    });
}

void DuplicateListModel::landBuild(std::shared_ptr<Built> built)
{
    m_building = false;
    m_lastBuildOffMain = built->offMain;
    // The replaced rows are freed on the builder's thread: tens of thousands of texts.
    rowBuilder().submit([replaced = std::exchange(m_target, std::move(built->target))] {});
    // An empty change is not queued, so an unchanged build can settle at once.
    if (!built->change.isEmpty())
        m_pending.push_back(std::move(built->change));
    if (m_dirty && m_active)
        startBuild();
    if (!m_pending.empty()) {
        if (m_active)
            m_step.start();
    } else if (isSettled()) {
        emit settled();
    }
}

void DuplicateListModel::applyStep()
{
    if (m_pending.empty() || !m_active)
        return;
    DuplicateRowsChange &change = m_pending.front();
    // Removals at change.first come first, because the rows below shift up. Example: first 10,
    // 2500 removed, chunk 1000 gives steps of 1000, 1000 and 500 at row 10, and then insertions at
    // 10 plus the count already inserted.
    const qsizetype toRemove = change.removed - m_frontRemoved;
    const qsizetype toInsert = qsizetype(change.inserted.size()) - m_frontInserted;
    if (toRemove > 0) {
        const qsizetype n = std::min(m_chunk, toRemove);
        beginRemoveRows({}, int(change.first), int(change.first + n - 1));
        m_rows.erase(m_rows.begin() + change.first, m_rows.begin() + change.first + n);
        endRemoveRows();
        m_frontRemoved += n;
    } else if (toInsert > 0) {
        const qsizetype n = std::min(m_chunk, toInsert);
        const qsizetype at = change.first + m_frontInserted;
        auto from = change.inserted.begin() + m_frontInserted;
        beginInsertRows({}, int(at), int(at + n - 1));
        m_rows.insert(m_rows.begin() + at, std::make_move_iterator(from), std::make_move_iterator(from + n));
        endInsertRows();
        m_frontInserted += n;
    }
    // The front change is done only when both parts are complete; the counters reset for the next
    // one.
    if (m_frontRemoved >= change.removed && m_frontInserted >= qsizetype(change.inserted.size())) {
        m_pending.pop_front();
        m_frontRemoved = 0;
        m_frontInserted = 0;
    }
    if (!m_pending.empty())
        m_step.start();
    else if (isSettled())
        emit settled();
}

} // namespace qv
