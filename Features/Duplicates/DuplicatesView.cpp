/*
 * Builds the duplicates screen from four parts: text helpers for group headings and track facts, a
 * delegate that paints heading and track rows at two fixed heights, a scroll-area list view, and
 * the screen widget. The list view lays rows out from a table of cumulative tops and turns a
 * press-and-release on a trash square into trashRequested. The screen switches between that list
 * and the empty state, forwards trash requests to DuplicatesModel, and presents the model's error
 * in an alert. DuplicateListModel, activated only while the screen is shown, sits between the
 * model's groups and the list view.
 */
#include "Features/Duplicates/DuplicatesView.h"

#include "UI/Appearance.h"
#include "Platform/FileUrl.h"
#include "UI/Alerts.h"
#include "UI/ChangeEvents.h"
#include "UI/HoverRow.h"
#include "UI/Icons.h"
#include "UI/Divider.h"
#include "UI/EmptyStateStack.h"
#include "UI/ScreenHeader.h"
#include "UI/SymbolBadge.h"
#include "UI/ServiceTexts.h"
#include "UI/TechnicalText.h"
#include "UI/Theme.h"

#include <QCursor>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qv {

namespace {

// Gap after a fact's text before the next fact's icon.
constexpr qreal kFactSpacing = 12;
// Gap between a fact's icon and its text.
constexpr qreal kFactIconGap = 4;
// Gap kept between the name and facts column and the trash square.
constexpr int kRowSpacing = 8;
// Room above the first row and below the last row of the list.
constexpr int kListPadding = 8;
constexpr qreal kTrashSymbolSize = 13;
// Added on each side of the trash symbol to size its square.
constexpr qreal kTrashPadding = 8;

QFont headingFont()
{
    return Theme::font(14, QFont::DemiBold);
}

int trashSide()
{
    // The square must fit both the icon font's line height and the trash symbol's width, whichever
    // is larger. Example: a measured 15 gives ceil(15 + 2 * 8) = 31.
    const qreal side =
        std::max(QFontMetricsF(Icons::font(kTrashSymbolSize)).height(), Icons::width(QStringLiteral("trash"), kTrashSymbolSize));
    return int(std::ceil(side + 2 * kTrashPadding));
}

} // namespace

QString duplicateGroupHeading(const DuplicateGroup &group)
{
    const QString separator = QStringLiteral(" \u2014 ");
    // A group without tracks yields only the separator.
    if (group.tracks.isEmpty())
        return separator;
    const AudioFile &first = group.tracks.first();
    return first.displayArtist() + separator + first.displayTitle();
}

QString duplicateSampleRateText(const AudioFile &track)
{
    return sampleRateText(track.analysis);
}

QString fileNameWithoutExtension(const TrackUrl &url)
{
    const QString name = lastPathComponent(url);
    const qsizetype dot = name.lastIndexOf(u'.');
    // Requiring dot > 0 keeps a name such as ".mp3" (dot at 0) whole, and a name with no dot (-1)
    // also comes back unchanged. "a.b.mp3" becomes "a.b".
    return dot > 0 ? name.left(dot) : name;
}

QList<DuplicateFact> duplicateFacts(const AudioFile &track)
{
    // This order must match duplicateFactSymbols(), because paint pairs symbols[i] with facts[i]
    // by index.
    return {
        {QStringLiteral("clock"), track.displayDuration()},
        {QStringLiteral("waveform"), track.displayCodec()},
        {QStringLiteral("speedometer"), track.displayBitrate()},
        {QStringLiteral("metronome"), duplicateSampleRateText(track)},
    };
}

const std::array<QString, 4> &duplicateFactSymbols()
{
    // Static, so the returned reference stays valid for every caller.
    static const std::array<QString, 4> symbols = {QStringLiteral("clock"), QStringLiteral("waveform"),
                                                   QStringLiteral("speedometer"), QStringLiteral("metronome")};
    return symbols;
}

// ---- DuplicateRowDelegate ----

