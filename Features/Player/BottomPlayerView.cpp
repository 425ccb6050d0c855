#include "Features/Player/BottomPlayerView.h"

#include "UI/Appearance.h"
#include "App/AppViewModel.h"
#include "Core/AssignIfChanged.h"
#include "Core/Services/ArtworkImageCheck.h"
#include "Features/Conversion/ViewModel/ConversionQueueViewModel.h"
#include "Features/Player/EnergyWaveformView.h"
#include "Features/Player/PlayerBarFormat.h"
#include "Features/Player/ViewModel/PlayerViewModel.h"
#include "UI/Icons.h"
#include "UI/Localization/Localization.h"
#include "UI/TechnicalText.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qv {

namespace {

// A slider that a click on its track moves to the clicked value, as the seek bar does, instead
// of one page towards it.
class ClickToValueStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == QStyle::SH_Slider_AbsoluteSetButtons)
            return int(Qt::LeftButton);
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

constexpr qreal kArtworkSize = 50;
constexpr qreal kDiscSize = 40;
constexpr qreal kDiscGlow = 0.8;
constexpr qreal kRingSize = 32;
constexpr qreal kRingLine = 3;
// The spacing the row of the track title leaves between the title and its star.
constexpr int kTitleStarSpacing = 8;
// Small enough that the bar fits the window's minimum width of 980 with every other part at
// its size.
constexpr int kWellMinimumWidth = 40;
constexpr qreal kWellRadius = 8;
constexpr qreal kPlaceholderY = 20;

QFont boldInter(qreal px)
{
    return Theme::font(px, QFont::Bold);
}

QFont regularInter(qreal px)
{
    return Theme::font(px, QFont::Normal);
}

// The artwork of the loaded track, or the placeholder tile with a note.
class ArtworkTile : public QWidget {
public:
    explicit ArtworkTile(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(int(kArtworkSize), int(kArtworkSize));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setImage(QImage image)
    {
        m_image = std::move(image);
        update();
    }
    const QImage &image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF frame(0, 0, kArtworkSize, kArtworkSize);
        const QPainterPath shape = Theme::roundedRect(frame, 4);
        if (m_image.isNull()) {
            p.fillPath(shape, Theme::Colors::bgHover());
            Icons::draw(p, frame, QStringLiteral("music.note"), 16, Theme::Colors::textMuted());
            return;
        }
        // Scaled to fill, aspect kept, the overflow cropped by the rounded clip.
        const QSizeF scaled = QSizeF(m_image.size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(frame.center().x() - scaled.width() / 2, frame.center().y() - scaled.height() / 2,
                            scaled.width(), scaled.height());
        p.setClipPath(shape);
        p.drawImage(target, m_image);
    }

private:
    QImage m_image;
};

// The transport row; it paints the disc's glow behind the buttons because the glow reaches
// beyond the disc's own rectangle.
class TransportRow : public QWidget {
public:
    explicit TransportRow(QWidget *parent) : QWidget(parent) {}
    void setDisc(PlayPauseDisc *disc) { m_disc = disc; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!m_disc || !m_disc->hasTrack())
            return;
        QPainter p(this);
        Theme::accentGlow(p, QRectF(m_disc->geometry()), kDiscSize / 2, kDiscGlow);
    }

private:
    PlayPauseDisc *m_disc = nullptr;
};

QImage readArtwork(const AudioFile &track)
{
    const std::optional<QUrl> &location = track.metadata.artworkLocation;
    if (!location || !location->isLocalFile())
        return {};
    const QByteArray bytes = readAcceptableArtworkFile(location->toLocalFile());
    if (bytes.isEmpty())
        return {};
    return QImage::fromData(bytes);
}

} // namespace

// ---- texts ----

QString playerSampleRateText(const std::optional<AudioAnalysis> &analysis)
{
    return sampleRateText(analysis);
}

QString playerChannelText(const std::optional<AudioAnalysis> &analysis, const Localization &loc)
{
    return channelCountText(analysis ? analysis->channels : std::nullopt, loc);
}

QString queueCountText(qint64 completed, qint64 total, const Localization &loc)
{
    return QString::number(completed) + QLatin1Char('/') + QString::number(total) + QLatin1Char(' ')
        + loc[QStringLiteral("файлов")];
}

// ---- BarText ----

