/*
 * Builds the library's track list: a table of tracks with a custom header, a footer with the
 * count, status line and spinner, an empty-state overlay, window-wide key shortcuts, the row
 * context menu and the remove-tracks confirmation. TrackTable turns raw mouse, key and tooltip
 * events into row signals and hover state, and locates the reveal button through the delegate's
 * geometry. TrackListView connects those signals to AppViewModel selection, playback, reveal and
 * conversion calls. TrackTableModel supplies the rows, and updateEmptyState re-syncs the overlay,
 * scroll bar, count and spinner after refreshes, busy changes and language changes. A
 * PresentedDialog opens and closes the remove alert from the app state's delete-confirmation flag.
 */
#include "Features/Library/TrackListView.h"

#include "App/AppViewModel.h"
#include "Features/Conversion/ViewModel/ConversionQueueViewModel.h"
#include "Features/Library/ViewModel/ConversionStart.h"
#include "UI/Appearance.h"
#include "UI/FileManagerReveal.h"
#include "Features/Library/TrackRowDelegate.h"
#include "Features/Library/TrackRowFormat.h"
#include "Features/Library/TrackTableModel.h"
#include "UI/Alerts.h"
#include "UI/EmptyState.h"
#include "UI/ChangeEvents.h"
#include "UI/FileManagerReveal.h"
#include "UI/Icons.h"
#include "Core/Localization/Localization.h"
#include "UI/Spinner.h"
#include "UI/ServiceTexts.h"
#include "UI/Theme.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace qv {

using namespace Theme;

namespace {

// The footer paddings are shared by the layout margins, sizeHint and statusLine, so the painted
// count and text stay aligned with the laid-out spinner.
constexpr int kHeaderVerticalPadding = 11;
constexpr int kFooterHorizontalPadding = 24;
constexpr int kFooterVerticalPadding = 8;
constexpr int kFooterSpacing = 10;

QString revealTooltip()
{
    // The same text in every interface language.
    return QStringLiteral("Reveal Converted File in File Manager");
}

// A widget where typing belongs: it keeps every plain key.
bool isTextInput(const QWidget *widget)
{
    // No focused widget in the application gives null here, which leaves the list's shortcuts
    // enabled.
    if (!widget)
        return false;
    if (qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QTextEdit *>(widget) ||
        qobject_cast<const QPlainTextEdit *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget))
        return true;
    // Only an editable combo box takes typing; a read-only one lets the shortcuts act.
    if (const auto *combo = qobject_cast<const QComboBox *>(widget))
        return combo->isEditable();
    return false;
}