int DuplicateRowDelegate::headingHeight()
{
    // The font's line height rounded up, plus the 12 above and 12 below that the heading text rect
    // in paint leaves.
    return int(std::ceil(QFontMetricsF(headingFont()).height())) + 24;
}

int DuplicateRowDelegate::trackHeight()
{
    // Content is the taller of the name-over-facts block and the trash square, plus 8 above and 8
    // below.
    const qreal content = std::max<qreal>(HoverRow::infoHeight(), trashSide());
    return int(std::ceil(content)) + 16;
}

int DuplicateRowDelegate::rowHeight(DuplicateRow::Kind kind)
{
    // A track row carries the rule under it.
    return kind == DuplicateRow::Kind::heading ? headingHeight() : trackHeight() + 1;
}

QRect DuplicateRowDelegate::trashRect(const QRect &row)
{
    const int side = trashSide();
    // The square's right edge sits 20 in from the row's right edge. It is centred vertically
    // within trackHeight, not rowHeight, so the rule line under the row does not shift it.
    // Example: a row from 0 to 399 with side 31 gives x = 400 - 20 - 31 = 349.
    return QRect(row.right() + 1 - 20 - side, row.top() + (trackHeight() - side) / 2, side, side);
}

QSize DuplicateRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    // The height comes from the row kind alone; the width is a fixed 400.
    const auto kind = DuplicateRow::Kind(index.data(DuplicateListModel::KindRole).toInt());
    return QSize(400, rowHeight(kind));
}

void DuplicateRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QPainter &p = *painter;
    const QRect r = option.rect;
    const auto kind = DuplicateRow::Kind(index.data(DuplicateListModel::KindRole).toInt());
    const QString text = index.data(Qt::DisplayRole).toString();
    p.save();
    if (kind == DuplicateRow::Kind::heading) {
        p.fillRect(r, Theme::withOpacity(Theme::Colors::bgHover(), 0.4));
        const QFont font = headingFont();
        const QFontMetricsF metrics(font);
        // The width is kept at zero or more so a row narrower than its 40 points of padding still
        // gets a valid rect.
        const QRectF textRect(r.left() + 20, r.top() + 12, std::max(0, r.width() - 40), r.height() - 24);
        p.setFont(font);
        p.setPen(Theme::Colors::textPrimary());
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(text, Qt::ElideRight, textRect.width()));
        // The heading branch restores here so that the save above stays balanced on this early
        // return.
        p.restore();
        return;
    }

    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    // This rect excludes the one-pixel rule; the rule is filled in the extra line just below it.
    const QRect row(r.left(), r.top(), r.width(), trackHeight());
    if (hovered)
        p.fillRect(row, Theme::withOpacity(Theme::Colors::bgHover(), 0.5));
    p.fillRect(QRect(r.left(), row.bottom() + 1, r.width(), 1), Theme::Colors::border());
    p.setRenderHint(QPainter::Antialiasing);

    // The name over the facts line, in the room left of the trash button.
    const QRect trash = trashRect(r);
    const qreal left = r.left() + 20;
    // Clamped to left, so the text width never goes negative when the row is too narrow for the
    // trash square and the spacing.
    const qreal right = std::max<qreal>(left, trash.left() - kRowSpacing);
    const qreal infoHeight = HoverRow::infoHeight();
    // Centres the name and facts block vertically in the row without its rule.
    const qreal top = row.top() + (row.height() - infoHeight) / 2;
    const QFont nameFont = HoverRow::nameFont();
    const QFontMetricsF nameMetrics(nameFont);
    const qreal width = right - left;
    p.setFont(nameFont);
    p.setPen(Theme::Colors::textPrimary());
    p.drawText(QRectF(left, top, width, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               nameMetrics.elidedText(text, Qt::ElideRight, width));

    // The facts line starts 4 below the name and takes the rest of the info height.
    const QRectF line(left, top + nameMetrics.height() + 4, width, infoHeight - nameMetrics.height() - 4);
    p.save();
    // Clips to the text column so long facts cannot draw under the trash square. The nested save
    // drops this clip before the trash symbol is drawn.
    p.setClipRect(QRectF(left, row.top(), width, row.height()));
    const QStringList facts = index.data(DuplicateListModel::FactsRole).toStringList();
    const QFont detailFont = HoverRow::detailFont();
    const QFontMetricsF factMetrics(detailFont);
    const QColor color = Theme::Colors::textSecondary();
    qreal x = line.left();
    const std::array<QString, 4> &symbols = duplicateFactSymbols();
    // Stops at the shorter of the four symbols and the facts the model returned.
    for (size_t i = 0; i < symbols.size() && qsizetype(i) < facts.size(); ++i) {
        const qreal iconW = Icons::width(symbols[i], HoverRow::kDetailSize);
        Icons::draw(p, QRectF(x, line.top(), iconW, line.height()), symbols[i], HoverRow::kDetailSize, color);
        x += iconW + kFactIconGap;
        const QString &fact = facts[qsizetype(i)];
        p.setFont(detailFont);
        p.setPen(color);
        const qreal textW = factMetrics.horizontalAdvance(fact);
        p.drawText(QRectF(x, line.top(), textW + 1, line.height()), Qt::AlignLeft | Qt::AlignVCenter, fact);
        x += textW + kFactSpacing;
    }
    p.restore();

    // The trash symbol, on its square while the row is hovered; dimmed while pressed.
    if (hovered)
        p.fillPath(Theme::roundedRect(trash, 8), Theme::withOpacity(Theme::Colors::destructive(), 0.12));
    // paintEvent sets Sunken only when the pressed row is also the hovered row. The opacity
    // affects only the icon, because a restore follows.
    if (option.state.testFlag(QStyle::State_Sunken))
        p.setOpacity(0.6);
    Icons::draw(p, trash, QStringLiteral("trash"), kTrashSymbolSize, Theme::Colors::destructive());
    p.restore();
}

