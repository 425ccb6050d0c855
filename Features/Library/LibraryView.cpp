/*
 * The library screen, stacking a header with an Import button, the content area and a divider
 * between them, plus a dashed overlay shown while local files are dragged over it. The content
 * area holds the drop zone and its divider (visible only while the library is empty), the toolbar,
 * another divider and the track list, which takes all remaining height. Text typed in the
 * toolbar's search field is kept in m_searchText and passed on to the track list, and library
 * changes re-run syncDropZone. Dropped local files go to AppViewModel::handleDrop, and library
 * errors open an alert through a PresentedDialog that also replaces its message when a newer error
 * arrives.
 */
#include "Features/Library/LibraryView.h"

#include "App/AppViewModel.h"
#include "UI/Appearance.h"
#include "Features/Library/LibraryToolbarView.h"
#include "Features/Library/TrackListView.h"
#include "UI/Alerts.h"
#include "UI/ChangeEvents.h"
#include "UI/Controls.h"
#include "UI/Icons.h"
#include "Core/Localization/Localization.h"
#include "UI/Divider.h"
#include "UI/ScreenHeader.h"
#include "UI/SymbolBadge.h"
#include "UI/ServiceTexts.h"
#include "UI/Theme.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QRadialGradient>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv {

using namespace Theme;

namespace {

// Share of the height below the header that the empty-library drop zone takes: with a screen 800
// high and a 60-high header, available is 739 and the zone is lround(332.55) = 333.
constexpr qreal kDropZoneShare = 0.45;

// The dashed outline shown while files are dragged over the screen; it takes no input.
class DropHighlight : public QWidget {
public:
    explicit DropHighlight(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("dropHighlight"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The outline sits 10 pixels inside each edge of the screen and is filled with the accent
        // colour at 12% opacity.
        const QRectF shape = QRectF(rect()).adjusted(10, 10, -10, -10);
        const QPainterPath path = Theme::roundedRect(shape, Layout::cardRadius);
        p.fillPath(path, withOpacity(Colors::accentPrimary(), 0.12));
        // Inside the edge: the rectangle inset by half the 2-pixel pen. Dashes count in pen
        // widths, so 8 on / 8 off is {4, 4}.
        QPen pen(Colors::accentBright(), 2, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setDashPattern({4, 4});
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(Theme::roundedRect(shape.adjusted(1, 1, -1, -1), Layout::cardRadius - 1));
    }
};

// The local files among a drag's URLs.
QList<QUrl> localFiles(const QMimeData *mime)
{
    // A null mime object or one without URLs gives an empty list, and non-local URLs are skipped,
    // so a drag carrying only web links counts as having no files.
    QList<QUrl> files;
    if (!mime || !mime->hasUrls())
        return files;
    for (const QUrl &url : mime->urls()) {
        if (url.isLocalFile())
            files.append(url);
    }
    return files;
}

// The screen only reads the dropped files: it takes them as a copy even when the source
// proposes a move (Qt's default when the source allows one), so the source never deletes the
// originals after the drop. A source that allows neither a copy nor a link is refused.
bool acceptAsCopy(QDropEvent *event)
{
    // A copy is chosen over a link when the source allows both.
    const Qt::DropActions possible = event->possibleActions();
    if (possible & Qt::CopyAction)
        event->setDropAction(Qt::CopyAction);
    else if (possible & Qt::LinkAction)
        event->setDropAction(Qt::LinkAction);
    else
        return false;
    event->accept();
    return true;
}

} // namespace

// --- header ---

TopHeaderView::TopHeaderView(AppViewModel &appState, Localization &loc, QWidget *parent)
    : ScreenHeader(QMargins(24, 14, 24, 14), parent), m_loc(loc)
{
    setObjectName(QStringLiteral("topHeader"));
    m_import = new StyledButton(ButtonKind::ghost, loc.text(QStringLiteral("Импорт")), this);
    m_import->setObjectName(QStringLiteral("importButton"));
    m_import->setSymbol(QStringLiteral("plus"));
    row()->setSpacing(16);
    addTrailing(m_import);
    // The button only raises the importer flag on the app state; whatever shows the importer
    // watches that flag.
    connect(m_import, &QAbstractButton::clicked, this, [&appState] { appState.setImporterPresented(true); });
    // The title is looked up again on each language change because loc.text returns the text for
    // the current language.
    onLanguageChange(this, [this] { m_import->setText(m_loc.text(QStringLiteral("Импорт"))); });
}

// --- drop zone ---

DropZoneView::DropZoneView(Localization &loc, QWidget *parent) : QWidget(parent), m_loc(loc)
{
    setObjectName(QStringLiteral("dropZone"));
}

void DropZoneView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), Colors::bgBase());
    // A faint accent glow spreads from the top centre with a 380-pixel radius and fades to
    // transparent.
    QRadialGradient glow(QPointF(width() / 2.0, 0), 380);
    glow.setColorAt(0, withOpacity(Colors::accentPrimary(), 0.1));
    glow.setColorAt(1, Qt::transparent);
    p.fillRect(rect(), glow);

    const QFont titleFont = Theme::font(18, QFont::DemiBold);
    const QFont formatsFont = Theme::font(12, QFont::Medium);
    const qreal titleHeight = QFontMetricsF(titleFont).height();
    const qreal formatsHeight = QFontMetricsF(formatsFont).height();
    const qreal badge = kSymbolBadgeSide;
    // The badge, a 14 gap, the title, another 14 gap and the formats line form one block that is
    // centred vertically; y then advances through it from the top of the block.
    const qreal total = badge + 14 + titleHeight + 14 + formatsHeight;
    qreal y = (height() - total) / 2;
    paintSymbolBadge(p, QRectF(width() / 2.0 - badge / 2, y, badge, badge), QStringLiteral("square.and.arrow.down"));
    y += badge + 14;
    p.setFont(titleFont);
    p.setPen(Colors::textPrimary());
    p.drawText(QRectF(0, y, width(), titleHeight), Qt::AlignCenter,
               m_loc.text(QStringLiteral("Перетащите аудиофайлы или папки")));
    y += titleHeight + 14;
    p.setFont(formatsFont);
    p.setPen(Colors::textMuted());
    p.drawText(QRectF(0, y, width(), formatsHeight), Qt::AlignCenter,
               QStringLiteral("FLAC \u2022 WAV \u2022 AIFF \u2022 ALAC \u2022 MP3"));
}