BarText::BarText(QFont font, Theme::ColorToken color, QWidget *parent) : QWidget(parent), m_color(color)
{
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void BarText::setText(const QString &text)
{
    if (!assignIfChanged(m_text, text))
        return;
    updateGeometry();
    update();
}

void BarText::setColorToken(Theme::ColorToken color)
{
    if (!assignIfChanged(m_color, color))
        return;
    update();
}

void BarText::setOnChip(bool onChip)
{
    if (!assignIfChanged(m_onChip, onChip))
        return;
    setSizePolicy(onChip ? QSizePolicy::Fixed : QSizePolicy::Preferred, sizePolicy().verticalPolicy());
    updateGeometry();
    update();
}

QSize BarText::sizeHint() const
{
    const QFontMetricsF metrics(font());
    const int pad = m_onChip ? kChipPadding : 0;
    return QSize(int(std::ceil(metrics.horizontalAdvance(m_text))) + 2 * pad, int(std::ceil(metrics.height())) + pad);
}

QSize BarText::minimumSizeHint() const
{
    return QSize(m_onChip ? sizeHint().width() : 0, sizeHint().height());
}

void BarText::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QRectF area = rect();
    if (m_onChip) {
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(Theme::roundedRect(area, 4), Theme::withOpacity(Theme::Colors::bgBase(), 0.78));
        area.adjust(kChipPadding, 0, -kChipPadding, 0);
    }
    p.setFont(font());
    p.setPen(Theme::color(m_color));
    const QFontMetricsF metrics(font());
    const QString shown = metrics.elidedText(m_text, Qt::ElideRight, area.width());
    p.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, shown);
}

// ---- SymbolLabel ----

SymbolLabel::SymbolLabel(const QString &symbol, qreal size, Theme::ColorToken color, QWidget *parent)
    : QWidget(parent), m_symbol(symbol), m_size(size), m_color(color)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SymbolLabel::sizeHint() const
{
    return QSize(int(std::ceil(Icons::width(m_symbol, m_size))), int(std::ceil(m_size * 1.2)));
}

void SymbolLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    Icons::draw(p, rect(), m_symbol, m_size, Theme::color(m_color));
}

// ---- SymbolButton ----

SymbolButton::SymbolButton(const QString &symbol, qreal size, Theme::ColorToken enabledColor,
                           Theme::ColorToken disabledColor, QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol), m_size(size), m_enabledColor(enabledColor),
      m_disabledColor(disabledColor)
{
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolButton::setSymbol(const QString &symbol)
{
    if (!assignIfChanged(m_symbol, symbol))
        return;
    updateGeometry();
    update();
}

QColor SymbolButton::currentColor() const
{
    return Theme::color(isEnabled() ? m_enabledColor : m_disabledColor);
}

QSize SymbolButton::sizeHint() const
{
    return QSize(int(std::ceil(Icons::width(m_symbol, m_size))), int(std::ceil(m_size * 1.4)));
}

void SymbolButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    Icons::draw(p, rect(), m_symbol, m_size, currentColor());
}

// ---- PlayPauseDisc ----

PlayPauseDisc::PlayPauseDisc(QWidget *parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(int(kDiscSize), int(kDiscSize));
}

void PlayPauseDisc::setPlaying(bool playing)
{
    if (!assignIfChanged(m_playing, playing))
        return;
    update();
}

void PlayPauseDisc::setHasTrack(bool hasTrack)
{
    if (!assignIfChanged(m_hasTrack, hasTrack))
        return;
    update();
    if (parentWidget())
        parentWidget()->update();
}

QString PlayPauseDisc::symbol() const
{
    return m_playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill");
}

QSize PlayPauseDisc::sizeHint() const
{
    return QSize(int(kDiscSize), int(kDiscSize));
}

void PlayPauseDisc::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(0, 0, kDiscSize, kDiscSize);
    p.setPen(Qt::NoPen);
    if (m_hasTrack)
        p.setBrush(Theme::Colors::accentGradient(disc));
    else
        p.setBrush(Theme::Colors::bgHover());
    p.drawEllipse(disc);
    QLinearGradient gloss(disc.topLeft(), disc.bottomLeft());
    gloss.setColorAt(0, QColor(255, 255, 255, int(std::lround(0.22 * 255))));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(gloss);
    p.drawEllipse(disc);
    Icons::draw(p, disc, symbol(), 15, m_hasTrack ? QColor(Qt::white) : Theme::Colors::textSecondary());
}

// ---- BusySpinner ----

