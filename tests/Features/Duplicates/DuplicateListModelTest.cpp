#include "Features/Duplicates/DuplicateListModel.h"
#include "Platform/FileUrl.h"
#include "support/AsyncTest.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <vector>

using namespace qv;

namespace {

// Groups held in a field; counts how often the list reads them.
class CountingSource : public DuplicatesModel {
public:
    QList<DuplicateGroup> duplicateGroups() const override
    {
        ++reads;
        return groups;
    }
    void moveTrackToTrash(const QUuid &) override {}
    void publish(QList<DuplicateGroup> next)
    {
        groups = std::move(next);
        emit duplicateGroupsChanged();
    }

    QList<DuplicateGroup> groups;
    mutable int reads = 0;
};

AudioFile track(const QString &path, const QString &title)
{
    AudioFile f;
    f.id = QUuid::createUuid();
    f.url = fileUrl(path);
    f.metadata.artist = QStringLiteral("Исполнитель");
    f.metadata.title = title;
    return f;
}

QList<DuplicateGroup> pairs(int count, const QString &tag)
{
    QList<DuplicateGroup> groups;
    groups.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString title = tag + QString::number(i);
        groups << DuplicateGroup{QUuid::createUuid(),
                                 {track(QStringLiteral("/m/%1/a.mp3").arg(title), title),
                                  track(QStringLiteral("/m/%1/b.mp3").arg(title), title)}};
    }
    return groups;
}

DuplicateRowList shownRows(const DuplicateListModel &model)
{
    DuplicateRowList rows;
    for (int i = 0; i < model.rowCount(); ++i)
        rows.push_back(model.row(i));
    return rows;
}

bool settle(const DuplicateListModel &model)
{
    return qvtest::waitUntil([&] { return model.isSettled(); }, std::chrono::seconds(30));
}

// Records the row changes the model announces, and whether the event loop turned between two
// of them (a call posted at each change has run by the next one).
struct ChangeLog {
    explicit ChangeLog(DuplicateListModel &model)
    {
        auto note = [this](int first, int last) {
            sizes.push_back(last - first + 1);
            if (sizes.size() > 1 && !turned)
                ++sameTurn;
            turned = false;
            QMetaObject::invokeMethod(qApp, [flag = &turned] { *flag = true; }, Qt::QueuedConnection);
        };
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model,
                         [this, note](const QModelIndex &, int first, int last) {
                             ++inserts;
                             note(first, last);
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &model,
                         [this, note](const QModelIndex &, int first, int last) {
                             ++removals;
                             removed.emplace_back(first, last);
                             note(first, last);
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &model, [this] { ++resets; });
    }

    std::vector<int> sizes;
    std::vector<std::pair<int, int>> removed;
    int inserts = 0;
    int removals = 0;
    int resets = 0;
    int sameTurn = 0;
    bool turned = true;
};

} // namespace

TEST(DuplicateListModel, TwentyThousandGroupsArriveOffTheMainThreadInBoundedChunks)
{
    CountingSource source;
    source.groups = pairs(20000, QStringLiteral("Песня "));
    DuplicateListModel model(source, true);
    ChangeLog log(model);
    // Nothing was made on the way in: the rows come later, from another thread.
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(model.isSettled());

    ASSERT_TRUE(settle(model));
    EXPECT_TRUE(model.lastBuildRanOffMainThread());
    EXPECT_EQ(model.rowCount(), 60000);
    EXPECT_EQ(shownRows(model), duplicateRows(source.groups));
    EXPECT_EQ(log.resets, 0);
    EXPECT_GT(log.inserts, 1);
    for (int size : log.sizes)
        EXPECT_LE(size, DuplicateListModel::kDefaultChunk);
    // Each chunk in its own turn of the event loop.
    EXPECT_EQ(log.sameTurn, 0);
}

TEST(DuplicateListModel, ARecomputeChangesOnlyTheRowsThatDiffer)
{
    CountingSource source;
    source.groups = pairs(3, QStringLiteral("Song "));
    DuplicateListModel model(source, true);
    ASSERT_TRUE(settle(model));
    ASSERT_EQ(model.rowCount(), 9);

    // The middle group is trashed away; the others come back with fresh group ids, as a
    // recompute gives them.
    QList<DuplicateGroup> next = {source.groups[0], source.groups[2]};
    for (DuplicateGroup &g : next)
        g.id = QUuid::createUuid();
    ChangeLog log(model);
    source.publish(next);
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(log.inserts, 0);
    ASSERT_EQ(log.removed.size(), 1u);
    EXPECT_EQ(log.removed[0], std::make_pair(3, 5));
    EXPECT_EQ(shownRows(model), duplicateRows(next));

    // A changed fact of one track replaces that row alone.
    next[1].tracks[1].analysis = AudioAnalysis{};
    next[1].tracks[1].analysis->duration = 61;
    ChangeLog second(model);
    source.publish(next);
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(second.removed, (std::vector<std::pair<int, int>>{{5, 5}}));
    EXPECT_EQ(second.inserts, 1);
    EXPECT_EQ(model.row(5).facts[0], QStringLiteral("1:01"));
}

TEST(DuplicateListModel, ChangesWhileApplyingEndAtTheLatestGroups)
{
    CountingSource source;
    source.groups = pairs(40, QStringLiteral("A"));
    DuplicateListModel model(source, true);
    model.setChunkSize(7);
    ASSERT_TRUE(settle(model));

    // A new list arrives, and while it is being applied chunk by chunk two more follow.
    QList<DuplicateGroup> second = pairs(30, QStringLiteral("B"));
    second.append(source.groups.mid(10, 10));
    QList<DuplicateGroup> third = source.groups.mid(0, 5) + pairs(12, QStringLiteral("C"));
    int step = 0;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model, [&] {
        if (++step == 2)
            source.publish(third);
        else if (step == 4)
            source.publish({});
        else if (step == 6)
            source.publish(third);
    });
    source.publish(second);
    ASSERT_TRUE(settle(model));
    ASSERT_GE(step, 6);
    EXPECT_EQ(shownRows(model), duplicateRows(third));
}

TEST(DuplicateListModel, NothingIsReadOrBuiltWhileInactive)
{
    CountingSource source;
    source.groups = pairs(4, QStringLiteral("A"));
    DuplicateListModel model(source, false);
    source.publish(pairs(5, QStringLiteral("B")));
    source.publish(pairs(6, QStringLiteral("C")));
    qvtest::spin(std::chrono::milliseconds(100));
    EXPECT_EQ(source.reads, 0);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(model.isSettled());

    // Shown: the latest groups, read once.
    model.setActive(true);
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(source.reads, 1);
    EXPECT_EQ(shownRows(model), duplicateRows(source.groups));

    // Hidden in the middle of applying: it stops, and goes on from there when shown again.
    model.setChunkSize(2);
    source.publish(pairs(8, QStringLiteral("D")));
    ASSERT_TRUE(qvtest::waitUntil([&] { return model.rowCount() != 18; }, std::chrono::seconds(30)));
    model.setActive(false);
    const int frozen = model.rowCount();
    qvtest::spin(std::chrono::milliseconds(50));
    EXPECT_EQ(model.rowCount(), frozen);
    model.setActive(true);
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(shownRows(model), duplicateRows(source.groups));
}
