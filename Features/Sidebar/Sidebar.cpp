/*
 * Builds the sidebar: a fixed-width column with a painted header, three navigation items and a
 * folder tree in a scroll area, then the settings item and a language switcher pinned below it.
 * SidebarModel is the shared state. SidebarView re-reads it on every change signal, and the clicks
 * write selections back to it. FolderTreeModel flattens the model's folder tree into the rows
 * currently visible, following a set of expanded folder URLs. FolderTreeView paints those rows
 * itself through FolderRowDelegate and tracks hover, clicks and context menus. A collapse leaves
 * the subtree's rows in the model while they fade out, and they are removed when the transition
 * finishes.
 */
#include "Features/Sidebar/Sidebar.h"

#include "UI/Appearance.h"
#include "Platform/FileUrl.h"
#include "UI/ChangeEvents.h"
#include "UI/Controls.h"
#include "UI/Icons.h"
#include "UI/LanguageSwitcher.h"
#include "UI/Pill.h"
#include "UI/Theme.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <cmath>

namespace qv {

// Widened to 64 bits before summing. An empty list gives 0, and sizes {2, 3} give 5.
qint64 duplicateTrackCount(const QList<qsizetype> &groupSizes)
{
    qint64 total = 0;
    for (qsizetype n : groupSizes)
        total += qint64(n);
    return total;
}

// A user-set alias wins, and the URL's last path component is the fallback.
QString folderTitle(const SidebarModel &model, const QUrl &url)
{
    if (const auto alias = model.folderAlias(url))
        return *alias;
    return lastPathComponent(url);
}

namespace {

// The selected row's look: panel fill, hairline and the accent bar 1 in from the leading edge.
void paintRowBackground(QPainter &p, const QRectF &r, qreal radius, bool selected, bool hovered, qreal barHeight)
{
    // Selection outranks hover. A row that is neither selected nor hovered gets no background. The
    // bar is 3 wide and centred vertically on the row.
    p.setRenderHint(QPainter::Antialiasing);
    if (selected) {
        p.fillPath(Theme::roundedRect(r, radius), Theme::Colors::bgSecondary());
        Theme::hairline(p, r, radius, Theme::Colors::border());
        const QRectF bar(r.left() + 1, r.center().y() - barHeight / 2, 3, barHeight);
        p.fillPath(Theme::roundedRect(bar, 1.5), Theme::Colors::accentGradient(bar));
    } else if (hovered) {
        p.fillPath(Theme::roundedRect(r, radius), Theme::Colors::bgHover());
    }
}

// The selected colour ignores hover. The other two states differ only in primary versus secondary
// text colour.
QColor symbolColor(bool selected, bool hovered)
{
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
    // 92 high: the logo's 40 top offset, its 26 height and 26 more below it.
    explicit SidebarHeader(QWidget *parent) : QWidget(parent)
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setFixedHeight(40 + 26 + 26);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The logo square, which the glow, clip and text placement all use.
        const QRectF logo(18, 40, 26, 26);
        Theme::accentGlow(p, logo, 7, 0.5);
        const QImage icon = Theme::bundledImage(QStringLiteral("AppIcon"));
        const QPainterPath clip = Theme::roundedRect(logo, 7);
        // With no bundled image, the same rounded shape is filled with the accent gradient
        // instead.
        if (icon.isNull()) {
            p.fillPath(clip, Theme::Colors::accentGradient(logo));
        } else {
            p.save();
            p.setClipPath(clip);
            p.drawImage(logo, icon);
            p.restore();
        }
        p.setFont(Theme::font(18, QFont::Bold));
        p.setPen(Theme::Colors::textPrimary());
        // The text box starts 9 past the logo and reaches 10 above and below it. Its vertical
        // centre therefore matches the logo's.
        p.drawText(QRectF(logo.right() + 9, logo.top() - 10, width(), logo.height() + 20),
                   Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Quorvel"));
    }
};

} // namespace

// ---- SidebarItem ----

SidebarItem::SidebarItem(const QString &title, const QString &symbol, QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol)
{
    setText(title);
    setAttribute(Qt::WA_Hover);
    // Focus comes from the keyboard only, so a click does not take focus.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SidebarItem::setSelected(bool selected)
{
    // An unchanged value returns early, so refresh can set every item on each model change without
    // repainting them all.
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

void SidebarItem::setCount(qint64 count)
{
    if (count == m_count)
        return;
    m_count = count;
    update();
}

QSize SidebarItem::sizeHint() const
{
    // The height is the taller of the text line and the icon line, plus 18. That 18 matches the
    // 9-pixel vertical inset in paintEvent. The width of 200 is only a preference, since the items
    // expand.
    const QFontMetricsF fm(Theme::font(13.5, QFont::Medium));
    const qreal content = std::max<qreal>(fm.height(), QFontMetricsF(Icons::font(14)).height());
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
    // The same 12/9 insets that sizeHint reserves.
    const QRectF content = r.adjusted(12, 9, -12, -9);
    Icons::draw(p, QRectF(content.left(), content.top(), 18, content.height()), m_symbol, 14,
                symbolColor(m_selected, m_hovered));
    qreal right = content.right();
    // The badge appears only for positive counts. Its width is the number's advance plus 14. It is
    // right-aligned, and the title's room ends at its left edge.
    if (m_count > 0) {
        const QFont badgeFont = Theme::font(11, QFont::DemiBold);
        const QFontMetricsF fm(badgeFont);
        const QString number = QString::number(m_count);
        const QSizeF s(fm.horizontalAdvance(number) + 14, fm.height() + 4);
        const QRectF badge(right - s.width(), r.center().y() - s.height() / 2, s.width(), s.height());
        paintPill(p, badge, Theme::Colors::bgHover(), Theme::Colors::border(), number, badgeFont,
                  Theme::Colors::textSecondary());
        right = badge.left();
    }
    const QFont f = Theme::font(13.5, m_selected ? QFont::DemiBold : QFont::Medium);
    p.setFont(f);
    p.setPen(titleColor(m_selected, m_hovered));
    // The title follows the 18-wide icon slot and an 11 gap. The room is clamped at 0, so a very
    // narrow row elides the title away rather than getting a negative width.
    const qreal x = content.left() + 18 + 11;
    const QString shown = QFontMetricsF(f).elidedText(text(), Qt::ElideRight, std::max<qreal>(0, right - x));
    p.drawText(QRectF(x, content.top(), std::max<qreal>(0, right - x), content.height()),
               Qt::AlignLeft | Qt::AlignVCenter, shown);
}

// ---- FolderTreeModel ----

FolderTreeModel::FolderTreeModel(SidebarModel &source, QObject *parent) : QAbstractListModel(parent), m_source(source)
{
}

int FolderTreeModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invalid root index has children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QString FolderTreeModel::title(int row) const
{
    // Assumes a valid row, since there is no bounds check.
    return folderTitle(m_source, m_rows[row].node->url);
}

QVariant FolderTreeModel::data(const QModelIndex &index, int role) const
{
    // Invalid or out-of-range indexes, and roles not listed below, give an empty QVariant.
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &r = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return title(index.row());
    case UrlRole:
        return r.node->url.toUrl();
    case DepthRole:
        return r.depth;
    case HasChildrenRole:
        return !r.node->children.isEmpty();
    case ExpandedRole:
        return r.expanded;
    }
    return {};
}

// Depth-first, pre-order. A folder's visible descendants follow it directly, and only when it is
// expanded. Each Row keeps a pointer into the given list, so rows stay usable only while that
// list's storage does.
void FolderTreeModel::appendVisible(const QList<SidebarFolderNode> &nodes, int depth, QList<Row> &out) const
{
    for (const SidebarFolderNode &n : nodes) {
        // Only a folder with subfolders is looked up: leaves are never expanded.
        const bool expanded = !n.children.isEmpty() && m_expanded.contains(urlText(n.url));
        out.append(Row{&n, depth, expanded});
        if (expanded)
            appendVisible(n.children, depth + 1, out);
    }
}

void FolderTreeModel::setTree(QList<SidebarFolderNode> tree)
{
    beginResetModel();
    m_tree = std::move(tree);
    m_rows.clear();
    // as_const keeps the iteration from detaching m_tree, which may share its data with the
    // model's list. The stored pointers then point into the storage m_tree actually holds.
    appendVisible(std::as_const(m_tree), 0, m_rows);
    endResetModel();
}

// A linear search by URL text. It gives -1 for a folder not currently shown, such as one inside a
// collapsed parent.
int FolderTreeModel::rowOf(const QUrl &url) const
{
    const QString key = urlText(url);
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        if (urlText(m_rows[i].node->url) == key)
            return int(i);
    return -1;
}

// Counts the following rows deeper than this one. For depths 0, 1, 2, 1, 0, row 0 has 3 subtree
// rows and row 1 has 1.
int FolderTreeModel::subtreeRows(int row) const
{
    const int depth = m_rows[row].depth;
    qsizetype end = row + 1;
    while (end < m_rows.size() && m_rows[end].depth > depth)
        ++end;
    return int(end - row - 1);
}

// Returns how many rows were inserted: 0 for a leaf or an already expanded row. Descendants that
// were expanded earlier reappear at once, because appendVisible consults m_expanded.
int FolderTreeModel::expand(int row)
{
    if (m_rows[row].expanded || m_rows[row].node->children.isEmpty())
        return 0;
    // A subtree still fading out is replaced by the one shown now.
    removeSubtree(row);
    Row &r = m_rows[row];
    r.expanded = true;
    m_expanded.insert(urlText(r.node->url));
    emit dataChanged(index(row), index(row), {ExpandedRole});
    QList<Row> shown;
    appendVisible(m_rows[row].node->children, m_rows[row].depth + 1, shown);
    beginInsertRows({}, row + 1, row + int(shown.size()));
    // Default rows are inserted first and then overwritten, so the whole block arrives in one
    // insert.
    m_rows.insert(row + 1, shown.size(), Row{});
    std::copy(shown.cbegin(), shown.cend(), m_rows.begin() + row + 1);
    endInsertRows();
    return int(shown.size());
}

// Changes only the flag and the expansion set. The rows stay in place so the view can fade them
// out, and removeSubtree takes them away later.
void FolderTreeModel::markCollapsed(int row)
{
    Row &r = m_rows[row];
    if (!r.expanded)
        return;
    r.expanded = false;
    m_expanded.remove(urlText(r.node->url));
    emit dataChanged(index(row), index(row), {ExpandedRole});
}

void FolderTreeModel::removeSubtree(int row)
{
    // An expanded row's subtree is showing, so it is never removed here.
    if (m_rows[row].expanded)
        return;
    const int count = subtreeRows(row);
    if (count == 0)
        return;
    beginRemoveRows({}, row + 1, row + count);
    m_rows.remove(row + 1, count);
    endRemoveRows();
}

// ---- FolderRowDelegate ----

namespace {
// Where the title starts and how wide it may be, in a row of the given width.
std::pair<qreal, qreal> titleSpan(qreal contentLeft, qreal rowWidth)
{
    // The title starts after the 12 chevron, a 6 gap, the 16 folder icon and another 6 gap. The
    // width ends 10 short of the row's edge. With a content left of 20 and a row of 200, that
    // gives x = 60 and a width of 130.
    const qreal x = contentLeft + 12 + 6 + 16 + 6;
    return {x, std::max<qreal>(0, rowWidth - 10 - x)};
}

// The vertical gap between folder rows. One row's pitch is the row height plus this gap.
constexpr int kRowSpacing = 3;
} // namespace

int FolderRowDelegate::rowHeight()
{
    // Measured once on first use and cached for the process. The 14 matches the 7-pixel vertical
    // inset in paintRow.
    static const int height = [] {
        const QFontMetricsF fm(Theme::font(13, QFont::Medium));
        const qreal content = std::max<qreal>(fm.height(), QFontMetricsF(Icons::font(13)).height());
        return int(std::ceil(content)) + 14;
    }();
    return height;
}

QRectF FolderRowDelegate::chevronRect(const QRectF &row, int depth)
{
    // The 12-wide strip a release must land in to toggle the row instead of selecting it.
    return QRectF(row.left() + contentLeft(depth), row.top(), 12, row.height());
}

QString FolderRowDelegate::shownTitle(const QString &title, int depth, bool selected, qreal rowWidth)
{
    const auto [x, room] = titleSpan(contentLeft(depth), rowWidth);
    const QFont f = Theme::font(13, selected ? QFont::DemiBold : QFont::Medium);
    // The font weight follows the selection, exactly as in paintRow, so the measured elision
    // matches what is drawn. Middle elision keeps both ends of a long folder name.
    return QFontMetricsF(f).elidedText(title, Qt::ElideMiddle, room);
}

void FolderRowDelegate::paintRow(QPainter &p, const QRectF &r, const FolderRowLook &look)
{
    p.save();
    // Multiplies into the painter's existing opacity. The save and restore keep both the opacity
    // and the rotation from leaking to the next row.
    p.setOpacity(p.opacity() * look.opacity);
    paintRowBackground(p, r, 8, look.selected, look.hovered, 14);
    const qreal left = contentLeft(look.depth);
    const QRectF content = r.adjusted(left, 7, -10, -7);
    if (look.hasChildren) {
        const QRectF chevron(content.left(), content.top(), 12, content.height());
        p.save();
        // Rotates about the chevron's centre: 0 degrees points right and 90 points down.
        p.translate(chevron.center());
        p.rotate(look.chevronAngle);
        p.translate(-chevron.center());
        Icons::draw(p, chevron, QStringLiteral("chevron.right"), 9, Theme::Colors::textMuted());
        p.restore();
    }
    const qreal folderX = content.left() + 12 + 6;
    Icons::draw(p, QRectF(folderX, content.top(), 16, content.height()), QStringLiteral("folder"), 13,
                symbolColor(look.selected, look.hovered));
    p.setFont(Theme::font(13, look.selected ? QFont::DemiBold : QFont::Medium));
    p.setPen(titleColor(look.selected, look.hovered));
    const auto [x, room] = titleSpan(left, r.width());
    p.drawText(QRectF(r.left() + x, content.top(), room, content.height()), Qt::AlignLeft | Qt::AlignVCenter,
               shownTitle(look.title, look.depth, look.selected, r.width()));
    p.restore();
}

// ---- FolderTreeView ----

namespace {
// Shared by every folder tree view. When off, each transition completes at once.
bool g_folderAnimations = true;
constexpr int kTransitionMs = 150;
} // namespace

void FolderTreeView::setAnimationsEnabled(bool enabled)
{
    g_folderAnimations = enabled;
}

bool FolderTreeView::animationsEnabled()
{
    return g_folderAnimations;
}

FolderTreeView::FolderTreeView(SidebarModel &source, Localization &loc, FolderTreeModel &model, QWidget *parent)
    : QWidget(parent), m_source(source), m_loc(loc), m_model(model)
{
    setObjectName(QStringLiteral("folderTree"));
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Drives a value from 0 to 1 over 150 ms and repaints on every step. When the animation
    // finishes, finishTransition removes any rows a collapse left behind.
    m_animation = easeOutAnimation(this, kTransitionMs, [this](qreal) { update(); });
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    connect(m_animation, &QVariantAnimation::finished, this, &FolderTreeView::finishTransition);
    // A new tree is laid out from the expansion set, which a collapse has already left: a
    // fade still running has nothing left to show.
    connect(&m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        m_transition = {};
        m_animation->stop();
    });
    connect(&m_model, &QAbstractItemModel::modelReset, this, &FolderTreeView::rowsChanged);
    connect(&m_model, &QAbstractItemModel::rowsInserted, this, &FolderTreeView::rowsChanged);
    connect(&m_model, &QAbstractItemModel::rowsRemoved, this, &FolderTreeView::rowsChanged);
    // Any change to the data, such as the expanded flag, repaints the whole view.
    connect(&m_model, &QAbstractItemModel::dataChanged, this, qOverload<>(&QWidget::update));
    rowsChanged();
}

QSize FolderTreeView::sizeHint() const
{
    const int n = m_model.rowCount();
    // n rows with n − 1 gaps between them. With a row height of 30, four rows are 4 × 33 − 3 = 129
    // high.
    return QSize(200, n == 0 ? 0 : n * (FolderRowDelegate::rowHeight() + kRowSpacing) - kRowSpacing);
}

QRect FolderTreeView::rowRect(int row) const
{
    return QRect(0, row * (FolderRowDelegate::rowHeight() + kRowSpacing), width(), FolderRowDelegate::rowHeight());
}

int FolderTreeView::rowAt(const QPoint &at) const
{
    if (at.y() < 0 || at.x() < 0 || at.x() >= width())
        return -1;
    const int pitch = FolderRowDelegate::rowHeight() + kRowSpacing;
    // With a row height of 30 the pitch is 33. At y = 40 this is row 1, and 40 − 33 = 7 lies
    // inside it. At y = 31 it is row 0, but 31 ≥ 30 falls in the gap, so the result is −1.
    const int row = at.y() / pitch;
    // The spacing between two rows belongs to neither.
    if (row >= m_model.rowCount() || at.y() - row * pitch >= FolderRowDelegate::rowHeight())
        return -1;
    return row;
}

bool FolderTreeView::isSelected(int row) const
{
    return m_source.selectedSection().isFolder(m_model.node(row).url);
}

bool FolderTreeView::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void FolderTreeView::rowsChanged()
{
    // The fixed height makes the list layout give exactly the rows' height. Because the rows move
    // under a pointer that may not move, the hover is dropped when its row is gone and is
    // otherwise re-read from the cursor.
    setFixedHeight(sizeHint().height());
    updateGeometry();
    update();
    if (m_hoveredRow >= m_model.rowCount())
        m_hoveredRow = -1;
    if (underMouse())
        updateHoverFromCursor();
}

void FolderTreeView::paintEvent(QPaintEvent *event)
{
    const int count = m_model.rowCount();
    if (count == 0)
        return;
    QPainter p(this);
    const int pitch = FolderRowDelegate::rowHeight() + kRowSpacing;
    // Only the rows crossing the dirty rectangle are painted.
    const int first = std::max(0, event->rect().top() / pitch);
    const int last = std::min(count - 1, event->rect().bottom() / pitch);
    // One lookup of the selected folder per paint, not one per row.
    const Navigation section = m_source.selectedSection();
    const QString selectedKey = section.kind == Navigation::Kind::folder ? urlText(section.folderURL) : QString();
    // Full progress when idle, so nothing is faded or mid-rotation.
    const qreal progress = isAnimating() ? m_animation->currentValue().toReal() : 1.0;
    for (int row = first; row <= last; ++row) {
        const SidebarFolderNode &node = m_model.node(row);
        FolderRowLook look;
        look.title = m_model.title(row);
        look.depth = m_model.depth(row);
        look.hasChildren = !node.children.isEmpty();
        look.selected = !selectedKey.isEmpty() && urlText(node.url) == selectedKey;
        look.hovered = row == m_hoveredRow;
        look.chevronAngle = m_model.isExpanded(row) ? 90 : 0;
        // During a transition, the toggled row's chevron turns and the rows under it fade. For a
        // collapse those rows are still in the model and fade from 1 down to 0.
        if (isAnimating()) {
            const Transition &t = m_transition;
            if (row == t.row)
                look.chevronAngle = t.expanding ? 90 * progress : 90 * (1 - progress);
            else if (row >= t.first && row < t.first + t.count)
                look.opacity = t.expanding ? progress : 1 - progress;
        }
        FolderRowDelegate::paintRow(p, rowRect(row), look);
    }
}

void FolderTreeView::setHoveredRow(int row)
{
    if (row == m_hoveredRow)
        return;
    // Only the rows that were hovered and are now hovered get repainted.
    const int previous = m_hoveredRow;
    m_hoveredRow = row;
    if (previous >= 0)
        update(rowRect(previous));
    if (row >= 0)
        update(rowRect(row));
}

void FolderTreeView::updateHoverFromCursor()
{
    // While a menu or a dialog is open the rows are out of the pointer's reach.
    if (!isVisible() || QApplication::activePopupWidget() || QApplication::activeModalWidget()) {
        setHoveredRow(-1);
        return;
    }
    const QPoint global = QCursor::pos();
    // Hover counts only when this widget is the topmost one under the pointer.
    setHoveredRow(QApplication::widgetAt(global) == this ? rowAt(mapFromGlobal(global)) : -1);
}

void FolderTreeView::mouseMoveEvent(QMouseEvent *event)
{
    setHoveredRow(rowAt(event->position().toPoint()));
    QWidget::mouseMoveEvent(event);
}

void FolderTreeView::leaveEvent(QEvent *event)
{
    setHoveredRow(-1);
    QWidget::leaveEvent(event);
}

void FolderTreeView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A dialog over the window takes the pointer from every row.
    if (QWidget *top = window(); top != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = top;
        if (top && top != this)
            top->installEventFilter(this);
    }
}