BusySpinner::BusySpinner(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(16, 16);
    m_timer.setInterval(40);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

QSize BusySpinner::sizeHint() const
{
    return QSize(16, 16);
}

void BusySpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(Theme::Colors::accentPrimary(), 2, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
    p.drawArc(ring, -m_angle * 16, 270 * 16);
}

void BusySpinner::showEvent(QShowEvent *)
{
    m_timer.start();
}

void BusySpinner::hideEvent(QHideEvent *)
{
    m_timer.stop();
}

// ---- WaveformWell ----

WaveformWell::WaveformWell(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(48);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_waveform = new EnergyWaveformView({}, 0.0, 1.5, 2, this);
    m_spinner = new BusySpinner(this);

    // The labels let every click and drag through to the waveform below them.
    m_times = new QWidget(this);
    m_times->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *row = new QHBoxLayout(m_times);
    // The texts 10 in from the ends; their chips reach a little further out.
    row->setContentsMargins(10 - BarText::kChipPadding, 0, 10 - BarText::kChipPadding, 0);
    const QFont mono = Theme::monospacedFont(10, QFont::DemiBold);
    m_position = new BarText(mono, Theme::ColorToken::textPrimary, m_times);
    m_duration = new BarText(mono, Theme::ColorToken::textMuted, m_times);
    m_position->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_duration->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_position->setOnChip(true);
    m_duration->setOnChip(true);
    row->addWidget(m_position, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(m_duration, 0, Qt::AlignVCenter);

    setState(false, false, {});
}

void WaveformWell::setState(bool hasTrack, bool generating, const QList<float> &samples)
{
    if (!hasTrack)
        m_content = Content::none;
    else if (generating)
        m_content = Content::spinner;
    else if (!samples.isEmpty())
        m_content = Content::waveform;
    else
        m_content = Content::placeholder;
    if (m_content == Content::waveform)
        m_waveform->setSamples(samples);
    else
        m_waveform->setSamples({});
    m_waveform->setVisible(m_content == Content::waveform);
    m_spinner->setVisible(m_content == Content::spinner);
    m_times->setVisible(hasTrack);
    update();
}

void WaveformWell::setProgress(double progress)
{
    m_waveform->setProgress(progress);
}

void WaveformWell::setTimes(const QString &position, const QString &duration)
{
    m_position->setText(position);
    m_duration->setText(duration);
    placeChildren();
}

QSize WaveformWell::sizeHint() const
{
    return QSize(216, 48);
}

QSize WaveformWell::minimumSizeHint() const
{
    return QSize(kWellMinimumWidth, 48);
}

void WaveformWell::resizeEvent(QResizeEvent *)
{
    placeChildren();
}

void WaveformWell::placeChildren()
{
    const int inset = int(kWaveformInset);
    m_waveform->setGeometry(inset, 6, std::max(1, width() - 2 * inset), std::max(1, height() - 12));
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
    // Too narrow for both times whole: the duration alone, never a time cut short.
    const int chipInset = 10 - BarText::kChipPadding;
    const int both = chipInset + m_position->sizeHint().width() + 4 + m_duration->sizeHint().width() + chipInset;
    m_position->setVisible(width() >= both);
    m_times->setGeometry(rect());
    m_times->layout()->activate();
}

void WaveformWell::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF ground = rect();
    p.fillPath(Theme::roundedRect(ground, kWellRadius), Theme::withOpacity(Theme::Colors::bgBase(), 0.6));
    Theme::hairline(p, ground, kWellRadius, Theme::Colors::borderSubtle());
    if (m_content != Content::placeholder)
        return;
    // The dashed line of a track without a waveform, ending at the right inset so it stays
    // inside the well.
    QPen pen(Theme::withOpacity(Theme::Colors::textMuted(), 0.5), 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    pen.setDashPattern({2, 2});
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(pen);
    p.drawLine(QPointF(kWaveformInset, kPlaceholderY), QPointF(width() - kWaveformInset, kPlaceholderY));
}

void WaveformWell::seekAt(double x)
{
    if (m_content != Content::waveform)
        return;
    emit seekGesture(seekFraction(x, width()));
}

void WaveformWell::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    event->accept();
    seekAt(event->position().x());
}

void WaveformWell::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return QWidget::mouseMoveEvent(event);
    event->accept();
    seekAt(event->position().x());
}

void WaveformWell::mouseReleaseEvent(QMouseEvent *event)
{
    // The position was taken while the pointer moved; letting go changes nothing.
    event->accept();
}