// The footer: the count, the status dot and message (cut with an ellipsis), the spinner.
class Footer : public QWidget {
public:
    // The spinner is the only laid-out child, pushed right by the stretch. The count and status
    // line are painted rather than widgets, which is why statusLine reads the spinner's geometry
    // to know where the text must stop.
    Footer(AppViewModel &appState, Localization &loc, QWidget *parent)
        : QWidget(parent), m_appState(appState), m_loc(loc)
    {
        setFont(Theme::font(11, QFont::Normal));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        spinner = new Spinner(Spinner::Look::ticks, this);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(kFooterHorizontalPadding, kFooterVerticalPadding, kFooterHorizontalPadding,
                                   kFooterVerticalPadding);
        layout->addStretch(1);
        layout->addWidget(spinner);
        layout->addSpacing(8);
        spinner->setVisible(false);
    }
    // Filled by updateEmptyState and painted at the left edge.
    QString count;
    Spinner *spinner;

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        // Height is the font height but at least 16, plus the vertical padding on both sides. The
        // 200 width is only a preference.
        return QSize(200, std::max(metrics.height(), 16) + 2 * kFooterVerticalPadding);
    }
    // A zero minimum width lets the footer shrink freely; the status message elides instead of
    // forcing width.
    QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

    // Where the status line goes and what of its message fits: the dot after the count, the
    // message after the dot, cut with an ellipsis before the spinner or the trailing padding.
    struct StatusLine {
        QRectF dot;
        QRectF text;
        QString shown;
        QColor color;
    };
    // Returns nullopt when the app has no library status; paintEvent then draws the count alone.
    std::optional<StatusLine> statusLine() const
    {
        const std::optional<AppViewModel::LibraryStatus> status = m_appState.libraryStatus();
        if (!status)
            return std::nullopt;
        StatusLine line;
        line.color = Colors::textSecondary();
        if (status->severity == AppViewModel::LibraryStatus::Severity::warning)
            line.color = Colors::accentBright();
        else if (status->severity == AppViewModel::LibraryStatus::Severity::error)
            line.color = Colors::destructive();
        const QFontMetricsF metrics(font());
        // Example: a count 60 px wide puts the dot at x = 24 + 60 + 10 = 94, and the text at 94 +
        // 5 + 10 = 109.
        qreal x = kFooterHorizontalPadding + metrics.horizontalAdvance(count) + kFooterSpacing;
        line.dot = QRectF(x, height() / 2.0 - 2.5, 5, 5);
        x += 5 + kFooterSpacing;
        // isVisibleTo(this) answers relative to the footer, so the result holds even while the
        // footer itself is hidden.
        const qreal right = spinner->isVisibleTo(this) ? spinner->geometry().left() - kFooterSpacing
                                                       : width() - kFooterHorizontalPadding;
        // Clamped at zero, so a very narrow footer elides the message to nothing instead of giving
        // a negative width.
        const qreal room = std::max(0.0, right - x);
        line.text = QRectF(x, 0, room, height());
        // One line whatever the message holds: a line break (a file name may carry one) reads
        // as a space.
        QString message = localizedServiceText(m_loc, status->message, status->serviceMessages);
        for (QChar &c : message) {
            if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
                c = u' ';
        }
        line.shown = metrics.elidedText(message, Qt::ElideRight, room);
        return line;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), Colors::bgBase());
        const QFontMetricsF metrics(font());
        p.setPen(Colors::textMuted());
        const qreal countWidth = metrics.horizontalAdvance(count);
        p.drawText(QRectF(kFooterHorizontalPadding, 0, countWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   count);
        // Recomputed on every paint from the current width and spinner visibility, so it follows
        // resizes without cached state.
        const std::optional<StatusLine> status = statusLine();
        if (!status)
            return;
        p.setPen(Qt::NoPen);
        p.setBrush(status->color);
        p.drawEllipse(status->dot);
        p.setPen(status->color);
        p.drawText(status->text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, status->shown);
    }

private:
    AppViewModel &m_appState;
    Localization &m_loc;
};

} // namespace

// --- header ---

TrackTableHeader::TrackTableHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
{
    // Captions are neither clickable, movable nor user-resizable. Widths come only from the
    // constructor and fitTitleColumn.
    setSectionsClickable(false);
    setSectionsMovable(false);
    setHighlightSections(false);
    setSectionResizeMode(QHeaderView::Fixed);
    setMinimumSectionSize(0);
    setStretchLastSection(false);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

QSize TrackTableHeader::sizeHint() const
{
    const QFontMetrics metrics(Theme::font(10, QFont::DemiBold));
    // The captions with their padding, and the divider line below.
    return QSize(QHeaderView::sizeHint().width(), metrics.height() + 2 * kHeaderVerticalPadding + 1);
}

void TrackTableHeader::paintEvent(QPaintEvent *event)
{
    {
        // The background and divider are painted in their own scope, so this painter ends before
        // QHeaderView paints the sections over them.
        QPainter p(viewport());
        p.fillRect(viewport()->rect(), Colors::bgBase());
        p.fillRect(QRect(0, viewport()->height() - 1, viewport()->width(), 1), Colors::border());
    }
    QHeaderView::paintEvent(event);
}

void TrackTableHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    if (!model())
        return;
    painter->save();
    painter->setFont(Theme::font(10, QFont::DemiBold));
    painter->setPen(Colors::textMuted());
    // The bottom pixel is excluded, so caption text never covers the divider line.
    const QRectF section(rect.left(), rect.top(), rect.width(), rect.height() - 1);
    QRectF cell = section;
    // The first column is inset on the left and the last on the right by TrackRow's side padding;
    // the others stop cellSpacing short. These are the same constants the rows use.
    cell.setLeft(section.left() + (logicalIndex == 0 ? TrackRow::sidePadding : 0));
    cell.setRight(section.right() - (logicalIndex == TrackRow::columnCount - 1 ? TrackRow::sidePadding : TrackRow::cellSpacing));
    const QString text = model()->headerData(logicalIndex, Qt::Horizontal).toString();
    painter->drawText(cell, int(TrackRow::cellAlignment(logicalIndex)), text);
    painter->restore();
}

