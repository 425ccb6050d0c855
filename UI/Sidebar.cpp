/*
 * Builds the application's left column from a SidebarModel: a painted header, four navigation
 * buttons, a folder tree and a language switcher. SidebarView listens to the model's changed
 * signal and calls refresh. refresh marks the selected navigation row, sets the duplicates badge
 * and calls rebuildRows. rebuildRows flattens the folder tree into the rows now visible and
 * recreates FolderTreeRow widgets only when that list differs. Each FolderTreeRow shares the
 * view's set of expanded folder keys by reference and calls back into rebuildRows when it changes
 * that set. Row clicks and menu actions write their choices to the model rather than to the view.
 */
#include "UI/Sidebar.h"

#include "App/Appearance.h"
#include "Platform/FileUrl.h"
#include "UI/Controls.h"
#include "UI/Icons.h"
#include "UI/LanguageSwitcher.h"
#include "UI/Theme.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace qv {

bool SidebarSection::isFolder(const QUrl &url) const
{
    // Folders match by comparing their URL text rather than the QUrl values, so two URLs with the
    // same text count as one folder.
    return kind == Kind::folder && urlText(folder) == urlText(url);
}

bool operator==(const SidebarSection &a, const SidebarSection &b)
{
    // Sections of different kinds are never equal.
    if (a.kind != b.kind)
        return false;
    // Only folder sections compare their folder. A library section with a leftover folder URL
    // still equals a plain library section.
    return a.kind != SidebarSection::Kind::folder || urlText(a.folder) == urlText(b.folder);
}

qint64 duplicateTrackCount(const QList<qsizetype> &groupSizes)
{
    // The badge shows the total of tracks across all duplicate groups. For example, sizes {2, 3}
    // give 5, and an empty list gives 0, which shows no badge.
    qint64 total = 0;
    for (qsizetype n : groupSizes)
        total += qint64(n);
    return total;
}

QString folderTitle(const SidebarModel &model, const QUrl &url)
{
    // The model's alias wins. Without one, the title is the URL's last path component.
    if (const auto alias = model.folderAlias(url))
        return *alias;
    return lastPathComponent(url);
}

namespace {

// The selected row's look: panel fill, hairline and the accent bar 1 in from the leading edge.
void paintRowBackground(QPainter &p, const QRectF &r, qreal radius, bool selected, bool hovered, qreal barHeight)
{
    p.setRenderHint(QPainter::Antialiasing);
    if (selected) {
        // The selected look is checked first, so a hovered selected row keeps it.
        p.fillPath(Theme::roundedRect(r, radius), Theme::Colors::bgSecondary());
        Theme::hairline(p, r, radius, Theme::Colors::border());
        // The bar is 3 wide and barHeight tall, centred on the row. For example, in a 36-high row
        // with barHeight 16 it spans y 10 to 26.
        const QRectF bar(r.left() + 1, r.center().y() - barHeight / 2, 3, barHeight);
        p.fillPath(Theme::roundedRect(bar, 1.5), Theme::Colors::accentGradient(bar));
    } else if (hovered) {
        p.fillPath(Theme::roundedRect(r, radius), Theme::Colors::bgHover());
    }
}

QColor symbolColor(bool selected, bool hovered)
{
    // The selected row's symbol gets the accent. Otherwise it brightens to primary only while
    // hovered.
    if (selected)
        return Theme::Colors::accentBright();
    return hovered ? Theme::Colors::textPrimary() : Theme::Colors::textSecondary();
}

QColor titleColor(bool selected, bool hovered)
{
    return selected || hovered ? Theme::Colors::textPrimary() : Theme::Colors::textSecondary();
}

// The header: the logo with its glow and the product word.
class SidebarHeader : public QWidget {
public:
    explicit SidebarHeader(QWidget *parent) : QWidget(parent)
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // 92 = the 40 above the logo, the 26 of the logo and 26 below it, matching the logo rect
        // drawn at y 40.
        setFixedHeight(40 + 26 + 26);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF logo(18, 40, 26, 26);
        // The glow is painted before the icon, so it lies beneath it.
        Theme::accentGlow(p, logo, 7, 0.5);
        const QImage icon = Theme::bundledImage(QStringLiteral("AppIcon"));
        const QPainterPath clip = Theme::roundedRect(logo, 7);
        // When the bundled image can't be loaded, the rounded square is filled with the accent
        // gradient, so the slot still shows a mark.
        if (icon.isNull()) {
            p.fillPath(clip, Theme::Colors::accentGradient(logo));
        } else {
            // save and restore keep the rounded clip to the icon alone, so the product word drawn
            // next isn't cut off.
            p.save();
            p.setClipPath(clip);
            p.drawImage(logo, icon);
            p.restore();
        }
        p.setFont(Theme::font(18, QFont::Bold));
        p.setPen(Theme::Colors::textPrimary());
        // The text box starts 9 past the logo and reaches 10 above and below it. This gives the
        // 18-point line room while it stays centred on the logo.
        p.drawText(QRectF(logo.right() + 9, logo.top() - 10, width(), logo.height() + 20),
                   Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Quorvel"));
    }
};

} // namespace

