/*
 * Builds the inspector column: a two-button tab bar over a stacked body that shows either an empty
 * state or a scroll area holding one tab widget. InspectorView::refresh reads the selection and
 * the current tab from AppViewModel. It removes the shown tab when the selection empties or the
 * tab kind changes, then builds a new InspectorInfoTab or InspectorMetadataTab inside the scroll
 * area's holder. InspectorInfoTab listens to library and selection changes itself and fills its
 * title texts, its six TechInfoCell captions and values, and the artwork thumbnail, whose image
 * arrives through LatestCover's callback. InspectorText, InspectorTabButton and TechInfoCell are
 * leaf widgets that measure, elide and paint their own text with theme fonts and colours.
 */
#include "Features/Inspector/InspectorView.h"

#include "UI/Appearance.h"
#include "Features/Inspector/InspectorFormat.h"
#include "Features/Inspector/InspectorMetadataTab.h"
#include "UI/ChangeEvents.h"
#include "UI/Controls.h"
#include "UI/Icons.h"
#include "Core/Localization/Localization.h"
#include "UI/Divider.h"
#include "UI/EmptyState.h"
#include "UI/RowContentCache.h"

#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QTextLayout>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace qv {

namespace {

// Localization keys for the two tab titles and the empty-state text; retranslate passes each
// through Localization::text whenever the language changes.
const QString kInfoKey = QStringLiteral("Инфо");
const QString kMetadataKey = QStringLiteral("Метаданные");
const QString kNoTrackKey = QStringLiteral("Трек не выбран");

// Side of the square thumbnail in device-independent pixels; refresh also uses it to size the
// decode request, and paintEvent uses it to place the shadow.
constexpr int kArtworkSide = 64;
constexpr qreal kArtworkRadius = 10;

// The tab bar's ground: bgBase at 0.6 with a subtle hairline, radius buttonRadius + 2.
class TabBarGround : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal radius = Theme::Layout::buttonRadius + 2;
        p.fillPath(Theme::roundedRect(rect(), radius), Theme::withOpacity(Theme::Colors::bgBase(), 0.6));
        // The hairline is drawn after the fill so it sits on top of the translucent ground.
        Theme::hairline(p, rect(), radius, Theme::Colors::borderSubtle());
    }
};

// The Info header's picture, or the note placeholder; the shadow is painted by the tab.
class ArtworkThumb : public QWidget {
public:
    explicit ArtworkThumb(QWidget *parent) : QWidget(parent) { setFixedSize(kArtworkSide, kArtworkSide); }
    // Set by InspectorInfoTab::showArtwork; a null image makes paintEvent draw the note
    // placeholder instead.
    QImage image;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QPainterPath shape = Theme::roundedRect(rect(), kArtworkRadius);
        if (!image.isNull()) {
            p.save();
            // Clipping to the rounded shape cuts the image's corners to the same radius as the
            // hairline drawn after restore.
            p.setClipPath(shape);
            // Scaled to fill: the shorter side fits, the rest is cut off evenly.
            const QSizeF scaled = QSizeF(image.size()).scaled(size(), Qt::KeepAspectRatioByExpanding);
            // Example: a 200x100 image scales to 128x64 in a 64x64 widget, so it is drawn at x =
            // (64 - 128) / 2 = -32, and the clip hides 32 on each side.
            p.drawImage(QRectF(QPointF((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled),
                        image);
            // Restoring drops the clip, so the hairline at the end is not cut by it.
            p.restore();
        } else {
            p.fillPath(shape, Theme::Colors::bgHover());
            Icons::draw(p, rect(), QStringLiteral("music.note"), 22, Theme::Colors::textMuted());
        }
        Theme::hairline(p, rect(), kArtworkRadius, Theme::Colors::border());
    }
};

// The two stacked soft shadows under the Info header's picture.
void softShadow(QPainter &p, const QRectF &shape)
{
    // The wider, stronger shadow is drawn first and the tighter one on top; both use the
    // thumbnail's corner radius so they follow the rounded outline.
    Theme::dropShadow(p, shape, kArtworkRadius, QColor::fromRgbF(0, 0, 0, 0.204f), 9.6, QPointF(0, 4.8));
    Theme::dropShadow(p, shape, kArtworkRadius, QColor::fromRgbF(0, 0, 0, 0.144f), 4, QPointF(0, 2));
}

} // namespace