// --- table ---

TrackTable::TrackTable(QWidget *parent) : QTableView(parent)
{
    // Selection and editing are off in the view, because clicks go through the row signals to
    // AppViewModel. Drops are refused on both the view and the viewport, so drag events pass up to
    // the parent widgets.
    setHorizontalHeader(new TrackTableHeader(this));
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(TrackRow::rowHeight);
    setShowGrid(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    // Tracking on both the view and the viewport delivers mouseMoveEvent without a pressed button,
    // which drives the hover row.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setWordWrap(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Kept on so the viewport width, and with it the title column width, does not jump when rows
    // appear. updateEmptyState switches it off only for an empty list.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setAutoScroll(false);
    setCornerButtonEnabled(false);
    setAcceptDrops(false);
    viewport()->setAcceptDrops(false);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setObjectName(QStringLiteral("trackTable"));
}

void TrackTable::fitTitleColumn()
{
    if (!model())
        return;
    // The title width is derived from the viewport width and fed to sectionWidth for every column.
    // Sections are resized only when they differ, avoiding needless relayouts.
    const int title = TrackRow::titleCellWidth(viewport()->width());
    for (int c = 0; c < TrackRow::columnCount; ++c) {
        const int width = TrackRow::sectionWidth(c, title);
        if (horizontalHeader()->sectionSize(c) != width)
            horizontalHeader()->resizeSection(c, width);
    }
}

void TrackTable::resizeEvent(QResizeEvent *event)
{
    // The base handler runs first, so the viewport already has its new width when the columns are
    // fitted.
    QTableView::resizeEvent(event);
    fitTitleColumn();
}

void TrackTable::paintEvent(QPaintEvent *event)
{
    {
        QPainter p(viewport());
        p.fillRect(event->rect(), Colors::bgPrimary());
    }
    QTableView::paintEvent(event);
}

QRect TrackTable::revealButtonRect(int row) const
{
    // Without a delegate or model the rect is empty and contains no point, so presses fall through
    // to rowClicked.
    if (!m_delegate || !model())
        return {};
    const QModelIndex title = model()->index(row, TrackRow::titleColumn);
    // Computed from the title cell's current visual rect, so the button position follows scrolling
    // and column width.
    return m_delegate->revealButtonRect(visualRect(title), title).toAlignedRect();
}

void TrackTable::setHoveredRow(int row)
{
    if (row == m_hoveredRow)
        return;
    // Both the old and new rows are repainted, so one highlight clears as the other appears. A row
    // of -1 means none and is skipped.
    const int previous = m_hoveredRow;
    m_hoveredRow = row;
    if (m_delegate)
        m_delegate->setHoveredRow(row);
    const int width = viewport()->width();
    for (int r : {previous, row}) {
        if (r >= 0)
            viewport()->update(QRect(0, rowViewportPosition(r), width, rowHeight(r)));
    }
    emit hoveredRowChanged(row);
}

void TrackTable::mousePressEvent(QMouseEvent *event)
{
    // Taking focus on any press moves it out of a text field; through focusChanged, that
    // re-enables the list's shortcuts.
    setFocus(Qt::MouseFocusReason);
    const QModelIndex index = indexAt(event->position().toPoint());
    // Other buttons, and presses below the last row, are swallowed so the base view never moves
    // its current index.
    if (event->button() != Qt::LeftButton || !index.isValid()) {
        event->accept();
        return;
    }
    // A press on the reveal button reveals the file and leaves the selection as it is.
    if (revealButtonRect(index.row()).contains(event->position().toPoint()))
        emit revealButtonClicked(index.row());
    else
        emit rowClicked(index.row(), event->modifiers());
    event->accept();
}

void TrackTable::mouseReleaseEvent(QMouseEvent *event)
{
    // The release is also kept from QTableView, so it never sees a full click.
    event->accept();
}

void TrackTable::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // A double-click on the reveal button does not start playback.
    if (event->button() == Qt::LeftButton && index.isValid() &&
        !revealButtonRect(index.row()).contains(event->position().toPoint()))
        emit rowDoubleClicked(index.row());
    event->accept();
}

