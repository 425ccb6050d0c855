/*
 * Widget tests for the sidebar view, driven by FakeSidebarModel: each test sets model fields,
 * publishes, and then checks the view's rows, its selection flags, pixels grabbed with grabWidget,
 * and the model's write log. The fixture fixes dark appearance, turns off folder-tree animation
 * and gives every test fresh defaults in a temporary folder. Folder rows are found by URL among
 * folderRows() and clicked in the row's own coordinates, either on the chevron slot or near the
 * row's right edge. Timed behaviour (deferred menu actions, expand and collapse fades, hover after
 * a menu or dialog) is checked by polling until a condition holds.
 */
#include "FakeSidebarModel.h"
#include "UI/Appearance.h"
#include "Platform/UserDefaults.h"
#include "UI/Controls.h"
#include "UI/LanguageSwitcher.h"
#include "Features/Sidebar/Sidebar.h"
#include "UI/Theme.h"
#include "WidgetProbe.h"
#include "support/AsyncTest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDialog>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QMenu>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace qv;
using qv::test::colorNear;
using qv::test::FakeSidebarModel;
using qv::test::grabWidget;

namespace {

// Blends two colours channel by channel and rounds each result, ignoring alpha. t = 0 gives a and
// t = 1 gives b; for example, red 0 to 200 at t = 0.48 gives 96.
QColor mixColor(const QColor &a, const QColor &b, double t)
{
    return QColor(int(std::lround(a.red() + (b.red() - a.red()) * t)),
                  int(std::lround(a.green() + (b.green() - a.green()) * t)),
                  int(std::lround(a.blue() + (b.blue() - a.blue()) * t)));
}

// The accent bar's gradient (3 wide, barHeight high, 1 in, vertically centred in a row of
// rowHeight) at the centre of the pixel (x, y) of the row.
QColor barColorAt(int x, int y, qreal rowHeight, qreal barHeight)
{
    // Moves the pixel centre into the bar's own coordinates. The bar starts 1 px in and its top is
    // (rowHeight − barHeight) / 2. With a 32-high row and a 16-high bar, pixel (2, 16) maps to
    // (1.5, 8.5).
    const QPointF p(x + 0.5 - 1.0, y + 0.5 - (rowHeight / 2 - barHeight / 2));
    // Projects p onto the bar's diagonal (3, barHeight) and divides by its squared length, so the
    // top-left corner gives 0 and the bottom-right gives 1. For (1.5, 8.5) and barHeight 16 this
    // is (4.5 + 136) / 265 ≈ 0.53.
    const double t = (p.x() * 3 + p.y() * barHeight) / (9 + barHeight * barHeight);
    return mixColor(Theme::Colors::accentBright(), Theme::Colors::accentDeep(), t);
}

// Builds URLs with the same fileUrl used for the nodes, so they compare equal to node URLs, to the
// Navigation values and to urlText keys.
QUrl folder(const char *path)
{
    return fileUrl(QString::fromUtf8(path));
}

// /music/A (B (C), D) and /music/E.
QList<SidebarFolderNode> sampleTree()
{
    // The tree is built leaf first, because each parent's child list takes already-made nodes.
    SidebarFolderNode c{folder("/music/A/B/C"), {}};
    SidebarFolderNode b{folder("/music/A/B"), {c}};
    SidebarFolderNode d{folder("/music/A/D"), {}};
    SidebarFolderNode a{folder("/music/A"), {b, d}};
    SidebarFolderNode e{folder("/music/E"), {}};
    return {a, e};
}

class SidebarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Theme::Colors values follow the current mode, so dark is fixed first to give every pixel
        // expectation the same palette.
        Appearance::shared().setMode(AppearanceMode::dark);
        // With animation off, expanding or collapsing shows the final rows at once. The animation
        // test switches it on for itself and switches it off again.
        FolderTreeView::setAnimationsEnabled(false);
        // Each test gets its own defaults file in its temporary folder, so a language stored by
        // one test cannot carry over to the next.
        defaults = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("defaults.conf")));
        loc = std::make_unique<Localization>(defaults);
    }

    std::unique_ptr<SidebarView> makeSidebar()
    {
        auto view = std::make_unique<SidebarView>(model, *loc);
        view->resize(232, 720);
        view->show();
        // Lets the shown view lay itself out, so geometry and folderRows() are current before the
        // test reads them.
        QApplication::processEvents();
        return view;
    }

    // Only visible rows are searched, so a folder under a collapsed parent gives nullopt.
    std::optional<FolderTreeRow> row(SidebarView &view, const char *path) const
    {
        for (const FolderTreeRow &r : view.folderRows())
            if (r.node().url == folder(path))
                return r;
        return std::nullopt;
    }

    // A click at a point of a row (in the row's own coordinates), on the one folder view.
    static void clickAt(const FolderTreeRow &r, const QPoint &at)
    {
        // The row rect is in the folder view's coordinates, so adding at places the click inside
        // that row.
        QTest::mouseClick(r.view(), Qt::LeftButton, {}, r.rect().topLeft() + at);
    }

    // The visible rows as "title/depth".
    QStringList visibleRows(SidebarView &view) const
    {
        QStringList out;
        for (const FolderTreeRow &r : view.folderRows())
            out << QStringLiteral("%1/%2").arg(r.title()).arg(r.depth());
        return out;
    }

    void clickRow(SidebarView &view, const char *path, bool onChevron)
    {
        // Flushes any rebuild left pending by an earlier click, so the row is looked up among the
        // current rows.
        QApplication::processEvents();
        const std::optional<FolderTreeRow> r = row(view, path);
        // An ASSERT inside a void helper returns only from the helper; the calling test carries
        // on.
        ASSERT_TRUE(r) << path;
        // The chevron click lands 6 px past contentLeft, inside the chevron slot. A row click
        // lands 20 px from the right edge, away from the chevron. For a depth-1 row with
        // contentLeft 24, the chevron x is 30.
        const QPoint at = onChevron ? QPoint(int(r->contentLeft()) + 6, r->rect().height() / 2)
                                    : QPoint(r->rect().width() - 20, r->rect().height() / 2);
        clickAt(*r, at);
        QApplication::processEvents();
    }

    QTemporaryDir dir;
    std::shared_ptr<UserDefaults> defaults;
    std::unique_ptr<Localization> loc;
    FakeSidebarModel model;
};