// ---- SidebarItem ----

SidebarItem::SidebarItem(const QString &title, const QString &symbol, QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol)
{
    // The title is kept as the button's text, which title() returns and retranslate replaces.
    setText(title);
    setAttribute(Qt::WA_Hover);
    // Tab focus only, so a mouse click doesn't move keyboard focus to the row.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Colours are read from Theme at paint time, so a repaint is enough when the appearance
    // changes.
    connect(&Appearance::shared(), &Appearance::changed, this, qOverload<>(&QWidget::update));
}

void SidebarItem::setSelected(bool selected)
{
    // refresh calls this on every model change, and the early return skips repaints when nothing
    // changed.
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

void SidebarItem::setCount(qint64 count)
{
    // As with selection, an unchanged count causes no repaint.
    if (count == m_count)
        return;
    m_count = count;
    update();
}

QSize SidebarItem::sizeHint() const
{
    const QFontMetricsF fm(Theme::font(13.5, QFont::Medium));
    const qreal content = std::max<qreal>(fm.height(), QFontMetricsF(Icons::font(14)).height());
    // The height is the taller of the text line and the icon line, plus 18 to match the 9 + 9
    // inset in paintEvent. The width of 200 is nominal, since the row expands.
    return QSize(200, int(std::ceil(content)) + 18);
}

void SidebarItem::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SidebarItem::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SidebarItem::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRectF r = rect();
    paintRowBackground(p, r, 9, m_selected, m_hovered, 16);
    // Content sits 12 in from each side and 9 from top and bottom.
    const QRectF content = r.adjusted(12, 9, -12, -9);
    Icons::draw(p, QRectF(content.left(), content.top(), 18, content.height()), m_symbol, 14,
                symbolColor(m_selected, m_hovered));
    // right is the trailing edge the title may reach. A badge moves it left to the badge's edge.
    qreal right = content.right();
    // A count of 0 or below draws no badge.
    if (m_count > 0) {
        const QFont badgeFont = Theme::font(11, QFont::DemiBold);
        const QFontMetricsF fm(badgeFont);
        const QString number = QString::number(m_count);
        // The badge is the number's width plus 7 on each side, and one text line plus 2 above and
        // below.
        const QSizeF s(fm.horizontalAdvance(number) + 14, fm.height() + 4);
        const QRectF badge(right - s.width(), r.center().y() - s.height() / 2, s.width(), s.height());
        p.fillPath(Theme::roundedRect(badge, Theme::Layout::pillRadius), Theme::Colors::bgHover());
        Theme::hairline(p, badge, Theme::Layout::pillRadius, Theme::Colors::border());
        p.setFont(badgeFont);
        p.setPen(Theme::Colors::textSecondary());
        p.drawText(badge, Qt::AlignCenter, number);
        right = badge.left();
    }
    const QFont f = Theme::font(13.5, m_selected ? QFont::DemiBold : QFont::Medium);
    p.setFont(f);
    p.setPen(titleColor(m_selected, m_hovered));
    const qreal x = content.left() + 18 + 11;
    // max(0, …) keeps the room from going negative when the badge fills the row, which leaves an
    // empty title.
    const QString shown = QFontMetricsF(f).elidedText(text(), Qt::ElideRight, std::max<qreal>(0, right - x));
    p.drawText(QRectF(x, content.top(), std::max<qreal>(0, right - x), content.height()),
               Qt::AlignLeft | Qt::AlignVCenter, shown);
}

// ---- FolderTreeRow ----

FolderTreeRow::FolderTreeRow(SidebarModel &model, Localization &loc, SidebarFolderNode node, int depth,
                             QSet<QString> &expandedFolders, std::function<void()> expansionChanged,
                             QWidget *parent)
    : QWidget(parent), m_model(model), m_loc(loc), m_node(std::move(node)), m_depth(depth),
      m_expanded(expandedFolders), m_expansionChanged(std::move(expansionChanged))
{
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&Appearance::shared(), &Appearance::changed, this, qOverload<>(&QWidget::update));
}