void TrackTable::mouseMoveEvent(QMouseEvent *event)
{
    // Outside any row, indexAt returns an invalid index whose row is -1, which clears the hover.
    setHoveredRow(indexAt(event->position().toPoint()).row());
    event->accept();
}

void TrackTable::contextMenuEvent(QContextMenuEvent *event)
{
    // A right-click on empty space below the rows opens no menu.
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid())
        emit contextMenuRequested(index.row(), event->globalPos());
    event->accept();
}

void TrackTable::keyPressEvent(QKeyEvent *event)
{
    // The plain keys act through the list's shortcuts; the view's own cursor moves would only
    // change a current index nobody reads.
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Space:
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        event->accept();
        return;
    default:
        QTableView::keyPressEvent(event);
    }
}

bool TrackTable::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    // Leaving the viewport clears the hover, so no row stays highlighted.
    case QEvent::Leave:
        setHoveredRow(-1);
        break;
    case QEvent::ToolTip: {
        // The tooltip appears only over a reveal button. Passing the button rect makes Qt hide it
        // once the pointer leaves that rect. Returning true keeps the base view from showing any
        // model tooltip.
        auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        if (index.isValid() && revealButtonRect(index.row()).contains(help->pos()))
            QToolTip::showText(help->globalPos(), revealTooltip(), viewport(), revealButtonRect(index.row()));
        else
            QToolTip::hideText();
        return true;
    }
    default:
        break;
    }
    return QTableView::viewportEvent(event);
}

// --- list view ---