TEST_F(SidebarTest, DuplicatesBadgeCountsTracksOverAllGroups)
{
    auto view = makeSidebar();
    EXPECT_EQ(view->duplicatesItem()->count(), 0);
    // The item's geometry is in its parent's coordinates; shifting it by the parent's offset in
    // the sidebar puts it in the grabbed image's coordinates.
    const QRect r = view->duplicatesItem()->geometry().translated(view->duplicatesItem()->parentWidget()->mapTo(view.get(), QPoint(0, 0)));
    auto badgeArea = [&](const QImage &image) {
        bool hover = false;
        // The badge is sampled on a strip from 40 to 12 px left of the item's right edge, 7 px
        // above its centre. Any bgHover pixel there counts as a drawn badge.
        for (int x = r.right() - 40; x < r.right() - 12; ++x)
            hover = hover || colorNear(image.pixelColor(x, r.center().y() - 7), Theme::Colors::bgHover());
        return hover;
    };
    EXPECT_FALSE(badgeArea(grabWidget(*view, QStringLiteral("sidebar-no-duplicates"))));

    model.groups = {2, 3};
    model.publish();
    // The badge counts tracks over all groups, so groups of 2 and 3 give 5, not the number of
    // groups.
    EXPECT_EQ(view->duplicatesItem()->count(), 5);
    EXPECT_TRUE(badgeArea(grabWidget(*view, QStringLiteral("sidebar-duplicates"))));

    model.groups = {};
    model.publish();
    EXPECT_EQ(view->duplicatesItem()->count(), 0);
    EXPECT_FALSE(badgeArea(grabWidget(*view, QString())));
    // The same sum outside the view: 2 + 3 + 4 = 9.
    EXPECT_EQ(duplicateTrackCount({2, 3, 4}), 9);
}

TEST_F(SidebarTest, FolderCaptionOnlyWithATree)
{
    auto view = makeSidebar();
    // isVisibleTo(view) asks about visibility relative to the sidebar, so the check does not
    // depend on the state of the top-level window.
    EXPECT_FALSE(view->foldersCaption()->isVisibleTo(view.get()));
    EXPECT_TRUE(view->folderRows().isEmpty());
    model.tree = sampleTree();
    model.publish();
    EXPECT_TRUE(view->foldersCaption()->isVisibleTo(view.get()));
    // Nothing is expanded yet, so only the two top-level folders show, both at depth 0.
    EXPECT_EQ(visibleRows(*view), (QStringList{u"A/0"_qs, u"E/0"_qs}));
    model.tree = {};
    model.publish();
    EXPECT_FALSE(view->foldersCaption()->isVisibleTo(view.get()));
    EXPECT_TRUE(view->folderRows().isEmpty());
}

TEST_F(SidebarTest, NavigationRowsSelectTheirSection)
{
    auto view = makeSidebar();
    using K = Navigation::Kind;
    // The four navigation rows, each paired with the section kind it must select.
    const std::pair<SidebarItem *, K> rows[] = {
        {view->conversionItem(), K::conversion},
        {view->duplicatesItem(), K::duplicates},
        {view->settingsItem(), K::settings},
        {view->libraryItem(), K::library},
    };
    // After each click, exactly the clicked row must be selected, and all four rows are checked
    // every time.
    for (const auto &[item, kind] : rows) {
        QTest::mouseClick(item, Qt::LeftButton);
        EXPECT_EQ(model.section.kind, kind);
        for (const auto &[other, otherKind] : rows)
            EXPECT_EQ(other->isSelected(), otherKind == kind);
    }
    // A folder selection highlights none of the four.
    model.section = Navigation::folder(folder("/music/A"));
    // The field was written directly, which skips the log, and publish makes the view read a
    // folder section that matches none of the four kinds.
    model.publish();
    for (const auto &[item, kind] : rows)
        EXPECT_FALSE(item->isSelected());
}