// ---- ProgressRing ----

ProgressRing::ProgressRing(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The stroke is centred on the circle's edge, so it reaches half a line beyond the frame.
    const int side = int(std::ceil(kRingSize + kRingLine));
    setFixedSize(side, side);
}

void ProgressRing::setProgress(double progress)
{
    if (!assignIfChanged(m_progress, progress))
        return;
    update();
}

QString ProgressRing::percentage() const
{
    return percentageText(m_progress);
}

QSize ProgressRing::sizeHint() const
{
    return size();
}

void ProgressRing::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const QRectF circle(centre.x() - kRingSize / 2, centre.y() - kRingSize / 2, kRingSize, kRingSize);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Theme::Colors::bgHover(), kRingLine));
    p.drawEllipse(circle);
    const double fraction = std::isfinite(m_progress) ? std::clamp(m_progress, 0.0, 1.0) : 0.0;
    if (fraction > 0) {
        p.setPen(QPen(Theme::Colors::accentPrimary(), kRingLine, Qt::SolidLine, Qt::RoundCap));
        // From twelve o'clock, clockwise (negative spans turn clockwise).
        p.drawArc(circle, 90 * 16, -int(std::lround(fraction * 360 * 16)));
    }
    p.setFont(boldInter(9));
    p.setPen(Theme::Colors::textPrimary());
    p.drawText(rect(), Qt::AlignCenter, percentage());
}

// ---- BottomPlayerView ----

BottomPlayerView::BottomPlayerView(AppViewModel &appState, PlayerViewModel &viewModel,
                                   ConversionQueueViewModel &conversionQueue, QWidget *parent)
    : QWidget(parent), m_appState(appState), m_viewModel(viewModel), m_conversionQueue(conversionQueue),
      m_loc(Localization::shared())
{
    setFixedHeight(int(Theme::Layout::playerHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto *bar = new QHBoxLayout(this);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    bar->addWidget(trackInfoSection());
    bar->addWidget(centreSection(), 1);
    bar->addWidget(conversionStatusSection());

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
    connect(&m_loc, &Localization::changed, this, &BottomPlayerView::retranslate);

    connect(&m_appState, &AppViewModel::selectionChanged, this, &BottomPlayerView::onSelectionChanged);
    // A tag edit changes the playing track's record, not the selection: the bar shows it anew.
    connect(&m_appState, &AppViewModel::libraryChanged, this,
            [this] { m_viewModel.handleLibraryChange(m_appState.selectedAudioFiles()); });
    connect(&m_appState, &AppViewModel::playbackRequested, this, &BottomPlayerView::onPlaybackRequested);
    connect(&m_appState, &AppViewModel::playbackToggleTriggerChanged, this,
            [this] { m_viewModel.togglePlayback(); });

    connect(m_previous, &QAbstractButton::clicked, this, &BottomPlayerView::previous);
    connect(m_disc, &QAbstractButton::clicked, this, [this] { m_viewModel.togglePlayback(); });
    connect(m_next, &QAbstractButton::clicked, this, [this] { m_appState.selectNextTrack(); });
    connect(m_well, &WaveformWell::seekGesture, this, &BottomPlayerView::seekTo);
    connect(m_volume, &QSlider::valueChanged, this,
            [this](int value) { m_viewModel.setVolume(float(value) / float(kVolumeSteps)); });

    // The bar loads what is selected when it is built; later only changes of the set count.
    m_lastSelection = m_appState.selectedAudioFileIDs();
    m_viewModel.handleSelectionChange(m_appState.selectedAudioFiles());

    refreshTrack();
    refreshWell();
    refreshTimes();
    refreshPlaying();
    refreshVolume();
    refreshQueue();
    retranslate();
}

BottomPlayerView::~BottomPlayerView() = default;

QWidget *BottomPlayerView::trackInfoSection()
{
    auto *section = new QWidget(this);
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
    m_volume->setFocusPolicy(Qt::NoFocus);
    auto *clickStyle = new ClickToValueStyle;
    clickStyle->setParent(m_volume);
    m_volume->setStyle(clickStyle);
    QPalette tint = m_volume->palette();
    tint.setColor(QPalette::Highlight, Theme::Colors::accentPrimary());
    m_volume->setPalette(tint);
    connect(&Appearance::shared(), &Appearance::changed, m_volume, [slider = m_volume] {
        QPalette p = slider->palette();
        p.setColor(QPalette::Highlight, Theme::Colors::accentPrimary());
        slider->setPalette(p);
    });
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
    m_queueState->setFixedSize(12 + 16, 12 + 16);
    summary->addWidget(m_queueState, 0, Qt::AlignVCenter);
    row->addWidget(m_queueSummary, 0, Qt::AlignVCenter);
    return section;
}

void BottomPlayerView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Theme::Colors::bgBase());
    if (m_queueState && m_queueSummary->isVisible()) {
        // The inert queue button sits on a circle of bgPrimary.
        p.setRenderHint(QPainter::Antialiasing);
        const QRect button(m_queueState->mapTo(this, QPoint(0, 0)), m_queueState->size());
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::Colors::bgPrimary());
        p.drawEllipse(QRectF(button));
    }
}

