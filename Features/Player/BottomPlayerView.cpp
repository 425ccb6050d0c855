/*
 * Builds and drives the player bar, which has three sections in a row. On the left is the track
 * info, of fixed width. In the centre are the transport buttons, the waveform well and the volume
 * slider, taking the stretch. On the right is the conversion queue status, whose width fitSections
 * recomputes. Signals from the player and queue view models each call one refresh method, and the
 * constructor calls every refresh once so the bar starts in step. The cover picture is decoded
 * asynchronously through m_cover and is keyed by track id and artwork location, so it is read
 * again only when one of them changes.
 */
#include "Features/Player/BottomPlayerView.h"

#include "UI/Appearance.h"
#include "App/AppViewModel.h"
#include "Core/AssignIfChanged.h"
#include "Core/Services/ArtworkImageCheck.h"
#include "Features/Conversion/ViewModel/ConversionQueueViewModel.h"
#include "Features/Player/ArtworkTile.h"
#include "Features/Player/ClickToValueStyle.h"
#include "Features/Player/ViewModel/PlayerViewModel.h"
#include "Features/Player/SymbolLabel.h"
#include "Features/Player/TransportRow.h"
#include "UI/ChangeEvents.h"
#include "Core/Localization/Localization.h"
#include "UI/RowContentCache.h"
#include "UI/Style.h"
#include "UI/Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPalette>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// The spacing the row of the track title leaves between the title and its star.
constexpr int kTitleStarSpacing = 8;

QFont boldInter(qreal px)
{
    return Theme::font(px, QFont::Bold);
}

QFont regularInter(qreal px)
{
    return Theme::font(px, QFont::Normal);
}

} // namespace