TEST_F(SidebarTest, SelectedRowShowsItsBarAndGreenIcon)
{
    auto view = makeSidebar();
    const QImage image = grabWidget(*view, QStringLiteral("sidebar-selected"));
    SidebarItem *item = view->libraryItem();
    // The item's origin in sidebar coordinates, because the image is of the whole sidebar.
    const QPoint o = item->mapTo(view.get(), QPoint(0, 0));
    const int cy = o.y() + item->height() / 2;
    // 2 px in lies on the accent bar, which is 3 wide and starts 1 px in; the navigation rows use
    // a 16-high bar.
    EXPECT_TRUE(colorNear(image.pixelColor(o.x() + 2, cy), barColorAt(2, item->height() / 2, item->height(), 16)));
    // By 7 px the bar is passed, so the pixel shows the selected row's fill.
    EXPECT_TRUE(colorNear(image.pixelColor(o.x() + 7, cy), Theme::Colors::bgSecondary()));
    bool green = false;
    // The icon is searched for anywhere from 12 to 30 px across the row's full height, so the
    // check does not depend on the glyph's exact shape.
    for (int y = o.y(); y < o.y() + item->height(); ++y)
        for (int x = o.x() + 12; x < o.x() + 30; ++x)
            green = green || colorNear(image.pixelColor(x, y), Theme::Colors::accentBright());
    EXPECT_TRUE(green);
    // An unselected row has no fill at all.
    SidebarItem *other = view->conversionItem();
    const QPoint p = other->mapTo(view.get(), QPoint(0, 0));
    // An unselected row shows the base background at the same two columns where the selected row
    // shows its bar and fill.
    EXPECT_TRUE(colorNear(image.pixelColor(p.x() + 2, p.y() + other->height() / 2), Theme::Colors::bgBase()));
    EXPECT_TRUE(colorNear(image.pixelColor(p.x() + 7, p.y() + other->height() / 2), Theme::Colors::bgBase()));

    // Hovering the selected row changes nothing.
    QEnterEvent enter(QPointF(20, 10), QPointF(20, 10), QPointF(20, 10));
    // The enter event marks the row as hovered; the pixel-for-pixel comparison then shows that
    // hover adds no fill to a selected row.
    QApplication::sendEvent(item, &enter);
    EXPECT_TRUE(item->isHovered());
    EXPECT_EQ(grabWidget(*view, QString()), image);
}

TEST_F(SidebarTest, AppearanceSwitchesTheWholeColumnAtOnce)
{
    auto view = makeSidebar();
    // A point at the top right that the test expects to show only the column's background.
    const QPoint flat(200, 20);
    // Light, then dark, then light again, so both directions of the switch are checked.
    const std::pair<AppearanceMode, bool> modes[] = {
        {AppearanceMode::light, false}, {AppearanceMode::dark, true}, {AppearanceMode::light, false}};
    for (const auto &[mode, dark] : modes) {
        Appearance::shared().setMode(mode);
        const QImage image = grabWidget(*view, dark ? QStringLiteral("sidebar-dark") : QStringLiteral("sidebar-light"));
        EXPECT_TRUE(colorNear(image.pixelColor(flat), Theme::color(Theme::ColorToken::bgBase, dark)));
        SidebarItem *item = view->libraryItem();
        const QPoint o = item->mapTo(view.get(), QPoint(0, 0));
        EXPECT_TRUE(colorNear(image.pixelColor(o.x() + 7, o.y() + item->height() / 2),
                              Theme::color(Theme::ColorToken::bgSecondary, dark)));
    }
    // Appearance::shared() is process-wide, so dark is restored for the tests that follow.
    Appearance::shared().setMode(AppearanceMode::dark);
}

TEST_F(SidebarTest, ClickingTheSelectedRowAgainChangesNothing)
{
    auto view = makeSidebar();
    const QImage before = grabWidget(*view, QString());
    QTest::mouseClick(view->libraryItem(), Qt::LeftButton);
    // The library is selected to begin with. Clicking it again still calls setSelectedSection
    // once, which logs one entry, yet the grabbed image stays the same.
    EXPECT_EQ(model.log, QStringList{u"section"_qs}); // the same case, assigned again
    EXPECT_EQ(model.section.kind, Navigation::Kind::library);
    EXPECT_EQ(grabWidget(*view, QString()), before);
}