TrackListView::TrackListView(AppViewModel &appState, ConversionQueueViewModel &conversionQueue, Localization &loc,
                             std::optional<QUrl> filterFolder, QWidget *parent)
    : QWidget(parent), m_appState(appState), m_conversionQueue(conversionQueue), m_loc(loc)
{
    setObjectName(QStringLiteral("trackListView"));
    // The model is a child of the list view, and the delegate is a child of the table.
    m_model = new TrackTableModel(appState, conversionQueue, loc, std::move(filterFolder), this);
    m_table = new TrackTable(this);
    m_delegate = new TrackRowDelegate(m_table);
    // The same delegate serves as Qt's item delegate for painting and as the row delegate for
    // hover and the reveal-button geometry.
    m_table->setItemDelegate(m_delegate);
    m_table->setRowDelegate(m_delegate);
    m_table->setModel(m_model);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Initial widths before any resize; fitTitleColumn corrects them once the viewport has a real
    // size.
    for (int c = 0; c < TrackRow::columnCount; ++c)
        m_table->horizontalHeader()->resizeSection(c, TrackRow::sectionWidth(c));

    // The empty state: a symbol and one line, centred in the free height of the rows' area.
    auto *emptyState = new EmptyState({.symbol = QStringLiteral("music.note.list")}, m_table->viewport());
    emptyState->coverParent();
    m_emptyState = emptyState;
    auto *footer = new Footer(appState, loc, this);
    m_footer = footer;
    m_footer->setObjectName(QStringLiteral("trackListFooter"));
    // Kept separately so isSpinnerShown can read it without the Footer type.
    m_spinner = footer->spinner;

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_footer);

    connect(m_table, &TrackTable::rowClicked, this, &TrackListView::clickRow);
    connect(m_table, &TrackTable::rowDoubleClicked, this, &TrackListView::playRow);
    // Nothing happens when the model knows no converted destination for the track.
    connect(m_table, &TrackTable::revealButtonClicked, this, [this](int row) {
        if (const AudioFile *file = m_model->track(row)) {
            if (const std::optional<QUrl> destination = m_model->convertedDestination(*file))
                revealInFileManager({*destination});
        }
    });
    connect(m_table, &TrackTable::contextMenuRequested, this, [this](int row, const QPoint &globalPos) {
        QMenu *menu = menuForRow(row);
        if (!menu)
            return;
        // The menu deletes itself when closed; popup does not block.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(globalPos);
    });
    // The delegate paints the selection, so a selection change only needs a repaint of the rows.
    connect(&appState, &AppViewModel::selectionChanged, m_table->viewport(), qOverload<>(&QWidget::update));
    connect(&appState, &AppViewModel::selectionChanged, this, [this] {
        // While the remove alert is open, its count text follows selection changes.
        if (QMessageBox *alert = removeAlert())
            alert->setInformativeText(TrackRow::removeConfirmationMessage(m_loc, m_appState.selectedAudioFileIDs().size()));
    });
    connect(&appState, &AppViewModel::libraryStatusChanged, m_footer, qOverload<>(&QWidget::update));
    // The line is cut to the footer's width: the whole message is its tooltip.
    connect(&appState, &AppViewModel::libraryStatusChanged, this, &TrackListView::updateStatusToolTip);
    updateStatusToolTip();
    connect(&appState, &AppViewModel::busyChanged, this, &TrackListView::updateEmptyState);
    connect(m_model, &TrackTableModel::rowsRefreshed, this, &TrackListView::updateEmptyState);
    onLanguageChange(this, [this] {
        updateEmptyState();
        updateStatusToolTip();
    });

    // The plain-key shortcuts: in the whole window while the table is shown.
    const auto addShortcut = [this](const QKeySequence &keys, auto action) {
        auto *shortcut = new QShortcut(keys, this);
        // WindowShortcut makes the keys act wherever focus is in the window. updateShortcuts
        // disables them all while a text input holds focus.
        shortcut->setContext(Qt::WindowShortcut);
        // Auto-repeat lets a held arrow key keep stepping through tracks.
        shortcut->setAutoRepeat(true);
        connect(shortcut, &QShortcut::activated, this, action);
        m_shortcuts.append(shortcut);
    };
    // On this desktop both keys mean delete.
    for (Qt::Key key : {Qt::Key_Backspace, Qt::Key_Delete})
        addShortcut(key, [this] {
            // With nothing selected the key does nothing. Otherwise setting the flag lets the
            // PresentedDialog below open the alert.
            if (!m_appState.selectedAudioFileIDs().isEmpty())
                m_appState.setDeleteConfirmationPresented(true);
        });
    addShortcut(Qt::Key_Space, [this] { m_appState.requestPlaybackToggle(); });
    // The menu's select-all from the keyboard, for the tracks shown.
    addShortcut(QKeySequence::SelectAll, [this] { m_appState.selectAll(m_model->shownTracks()); });
    addShortcut(Qt::Key_Up, [this] {
        m_appState.selectPreviousTrack();
        // After stepping, the one selected track is scrolled into view.
        scrollToSelection();
    });
    addShortcut(Qt::Key_Down, [this] {
        m_appState.selectNextTrack();
        scrollToSelection();
    });
    // A focused text field keeps its keys: the shortcuts step aside while one has the focus.
    connect(qApp, &QApplication::focusChanged, this, &TrackListView::updateShortcuts);
    // Sets the initial state for whatever widget has focus now.
    updateShortcuts();

    updateEmptyState();
    // The hooks: isPresented reads the delete-confirmation flag, clear resets it, open builds the
    // alert through presentRemoveAlert, and dismiss closes the given dialog. presentationChanged
    // is the signal the presentation follows.
    m_removeAlertPresentation = new PresentedDialog(
        &appState, &AppViewModel::presentationChanged,
        {.isPresented = [&appState] { return appState.isDeleteConfirmationPresented(); },
         .clear = [&appState] { appState.setDeleteConfirmationPresented(false); },
         .open = [this](const PresentedDialog::Closed &closed) { return presentRemoveAlert(closed); },
         .dismiss = [](QDialog &box) { box.close(); }},
        this);
}

QMessageBox *TrackListView::removeAlert() const
{
    // The cast holds because the open hook only ever returns a QMessageBox.
    return static_cast<QMessageBox *>(m_removeAlertPresentation->dialog());
}

TrackListView::~TrackListView()
{
    // The table and its delegate go before the model they read.
    delete m_table;
    m_table = nullptr;
}

void TrackListView::setSearchText(const QString &text)
{
    // An unchanged search does nothing, so the list keeps its scroll position.
    if (text == m_model->searchText())
        return;
    m_model->setSearchText(text);
    // A new search shows its first results.
    m_table->scrollToTop();
}