BottomPlayerView::BottomPlayerView(AppViewModel &appState, PlayerViewModel &viewModel,
                                   ConversionQueueViewModel &conversionQueue, QWidget *parent)
    : QWidget(parent), m_appState(appState), m_viewModel(viewModel), m_conversionQueue(conversionQueue),
      m_loc(Localization::shared())
{
    // Fixed height, with the width taken from the layout.
    setFixedHeight(int(Theme::Layout::playerHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto *bar = new QHBoxLayout(this);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    // Only the centre gets stretch; the two side sections keep the widths given to them.
    bar->addWidget(trackInfoSection());
    m_centre = centreSection();
    bar->addWidget(m_centre, 1);
    m_status = conversionStatusSection();
    bar->addWidget(m_status);

    // A track change also refreshes the well, because the well's state depends on whether a track
    // is loaded.
    connect(&m_viewModel, &PlayerViewModel::currentTrackChanged, this, [this] {
        refreshTrack();
        refreshWell();
    });
    connect(&m_viewModel, &PlayerViewModel::waveformDataChanged, this, &BottomPlayerView::refreshWell);
    connect(&m_viewModel, &PlayerViewModel::isGeneratingWaveformChanged, this, &BottomPlayerView::refreshWell);
    connect(&m_viewModel, &PlayerViewModel::isPlayingChanged, this, &BottomPlayerView::refreshPlaying);
    connect(&m_viewModel, &PlayerViewModel::currentPositionChanged, this, &BottomPlayerView::refreshTimes);
    connect(&m_viewModel, &PlayerViewModel::durationChanged, this, &BottomPlayerView::refreshTimes);
    connect(&m_viewModel, &PlayerViewModel::volumeChanged, this, &BottomPlayerView::refreshVolume);
    connect(&m_conversionQueue, &ConversionQueueViewModel::jobsChanged, this, &BottomPlayerView::refreshQueue);
    onLanguageChange(this, [this] { retranslate(); });

    connect(m_previous, &QAbstractButton::clicked, this, [this] { m_viewModel.previous(); });
    connect(m_disc, &QAbstractButton::clicked, this, [this] { m_viewModel.togglePlayback(); });
    // Previous goes to the player view model, but next goes through the app state's track
    // selection.
    connect(m_next, &QAbstractButton::clicked, this, [this] { m_appState.selectNextTrack(); });
    connect(m_well, &WaveformWell::seekGesture, this,
            [this](double fraction) { m_viewModel.seekToFraction(fraction); });
    // The slider's integer steps map linearly to a volume fraction, value ÷ kVolumeSteps.
    // refreshVolume blocks the slider's signals, so a change from the model does not come back
    // here.
    connect(m_volume, &QSlider::valueChanged, this,
            [this](int value) { m_viewModel.setVolume(float(value) / float(kVolumeSteps)); });

    // Every refresh runs once here, after all the sections exist, since the refresh methods
    // dereference the widgets built above; retranslate last fills the fixed texts.
    refreshTrack();
    refreshWell();
    refreshTimes();
    refreshPlaying();
    refreshVolume();
    refreshQueue();
    retranslate();
}

BottomPlayerView::~BottomPlayerView()
{
    // A start still pending goes with the bar that shows the player.
    m_viewModel.cancelPendingPlayback();
}

QWidget *BottomPlayerView::trackInfoSection()
{
    auto *section = new QWidget(this);
    // The same width, sidebarWidth + 20, is subtracted in fitSections when it measures the room
    // left for the status section.
    section->setFixedWidth(int(Theme::Layout::sidebarWidth + 20));
    auto *row = new QHBoxLayout(section);
    row->setContentsMargins(16, 0, 0, 0);
    row->setSpacing(12);

    m_artwork = new ArtworkTile(section);
    row->addWidget(m_artwork, 0, Qt::AlignVCenter);

    auto *column = new QWidget(section);
    column->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *lines = new QVBoxLayout(column);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);

    m_noTrack = new BarText(boldInter(13), Theme::ColorToken::textMuted, column);
    lines->addWidget(m_noTrack);

    m_titleRow = new QWidget(column);
    auto *titleLine = new QHBoxLayout(m_titleRow);
    titleLine->setContentsMargins(0, 0, 0, 0);
    titleLine->setSpacing(kTitleStarSpacing);
    m_title = new BarText(boldInter(13), Theme::ColorToken::textPrimary, m_titleRow);
    titleLine->addWidget(m_title, 0, Qt::AlignVCenter);
    titleLine->addWidget(new SymbolLabel(QStringLiteral("star"), 10, Theme::ColorToken::textMuted, m_titleRow), 0,
                         Qt::AlignVCenter);
    titleLine->addStretch(1);
    lines->addWidget(m_titleRow);

    m_artist = new BarText(regularInter(11), Theme::ColorToken::textSecondary, column);
    lines->addWidget(m_artist);

    m_techRow = new QWidget(column);
    auto *tech = new QHBoxLayout(m_techRow);
    tech->setContentsMargins(0, 0, 0, 0);
    tech->setSpacing(4);
    // Five texts: codec, separator, sample rate, separator, channels. Indexes 1 and 3 hold the
    // fixed separators and the others are set in refreshTrack.
    for (int i = 0; i < 5; ++i) {
        auto *text = new BarText(regularInter(9), Theme::ColorToken::textMuted, m_techRow);
        m_tech.append(text);
        tech->addWidget(text, 0, Qt::AlignVCenter);
    }
    m_tech[1]->setText(QStringLiteral("|"));
    m_tech[3]->setText(QStringLiteral("|"));
    tech->addStretch(1);
    lines->addWidget(m_techRow);

    row->addWidget(column, 0, Qt::AlignVCenter);
    row->addStretch(1);
    return section;
}

QWidget *BottomPlayerView::playbackControls(QWidget *parent)
{
    auto *transport = new TransportRow(parent);
    auto *buttons = new QHBoxLayout(transport);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(16);
    using Token = Theme::ColorToken;
    // Shuffle and repeat are shown but do nothing.
    m_shuffle = new SymbolButton(QStringLiteral("shuffle"), 14, Token::textMuted, Token::textMuted, transport);
    m_previous =
        new SymbolButton(QStringLiteral("backward.end.fill"), 14, Token::textSecondary, Token::textMuted, transport);
    m_disc = new PlayPauseDisc(transport);
    m_next = new SymbolButton(QStringLiteral("forward.end.fill"), 14, Token::textSecondary, Token::textMuted, transport);
    m_repeat = new SymbolButton(QStringLiteral("repeat"), 14, Token::textMuted, Token::textMuted, transport);
    transport->setDisc(m_disc);
    for (QWidget *button : {static_cast<QWidget *>(m_shuffle), static_cast<QWidget *>(m_previous),
                            static_cast<QWidget *>(m_disc), static_cast<QWidget *>(m_next),
                            static_cast<QWidget *>(m_repeat)})
        buttons->addWidget(button, 0, Qt::AlignVCenter);
    return transport;
}

QWidget *BottomPlayerView::centreSection()
{
    auto *centre = new QWidget(this);
    auto *row = new QHBoxLayout(centre);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(16);
    row->addWidget(playbackControls(centre));

    using Token = Theme::ColorToken;
    m_well = new WaveformWell(centre);
    row->addWidget(m_well, 1, Qt::AlignVCenter);

    auto *volume = new QWidget(centre);
    auto *volumeRow = new QHBoxLayout(volume);
    volumeRow->setContentsMargins(0, 0, 0, 0);
    volumeRow->setSpacing(8);
    volumeRow->addWidget(new SymbolLabel(QStringLiteral("speaker.fill"), 10, Token::textSecondary, volume), 0,
                         Qt::AlignVCenter);
    m_volume = new QSlider(Qt::Horizontal, volume);
    m_volume->setRange(0, kVolumeSteps);
    m_volume->setFixedWidth(80);
    // Volume changes by mouse only; the slider never takes keyboard focus.
    m_volume->setFocusPolicy(Qt::NoFocus);
    // Over the application's look, with clicks that set the value.
    auto *clickStyle = new ClickToValueStyle(new Style);
    clickStyle->setParent(m_volume);
    m_volume->setStyle(clickStyle);
    // The highlight is set from the accent colour now and again on every appearance change, since
    // the accent follows the appearance.
    const auto tint = [slider = m_volume] {
        QPalette p = slider->palette();
        p.setColor(QPalette::Highlight, Theme::Colors::accentPrimary());
        slider->setPalette(p);
    };
    tint();
    onAppearanceChange(m_volume, tint);
    volumeRow->addWidget(m_volume, 0, Qt::AlignVCenter);
    volumeRow->addWidget(new SymbolLabel(QStringLiteral("speaker.wave.3.fill"), 10, Token::textSecondary, volume), 0,
                         Qt::AlignVCenter);
    row->addWidget(volume);
    return centre;
}

QWidget *BottomPlayerView::conversionStatusSection()
{
    using Token = Theme::ColorToken;
    auto *section = new QWidget(this);
    // Starts at the inspector width; fitSections may narrow it to fit its content.
    section->setFixedWidth(int(Theme::Layout::inspectorWidth));
    auto *row = new QHBoxLayout(section);
    row->setContentsMargins(0, 0, 24, 0);
    row->setSpacing(0);
    row->addStretch(1);

    m_queueEmpty = new BarText(regularInter(11), Token::textMuted, section);
    row->addWidget(m_queueEmpty, 0, Qt::AlignVCenter);

    m_queueSummary = new QWidget(section);
    auto *summary = new QHBoxLayout(m_queueSummary);
    summary->setContentsMargins(0, 0, 0, 0);
    summary->setSpacing(12);
    m_ring = new ProgressRing(m_queueSummary);
    summary->addWidget(m_ring, 0, Qt::AlignVCenter);

    auto *texts = new QWidget(m_queueSummary);
    auto *textColumn = new QVBoxLayout(texts);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(2);
    m_queueTitle = new BarText(boldInter(11), Token::textPrimary, texts);
    m_queueCount = new BarText(regularInter(10), Token::textSecondary, texts);
    textColumn->addWidget(m_queueTitle);
    textColumn->addWidget(m_queueCount);
    summary->addWidget(texts, 0, Qt::AlignVCenter);

    // Shows whether the queue is working; pressing it does nothing.
    m_queueState = new SymbolButton(QStringLiteral("play.fill"), 12, Token::textMuted, Token::textMuted, m_queueSummary);
    // A 28 px square around the 12 px symbol; paintEvent draws the circle behind it over that
    // whole square.
    m_queueState->setFixedSize(12 + 16, 12 + 16);
    summary->addWidget(m_queueState, 0, Qt::AlignVCenter);
    row->addWidget(m_queueSummary, 0, Qt::AlignVCenter);
    return section;
}

void BottomPlayerView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Theme::Colors::bgBase());
    // The circle is drawn by the bar, under the button, at the button's position mapped into bar
    // coordinates. It is skipped while the queue is empty and the summary is hidden.
    if (m_queueState && m_queueSummary->isVisible()) {
        // The inert queue button sits on a circle of bgPrimary.
        p.setRenderHint(QPainter::Antialiasing);
        const QRect button(m_queueState->mapTo(this, QPoint(0, 0)), m_queueState->size());
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::Colors::bgPrimary());
        p.drawEllipse(QRectF(button));
    }
}