bool FolderTreeView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedWindow) {
        switch (event->type()) {
        case QEvent::WindowBlocked:
        case QEvent::WindowDeactivate:
        case QEvent::Leave:
            setHoveredRow(-1);
            break;
        case QEvent::WindowUnblocked:
        case QEvent::WindowActivate:
            updateHoverFromCursor();
            break;
        default:
            break;
        }
    }
    // Events pass on unchanged, so the watched window still handles them.
    return QWidget::eventFilter(watched, event);
}

void FolderTreeView::mousePressEvent(QMouseEvent *event)
{
    // A fade still running ends now, so the row pressed is the row shown.
    finishTransition();
    // Only a left press is recorded. The release must land on the same row for a click to count.
    m_pressedRow = event->button() == Qt::LeftButton ? rowAt(event->position().toPoint()) : -1;
    event->accept();
}

void FolderTreeView::mouseReleaseEvent(QMouseEvent *event)
{
    finishTransition();
    const int row = rowAt(event->position().toPoint());
    const bool click = event->button() == Qt::LeftButton && row >= 0 && row == m_pressedRow;
    m_pressedRow = -1;
    if (!click)
        return;
    // Releasing on the chevron of a folder with subfolders toggles it. Anywhere else on the row
    // selects it.
    if (m_model.hasChildren(row) &&
        FolderRowDelegate::chevronRect(rowRect(row), m_model.depth(row)).contains(event->position()))
        toggle(row);
    else
        select(row);
}