// ---- DuplicateListView ----

DuplicateListView::DuplicateListView(DuplicateListModel &model, Localization &loc, QWidget *parent)
    : QAbstractScrollArea(parent), m_model(model), m_loc(loc), m_delegate(new DuplicateRowDelegate(this))
{
    // The viewport paints the whole background itself, and mouse tracking lets plain moves update
    // the hovered row.
    setObjectName(QStringLiteral("duplicatesList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(20);
    // A reset and any row insertion or removal recompute the row tops from the first affected row.
    connect(&m_model, &QAbstractItemModel::modelReset, this, [this] { rowsChanged(0); });
    connect(&m_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int) { rowsChanged(first); });
    connect(&m_model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex &, int first, int) { rowsChanged(first); });
    // Builds the initial tops table, which every later method indexes.
    rowsChanged(0);
}

int DuplicateListView::contentHeight() const
{
    // After rowsChanged, m_tops always holds rowCount + 1 entries, so back() is the bottom of the
    // last row. An empty list gives 8 + 8 = 16.
    return m_tops.back() + kListPadding;
}

void DuplicateListView::rowsChanged(int from)
{
    // The tops before the first changed row stay; the rest are counted again.
    const int count = m_model.rowCount();
    from = std::clamp(from, 0, count);
    m_tops.resize(size_t(count) + 1);
    // Every row before from is unchanged, so m_tops[from] still holds that row's top. When rows
    // are appended, from is the old count and this entry is the old end.
    int y = from == 0 ? kListPadding : m_tops[size_t(from)];
    if (from == 0)
        m_tops[0] = y;
    // Two heights only, measured once here rather than per row.
    const int headingHeight = DuplicateRowDelegate::rowHeight(DuplicateRow::Kind::heading);
    const int trackHeight = DuplicateRowDelegate::rowHeight(DuplicateRow::Kind::track);
    // Example: a heading of height h and one track of height t give tops [8, 8 + h, 8 + h + t].
    for (int i = from; i < count; ++i) {
        m_tops[size_t(i)] = y;
        y += m_model.row(i).kind == DuplicateRow::Kind::heading ? headingHeight : trackHeight;
    }
    m_tops[size_t(count)] = y;
    // A hovered index past the new end is dropped. The press is always cancelled, because its
    // index may now name another row.
    if (m_hoveredRow >= count)
        m_hoveredRow = -1;
    m_pressedRow = -1;
    updateScrollRange();
    // Rows that changed below the visible ones move nothing that is shown.
    if (from >= count || m_tops[size_t(from)] - verticalScrollBar()->value() < viewport()->height())
        viewport()->update();
}