// ---- InspectorText ----

InspectorText::InspectorText(QFont font, Theme::ColorToken color, QWidget *parent) : QLabel(parent), m_color(color)
{
    setFont(font);
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    // An Ignored horizontal policy lets the layout give the label any width instead of its
    // unwrapped text width, so long text wraps inside the column.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    applyColor();
    // The palette is rebuilt from the stored token after every appearance change, so the label
    // follows the active theme's colour.
    onAppearanceChange(this, [this] { applyColor(); });
}

void InspectorText::setMaximumLines(int lines)
{
    m_maximumLines = lines;
    // Refits at once, so a limit set after the text takes effect without waiting for a resize.
    fit();
}

void InspectorText::setFullText(const QString &text)
{
    m_fullText = text;
    fit();
}

void InspectorText::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    // The width decides where lines break, so every resize recomputes the shown text.
    fit();
}

void InspectorText::fit()
{
    // With no limit, fit leaves the label's text alone, so labels without a limit are filled with
    // plain setText, as the artist and album labels are.
    if (m_maximumLines <= 0)
        return; // shows what setText() gave it
    QString shown = m_fullText;
    // Before the first layout the width can be 0; the full text is then shown unelided until a
    // later resize fits it.
    const qreal width = contentsRect().width();
    if (m_maximumLines > 0 && width > 0) {
        QTextLayout layout(m_fullText, font());
        QTextOption option;
        // Breaking anywhere as well as at word boundaries keeps a single very long word from
        // running past the width.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        int lastStart = -1;
        int lines = 0;
        bool more = false;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            if (lines == m_maximumLines) {
                more = true;
                break;
            }
            if (lines == m_maximumLines - 1)
                lastStart = line.textStart();
            ++lines;
        }
        layout.endLayout();
        if (more && lastStart >= 0) {
            // The last line holds what it can of the rest, cut with "…".
            const QFontMetricsF metrics(font());
            // Text before the last allowed line is kept as it was laid out; the remainder from
            // that line on is elided to one line's width, so it ends in an ellipsis.
            shown = m_fullText.left(lastStart) +
                    metrics.elidedText(m_fullText.mid(lastStart), Qt::ElideRight, width);
        }
    }
    // Setting the text only when it changed avoids needless relayouts on repeated fits.
    if (text() != shown)
        setText(shown);
}

void InspectorText::setColorToken(Theme::ColorToken color)
{
    m_color = color;
    applyColor();
}

void InspectorText::applyColor()
{
    QPalette p = palette();
    // Both text roles get the colour, so it holds whichever role the style draws the label with.
    p.setColor(QPalette::WindowText, Theme::color(m_color));
    p.setColor(QPalette::Text, Theme::color(m_color));
    setPalette(p);
}

// ---- InspectorTabButton ----

InspectorTabButton::InspectorTabButton(QWidget *parent) : QAbstractButton(parent)
{
    // Tab focus only: a mouse click does not move keyboard focus to the button.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void InspectorTabButton::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

QSize InspectorTabButton::sizeHint() const
{
    const QFontMetricsF fm(Theme::font(12, QFont::DemiBold));
    // The width is only the title's advance, and 14 adds vertical room around it. Example: a font
    // height of 15.2 gives 16 + 14 = 30.
    return QSize(int(std::ceil(fm.horizontalAdvance(text()))), int(std::ceil(fm.height())) + 14);
}

QSize InspectorTabButton::minimumSizeHint() const
{
    // A minimum width of 0 lets the bar squeeze both Expanding buttons below their titles' widths.
    return QSize(0, sizeHint().height());
}

void InspectorTabButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal radius = Theme::Layout::buttonRadius;
    if (m_selected) {
        p.fillPath(Theme::roundedRect(rect(), radius), Theme::Colors::bgHover());
        Theme::hairline(p, rect(), radius, Theme::Colors::border());
    }
    // This is the same font that sizeHint measures with, so the measured and drawn title agree.
    p.setFont(Theme::font(12, QFont::DemiBold));
    p.setPen(m_selected ? Theme::Colors::textPrimary() : Theme::Colors::textSecondary());
    p.drawText(rect(), Qt::AlignCenter, text());
}