void FolderTreeView::select(int row)
{
    // The URL is copied first because setSelectedSection can lead to setTree, which would
    // invalidate the node pointers and row numbers. Selecting expands a collapsed folder but never
    // collapses one.
    const QUrl url = m_model.node(row).url;
    // Selecting publishes a change; should the tree be replaced meanwhile, the row is found again.
    QPersistentModelIndex at = m_model.index(row);
    m_source.setSelectedSection(Navigation::folder(url));
    // A model reset invalidates the persistent index, and then the row is found again by URL.
    row = at.isValid() ? at.row() : m_model.rowOf(url);
    if (row < 0 || !m_model.hasChildren(row) || m_model.isExpanded(row))
        return;
    const int shown = m_model.expand(row);
    startTransition(row, shown, true);
}

void FolderTreeView::toggle(int row)
{
    if (m_model.isExpanded(row)) {
        m_model.markCollapsed(row);
        // The flag is cleared first. The rows still under the row are what will fade.
        startTransition(row, m_model.subtreeRows(row), false);
    } else {
        const int shown = m_model.expand(row);
        startTransition(row, shown, true);
    }
}

void FolderTreeView::startTransition(int row, int count, bool expanding)
{
    // Any running transition ends first, which removes rows an earlier collapse left. The faded
    // rows are then the count rows starting just after row.
    finishTransition();
    m_transition = {row, row + 1, count, expanding};
    if (!g_folderAnimations) {
        finishTransition();
        return;
    }
    m_animation->start();
}