int DuplicateListView::rowTop(int row) const
{
    // Converts a content y into a viewport y by subtracting the scroll offset.
    return m_tops[size_t(row)] - verticalScrollBar()->value();
}

QRect DuplicateListView::rowRect(int row) const
{
    if (row < 0 || row >= m_model.rowCount())
        return {};
    const int top = rowTop(row);
    // The height is taken from the tops table, so a track row's rect includes its rule.
    return QRect(0, top, viewport()->width(), m_tops[size_t(row) + 1] - m_tops[size_t(row)]);
}

int DuplicateListView::rowAt(const QPoint &at) const
{
    const int y = at.y() + verticalScrollBar()->value();
    const int count = m_model.rowCount();
    // Returns -1 in the padding bands, below the last row, or outside the viewport's width.
    if (count == 0 || y < m_tops[0] || y >= m_tops[size_t(count)] || at.x() < 0 || at.x() >= viewport()->width())
        return -1;
    // upper_bound finds the first top above y, and the row before it contains y. Example: tops [8,
    // 50, 90] and y = 60 give index 2, so row 1. The bounds check above guarantees a result.
    const auto it = std::upper_bound(m_tops.begin(), m_tops.end(), y);
    return int(it - m_tops.begin()) - 1;
}

QString DuplicateListView::toolTipAt(const QPoint &at) const
{
    const int row = rowAt(at);
    if (row < 0 || m_model.row(row).kind != DuplicateRow::Kind::track)
        return {};
    // Help text appears only over a track row's trash square.
    if (!DuplicateRowDelegate::trashRect(rowRect(row)).contains(at))
        return {};
    // The text is looked up in the current localization by its key.
    return m_loc[QStringLiteral("Переместить в Корзину")];
}

void DuplicateListView::updateScrollRange()
{
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    // The top of the range puts the last row and its padding at the bottom edge. It is clamped to
    // 0 when the content fits in the viewport.
    bar->setRange(0, std::max(0, contentHeight() - viewport()->height()));
}

void DuplicateListView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A new viewport height changes both the page step and the scroll range.
    updateScrollRange();
}

void DuplicateListView::scrollContentsBy(int, int)
{
    // The content moved under a cursor that stayed still, so hover is recomputed from the cursor's
    // current position.
    setHoveredRow(rowAt(viewport()->mapFromGlobal(QCursor::pos())));
    viewport()->update();
}

void DuplicateListView::paintEvent(QPaintEvent *event)
{
    QPainter p(viewport());
    p.fillRect(event->rect(), Theme::Colors::bgBase());
    const int count = m_model.rowCount();
    if (count == 0)
        return;
    // Finds the first exposed row. Failing that, the exposed top is either in the top padding, so
    // painting starts at row 0, or past the content, so it starts at count and paints nothing.
    int row = rowAt(QPoint(0, std::max(0, event->rect().top())));
    if (row < 0)
        row = event->rect().top() + verticalScrollBar()->value() < m_tops[0] ? 0 : count;
    QStyleOptionViewItem option;
    option.initFrom(viewport());
    for (; row < count; ++row) {
        const QRect r = rowRect(row);
        // Stops once a row starts below the exposed rect.
        if (r.top() > event->rect().bottom())
            break;
        option.rect = r;
        option.state = QStyle::State_Enabled;
        if (row == m_hoveredRow)
            option.state |= QStyle::State_MouseOver;
        if (row == m_pressedRow && row == m_hoveredRow)
            option.state |= QStyle::State_Sunken;
        m_delegate->paint(&p, option, m_model.index(row));
    }
}