// --- screen ---

LibraryView::LibraryView(AppViewModel &appState, ConversionQueueViewModel &conversionQueue,
                         std::optional<QUrl> folder, QWidget *parent)
    : LibraryView(appState, conversionQueue, Localization::shared(), std::move(folder), parent)
{
}

// The drop zone and its divider sit inside m_content, so hiding them leaves their height to the
// track list, which has stretch 1. The highlight is left out of every layout and is positioned by
// hand over the whole screen.
LibraryView::LibraryView(AppViewModel &appState, ConversionQueueViewModel &conversionQueue, Localization &loc,
                         std::optional<QUrl> folder, QWidget *parent)
    : QWidget(parent), m_appState(appState), m_loc(loc), m_filterFolder(std::move(folder))
{
    setObjectName(QStringLiteral("libraryView"));
    setAcceptDrops(true);

    m_header = new TopHeaderView(appState, loc, this);
    m_content = new QWidget(this);
    m_dropZone = new DropZoneView(loc, m_content);
    m_dropZoneDivider = new Divider(ColorToken::border, m_content);
    m_toolbar = new LibraryToolbarView(appState, conversionQueue, loc, m_content);
    m_trackList = new TrackListView(appState, conversionQueue, loc, m_filterFolder, m_content);

    auto *content = new QVBoxLayout(m_content);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    content->addWidget(m_dropZone);
    content->addWidget(m_dropZoneDivider);
    content->addWidget(m_toolbar);
    content->addWidget(new Divider(ColorToken::border, m_content));
    content->addWidget(m_trackList, 1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(new Divider(ColorToken::border, this));
    layout->addWidget(m_content, 1);

    m_highlight = new DropHighlight(this);
    m_highlight->hide();

    connect(m_toolbar, &LibraryToolbarView::searchTextChanged, this, [this](const QString &text) {
        m_searchText = text;
        m_trackList->setSearchText(text);
    });
    connect(&appState, &AppViewModel::libraryChanged, this, &LibraryView::syncDropZone);
    // Matches the drop zone to the library before the first resize; at that point the computed
    // height can be negative and is clamped to 0 until resizeEvent runs.
    syncDropZone();
    // An error raised before the screen existed is shown at once.
    m_errorAlertPresentation = new PresentedDialog(
        &appState, &AppViewModel::libraryErrorChanged,
        {.isPresented = [&appState] { return appState.isLibraryErrorPresented(); },
         .clear = [&appState] { appState.setLibraryErrorPresented(false); },
         .open = [this](const PresentedDialog::Closed &closed) { return presentErrorAlert(closed); },
         // A newer error while the alert is open replaces its message.
         .refresh = [this](QDialog &box) { showErrorMessage(static_cast<QMessageBox &>(box)); },
         .dismiss = [](QDialog &box) { box.close(); }},
        this);
}

QMessageBox *LibraryView::errorAlert() const
{
    return static_cast<QMessageBox *>(m_errorAlertPresentation->dialog());
}

void LibraryView::setFilterFolder(std::optional<QUrl> folder)
{
    // The member keeps its own copy, and the moved argument goes to the track list, which filters
    // its rows by it.
    m_filterFolder = folder;
    m_trackList->setFilterFolder(std::move(folder));
}

void LibraryView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Colors::bgPrimary());
}

