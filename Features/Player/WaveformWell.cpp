#include "Features/Player/WaveformWell.h"

#include "Features/Player/BarText.h"
#include "Features/Player/EnergyWaveformView.h"
#include "Features/Player/PlayerBarFormat.h"
#include "UI/Theme.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>

namespace qv {

namespace {

// Small enough that the bar fits the window's minimum width of 980 with every other part at
// its size.
constexpr int kWellMinimumWidth = 40;
constexpr qreal kWellRadius = 8;
constexpr qreal kPlaceholderY = 20;

} // namespace

WaveformWell::WaveformWell(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(48);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_waveform = new EnergyWaveformView({}, 0.0, 1.5, 2, this);
    m_spinner = new Spinner(Spinner::Look::openArc, this);
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);

    // The labels let every click and drag through to the waveform below them.
    m_times = new QWidget(this);
    m_times->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *row = new QHBoxLayout(m_times);
    // The texts 10 in from the ends; their chips reach a little further out.
    row->setContentsMargins(10 - BarText::kChipPadding, 0, 10 - BarText::kChipPadding, 0);
    // Two gaps, on either side of the stretch: 4 between the times at the least.
    row->setSpacing(2);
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
    updateGeometry();
    update();
}

void WaveformWell::setProgress(double progress)
{
    m_waveform->setProgress(progress);
}

void WaveformWell::setTimes(const QString &position, const QString &duration)
{
    const int before = bothTimesWidth();
    m_position->setText(position);
    m_duration->setText(duration);
    if (bothTimesWidth() != before)
        updateGeometry();
    placeChildren();
}

int WaveformWell::bothTimesWidth() const
{
    const int chipInset = 10 - BarText::kChipPadding;
    return chipInset + m_position->sizeHint().width() + 4 + m_duration->sizeHint().width() + chipInset;
}

QSize WaveformWell::sizeHint() const
{
    return QSize(216, 48);
}

QSize WaveformWell::minimumSizeHint() const
{
    // Room for both times while they show; the bar makes that room at every window width.
    return QSize(m_content == Content::none ? kWellMinimumWidth : std::max(kWellMinimumWidth, bothTimesWidth()), 48);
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
    m_position->setVisible(width() >= bothTimesWidth());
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

} // namespace qv