void BottomPlayerView::refreshTrack()
{
    const std::optional<AudioFile> &track = m_viewModel.currentTrack();
    const bool hasTrack = track.has_value();
    m_noTrack->setVisible(!hasTrack);
    m_titleRow->setVisible(hasTrack);
    m_artist->setVisible(hasTrack);
    m_techRow->setVisible(hasTrack);
    m_previous->setEnabled(hasTrack);
    m_disc->setEnabled(hasTrack);
    m_disc->setHasTrack(hasTrack);
    m_next->setEnabled(hasTrack);

    // The artwork is read once per loaded track and again only when a tag edit gave the track
    // another picture.
    const std::optional<QUuid> id = hasTrack ? std::optional<QUuid>(track->id) : std::nullopt;
    const std::optional<QUrl> location = hasTrack ? track->metadata.artworkLocation : std::nullopt;
    if (id != m_artworkTrack || location != m_artworkLocation) {
        m_artworkTrack = id;
        m_artworkLocation = location;
        // The old picture is cleared and the previous cover request dropped before any new
        // request, so the placeholder shows until the new picture arrives.
        m_artworkImage = QImage();
        m_artwork->setImage(m_artworkImage);
        m_cover.drop();
        if (track) {
            // Counted for every new track or location, even when no file can be read.
            ++m_artworkReads;
            // The tile shows the placeholder until the picture is decoded: as stored, and only
            // from a file within the artwork size limit.
            if (location && location->isLocalFile()) {
                const CoverSource source = CoverSource::ofFile(*location, false, maxArtworkBytes);
                // Decoded at device pixels: at a ratio of 2 the 50 × 50 tile asks for a 100 × 100
                // fill.
                const QSize fill = (QSizeF(ArtworkTile::kSize, ArtworkTile::kSize) * devicePixelRatioF()).toSize();
                m_cover.request(source, fill, this, [this](const QImage &image) {
                    m_artworkImage = image;
                    m_artwork->setImage(m_artworkImage);
                });
            }
        }
    }

    // Without a track these texts keep their old values, but their rows were hidden above.
    if (track) {
        m_title->setText(track->displayTitle());
        m_artist->setText(track->displayArtist());
        m_tech[0]->setText(track->displayCodec());
        m_tech[2]->setText(playerSampleRateText(track->analysis));
        m_tech[4]->setText(playerChannelText(track->analysis, m_loc));
    }
}