void DuplicateListView::setHoveredRow(int row)
{
    // Heading rows never take hover.
    if (row >= 0 && m_model.row(row).kind != DuplicateRow::Kind::track)
        row = -1;
    if (row == m_hoveredRow)
        return;
    // Only the old and new hovered rows are repainted.
    if (m_hoveredRow >= 0)
        viewport()->update(rowRect(m_hoveredRow));
    m_hoveredRow = row;
    if (row >= 0)
        viewport()->update(rowRect(row));
}

bool DuplicateListView::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Leave:
        setHoveredRow(-1);
        break;
    // Returning true keeps the base class from handling the tooltip. An empty tip hides any shown
    // text and leaves the event ignored.
    case QEvent::ToolTip: {
        auto *help = static_cast<QHelpEvent *>(event);
        const QString tip = toolTipAt(help->pos());
        if (tip.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), tip, viewport());
        }
        return true;
    }
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void DuplicateListView::mouseMoveEvent(QMouseEvent *event)
{
    setHoveredRow(rowAt(event->position().toPoint()));
    QAbstractScrollArea::mouseMoveEvent(event);
}

void DuplicateListView::mousePressEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    const int row = rowAt(at);
    setHoveredRow(row);
    // Only a left press inside a track row's trash square arms the press. Every other press is
    // still accepted and does nothing.
    if (event->button() == Qt::LeftButton && row >= 0 && m_model.row(row).kind == DuplicateRow::Kind::track &&
        DuplicateRowDelegate::trashRect(rowRect(row)).contains(at)) {
        m_pressedRow = row;
        viewport()->update(rowRect(row));
    }
    event->accept();
}

void DuplicateListView::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    // The press is cleared before any check, so each release disarms it.
    const int pressed = m_pressedRow;
    m_pressedRow = -1;
    if (pressed < 0 || event->button() != Qt::LeftButton)
        return;
    viewport()->update(rowRect(pressed));
    // The signal is emitted only when the release lands in the same row's trash square; dragging
    // off the square cancels the request.
    if (rowAt(at) == pressed && DuplicateRowDelegate::trashRect(rowRect(pressed)).contains(at))
        emit trashRequested(m_model.row(pressed).trackId);
    event->accept();
}

// ---- DuplicatesView ----