TEST_F(SidebarTest, LanguageSwitchRetitlesEveryRow)
{
    // The tree is set before the view is built, so the folder caption is shown from the start.
    model.tree = sampleTree();
    auto view = makeSidebar();
    const struct {
        AppLanguage lang;
        QStringList titles;
        QString caption;
    } cases[] = {
        {AppLanguage::en, {u"Library"_qs, u"Conversion"_qs, u"Duplicates"_qs, u"Settings"_qs}, u"FOLDERS"_qs},
        {AppLanguage::es, {u"Biblioteca"_qs, u"Conversión"_qs, u"Duplicados"_qs, u"Ajustes"_qs}, u"CARPETAS"_qs},
        {AppLanguage::ru, {u"Библиотека"_qs, u"Конвертация"_qs, u"Дубликаты"_qs, u"Настройки"_qs}, u"ПАПКИ"_qs},
    };
    for (const auto &c : cases) {
        // Only the localization changes, with no publish, so the titles must follow the language
        // by themselves.
        loc->setLang(c.lang);
        const QStringList titles = {view->libraryItem()->title(), view->conversionItem()->title(),
                                    view->duplicatesItem()->title(), view->settingsItem()->title()};
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(view->foldersCaption()->shownText(), c.caption);
    }
}

TEST_F(SidebarTest, LogoFallsBackToTheGradientSquare)
{
    QTemporaryDir empty;
    // Both images are grabbed from the sidebar, so these points are in sidebar coordinates.
    const QPoint centre(30, 52); // the middle of the 26 × 26 logo at (18, 40)
    // The gradient colour expected at the centre of the fallback square.
    const QColor gradient = mixColor(Theme::Colors::accentBright(), Theme::Colors::accentDeep(), 0.48);
    {
        auto view = makeSidebar();
        const QImage withIcon = grabWidget(*view, QStringLiteral("sidebar-logo"));
        EXPECT_GT(withIcon.pixelColor(centre).red(), 200); // the white glyph of the icon
    }
    // An empty folder holds no bundled image, which forces the gradient-square fallback.
    Theme::setBundledImageFolder(empty.path());
    auto view = makeSidebar();
    const QImage fallback = grabWidget(*view, QStringLiteral("sidebar-logo-fallback"));
    // The image folder is process-wide, so it is restored right after the grab, before any check
    // can fail.
    Theme::setBundledImageFolder(QStringLiteral(":/bundled"));
    EXPECT_TRUE(colorNear(fallback.pixelColor(centre), gradient));
    // The corner pixel, with a tolerance of 12, shows the base background through the square's
    // rounded corner.
    EXPECT_TRUE(colorNear(fallback.pixelColor(18, 40), Theme::Colors::bgBase(), 12)); // rounded corner
    // The glow shows below the square.
    const QColor below = fallback.pixelColor(31, 68);
    // The pixel below the square must be greener than the plain background.
    EXPECT_GT(below.green(), Theme::Colors::bgBase().green());
}

// ---- folder tree ----

TEST_F(SidebarTest, ChevronAndRowClicks)
{
    struct Click {
        const char *path;
        bool chevron;
    };
    struct Case {
        const char *name;
        std::vector<Click> clicks;
        QStringList rows;
        // A null selected means no folder was selected, so the section stays library.
        const char *selected; // nullptr: the library stays selected
    };
    // Each case starts from a collapsed tree. The cases show that only the chevron collapses, that
    // a click on a leaf's empty chevron slot acts as a row click, and that reopening A shows B
    // still expanded.
    const Case cases[] = {
        {"chevron expands, selection stays", {{"/music/A", true}}, {u"A/0"_qs, u"B/1"_qs, u"D/1"_qs, u"E/0"_qs}, nullptr},
        {"chevron twice collapses", {{"/music/A", true}, {"/music/A", true}}, {u"A/0"_qs, u"E/0"_qs}, nullptr},
        {"row click selects and expands", {{"/music/A", false}}, {u"A/0"_qs, u"B/1"_qs, u"D/1"_qs, u"E/0"_qs}, "/music/A"},
        {"second row click keeps it open", {{"/music/A", false}, {"/music/A", false}},
         {u"A/0"_qs, u"B/1"_qs, u"D/1"_qs, u"E/0"_qs}, "/music/A"},
        {"only the chevron collapses", {{"/music/A", false}, {"/music/A", true}}, {u"A/0"_qs, u"E/0"_qs}, "/music/A"},
        {"a leaf selects without expanding", {{"/music/E", false}}, {u"A/0"_qs, u"E/0"_qs}, "/music/E"},
        {"a leaf's empty chevron slot selects", {{"/music/E", true}}, {u"A/0"_qs, u"E/0"_qs}, "/music/E"},
        {"a child row opens its own subtree", {{"/music/A", true}, {"/music/A/B", false}},
         {u"A/0"_qs, u"B/1"_qs, u"C/2"_qs, u"D/1"_qs, u"E/0"_qs}, "/music/A/B"},
        {"collapsing keeps the subtree's state",
         {{"/music/A", true}, {"/music/A/B", true}, {"/music/A", true}, {"/music/A", true}},
         {u"A/0"_qs, u"B/1"_qs, u"C/2"_qs, u"D/1"_qs, u"E/0"_qs}, nullptr},
    };
    // Each case gets its own fresh model and view, so expansion and selection from an earlier case
    // cannot carry over.
    for (const Case &c : cases) {
        FakeSidebarModel fresh;
        fresh.tree = sampleTree();
        SidebarView view(fresh, *loc);
        view.resize(232, 720);
        view.show();
        for (const Click &click : c.clicks) {
            // Rows are looked up again after each click, because an earlier click may have rebuilt
            // them.
            QApplication::processEvents();
            std::optional<FolderTreeRow> r;
            // URLs are unique in the tree, so at most one candidate matches.
            for (const FolderTreeRow &candidate : view.folderRows())
                if (candidate.node().url == folder(click.path))
                    r = candidate;
            ASSERT_TRUE(r) << c.name;
            // The same click points as clickRow, repeated here because each case uses its own
            // view.
            const QPoint at = click.chevron ? QPoint(int(r->contentLeft()) + 6, r->rect().height() / 2)
                                            : QPoint(r->rect().width() - 20, r->rect().height() / 2);
            clickAt(*r, at);
        }
        QStringList rows;
        for (const FolderTreeRow &r : view.folderRows())
            rows << QStringLiteral("%1/%2").arg(r.title()).arg(r.depth());
        EXPECT_EQ(rows, c.rows) << c.name;
        // A folder selection must equal the whole Navigation value, URL included, not just its
        // kind.
        if (c.selected)
            EXPECT_EQ(fresh.section, Navigation::folder(folder(c.selected))) << c.name;
        else
            EXPECT_EQ(fresh.section.kind, Navigation::Kind::library) << c.name;
    }
}