void BottomPlayerView::refreshWell()
{
    // The well gets whether a track is loaded, whether a waveform is being generated, and the data
    // itself; fitSections follows because the centre's minimum width may have changed.
    m_well->setState(m_viewModel.currentTrack().has_value(), m_viewModel.isGeneratingWaveform(),
                     m_viewModel.waveformData());
    fitSections();
}

void BottomPlayerView::refreshTimes()
{
    // Both times and the progress fraction come from the same position and duration readings.
    m_well->setTimes(formatTime(m_viewModel.currentPosition()), formatTime(m_viewModel.duration()));
    m_well->setProgress(playbackProgress(m_viewModel.currentPosition(), m_viewModel.duration()));
    fitSections();
}

void BottomPlayerView::fitSections()
{
    // Resize events can arrive before both sections exist; until then there is nothing to fit.
    if (!m_centre || !m_status)
        return;
    const int full = int(Theme::Layout::inspectorWidth);
    const int content = m_status->layout()->minimumSize().width();
    const int room = width() - int(Theme::Layout::sidebarWidth + 20) - m_centre->minimumSizeHint().width();
    // The status never gets more than the inspector width and never less than its content, unless
    // that content is wider still. If full were 280 and content 190, a room of 150 gives 190 and a
    // room of 400 gives 280.
    const int fitted = std::clamp(room, std::min(content, full), full);
    // Set only on a change, since setFixedWidth relayouts the bar and leads back here through
    // resizeEvent; the check ends that loop.
    if (m_status->width() != fitted || m_status->minimumWidth() != fitted)
        m_status->setFixedWidth(fitted);
}