// Selection is read from the model each time, so the row keeps no copy that could go stale.
bool FolderTreeRow::isSelected() const
{
    return m_model.selectedSection().isFolder(m_node.url);
}

bool FolderTreeRow::isExpanded() const
{
    // Expansion is read from the set shared with the view and every other row.
    return m_expanded.contains(urlText(m_node.url));
}

QString FolderTreeRow::title() const
{
    return folderTitle(m_model, m_node.url);
}

namespace {
// Where the title starts and how wide it may be, in a row of the given width.
std::pair<qreal, qreal> titleSpan(qreal contentLeft, qreal rowWidth)
{
    // The title starts after the 12 chevron slot, a 6 gap, the 16 folder symbol and another 6 gap.
    // For example, at depth 1 contentLeft is 24, so x is 64, and a 200-wide row leaves 200 − 10 −
    // 64 = 126 of room.
    const qreal x = contentLeft + 12 + 6 + 16 + 6;
    return {x, std::max<qreal>(0, rowWidth - 10 - x)};
}
} // namespace

QString FolderTreeRow::shownTitle() const
{
    const auto [x, room] = titleSpan(contentLeft(), width());
    // The weight must match paintEvent's, since elision depends on the font.
    const QFont f = Theme::font(13, isSelected() ? QFont::DemiBold : QFont::Medium);
    return QFontMetricsF(f).elidedText(title(), Qt::ElideMiddle, room);
}

QRectF FolderTreeRow::chevronRect() const
{
    // The chevron's hit area is 12 wide at contentLeft and covers the full row height, not just
    // the drawn glyph.
    return QRectF(contentLeft(), 0, 12, height());
}

QSize FolderTreeRow::sizeHint() const
{
    const QFontMetricsF fm(Theme::font(13, QFont::Medium));
    const qreal content = std::max<qreal>(fm.height(), QFontMetricsF(Icons::font(13)).height());
    // +14 matches the 7 + 7 vertical inset in paintEvent.
    return QSize(200, int(std::ceil(content)) + 14);
}

void FolderTreeRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const bool selected = isSelected();
    const QRectF r = rect();
    paintRowBackground(p, r, 8, selected, m_hovered, 14);
    // The trailing inset of 10 matches the 10 that titleSpan leaves.
    const QRectF content = r.adjusted(contentLeft(), 7, -10, -7);
    // Leaf folders leave the chevron slot empty, so folder symbols at the same depth still line
    // up.
    if (!m_node.children.isEmpty()) {
        const QRectF chevron(content.left(), content.top(), 12, content.height());
        p.save();
        // The chevron turns about its own centre: move there, rotate 90 degrees when expanded so
        // it points down, then move back.
        p.translate(chevron.center());
        if (isExpanded())
            p.rotate(90);
        p.translate(-chevron.center());
        Icons::draw(p, chevron, QStringLiteral("chevron.right"), 9, Theme::Colors::textMuted());
        p.restore();
    }
    const qreal folderX = content.left() + 12 + 6;
    Icons::draw(p, QRectF(folderX, content.top(), 16, content.height()), QStringLiteral("folder"), 13,
                symbolColor(selected, m_hovered));
    p.setFont(Theme::font(13, selected ? QFont::DemiBold : QFont::Medium));
    p.setPen(titleColor(selected, m_hovered));
    const auto [x, room] = titleSpan(contentLeft(), r.width());
    p.drawText(QRectF(x, content.top(), room, content.height()), Qt::AlignLeft | Qt::AlignVCenter, shownTitle());
}

void FolderTreeRow::mousePressEvent(QMouseEvent *event)
{
    // Only a left press arms a click. Accepting the event makes the release come to this row.
    m_pressInside = event->button() == Qt::LeftButton;
    event->accept();
}

void FolderTreeRow::mouseReleaseEvent(QMouseEvent *event)
{
    // A click needs a left press and a release inside the row, so dragging out before release
    // cancels it.
    const bool click = m_pressInside && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressInside = false;
    if (!click)
        return;
    // The chevron is active only on folders with subfolders. On a leaf, a click there selects
    // instead.
    if (!m_node.children.isEmpty() && chevronRect().contains(event->position()))
        toggle();
    else
        select();
}

void FolderTreeRow::select()
{
    // If the model's change leads to rebuildRows while this runs, the row is only scheduled for
    // deletion, so its members stay usable for the rest of this function.
    m_model.setSelectedSection(SidebarSection::folderAt(m_node.url));
    const QString key = urlText(m_node.url);
    // Selecting expands a collapsed parent but never collapses it, and the callback fires only
    // when the set really changed.
    if (!m_node.children.isEmpty() && !m_expanded.contains(key)) {
        m_expanded.insert(key);
        if (m_expansionChanged)
            m_expansionChanged();
    }
}