void BottomPlayerView::onSelectionChanged()
{
    // The anchor changes the selection signal too; only a different set reloads.
    const QSet<QUuid> &ids = m_appState.selectedAudioFileIDs();
    if (!assignIfChanged(m_lastSelection, ids))
        return;
    m_viewModel.handleSelectionChange(m_appState.selectedAudioFiles());
}

void BottomPlayerView::onPlaybackRequested(std::optional<QUuid> id)
{
    if (!id)
        return;
    // Whatever the engine holds then starts; the request is not compared with the loaded track.
    // Bound to the bar, so a request still pending when the bar goes is dropped.
    QTimer::singleShot(kPlaybackRequestDelayMs, this, [this] { m_viewModel.engine().play(); });
}

void BottomPlayerView::previous()
{
    if (previousRestartsTrack(m_viewModel.currentPosition())) {
        if (!m_viewModel.isEngineUpdatingPosition())
            m_viewModel.engine().seek(0.0);
        return;
    }
    m_appState.selectPreviousTrack();
}

void BottomPlayerView::seekTo(double fraction)
{
    if (m_viewModel.isEngineUpdatingPosition())
        return;
    m_viewModel.engine().seek(fraction * m_viewModel.duration());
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
        m_artworkImage = QImage();
        if (track) {
            ++m_artworkReads;
            m_artworkImage = readArtwork(*track);
        }
        static_cast<ArtworkTile *>(m_artwork)->setImage(m_artworkImage);
    }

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
    m_well->setState(m_viewModel.currentTrack().has_value(), m_viewModel.isGeneratingWaveform(),
                     m_viewModel.waveformData());
}

void BottomPlayerView::refreshTimes()
{
    m_well->setTimes(formatTime(m_viewModel.currentPosition()), formatTime(m_viewModel.duration()));
    m_well->setProgress(playbackProgress(m_viewModel.currentPosition(), m_viewModel.duration()));
}

void BottomPlayerView::refreshPlaying()
{
    m_disc->setPlaying(m_viewModel.isPlaying());
}

void BottomPlayerView::refreshVolume()
{
    const QSignalBlocker blocker(m_volume);
    m_volume->setValue(int(std::lround(double(m_viewModel.volume()) * kVolumeSteps)));
}

void BottomPlayerView::refreshQueue()
{
    const qint64 total = m_conversionQueue.jobs().size();
    m_queueEmpty->setVisible(total == 0);
    m_queueSummary->setVisible(total > 0);
    m_ring->setProgress(m_conversionQueue.overallProgress());
    m_queueCount->setText(queueCountText(m_conversionQueue.completedJobs(), total, m_loc));
    m_queueState->setSymbol(m_conversionQueue.isProcessing() ? QStringLiteral("pause.fill")
                                                             : QStringLiteral("play.fill"));
    update();
}

void BottomPlayerView::retranslate()
{
    m_noTrack->setText(m_loc[QStringLiteral("Трек не выбран")]);
    m_queueEmpty->setText(m_loc[QStringLiteral("Очередь пуста")]);
    m_queueTitle->setText(m_loc[QStringLiteral("Очередь конвертации")]);
    m_queueCount->setText(queueCountText(m_conversionQueue.completedJobs(), m_conversionQueue.jobs().size(), m_loc));
    if (const std::optional<AudioFile> &track = m_viewModel.currentTrack())
        m_tech[4]->setText(playerChannelText(track->analysis, m_loc));
}

QImage BottomPlayerView::artworkImage() const
{
    return m_artworkImage;
}

QStringList BottomPlayerView::technicalLine() const
{
    QStringList texts;
    for (const BarText *text : m_tech)
        texts.append(text->text());
    return texts;
}

} // namespace qv