// ---- TechInfoCell ----

TechInfoCell::TechInfoCell(QWidget *parent) : QWidget(parent)
{
    // The Ignored width lets the grid's equal column stretch decide the width; paintEvent elides
    // both lines to whatever width the cell gets.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setMinimumWidth(10);
}

void TechInfoCell::setContent(const QString &label, const QString &value)
{
    m_label = label;
    m_value = value;
    updateGeometry();
    update();
}

QSize TechInfoCell::sizeHint() const
{
    const QFontMetricsF caption(Theme::font(9, QFont::Bold));
    const QFontMetricsF value(Theme::font(13, QFont::Medium));
    // The wider of the upper-cased caption and the value. The height is the caption line, a
    // 4-pixel gap and the value line, the same stack paintEvent draws.
    const qreal w = std::max(caption.horizontalAdvance(shownLabel()), value.horizontalAdvance(m_value));
    return QSize(int(std::ceil(w)), int(std::ceil(caption.height() + 4 + value.height())));
}

QSize TechInfoCell::minimumSizeHint() const
{
    // Matches the constructor's minimum width of 10, so the cell can narrow until only elided text
    // is left.
    return QSize(10, sizeHint().height());
}

void TechInfoCell::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QFont captionFont = Theme::font(9, QFont::Bold);
    const QFont valueFont = Theme::font(13, QFont::Medium);
    const qreal captionHeight = QFontMetricsF(captionFont).height();
    const QFontMetricsF valueMetrics(valueFont);
    p.setFont(captionFont);
    p.setPen(Theme::Colors::textMuted());
    p.drawText(QRectF(0, 0, width(), captionHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(captionFont).elidedText(shownLabel(), Qt::ElideRight, width()));
    p.setFont(valueFont);
    p.setPen(Theme::Colors::textPrimary());
    // The value line starts 4 below the caption, matching the height in sizeHint.
    p.drawText(QRectF(0, captionHeight + 4, width(), valueMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               valueMetrics.elidedText(m_value, Qt::ElideRight, width()));
}

// ---- InspectorInfoTab ----

InspectorInfoTab::InspectorInfoTab(AppViewModel &model, Localization &loc, QWidget *parent)
    : QWidget(parent), m_model(model), m_loc(loc)
{
    setObjectName(QStringLiteral("inspectorInfoTab"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // m_content holds everything in the tab; refresh hides it when no track is shown, and
    // isShowingTrack reads that hidden state.
    m_content = new QWidget(this);
    outer->addWidget(m_content);

    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);

    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    header->setAlignment(Qt::AlignTop);
    m_artworkView = new ArtworkThumb(m_content);
    // Top-aligned, so a short title column starts at the picture's top rather than being centred
    // beside it.
    header->addWidget(m_artworkView, 0, Qt::AlignTop);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    m_title = new InspectorText(Theme::font(14, QFont::Bold), Theme::ColorToken::textPrimary, m_content);
    m_title->setObjectName(QStringLiteral("inspectorTitle"));
    // A very long title stops after two lines.
    m_title->setMaximumLines(2);
    m_artist = new InspectorText(Theme::font(13, QFont::Medium), Theme::ColorToken::accentBright, m_content);
    m_artist->setObjectName(QStringLiteral("inspectorArtist"));
    m_album = new InspectorText(Theme::font(12, QFont::Normal), Theme::ColorToken::textSecondary, m_content);
    m_album->setObjectName(QStringLiteral("inspectorAlbum"));
    titles->addWidget(m_title);
    titles->addWidget(m_artist);
    titles->addWidget(m_album);
    // The stretch keeps the three texts packed at the top when the picture is taller than they
    // are.
    titles->addStretch(1);
    header->addLayout(titles, 1);
    column->addLayout(header);

    auto *grid = new Panel(12, m_content);
    grid->setObjectName(QStringLiteral("inspectorTechGrid"));
    auto *gridLayout = new QGridLayout(grid);
    gridLayout->setContentsMargins(14, 14, 14, 14);
    gridLayout->setVerticalSpacing(14);
    gridLayout->setHorizontalSpacing(8);
    // Six cells in two columns: index i goes to row i / 2, column i % 2, so cells 0 and 1 share
    // the first row. refresh fills them in the same index order.
    for (int i = 0; i < 6; ++i) {
        auto *cell = new TechInfoCell(grid);
        gridLayout->addWidget(cell, i / 2, i % 2);
        m_cells << cell;
    }
    // Equal stretch gives each column half the panel's width.
    gridLayout->setColumnStretch(0, 1);
    gridLayout->setColumnStretch(1, 1);
    column->addWidget(grid);

    // The library signal matters because the shown track's data can change while the selection
    // stays the same.
    connect(&m_model, &AppViewModel::libraryChanged, this, &InspectorInfoTab::refresh);
    connect(&m_model, &AppViewModel::selectionChanged, this, &InspectorInfoTab::refresh);
    onLanguageChange(this, [this] { refresh(); });
    refresh();
}

bool InspectorInfoTab::isShowingTrack() const
{
    return !m_content->isHidden();
}

QString InspectorInfoTab::titleText() const
{
    // The whole title, not the possibly elided text on screen.
    return m_title->fullText();
}

QString InspectorInfoTab::artistText() const
{
    return m_artist->text();
}

QString InspectorInfoTab::albumText() const
{
    return m_album->text();
}

QStringList InspectorInfoTab::cellLabels() const
{
    QStringList out;
    for (const TechInfoCell *cell : m_cells)
        out << cell->label();
    return out;
}

QStringList InspectorInfoTab::cellValues() const
{
    QStringList out;
    for (const TechInfoCell *cell : m_cells)
        out << cell->value();
    return out;
}

void InspectorInfoTab::refresh()
{
    const AudioFile *track = inspectorShownTrack(m_model.library(), m_model.selectedAudioFileIDs());
    // Hiding m_content blanks the tab without tearing it down; a later refresh with a track shows
    // it again.
    m_content->setHidden(track == nullptr);
    if (!track) {
        // With nothing shown, any pending decode is dropped and the remembered location is
        // cleared, so the next shown track starts from the placeholder.
        m_cover.drop();
        m_artworkLocation.reset();
        showArtwork({});
        return;
    }
    m_title->setFullText(track->displayTitle());
    // Artist and album use plain setText; only the title has a line limit, so only it goes through
    // setFullText.
    m_artist->setText(track->displayArtist());
    m_album->setText(inspectorAlbumText(track->metadata, m_loc));

    const std::optional<AudioAnalysis> &analysis = track->analysis;
    // Key and BPM captions are passed unchanged and the other four go through Localization;
    // TechInfoCell upper-cases each one for display.
    const QString labels[6] = {QStringLiteral("Key"),
                               QStringLiteral("BPM"),
                               m_loc.text(QStringLiteral("Формат")),
                               m_loc.text(QStringLiteral("Частота")),
                               m_loc.text(QStringLiteral("Битрейт")),
                               m_loc.text(QStringLiteral("Каналы"))};
    // Each helper gets the optional analysis as it is; channels becomes nullopt when there is no
    // analysis.
    const QString values[6] = {inspectorKeyText(analysis),
                               inspectorBpmText(analysis),
                               track->displayCodec(),
                               inspectorSampleRateText(analysis),
                               track->displayBitrate(),
                               inspectorChannelsText(analysis ? analysis->channels : std::nullopt, m_loc)};
    for (int i = 0; i < 6; ++i)
        m_cells[i]->setContent(labels[i], values[i]);

    // Decoded again on every refresh, so the picture follows the current artwork file. Another
    // track's picture gives way to the placeholder at once; the same one stays until the new
    // decode replaces it.
    const std::optional<QUrl> &location = track->metadata.artworkLocation;
    if (location != m_artworkLocation)
        showArtwork({});
    m_artworkLocation = location;
    // Decode size in device pixels: on a 2x screen the 64-side thumbnail asks for a 128x128 image.
    const QSize fill = (QSizeF(kArtworkSide, kArtworkSide) * devicePixelRatioF()).toSize();
    // A decode is asked for only when the artwork is a local file, and only if request accepts it;
    // showArtwork then receives the decoded image through the callback.
    const bool asked = location && location->isLocalFile() &&
                       m_cover.request(CoverSource::ofFile(*location), fill, this,
                                       [this](const QImage &image) { showArtwork(image); });
    // Without a request (no artwork, a non-local URL, or request declining), any earlier decode is
    // dropped and the placeholder shown.
    if (!asked) {
        m_cover.drop();
        showArtwork({});
    }
    // Repaints the tab itself, so paintEvent's shadow follows the current picture.
    update();
}

void InspectorInfoTab::showArtwork(const QImage &image)
{
    // Kept here for artwork() and for paintEvent's shadow check, and copied into the thumbnail,
    // which paints it.
    m_artwork = image;
    static_cast<ArtworkThumb *>(m_artworkView)->image = m_artwork;
    m_artworkView->update();
    update();
}

void InspectorInfoTab::paintEvent(QPaintEvent *)
{
    // No shadow under the placeholder, and none while the content is hidden.
    if (m_artwork.isNull() || m_content->isHidden())
        return;
    // The two soft shadows under the picture spill beyond it, so they are painted here.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The thumbnail's top-left corner is mapped into this widget's coordinates, so the shadow
    // lines up with it although the thumbnail is nested in m_content's layouts.
    softShadow(p, QRectF(m_artworkView->mapTo(this, QPoint(0, 0)), QSizeF(kArtworkSide, kArtworkSide)));
}

// ---- InspectorView ----

InspectorView::InspectorView(AppViewModel &model, QWidget *parent)
    : InspectorView(model, Localization::shared(), parent)
{
}

InspectorView::InspectorView(AppViewModel &model, Localization &loc, QWidget *parent)
    : QWidget(parent), m_model(model), m_loc(loc)
{
    setObjectName(QStringLiteral("inspector"));
    setFixedWidth(int(Theme::Layout::inspectorWidth));
    // build has to come before retranslate and refresh, which use the buttons, the empty state and
    // the stack it creates.
    build();
    connect(&m_model, &AppViewModel::selectionChanged, this, &InspectorView::refresh);
    connect(&m_model, &AppViewModel::inspectorTabChanged, this, &InspectorView::refresh);
    onLanguageChange(this, [this] { retranslate(); });
    retranslate();
    refresh();
}

void InspectorView::build()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *barBox = new QWidget(this);
    auto *barBoxLayout = new QVBoxLayout(barBox);
    // This widget only supplies the margins around the tab bar's rounded ground.
    barBoxLayout->setContentsMargins(16, 16, 16, 12);
    auto *bar = new TabBarGround(barBox);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(4, 4, 4, 4);
    barLayout->setSpacing(4);
    m_infoButton = new InspectorTabButton(bar);
    m_infoButton->setObjectName(QStringLiteral("inspectorInfoTabButton"));
    m_metadataButton = new InspectorTabButton(bar);
    m_metadataButton->setObjectName(QStringLiteral("inspectorMetadataTabButton"));
    // Equal stretch gives each tab half of the bar.
    barLayout->addWidget(m_infoButton, 1);
    barLayout->addWidget(m_metadataButton, 1);
    barBoxLayout->addWidget(bar);
    column->addWidget(barBox);
    column->addWidget(new Divider(Theme::ColorToken::border, this));

    // A click only changes the tab in the view model; the buttons' look and the body follow
    // through inspectorTabChanged and refresh.
    connect(m_infoButton, &QAbstractButton::clicked, this,
            [this] { m_model.setInspectorTab(AppViewModel::InspectorTab::info); });
    connect(m_metadataButton, &QAbstractButton::clicked, this,
            [this] { m_model.setInspectorTab(AppViewModel::InspectorTab::metadata); });

    m_body = new QStackedWidget(this);
    // The dashed square and "no track" text in the vertical middle of the body.
    auto *empty = new EmptyState({.symbol = QStringLiteral("square.dashed"),
                                  .symbolBox = 30 * 1.15,
                                  .gap = 10,
                                  .textColor = Theme::ColorToken::textMuted},
                                 m_body);
    empty->setObjectName(QStringLiteral("inspectorEmptyState"));
    m_emptyState = empty;
    m_body->addWidget(m_emptyState);

    m_scroll = new QScrollArea(m_body);
    m_scroll->setObjectName(QStringLiteral("inspectorScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Resizable, so the holder and its tab take the viewport's width; horizontal scrolling is off
    // because tab contents wrap or elide to that width.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    // The holder starts without a parent; setWidget below reparents it into the scroll area.
    auto *holder = new QWidget;
    m_tabHolder = new QVBoxLayout(holder);
    m_tabHolder->setContentsMargins(16, 16, 16, 16);
    m_tabHolder->setSpacing(24);
    // Tabs are inserted at index 0, above this stretch, so a short tab stays at the top of the
    // viewport.
    m_tabHolder->addStretch(1);
    m_scroll->setWidget(holder);
    holder->setAutoFillBackground(false);
    m_body->addWidget(m_scroll);
    column->addWidget(m_body, 1);
}

void InspectorView::retranslate()
{
    m_infoButton->setText(m_loc.text(kInfoKey));
    m_metadataButton->setText(m_loc.text(kMetadataKey));
    // m_emptyState is stored as a QWidget but is always the EmptyState made in build, which this
    // cast relies on.
    static_cast<EmptyState *>(m_emptyState)->setText(m_loc.text(kNoTrackKey));
}

void InspectorView::refresh()
{
    const AppViewModel::InspectorTab tab = m_model.inspectorTab();
    // Both buttons are set on each refresh, so the one matching the model's tab shows as selected.
    m_infoButton->setSelected(tab == AppViewModel::InspectorTab::info);
    m_metadataButton->setSelected(tab == AppViewModel::InspectorTab::metadata);

    const bool empty = m_model.selectedAudioFileIDs().isEmpty();
    // The shown tab goes when the selection empties or the model's tab kind no longer matches it;
    // a refresh with the same kind and a selection keeps it.
    if (empty || (m_tab && m_tabKind != tab)) {
        // A tab that leaves the screen is gone for good: the next one is built afresh.
        if (m_tab) {
            // Disconnecting from the model first stops the outgoing tab from reacting to model
            // signals before deleteLater runs, and hiding it takes it off screen at once.
            QObject::disconnect(&m_model, nullptr, m_tab, nullptr);
            m_tab->hide();
            m_tab->deleteLater();
            m_tab = nullptr;
        }
    }
    if (empty) {
        m_body->setCurrentWidget(m_emptyState);
        return;
    }
    if (!m_tab) {
        // m_tabKind records which class m_tab holds; infoTab and metadataTab rely on it for their
        // static_cast.
        m_tabKind = tab;
        QWidget *holder = m_scroll->widget();
        if (tab == AppViewModel::InspectorTab::info)
            m_tab = new InspectorInfoTab(m_model, m_loc, holder);
        else
            m_tab = new InspectorMetadataTab(m_model, m_loc, holder);
        // Index 0 puts the tab above the holder's stretch.
        m_tabHolder->insertWidget(0, m_tab);
    }
    m_body->setCurrentWidget(m_scroll);
}

bool InspectorView::isShowingEmptyState() const
{
    return m_body->currentWidget() == m_emptyState;
}

QString InspectorView::emptyStateText() const
{
    return static_cast<EmptyState *>(m_emptyState)->text();
}

InspectorInfoTab *InspectorView::infoTab() const
{
    // Null unless the live tab was built as the Info tab.
    return m_tab && m_tabKind == AppViewModel::InspectorTab::info ? static_cast<InspectorInfoTab *>(m_tab.data())
                                                                  : nullptr;
}

InspectorMetadataTab *InspectorView::metadataTab() const
{
    return m_tab && m_tabKind == AppViewModel::InspectorTab::metadata
               ? static_cast<InspectorMetadataTab *>(m_tab.data())
               : nullptr;
}

void InspectorView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Opaque base fill; the scroll area, viewport and holder do not fill their backgrounds, so
    // this colour shows through them.
    p.fillRect(rect(), Theme::Colors::bgBase());
}

} // namespace qv