void BottomPlayerView::resizeEvent(QResizeEvent *event)
{
    // Fitted before the base handler, so the new width is used straight away.
    fitSections();
    QWidget::resizeEvent(event);
}

void BottomPlayerView::refreshPlaying()
{
    m_disc->setPlaying(m_viewModel.isPlaying());
}

void BottomPlayerView::refreshVolume()
{
    const QSignalBlocker blocker(m_volume);
    // Rounded to the nearest step: a volume of 0.504 with 100 steps would give 50.
    m_volume->setValue(int(std::lround(double(m_viewModel.volume()) * kVolumeSteps)));
}

void BottomPlayerView::refreshQueue()
{
    // Counts jobs in every status, finished ones included.
    const qint64 total = m_conversionQueue.jobs().size();
    m_queueEmpty->setVisible(total == 0);
    m_queueSummary->setVisible(total > 0);
    m_ring->setProgress(m_conversionQueue.overallProgress());
    m_queueCount->setText(queueCountText(m_conversionQueue.completedJobs(), total, m_loc));
    // Shows pause while the queue is processing and play otherwise.
    m_queueState->setSymbol(m_conversionQueue.isProcessing() ? QStringLiteral("pause.fill")
                                                             : QStringLiteral("play.fill"));
    fitSections();
    // Repaints the bar because the circle behind the queue button depends on the summary's
    // visibility.
    update();
}

void BottomPlayerView::retranslate()
{
    m_noTrack->setText(m_loc[QStringLiteral("Трек не выбран")]);
    m_queueEmpty->setText(m_loc[QStringLiteral("Очередь пуста")]);
    m_queueTitle->setText(m_loc[QStringLiteral("Очередь конвертации")]);
    // The count text is rebuilt so its wording follows the language; of the technical texts, only
    // the channel text is localized.
    m_queueCount->setText(queueCountText(m_conversionQueue.completedJobs(), m_conversionQueue.jobs().size(), m_loc));
    if (const std::optional<AudioFile> &track = m_viewModel.currentTrack())
        m_tech[4]->setText(playerChannelText(track->analysis, m_loc));
    fitSections();
}

QImage BottomPlayerView::artworkImage() const
{
    return m_artworkImage;
}

// Returns all five texts, the two separators included.
QStringList BottomPlayerView::technicalLine() const
{
    QStringList texts;
    for (const BarText *text : m_tech)
        texts.append(text->text());
    return texts;
}

} // namespace qv