TEST_F(SidebarTest, ExpansionSurvivesRebuildsByURL)
{
    model.tree = sampleTree();
    auto view = makeSidebar();
    clickRow(*view, "/music/A", true);
    // Prepending a folder shifts every row index by one, so A can stay expanded only if expansion
    // is kept by URL.
    QList<SidebarFolderNode> rebuilt = sampleTree();
    rebuilt.prepend(SidebarFolderNode{folder("/music/0"), {}});
    model.tree = rebuilt;
    model.publish();
    EXPECT_EQ(visibleRows(*view), (QStringList{u"0/0"_qs, u"A/0"_qs, u"B/1"_qs, u"D/1"_qs, u"E/0"_qs}));
    // Expansion is keyed by the folder's urlText.
    EXPECT_TRUE(view->expandedFolders().contains(urlText(folder("/music/A"))));
}

TEST_F(SidebarTest, RowsIndentByDepthWhileTheSelectionStartsAtTheEdge)
{
    model.tree = sampleTree();
    auto view = makeSidebar();
    clickRow(*view, "/music/A", true);
    clickRow(*view, "/music/A/B", false);
    ASSERT_TRUE(row(*view, "/music/A/B/C"));
    // The content indents 14 px per depth level from 10: depth 0 is at 10, depth 1 at 24, depth 2
    // at 38.
    EXPECT_EQ(row(*view, "/music/A")->contentLeft(), 10);
    EXPECT_EQ(row(*view, "/music/A/B")->contentLeft(), 24);
    EXPECT_EQ(row(*view, "/music/A/B/C")->contentLeft(), 38);
    clickRow(*view, "/music/A/B/C", false);
    const QImage image = grabWidget(*view, QStringLiteral("folder-tree"));
    const std::optional<FolderTreeRow> c = row(*view, "/music/A/B/C");
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->isSelected());
    // The row rect is in the folder view's coordinates, so it is mapped into the sidebar to match
    // the grabbed image.
    const QPoint o = c->view()->mapTo(view.get(), c->rect().topLeft());
    const int height = c->rect().height();
    const int cy = o.y() + height / 2;
    // Folder rows use a 14-high bar, drawn from the row's left edge whatever the depth.
    EXPECT_TRUE(colorNear(image.pixelColor(o.x() + 2, cy), barColorAt(2, height / 2, height, 14)));
    // At 20 px, left of C's content at 38, the selection fill is already drawn, which shows the
    // fill starts at the row's edge and not at the indent.
    EXPECT_TRUE(colorNear(image.pixelColor(o.x() + 20, cy), Theme::Colors::bgSecondary()));
    bool green = false;
    // The green folder symbol is searched for from 18 to 34 px past C's contentLeft of 38.
    for (int y = o.y(); y < o.y() + height; ++y)
        for (int x = o.x() + 38 + 18; x < o.x() + 38 + 34; ++x)
            green = green || colorNear(image.pixelColor(x, y), Theme::Colors::accentBright());
    EXPECT_TRUE(green);
}