DuplicatesView::DuplicatesView(DuplicatesModel &model, Localization &loc, QWidget *parent)
    : QWidget(parent), m_model(model), m_loc(loc)
{
    setObjectName(QStringLiteral("duplicatesView"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new ScreenHeader(QMargins(20, 20, 20, 20), this);
    header->setObjectName(QStringLiteral("duplicatesHeader"));
    m_title = header->title();
    m_subtitle = header->subtitle();
    column->addWidget(header);
    column->addWidget(new Divider(Theme::ColorToken::border, this));

    // The helper's stack comes with a scroll area, which is replaced below by the single list
    // view.
    m_body = makeEmptyStateStack(this, new SymbolBadge(QStringLiteral("checkmark.seal")), QStringLiteral("duplicates"));
    // The list is one view over a model, not a scroll area of row widgets.
    m_body.stack->removeWidget(m_body.scroll);
    delete m_body.scroll;
    m_body.scroll = nullptr;
    // Built only once the screen is shown.
    m_rows = new DuplicateListModel(m_model, false, this);
    // Made without a parent; adding it to the stack makes the stack its owner.
    m_list = new DuplicateListView(*m_rows, m_loc);
    m_body.stack->addWidget(m_list);
    column->addWidget(m_body.stack, 1);

    // The id is copied: the call may replace the groups while the click is being handled.
    connect(m_list, &DuplicateListView::trashRequested, &m_model,
            [model = &m_model](const QUuid &id) { model->moveTrackToTrash(id); });
    // A change of groups can switch between the list and the empty state.
    connect(&m_model, &DuplicatesModel::duplicateGroupsChanged, this, &DuplicatesView::showBody);
    onLanguageChange(this, [this] { retranslate(); });
    // Both run once here, so the texts and the body are right before any signal arrives.
    retranslate();
    showBody();
    // The alert follows presentedErrorChanged. It counts as presented while presentedError() is
    // non-empty, and clear calls the model's dismissError().
    m_errorAlertPresentation = new PresentedDialog(
        &m_model, &DuplicatesModel::presentedErrorChanged,
        {.isPresented = [this] { return !m_model.presentedError().isEmpty(); },
         .clear = [this] { m_model.dismissError(); },
         .open = [this](const PresentedDialog::Closed &closed) { return presentErrorAlert(closed); },
         // A newer error while the alert is open replaces its message.
         .refresh = [this](QDialog &box) { showErrorMessage(static_cast<QMessageBox &>(box)); },
         .dismiss = [](QDialog &box) { box.close(); }},
        this);
}

QMessageBox *DuplicatesView::errorAlert() const
{
    // The cast holds because open always builds the dialog through presentErrorAlert, which
    // returns a QMessageBox.
    return static_cast<QMessageBox *>(m_errorAlertPresentation->dialog());
}

void DuplicatesView::retranslate()
{
    m_title->setText(m_loc[QStringLiteral("Дубликаты")]);
    m_subtitle->setText(m_loc[QStringLiteral("Найдены возможные дубликаты. Отметьте треки для перемещения в Корзину.")]);
    m_body.title->setText(m_loc[QStringLiteral("Дубликатов не найдено")]);
    m_body.subtitle->setText(m_loc[QStringLiteral("Библиотека выглядит чистой.")]);
}

void DuplicatesView::showBody()
{
    // The choice follows the list model's isTargetEmpty(), and it is made again on each group
    // change.
    m_body.stack->setCurrentWidget(m_rows->isTargetEmpty() ? m_body.empty : static_cast<QWidget *>(m_list));
}

void DuplicatesView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The list model is active only while the screen is visible; this pairs with hideEvent below.
    m_rows->setActive(true);
}

void DuplicatesView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_rows->setActive(false);
}

QMessageBox *DuplicatesView::presentErrorAlert(const PresentedDialog::Closed &closed)
{
    // The alert's own close callback runs closed, so the presentation learns that the user has
    // dismissed it.
    return openLibraryErrorAlert(this, m_loc, QStringLiteral("duplicatesError"),
                                 localizedServiceText(m_loc, m_model.presentedError(), m_model.presentedErrorServiceMessages()),
                                 [closed] { closed(); });
}

void DuplicatesView::showErrorMessage(QMessageBox &box)
{
    // The services' and the system's words in the interface language, as on the library screen.
    setAlertMessage(box, localizedServiceText(m_loc, m_model.presentedError(), m_model.presentedErrorServiceMessages()));
}

bool DuplicatesView::isShowingEmptyState() const
{
    return m_body.stack->currentWidget() == m_body.empty;
}

QStringList DuplicatesView::groupHeadings() const
{
    QStringList out;
    // While the empty state shows, this returns nothing even if the list model still holds rows.
    if (isShowingEmptyState())
        return out;
    for (int i = 0; i < m_rows->rowCount(); ++i)
        if (m_rows->row(i).kind == DuplicateRow::Kind::heading)
            out << m_rows->row(i).text;
    return out;
}

QList<ShownDuplicateRow> DuplicatesView::rows() const
{
    QList<ShownDuplicateRow> out;
    if (isShowingEmptyState())
        return out;
    for (int i = 0; i < m_rows->rowCount(); ++i) {
        const DuplicateRow &r = m_rows->row(i);
        if (r.kind != DuplicateRow::Kind::track)
            continue;
        // The rect is in viewport coordinates and may lie outside the visible area when the row is
        // scrolled away.
        const QRect rect = m_list->rowRect(i);
        out << ShownDuplicateRow{r.trackId, r.text, QStringList(r.facts.begin(), r.facts.end()), rect,
                                 DuplicateRowDelegate::trashRect(rect)};
    }
    return out;
}

void DuplicatesView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The widget fills its own background with bgBase.
    p.fillRect(rect(), Theme::Colors::bgBase());
}

} // namespace qv
