// The sidebar's folder tree at a large library: the longest main-thread turn (measured by a
// 5 ms heartbeat) of expanding and collapsing a folder with thousands of subfolders, selecting
// it, a selection change and a new tree while it is open, and scrolling through it, with the
// 0.15 s animations on as in the application.
//
// usage: bench_SidebarBench [CHILDREN...]   (default 3000 12500; about 7,000 other folders)

#include "Platform/FileUrl.h"
#include "Features/Sidebar/Sidebar.h"
#include "Features/Sidebar/ViewModel/SidebarModel.h"

#include "ScreenBench.h"

#include "support/AsyncTest.h"
#include "support/EventLoopStallDetector.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

using namespace qv;

namespace {

class BenchModel final : public SidebarModel {
public:
    Navigation selectedSection() const override { return section; }
    void setSelectedSection(const Navigation &s) override
    {
        section = s;
        emit changed();
    }
    QList<SidebarFolderNode> folderTree() const override { return tree; }
    std::optional<QString> folderAlias(const QUrl &) const override { return std::nullopt; }
    QList<qsizetype> duplicateGroupSizes() const override { return {}; }
    void setFolderToRename(const QUrl &) override {}
    void setNewFolderName(const QString &) override {}
    void setShowingRenameSheet(bool) override {}
    void setFolderToDelete(const QUrl &) override {}
    void setShowingDeleteAlert(bool) override {}
    void publish() { emit changed(); }

    Navigation section;
    QList<SidebarFolderNode> tree;
};

// One root with `children` subfolders first, then 70 roots of 100 subfolders each.
QList<SidebarFolderNode> makeTree(int children)
{
    QList<SidebarFolderNode> tree;
    SidebarFolderNode big{fileUrl(QStringLiteral("/bench/Big")), {}};
    big.children.reserve(children);
    for (int i = 0; i < children; ++i)
        big.children.append({fileUrl(QStringLiteral("/bench/Big/Album %1").arg(i)), {}});
    tree.append(big);
    for (int r = 0; r < 70; ++r) {
        SidebarFolderNode root{fileUrl(QStringLiteral("/bench/Root %1").arg(r)), {}};
        for (int i = 0; i < 100; ++i)
            root.children.append({fileUrl(QStringLiteral("/bench/Root %1/Disc %2").arg(r).arg(i)), {}});
        tree.append(root);
    }
    return tree;
}

int folderCount(const QList<SidebarFolderNode> &nodes)
{
    int n = 0;
    for (const SidebarFolderNode &node : nodes)
        n += 1 + folderCount(node.children);
    return n;
}

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Turns {
    double longest = 0; // wall clock, the longest turn of the event loop
    double cpu = 0;     // the main thread's processor time over all the operation's turns
};

// The turns of the event loop while `action` runs and until `settled` holds. On a loaded
// machine the wall-clock figure includes time the thread waited for a core; the processor
// time does not, and bounds every single turn from above.
Turns measure(const std::function<void()> &action, const std::function<bool()> &settled)
{
    qvtest::EventLoopStallDetector heartbeat(std::chrono::milliseconds(5));
    heartbeat.start();
    const double cpuBefore = threadCpuMs();
    action();
    qvtest::waitUntil(settled, std::chrono::seconds(30));
    // A few more turns, so the repaint the action caused is inside the measure.
    qvtest::waitUntil([] { return false; }, std::chrono::milliseconds(30));
    const double cpu = threadCpuMs() - cpuBefore;
    heartbeat.stop();
    return {double(heartbeat.longestStall().count()), cpu};
}

} // namespace

int main(int argc, char **argv)
{
    qvbench::prepareScreenBench();
    QApplication app(argc, argv);
    qvbench::styleScreenBench();
    QList<int> sizes;
    for (const QString &arg : app.arguments().mid(1))
        sizes.append(std::max(1, arg.toInt()));
    if (sizes.isEmpty())
        sizes = {3000, 12500};

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("sidebar folder tree, longest main-thread turn in ms (5 ms heartbeat; goal under 50)\n");
    std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    std::printf("%-12s %-8s %10s %10s %10s %10s %10s %10s\n", "subfolders", "folders", "expand", "collapse",
                "select", "selection", "new tree", "scroll");
    constexpr int kRounds = 5;
    for (int children : sizes) {
        BenchModel model;
        model.tree = makeTree(children);
        Localization &loc = Localization::shared();
        SidebarView view(model, loc);
        view.resize(232, 900);
        view.show();
        QApplication::processEvents();
        FolderTreeView *tree = view.folderView();
        auto *scroll = view.findChild<QScrollArea *>(QStringLiteral("sidebarScroll"));
        const auto idle = [&] { return !tree->isAnimating(); };
        const auto chevron = [&] {
            const QRect r = tree->rowRect(0);
            QTest::mouseClick(tree, Qt::LeftButton, {}, QPoint(int(FolderRowDelegate::contentLeft(0)) + 6, r.center().y()));
        };

        // The first paint of the run loads fonts and icons: not part of any operation.
        view.repaint();
        std::vector<Turns> expand, collapse, select, selection, newTree, scrolling;
        for (int round = 0; round < kRounds; ++round) {
            expand.push_back(measure(chevron, idle));
            collapse.push_back(measure(chevron, idle));
            select.push_back(measure(
                [&] {
                    const QRect r = tree->rowRect(0);
                    QTest::mouseClick(tree, Qt::LeftButton, {}, QPoint(r.right() - 20, r.center().y()));
                },
                idle));
            // Open: another folder is selected, then the library publishes a new tree.
            selection.push_back(measure(
                [&] { model.setSelectedSection(Navigation::folder(model.tree[1].url)); }, idle));
            QList<SidebarFolderNode> next = makeTree(children); // the library's work, not the sidebar's
            newTree.push_back(measure(
                [&] {
                    model.tree = std::move(next);
                    model.publish();
                },
                idle));
            scrolling.push_back(measure(
                [&] {
                    QScrollBar *bar = scroll->verticalScrollBar();
                    for (int page = 0; page < 20; ++page) {
                        bar->setValue(bar->value() + bar->pageStep());
                        QApplication::processEvents();
                    }
                    bar->setValue(0);
                },
                idle));
            chevron(); // collapse for the next round
            qvtest::waitUntil(idle, std::chrono::seconds(30));
        }
        const auto row = [&](const char *label, const std::function<double(const Turns &)> &field, bool useMedian) {
            std::printf("%-12s %-8s", label, "");
            for (const std::vector<Turns> *v : {&expand, &collapse, &select, &selection, &newTree, &scrolling}) {
                std::vector<double> values;
                for (const Turns &t : *v)
                    values.push_back(field(t));
                std::sort(values.begin(), values.end());
                std::printf(" %10.1f", useMedian ? values[values.size() / 2] : values.back());
            }
            std::printf("\n");
        };
        std::printf("%-12d %-8d\n", children, folderCount(model.tree));
        row("  turn worst", [](const Turns &t) { return t.longest; }, false);
        row("  turn median", [](const Turns &t) { return t.longest; }, true);
        row("  cpu worst", [](const Turns &t) { return t.cpu; }, false);
        row("  cpu median", [](const Turns &t) { return t.cpu; }, true);
    }
    std::printf("(%d rounds; turn: longest main-thread turn, wall clock; cpu: main-thread processor time of the\n"
                " whole operation, all its turns; scroll: 20 pages, each page a turn of its own)\n",
                kRounds);
    return 0;
}