void FolderTreeRow::toggle()
{
    const QString key = urlText(m_node.url);
    // remove reports whether the key was present, so one call either collapses the folder or falls
    // through to expand it.
    if (!m_expanded.remove(key))
        m_expanded.insert(key);
    if (m_expansionChanged)
        m_expansionChanged();
}

QMenu *FolderTreeRow::buildMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    // The delayed actions hold their own copies, and are bound to the model rather than the
    // row: the tree may be rebuilt (and this row destroyed) before they run.
    SidebarModel *model = &m_model;
    const QUrl url = m_node.url;

    // Open sets the selection directly and, unlike a click, doesn't expand the folder.
    QAction *open = menu->addAction(Icons::icon(QStringLiteral("arrow.right.circle")), m_loc[QStringLiteral("Открыть")]);
    connect(open, &QAction::triggered, model,
            [model, url] { model->setSelectedSection(SidebarSection::folderAt(url)); });

    QAction *rename = menu->addAction(Icons::icon(QStringLiteral("pencil")), m_loc[QStringLiteral("Переименовать…")]);
    connect(rename, &QAction::triggered, model, [model, url] {
        // The rename and delete steps run 100 ms later on a timer whose context is the model, so
        // they are dropped if the model is destroyed first.
        QTimer::singleShot(100, model, [model, url] {
            model->setFolderToRename(url);
            // The name field starts with the title as shown: the alias, or else the last path
            // component.
            model->setNewFolderName(folderTitle(*model, url));
            model->setShowingRenameSheet(true);
        });
    });

    menu->addSeparator();

    QAction *remove = menu->addAction(Icons::icon(QStringLiteral("trash"), Theme::Colors::destructive()),
                                      m_loc[QStringLiteral("Удалить…")]);
    connect(remove, &QAction::triggered, model, [model, url] {
        QTimer::singleShot(100, model, [model, url] {
            // Delete only records the folder and raises the alert. Nothing is removed here.
            model->setFolderToDelete(url);
            model->setShowingDeleteAlert(true);
        });
    });
    return menu;
}

void FolderTreeRow::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = buildMenu(this);
    // The menu is parented to the row, but WA_DeleteOnClose frees it when it closes. popup returns
    // at once.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void FolderTreeRow::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void FolderTreeRow::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

// ---- SidebarView ----

namespace {

// One navigation button: its localization key, its icon name and the section kind it selects.
struct NavigationRow {
    const char16_t *key;
    const char *symbol;
    SidebarSection::Kind kind;
};

// The order matters. m_items takes the same indices: 0 to 2 go into the scrolling list, 3 is
// Settings at the foot, and the xxxItem accessors, retranslate and refresh index both lists by the
// same position.
constexpr NavigationRow kRows[] = {
    {u"Библиотека", "music.note.list", SidebarSection::Kind::library},
    {u"Конвертация", "arrow.triangle.2.circlepath", SidebarSection::Kind::conversion},
    {u"Дубликаты", "doc.on.doc", SidebarSection::Kind::duplicates},
    {u"Настройки", "gearshape", SidebarSection::Kind::settings},
};

} // namespace