TEST_F(SidebarTest, FolderMenuOpensAtOnceAndRenamesOrDeletesLater)
{
    model.tree = sampleTree();
    // The alias replaces the folder's last path component as the row's title.
    model.aliases.insert(urlText(folder("/music/A")), QStringLiteral("Мои треки"));
    auto view = makeSidebar();
    EXPECT_EQ(row(*view, "/music/A")->title(), QStringLiteral("Мои треки"));
    EXPECT_EQ(row(*view, "/music/E")->title(), QStringLiteral("E"));

    // buildMenu gets no parent here, so the unique_ptr owns the menu and deletes it.
    std::unique_ptr<QMenu> menu(row(*view, "/music/A")->buildMenu(nullptr));
    const QList<QAction *> actions = menu->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Открыть"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("Переименовать…"));
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->text(), QStringLiteral("Удалить…"));
    EXPECT_FALSE(actions[0]->icon().isNull());

    // Open: at once, and the folder stays collapsed.
    actions[0]->trigger();
    // Open sets the section synchronously and does not expand the folder.
    EXPECT_EQ(model.section, Navigation::folder(folder("/music/A")));
    EXPECT_EQ(visibleRows(*view), (QStringList{u"Мои треки/0"_qs, u"E/0"_qs}));

    // Polls every 10 ms until done() holds or 3 s have passed, and returns the time waited.
    auto waitFor = [](const std::function<bool()> &done) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < 3000)
            QTest::qWait(10);
        return clock.elapsed();
    };

    // Rename: nothing yet; 0.1 s later the three fields in order, with the alias as the name,
    // even though the tree was rebuilt (and the row replaced) meanwhile.
    model.log.clear();
    QElapsedTimer since;
    since.start();
    // Rename is deferred, so the log is still empty right after trigger.
    actions[1]->trigger();
    EXPECT_TRUE(model.log.isEmpty());
    // The tree is rebuilt and the menu destroyed before the deferred rename runs; its writes must
    // still name /music/A and its alias.
    model.tree = sampleTree();
    model.tree.append(SidebarFolderNode{folder("/music/F"), {}});
    model.publish();
    menu.reset();
    waitFor([&] { return model.showingRenameSheet; });
    // 90 ms rather than 100 leaves room for timer imprecision around the 0.1 s delay.
    EXPECT_GE(since.elapsed(), 90);
    EXPECT_EQ(model.log, (QStringList{u"folderToRename file:///music/A"_qs, u"newFolderName Мои треки"_qs,
                                      u"showingRenameSheet"_qs}));

    // Without an alias the name is the folder's last path component; delete likewise waits.
    model.log.clear();
    std::unique_ptr<QMenu> leafMenu(row(*view, "/music/E")->buildMenu(nullptr));
    // Rename and delete are triggered back to back; the log shows all of rename's writes before
    // delete's.
    leafMenu->actions()[1]->trigger();
    leafMenu->actions()[3]->trigger();
    EXPECT_TRUE(model.log.isEmpty());
    EXPECT_FALSE(model.showingDeleteAlert);
    // Waits for all five entries, because the alert flag alone could be set before the log is
    // complete.
    waitFor([&] { return model.showingDeleteAlert && model.log.size() == 5; });
    EXPECT_EQ(model.log, (QStringList{u"folderToRename file:///music/E"_qs, u"newFolderName E"_qs,
                                      u"showingRenameSheet"_qs, u"folderToDelete file:///music/E"_qs,
                                      u"showingDeleteAlert"_qs}));
}

TEST_F(SidebarTest, LongFolderNamesAreShortenedInTheMiddle)
{
    // A name too wide for the 232-px column, so the row must shorten it.
    const QString longName = QStringLiteral("Очень длинное название папки с музыкой 2024 финал");
    model.tree = {SidebarFolderNode{fileUrl(QStringLiteral("/music/") + longName), {}},
                  SidebarFolderNode{folder("/music/Short"), {}}};
    auto view = makeSidebar();
    const QString shown = view->folderRows()[0].shownTitle();
    // U+2026 is the ellipsis character, which stands in for the middle of the name.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(longName.left(3)));
    EXPECT_TRUE(shown.endsWith(longName.right(3)));
    EXPECT_EQ(view->folderRows()[1].shownTitle(), QStringLiteral("Short"));
    // Shortening keeps the title on one line, so the row is as tall as a short one.
    EXPECT_EQ(view->folderRows()[0].rect().height(), view->folderRows()[1].rect().height());
    grabWidget(*view, QStringLiteral("folder-long-name"));
}

// Thousands of subfolders are rows of the one folder view: expanding adds no widget.
TEST_F(SidebarTest, ThousandsOfSubfoldersAreRowsOfOneView)
{
    SidebarFolderNode big{folder("/music/Big"), {}};
    // Children are named 0000 to 2999, zero-padded to four digits.
    for (int i = 0; i < 3000; ++i)
        big.children.append(SidebarFolderNode{fileUrl(QStringLiteral("/music/Big/%1").arg(i, 4, 10, QLatin1Char('0'))), {}});
    model.tree = {big, SidebarFolderNode{folder("/music/E"), {}}};
    auto view = makeSidebar();
    // The widget count before expanding, which must be the same after 3000 rows appear.
    const qsizetype widgets = view->findChildren<QWidget *>().size();
    clickRow(*view, "/music/Big", true);
    const QList<FolderTreeRow> rows = view->folderRows();
    // 3000 children plus Big and E.
    ASSERT_EQ(rows.size(), 3002);
    EXPECT_EQ(rows[1].title(), QStringLiteral("0000"));
    // rows[0] is Big, so child 2999 sits at index 3000.
    EXPECT_EQ(rows[3000].title(), QStringLiteral("2999"));
    EXPECT_EQ(rows[3000].depth(), 1);
    EXPECT_EQ(rows[3001].title(), QStringLiteral("E"));
    EXPECT_EQ(view->findChildren<QWidget *>().size(), widgets);
    // The view is as tall as its rows, so the list scrolls to the last one.
    EXPECT_EQ(view->folderView()->height(), rows[3001].rect().bottom() + 1);
    clickRow(*view, "/music/Big", true);
    EXPECT_EQ(visibleRows(*view), (QStringList{u"Big/0"_qs, u"E/0"_qs}));
    EXPECT_EQ(view->folderView()->height(), view->folderRows()[1].rect().bottom() + 1);
}