void FolderTreeView::finishTransition()
{
    // The transition is copied and cleared before anything else, so a nested call finds nothing
    // left to finish. Rows are removed only for a collapse whose row still exists.
    const Transition t = m_transition;
    m_transition = {};
    if (m_animation->state() == QAbstractAnimation::Running)
        m_animation->stop();
    if (t.row >= 0 && !t.expanding && t.row < m_model.rowCount())
        m_model.removeSubtree(t.row);
    update();
}

QMenu *FolderTreeView::buildMenu(int row, QWidget *parent)
{
    // Each action captures the model pointer and a URL copy, and uses the model as its context.
    // The actions therefore never touch the view's rows, and they are dropped if the model goes
    // away.
    auto *menu = new QMenu(parent);
    // The delayed actions hold their own copies, and are bound to the model rather than the
    // view's rows: the tree may be rebuilt before they run.
    SidebarModel *model = &m_source;
    const QUrl url = m_model.node(row).url;

    QAction *open = menu->addAction(Icons::icon(QStringLiteral("arrow.right.circle")), m_loc[QStringLiteral("Открыть")]);
    connect(open, &QAction::triggered, model,
            [model, url] { model->setSelectedSection(Navigation::folder(url)); });

    QAction *rename = menu->addAction(Icons::icon(QStringLiteral("pencil")), m_loc[QStringLiteral("Переименовать…")]);
    connect(rename, &QAction::triggered, model, [model, url] {
        // The rename sheet is requested 100 ms after the action fires, through a timer also tied
        // to the model.
        QTimer::singleShot(100, model, [model, url] {
            model->setFolderToRename(url);
            model->setNewFolderName(folderTitle(*model, url));
            model->setShowingRenameSheet(true);
        });
    });

    menu->addSeparator();

    QAction *remove = menu->addAction(Icons::icon(QStringLiteral("trash"), Theme::Colors::destructive()),
                                      m_loc[QStringLiteral("Удалить…")]);
    connect(remove, &QAction::triggered, model, [model, url] {
        QTimer::singleShot(100, model, [model, url] {
            model->setFolderToDelete(url);
            model->setShowingDeleteAlert(true);
        });
    });
    // The pointer has usually left the row by the time the menu closes, without a leave event
    // reaching it: the hover is taken from where the pointer is then.
    connect(menu, &QMenu::aboutToHide, this, [this] {
        setHoveredRow(-1);
        QTimer::singleShot(0, this, &FolderTreeView::updateHoverFromCursor);
    });
    return menu;
}