SidebarView::SidebarView(SidebarModel &model, Localization &loc, QWidget *parent)
    : QWidget(parent), m_model(model), m_loc(loc)
{
    setFixedWidth(int(Theme::Layout::sidebarWidth));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new SidebarHeader(this));

    for (const NavigationRow &row : kRows) {
        // Buttons start with no title and no parent. retranslate sets the text, and the layouts
        // below take ownership.
        auto *item = new SidebarItem(QString(), QString::fromLatin1(row.symbol));
        const SidebarSection::Kind kind = row.kind;
        // Navigation selects a section with an empty folder, which operator== ignores for
        // non-folder kinds.
        connect(item, &QAbstractButton::clicked, this, [this, kind] { m_model.setSelectedSection({kind, {}}); });
        m_items << item;
    }

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("sidebarScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto *list = new QWidget;
    list->setAutoFillBackground(false);
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(12, 0, 12, 0);
    listLayout->setSpacing(3);
    // Only the first three rows scroll with the tree. Settings stays fixed below.
    for (int i = 0; i < 3; ++i)
        listLayout->addWidget(m_items[i]);
    // rebuildRows hides the caption when the tree is empty.
    m_captionBox = new QWidget;
    auto *captionLayout = new QVBoxLayout(m_captionBox);
    captionLayout->setContentsMargins(14, 18, 14, 6);
    m_caption = new SectionLabel;
    captionLayout->addWidget(m_caption);
    listLayout->addWidget(m_captionBox);
    m_rowsBox = new QWidget;
    m_rowsLayout = new QVBoxLayout(m_rowsBox);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(3);
    listLayout->addWidget(m_rowsBox);
    // The stretch keeps a short tree pinned to the top of the scroll area.
    listLayout->addStretch(1);
    scroll->setWidget(list);
    // The list shows the column's background (setWidget turns filling on).
    list->setAutoFillBackground(false);
    // A stretch factor of 1 gives the scroll area all the height the header and foot leave.
    column->addWidget(scroll, 1);

    auto *settingsBox = new QWidget(this);
    auto *settingsLayout = new QVBoxLayout(settingsBox);
    settingsLayout->setContentsMargins(12, 0, 12, 10);
    settingsLayout->addWidget(m_items[3]);
    column->addWidget(settingsBox);

    auto *switcherBox = new QWidget(this);
    auto *switcherLayout = new QVBoxLayout(switcherBox);
    switcherLayout->setContentsMargins(14, 0, 14, 16);
    m_switcher = new LanguageSwitcher(m_loc);
    switcherLayout->addWidget(m_switcher);
    column->addWidget(switcherBox);

    connect(&m_model, &SidebarModel::changed, this, &SidebarView::refresh);
    connect(&m_loc, &Localization::changed, this, &SidebarView::retranslate);
    connect(&Appearance::shared(), &Appearance::changed, this, qOverload<>(&QWidget::update));
    // Buttons get their titles before refresh builds the folder rows.
    retranslate();
    refresh();
}

void SidebarView::retranslate()
{
    for (int i = 0; i < m_items.size(); ++i) {
        // kRows and m_items share indices, so each button gets its row's key.
        m_items[i]->setText(m_loc[QString::fromUtf16(kRows[i].key)]);
        m_items[i]->update();
    }
    m_caption->setText(m_loc[QStringLiteral("Папки")]);
    // Rows hold no translated text (their menus read loc when opened), so a repaint is all they
    // need.
    for (FolderTreeRow *row : m_rows)
        row->update();
}

void SidebarView::refresh()
{
    const SidebarSection section = m_model.selectedSection();
    for (int i = 0; i < m_items.size(); ++i)
        m_items[i]->setSelected(section.kind == kRows[i].kind);
    // duplicatesItem is m_items[2], the row whose kind is duplicates.
    duplicatesItem()->setCount(duplicateTrackCount(m_model.duplicateGroupSizes()));
    rebuildRows();
}

void SidebarView::rebuildRows()
{
    // The tree is a local copy. visible points into it, and each new row copies its own node, so
    // no pointer outlives this call.
    const QList<SidebarFolderNode> tree = m_model.folderTree();
    m_captionBox->setVisible(!tree.isEmpty());

    // The visible rows in order: a folder, then (while it is expanded) its subtree.
    QList<std::pair<const SidebarFolderNode *, int>> visible;
    // std::function lets the lambda call itself for subtrees.
    std::function<void(const QList<SidebarFolderNode> &, int)> walk = [&](const QList<SidebarFolderNode> &nodes,
                                                                         int depth) {
        for (const SidebarFolderNode &n : nodes) {
            visible.append({&n, depth});
            // A collapsed folder hides its subtree, but expanded keys below it stay in the set and
            // show again when it reopens.
            if (!n.children.isEmpty() && m_expanded.contains(urlText(n.url)))
                walk(n.children, depth + 1);
        }
    };
    walk(tree, 0);

    QStringList signature;
    for (const auto &[node, depth] : visible)
        signature << QStringLiteral("%1|%2|%3").arg(urlText(node->url)).arg(depth).arg(node->children.size());
    // With the same signature, only a repaint is needed: selection and titles are read from the
    // model at paint time.
    if (signature == m_rowSignature) {
        for (FolderTreeRow *row : m_rows)
            row->update();
        return;
    }
    m_rowSignature = signature;
    // A row may be in the middle of its own click handler: it is hidden now and freed later.
    for (FolderTreeRow *row : m_rows) {
        m_rowsLayout->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    m_rows.clear();
    for (const auto &[node, depth] : visible) {
        // New rows share m_expanded by reference and call back here after they change it.
        auto *row = new FolderTreeRow(m_model, m_loc, *node, depth, m_expanded,
                                      [this] { rebuildRows(); }, m_rowsBox);
        m_rowsLayout->addWidget(row);
        m_rows << row;
    }
}

void SidebarView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The scroll list and viewport fill nothing themselves, so this background shows through them.
    p.fillRect(rect(), Theme::Colors::bgBase());
}

} // namespace qv