// The chevron turns and the subfolders fade in or out over 0.15 s; the switch makes both
// immediate. Expansion itself changes at once either way.
TEST_F(SidebarTest, ExpandingAndCollapsingAnimateUnlessSwitchedOff)
{
    model.tree = sampleTree();
    const QStringList open = {u"A/0"_qs, u"B/1"_qs, u"D/1"_qs, u"E/0"_qs};
    const QStringList closed = {u"A/0"_qs, u"E/0"_qs};
    for (const bool animated : {true, false}) {
        SCOPED_TRACE(animated);
        // The switch is static and applies to views built after it, so it is set before
        // makeSidebar.
        FolderTreeView::setAnimationsEnabled(animated);
        auto view = makeSidebar();
        FolderTreeView *tree = view->folderView();

        QElapsedTimer clock;
        clock.start();
        clickRow(*view, "/music/A", true);
        EXPECT_EQ(visibleRows(*view), open);
        EXPECT_TRUE(view->expandedFolders().contains(urlText(folder("/music/A"))));
        // Right after the click, the view is animating only when animations are on.
        EXPECT_EQ(tree->isAnimating(), animated);
        ASSERT_TRUE(qvtest::waitUntil([&] { return !tree->isAnimating(); }));
        if (animated) {
            // At least 140 ms for the 0.15 s animation, allowing for timer imprecision.
            EXPECT_GE(clock.elapsed(), 140);
        }

        clock.restart();
        clickRow(*view, "/music/A", true);
        EXPECT_FALSE(view->expandedFolders().contains(urlText(folder("/music/A"))));
        // While they fade out the subfolders are still drawn.
        EXPECT_EQ(visibleRows(*view), animated ? open : closed);
        // Once the fade-out ends, the collapsed children leave folderRows().
        ASSERT_TRUE(qvtest::waitUntil([&] { return !tree->isAnimating(); }));
        EXPECT_EQ(visibleRows(*view), closed);
        if (animated) {
            EXPECT_GE(clock.elapsed(), 140);
        }
    }
    // Restores the fixture's setting, since the switch is process-wide.
    FolderTreeView::setAnimationsEnabled(false);
}