void FolderTreeView::contextMenuEvent(QContextMenuEvent *event)
{
    const int row = rowAt(event->pos());
    if (row < 0)
        return;
    QMenu *menu = buildMenu(row, this);
    // The menu deletes itself when closed, and popup does not block.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

QString FolderTreeRow::shownTitle() const
{
    // Uses the view's current width, so the result matches the elision that painting applies.
    return FolderRowDelegate::shownTitle(title(), depth(), isSelected(), m_view->width());
}

// ---- SidebarView ----

namespace {

// A localisation key, an icon symbol name and the section the item selects.
struct NavigationRow {
    const char16_t *key;
    const char *symbol;
    Navigation::Kind kind;
};

// The order matters. retranslate and refresh pair m_items[i] with kRows[i]. The first three go
// into the scrolled list, and index 3 is the settings item placed below it.
constexpr NavigationRow kRows[] = {
    {u"Библиотека", "music.note.list", Navigation::Kind::library},
    {u"Конвертация", "arrow.triangle.2.circlepath", Navigation::Kind::conversion},
    {u"Дубликаты", "doc.on.doc", Navigation::Kind::duplicates},
    {u"Настройки", "gearshape", Navigation::Kind::settings},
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
        auto *item = new SidebarItem(QString(), QString::fromLatin1(row.symbol));
        const Navigation::Kind kind = row.kind;
        // Navigation sections carry an empty folder URL.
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
    // Only the first three items scroll. The fourth sits in its own box under the scroll area, so
    // it stays visible.
    for (int i = 0; i < 3; ++i)
        listLayout->addWidget(m_items[i]);
    m_captionBox = new QWidget;
    auto *captionLayout = new QVBoxLayout(m_captionBox);
    captionLayout->setContentsMargins(14, 18, 14, 6);
    m_caption = new SectionLabel;
    captionLayout->addWidget(m_caption);
    listLayout->addWidget(m_captionBox);
    m_folderModel = new FolderTreeModel(m_model, this);
    m_folderView = new FolderTreeView(m_model, m_loc, *m_folderModel);
    listLayout->addWidget(m_folderView);
    // The stretch keeps the rows at the top when the list is shorter than the viewport.
    listLayout->addStretch(1);
    scroll->setWidget(list);
    // The list shows the column's background (setWidget turns filling on).
    list->setAutoFillBackground(false);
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

    // refresh runs on every model change and retranslate on every language change. Both run once
    // here to set the initial state.
    connect(&m_model, &SidebarModel::changed, this, &SidebarView::refresh);
    onLanguageChange(this, [this] { retranslate(); });
    retranslate();
    refresh();
}

void SidebarView::retranslate()
{
    for (int i = 0; i < m_items.size(); ++i) {
        m_items[i]->setText(m_loc[QString::fromUtf16(kRows[i].key)]);
        m_items[i]->update();
    }
    m_caption->setText(m_loc[QStringLiteral("Папки")]);
    m_folderView->update();
}

void SidebarView::refresh()
{
    const Navigation section = m_model.selectedSection();
    for (int i = 0; i < m_items.size(); ++i)
        m_items[i]->setSelected(section.kind == kRows[i].kind);
    // The duplicates badge shows the total number of tracks across all duplicate groups.
    duplicatesItem()->setCount(duplicateTrackCount(m_model.duplicateGroupSizes()));
    // Most changes (a selection, an alias, a dialog) keep the tree the model holds: it is
    // taken again only when the model gives another one.
    QList<SidebarFolderNode> tree = m_model.folderTree();
    // isSharedWith means the tree is the same list data as before. Skipping the reset in that case
    // keeps the hover, the running fades and the row layout.
    if (!tree.isSharedWith(m_folderModel->tree()))
        m_folderModel->setTree(std::move(tree));
    // The caption is hidden when there are no folders.
    m_captionBox->setVisible(!m_folderModel->tree().isEmpty());
    m_folderView->update();
}

QList<FolderTreeRow> SidebarView::folderRows() const
{
    QList<FolderTreeRow> rows;
    // One entry per row in the model, including rows still fading out after a collapse.
    for (int row = 0; row < m_folderModel->rowCount(); ++row)
        rows.append(FolderTreeRow(m_folderView, row));
    return rows;
}

void SidebarView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The column paints its own base colour, because the scroll area, its viewport and the list
    // have autofill turned off.
    p.fillRect(rect(), Theme::Colors::bgBase());
}

} // namespace qv