void TrackListView::scrollToSelection()
{
    const QSet<QUuid> &selected = m_appState.selectedAudioFileIDs();
    // Scrolling happens only for exactly one selected track; none or several leave the view where
    // it is.
    if (selected.size() != 1)
        return;
    // A negative row means the track is not among the rows shown, so nothing scrolls.
    const int row = m_model->rowOf(*selected.cbegin());
    if (row >= 0)
        m_table->scrollTo(m_model->index(row, 0), QAbstractItemView::EnsureVisible);
}

void TrackListView::updateStatusToolTip()
{
    const std::optional<AppViewModel::LibraryStatus> status = m_appState.libraryStatus();
    const QString message = status ? localizedServiceText(m_loc, status->message, status->serviceMessages) : QString();
    // Shown as written, even when it looks like markup (a file name may).
    m_footer->setToolTip(Qt::mightBeRichText(message) ? Qt::convertFromPlainText(message, Qt::WhiteSpacePre) : message);
}

void TrackListView::setFilterFolder(std::optional<QUrl> folder)
{
    m_model->setFilterFolder(std::move(folder));
}

bool TrackListView::shortcutsEnabled() const
{
    // All shortcuts are enabled and disabled together, so the first stands for all. The result is
    // false when there are none.
    return !m_shortcuts.isEmpty() && m_shortcuts.first()->isEnabled();
}

void TrackListView::updateShortcuts()
{
    // A null focus widget counts as no text input.
    const bool enabled = !isTextInput(QApplication::focusWidget());
    for (QShortcut *shortcut : std::as_const(m_shortcuts))
        shortcut->setEnabled(enabled);
}