// A row's hover follows the pointer after its menu or a dialog closes: the pointer has
// usually moved on without a leave event reaching the row.
TEST_F(SidebarTest, HoverFollowsThePointerAfterAMenuOrDialogCloses)
{
    model.tree = sampleTree();
    auto view = makeSidebar();
    // Activates the window so the view can receive pointer events and menus can open over it.
    view->activateWindow();
    FolderTreeView *tree = view->folderView();
    const std::optional<FolderTreeRow> e = row(*view, "/music/E");
    ASSERT_TRUE(e);
    const QPoint onRow = e->rect().center();
    const QPoint fill(e->rect().left() + 20, e->rect().center().y()); // left of the folder symbol
    const QPoint away(200, 700); // the foot of the column, far from every folder row
    auto hoverOver = [&](const QPoint &at) {
        // The real cursor is moved as well, because the hover expected after a menu or dialog
        // closes depends on where the pointer actually is, not on the last move event.
        QCursor::setPos(tree->mapToGlobal(at));
        QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(tree->mapToGlobal(at)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(tree, &move);
    };
    auto hoverFill = [&] {
        const QImage image = grabWidget(*tree, QString());
        return colorNear(image.pixelColor(fill), Theme::Colors::bgHover());
    };

    struct Case {
        const char *name;
        bool dialog;    // a window-modal dialog instead of the context menu
        bool pointerBack; // the pointer is over the row again when it closes
    };
    const Case cases[] = {{"menu, pointer moved away", false, false},
                          {"menu, pointer back on the row", false, true},
                          {"dialog, pointer moved away", true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hoverOver(onRow);
        // hoveredRow() is a row index; −1 means no row is hovered.
        ASSERT_EQ(tree->hoveredRow(), e->row());
        EXPECT_TRUE(hoverFill());
        if (c.dialog) {
            QDialog dialog(view.get());
            dialog.setWindowModality(Qt::WindowModal);
            dialog.open();
            // The pointer is moved only once the dialog is showing, so the move happens while the
            // dialog blocks the row.
            ASSERT_TRUE(qvtest::waitUntil([&] { return dialog.isVisible(); }));
            QCursor::setPos(view->mapToGlobal(away));
            dialog.close();
        } else {
            QContextMenuEvent open(QContextMenuEvent::Mouse, onRow, tree->mapToGlobal(onRow));
            QApplication::sendEvent(tree, &open);
            // The menu of this case (one of an earlier case may still wait for its deletion).
            QPointer<QMenu> menu;
            // A menu from an earlier case may still exist before its deletion; only a visible one
            // is taken, and the QPointer becomes null if that menu is deleted.
            ASSERT_TRUE(qvtest::waitUntil([&] {
                for (QMenu *candidate : tree->findChildren<QMenu *>())
                    if (candidate->isVisible())
                        menu = candidate;
                return !menu.isNull();
            }));
            QCursor::setPos(c.pointerBack ? tree->mapToGlobal(onRow) : view->mapToGlobal(away));
            menu->close();
        }
        // With the pointer away, no row may stay hovered.
        const int expected = c.pointerBack ? e->row() : -1;
        const auto menuOpen = [&] {
            for (QMenu *candidate : tree->findChildren<QMenu *>())
                if (candidate->isVisible())
                    return true;
            return false;
        };
        // Waits for both conditions, so the pixels are grabbed only after the menu is gone and the
        // hover has settled.
        ASSERT_TRUE(qvtest::waitUntil([&] { return tree->hoveredRow() == expected && !menuOpen(); }))
            << tree->hoveredRow();
        QApplication::processEvents();
        EXPECT_EQ(hoverFill(), c.pointerBack);
    }
}

// ---- language switcher ----

TEST_F(SidebarTest, LanguageSwitchersStayInStepAndStoreEveryClick)
{
    // The highlight moves at once here; its slide has a test of its own.
    StyledButton::setAnimationsEnabled(false);
    // Turns the highlight animation back on when the test ends, even if an ASSERT leaves it early.
    struct Restore {
        ~Restore() { StyledButton::setAnimationsEnabled(true); }
    } restore;
    QWidget host;
    // The host paints the base background, so a segment sample that reads bgHover can only come
    // from the highlight.
    host.setAutoFillBackground(true);
    QPalette p = host.palette();
    p.setColor(QPalette::Window, Theme::Colors::bgBase());
    host.setPalette(p);
    // Both switchers share one Localization, which is how a click on one moves the other.
    auto *first = new LanguageSwitcher(*loc, &host);
    auto *second = new LanguageSwitcher(*loc, &host);
    first->setGeometry(0, 0, 200, first->sizeHint().height());
    second->setGeometry(0, 50, 200, second->sizeHint().height());
    host.resize(200, 100);

    // Label order follows the enum's integer value: RU, EN, ES.
    for (AppLanguage l : allAppLanguages())
        EXPECT_EQ(LanguageSwitcher::label(l), (QStringList{u"RU"_qs, u"EN"_qs, u"ES"_qs}[int(l)]));

    auto selectedIn = [&](const QImage &image, LanguageSwitcher *s) {
        int selected = -1;
        for (int i = 0; i < 3; ++i) {
            const QRectF seg = s->segmentRect(i);
            // Samples 3 px inside each segment's left edge at mid-height, offset by the switcher's
            // position in the host. The function returns −1 when no segment is highlighted and −2
            // when more than one is.
            const QPoint at = QPoint(int(seg.left()) + 3, int(seg.center().y())) + s->pos();
            if (colorNear(image.pixelColor(at), Theme::Colors::bgHover()))
                selected = selected == -1 ? i : -2; // exactly one
        }
        return selected;
    };
    const QImage start = grabWidget(host, QStringLiteral("language-switchers"));
    // Both switchers start on segment 0.
    EXPECT_EQ(selectedIn(start, first), 0);
    EXPECT_EQ(selectedIn(start, second), 0);

    const QRectF en = first->segmentRect(1);
    QTest::mouseClick(first, Qt::LeftButton, {}, en.center().toPoint());
    EXPECT_EQ(loc->lang(), AppLanguage::en);
    // The click stores the language code under appLanguage.
    EXPECT_EQ(defaults->string(QStringLiteral("appLanguage")), QStringLiteral("en"));
    const QImage after = grabWidget(host, QStringLiteral("language-switchers-en"));
    EXPECT_EQ(selectedIn(after, first), 1);
    EXPECT_EQ(selectedIn(after, second), 1);

    // The same segment again: nothing changes, and the language is stored once more.
    defaults->setString(QStringLiteral("appLanguage"), QStringLiteral("zz"));
    // The stored value was overwritten just before this click, so reading "en" back shows the
    // repeated click wrote it again.
    QTest::mouseClick(second, Qt::LeftButton, {}, second->segmentRect(1).center().toPoint());
    EXPECT_EQ(defaults->string(QStringLiteral("appLanguage")), QStringLiteral("en"));
    EXPECT_EQ(grabWidget(host, QString()), after);

    // A click on the second switcher moves the first one too.
    QTest::mouseClick(second, Qt::LeftButton, {}, second->segmentRect(2).center().toPoint());
    EXPECT_EQ(loc->lang(), AppLanguage::es);
    EXPECT_EQ(selectedIn(grabWidget(host, QString()), first), 2);
}

} // namespace