void LibraryView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The overlay has no layout, so it must follow every resize by hand; the drop zone's height is
    // recomputed too because it depends on the screen's height.
    m_highlight->setGeometry(rect());
    syncDropZone();
}

void LibraryView::syncDropZone()
{
    const bool empty = m_appState.library().isEmpty();
    m_dropZone->setVisible(empty);
    m_dropZoneDivider->setVisible(empty);
    if (empty) {
        // The geometry reader's height is the content area below the header and its divider.
        const int available = height() - m_header->sizeHint().height() - 1;
        // The max keeps the fixed height at 0 or above when the header is taller than the screen.
        m_dropZone->setFixedHeight(std::max(0, int(std::lround(kDropZoneShare * available))));
    }
}

void LibraryView::setDropTargeted(bool targeted)
{
    // Repeated calls with the same state return early, so a drag that keeps entering does not
    // re-raise the overlay.
    if (m_isDropTargeted == targeted)
        return;
    m_isDropTargeted = targeted;
    m_highlight->setGeometry(rect());
    m_highlight->setVisible(targeted);
    if (targeted)
        m_highlight->raise();
}

void LibraryView::dragEnterEvent(QDragEnterEvent *event)
{
    // A drag is accepted only when it carries at least one local file and the source allows a copy
    // or a link; ignored drags get no highlight and no drop.
    if (localFiles(event->mimeData()).isEmpty() || !acceptAsCopy(event)) {
        event->ignore();
        return;
    }
    setDropTargeted(true);
}

void LibraryView::dragMoveEvent(QDragMoveEvent *event)
{
    // Each move re-applies the copy-or-link choice, so a source's proposed move never becomes the
    // drop action. The highlight stays up until a leave or a drop clears it.
    if (localFiles(event->mimeData()).isEmpty() || !acceptAsCopy(event))
        event->ignore();
}

void LibraryView::dragLeaveEvent(QDragLeaveEvent *event)
{
    setDropTargeted(false);
    event->accept();
}

void LibraryView::dropEvent(QDropEvent *event)
{
    // The highlight goes away before anything else, even when the drop is refused.
    setDropTargeted(false);
    const QList<QUrl> files = localFiles(event->mimeData());
    // A refusal from handleDrop also ignores the event, so the source learns the files were not
    // taken.
    if (files.isEmpty() || !acceptAsCopy(event) || !m_appState.handleDrop(files))
        event->ignore();
}

QMessageBox *LibraryView::presentErrorAlert(const PresentedDialog::Closed &closed)
{
    // The closed callback is wrapped so the PresentedDialog learns when the user dismisses the
    // alert and can clear the error flag.
    return openLibraryErrorAlert(this, m_loc, QStringLiteral("libraryError"),
                                 localizedServiceText(m_loc, m_appState.libraryErrorMessage(), m_appState.libraryErrorServiceMessages()),
                                 [closed] { closed(); });
}

void LibraryView::showErrorMessage(QMessageBox &box)
{
    // Used when an error changes while the alert is open, so the same box shows the newer message
    // instead of opening a second alert.
    setAlertMessage(box, localizedServiceText(m_loc, m_appState.libraryErrorMessage(), m_appState.libraryErrorServiceMessages()));
}

} // namespace qv