void TrackListView::updateEmptyState()
{
    auto *empty = static_cast<EmptyState *>(m_emptyState);
    empty->setText(m_loc.text(m_appState.isLibraryProcessing() ? QStringLiteral("Готовим библиотеку…")
                                                                 : QStringLiteral("Треков не найдено")));
    empty->setGeometry(m_table->viewport()->rect());
    // Shown only when the model has no rows at all.
    empty->setVisible(m_model->rowCount() == 0);
    empty->update();
    // Nothing to scroll through: no scroll bar.
    m_table->setVerticalScrollBarPolicy(m_model->rowCount() == 0 ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
    auto *footer = static_cast<Footer *>(m_footer);
    // The count is the number, a space and one localized word, with the same word for every count.
    footer->count = QString::number(m_model->rowCount()) + QLatin1Char(' ') + m_loc.text(QStringLiteral("треков"));
    footer->spinner->setVisible(m_appState.isLibraryProcessing());
    footer->update();
    m_table->viewport()->update();
}

bool TrackListView::isEmptyStateShown() const
{
    // isVisibleTo(viewport) answers even while the list itself is not on screen.
    return m_emptyState->isVisibleTo(m_table->viewport());
}

QString TrackListView::emptyStateText() const
{
    return static_cast<EmptyState *>(m_emptyState)->text();
}

QString TrackListView::countText() const
{
    return static_cast<Footer *>(m_footer)->count;
}

QString TrackListView::shownStatusText() const
{
    const auto line = static_cast<Footer *>(m_footer)->statusLine();
    return line ? line->shown : QString();
}

bool TrackListView::isSpinnerShown() const
{
    return m_spinner->isVisibleTo(m_footer);
}

void TrackListView::clickRow(int row, Qt::KeyboardModifiers modifiers)
{
    const AudioFile *file = m_model->track(row);
    if (!file)
        return;
    const QUuid id = file->id;
    // The modifiers choose between toggling this track, selecting a range, or selecting it alone.
    switch (TrackRow::clickAction(modifiers)) {
    case TrackRow::ClickAction::toggle:
        m_appState.toggleSelection(id);
        break;
    case TrackRow::ClickAction::range:
        // The range runs from the last selected track to this one over the tracks currently shown.
        m_appState.selectRange(m_appState.lastSelectedTrackID(), id, m_model->shownTracks());
        break;
    case TrackRow::ClickAction::select:
        m_appState.setSelection({id}, id);
        break;
    }
}

void TrackListView::playRow(int row)
{
    const AudioFile *file = m_model->track(row);
    if (!file)
        return;
    const QUuid id = file->id;
    // Playback replaces the selection with this one track before requesting it.
    m_appState.setSelectedAudioFileIDs({id});
    m_appState.setRequestedPlaybackTrackID(id);
}

QMenu *TrackListView::menuForRow(int row)
{
    const AudioFile *found = m_model->track(row);
    if (!found)
        return nullptr;
    // A copy, so the action lambdas keep the track's data even if the model changes before an
    // action fires.
    const AudioFile file = *found;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("trackContextMenu"));
    for (TrackRow::MenuItem item : TrackRow::menuItems) {
        if (TrackRow::separatorBefore(item))
            menu->addSeparator();
        QAction *action = menu->addAction(Icons::icon(TrackRow::menuSymbol(item)), m_loc.text(TrackRow::menuKey(item)));
        // The enabled state is fixed from the selection count when the menu is built.
        action->setEnabled(TrackRow::menuItemEnabled(item, m_appState.selectedAudioFileIDs().size()));
        switch (item) {
        case TrackRow::MenuItem::play:
            connect(action, &QAction::triggered, this, [this, id = file.id] {
                m_appState.setSelectedAudioFileIDs({id});
                m_appState.setRequestedPlaybackTrackID(id);
            });
            break;
        case TrackRow::MenuItem::reveal:
            connect(action, &QAction::triggered, this, [url = file.url.toUrl()] { revealInFileManager({url}); });
            break;
        case TrackRow::MenuItem::convert:
            connect(action, &QAction::triggered, this, [this, file] {
                // If the clicked track is selected, the whole selection is converted; otherwise
                // only the clicked track is.
                const QList<AudioFile> files = m_appState.selectedAudioFileIDs().contains(file.id)
                                                   ? m_appState.selectedAudioFiles().toList()
                                                   : QList<AudioFile>{file};
                startConversion(files, m_conversionQueue, m_appState);
            });
            break;
        case TrackRow::MenuItem::editMetadata:
            connect(action, &QAction::triggered, this, [this, id = file.id] {
                m_appState.setSelection({id}, id);
                m_appState.setInspectorTab(AppViewModel::InspectorTab::metadata);
            });
            break;
        case TrackRow::MenuItem::selectAll:
            connect(action, &QAction::triggered, this, [this] { m_appState.selectAll(m_model->shownTracks()); });
            break;
        case TrackRow::MenuItem::deselectAll:
            connect(action, &QAction::triggered, this, [this] { m_appState.setSelection({}, std::nullopt); });
            break;
        case TrackRow::MenuItem::remove:
            action->setProperty("destructive", true);
            connect(action, &QAction::triggered, this, [this, id = file.id] {
                // A clicked track outside the selection replaces it; one inside keeps the whole
                // selection for removal.
                if (!m_appState.selectedAudioFileIDs().contains(id))
                    m_appState.setSelectedAudioFileIDs({id});
                m_appState.setDeleteConfirmationPresented(true);
            });
            break;
        }
    }
    return menu;
}

QMessageBox *TrackListView::presentRemoveAlert(const PresentedDialog::Closed &closed)
{
    auto *box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("removeTracksAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(m_loc.text(QStringLiteral("Убрать треки")));
    box->setText(m_loc.text(QStringLiteral("Убрать треки")));
    box->setInformativeText(TrackRow::removeConfirmationMessage(m_loc, m_appState.selectedAudioFileIDs().size()));
    QPushButton *cancel = box->addButton(m_loc.text(QStringLiteral("Отмена")), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("removeTracksCancel"));
    QPushButton *remove = box->addButton(m_loc.text(QStringLiteral("Убрать")), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("removeTracksRemove"));
    styleAlert(*box, remove);
    // Cancel is both the default and the escape button, so neither Return nor Esc removes tracks.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(remove, &QPushButton::clicked, this, [this] { m_appState.removeSelectedTracks(); });
    // finished fires for every way the box closes, so the closed hook always runs once the alert
    // is gone.
    connect(box, &QMessageBox::finished, this, [closed] { closed(); });
    // open() shows the box window-modal and returns at once, so the presenter gets the pointer
    // while it is open.
    box->open();
    return box;
}

} // namespace qv
