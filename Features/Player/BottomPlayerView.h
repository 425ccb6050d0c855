#pragma once

#include "Core/Models/AudioFile.h"
#include "UI/Theme.h"

#include <QAbstractButton>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <optional>

class QSlider;

namespace qv {

class AppViewModel;
class ConversionQueueViewModel;
class Localization;
class EnergyWaveformView;
class PlayerViewModel;

// The technical line's sample-rate text: "44.1 kHz" for a known positive rate, else "—".
QString playerSampleRateText(const std::optional<AudioAnalysis> &analysis);
// The technical line's channel text: "Моно" for one, "Стерео" for two (looked up), "6 ch" for
// more, "—" when unknown or below one.
QString playerChannelText(const std::optional<AudioAnalysis> &analysis, const Localization &loc);
// "2/5 файлов" with the word looked up; the same word for every count.
QString queueCountText(qint64 completed, qint64 total, const Localization &loc);

// One line of text in a theme colour, elided at the end when it gets less than its width. It
// asks for no minimum width, so a long title never widens the bar.
class BarText : public QWidget {
    Q_OBJECT
public:
    BarText(QFont font, Theme::ColorToken color, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }
    void setColorToken(Theme::ColorToken color);
    Theme::ColorToken colorToken() const { return m_color; }
    // A text over a busy picture (the waveform's bars): drawn on a small translucent chip of
    // the bar's base colour, so it reads on bright and dark bars alike, and never cut.
    void setOnChip(bool onChip);
    bool isOnChip() const { return m_onChip; }
    static constexpr int kChipPadding = 4;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    Theme::ColorToken m_color;
    bool m_onChip = false;
};

// A symbol on its own (an ornament or an icon beside a control); takes no input.
class SymbolLabel : public QWidget {
    Q_OBJECT
public:
    SymbolLabel(const QString &symbol, qreal size, Theme::ColorToken color, QWidget *parent = nullptr);
    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    qreal m_size;
    Theme::ColorToken m_color;
};

// A button drawn as its symbol alone: no chrome, no hover fill. The colour is `enabledColor`
// while it takes clicks and `disabledColor` otherwise.
class SymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    SymbolButton(const QString &symbol, qreal size, Theme::ColorToken enabledColor, Theme::ColorToken disabledColor,
                 QWidget *parent = nullptr);
    void setSymbol(const QString &symbol);
    QString symbol() const { return m_symbol; }
    QColor currentColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    qreal m_size;
    Theme::ColorToken m_enabledColor;
    Theme::ColorToken m_disabledColor;
};

// The 40-point play/pause disc: the accent gradient with a track loaded (bgHover without), a
// white gloss on top, and "pause.fill" while playing, else "play.fill". Its glow is painted by
// the row it sits in, since it spills beyond the disc.
class PlayPauseDisc : public QAbstractButton {
    Q_OBJECT
public:
    explicit PlayPauseDisc(QWidget *parent = nullptr);
    void setPlaying(bool playing);
    bool playing() const { return m_playing; }
    void setHasTrack(bool hasTrack);
    bool hasTrack() const { return m_hasTrack; }
    QString symbol() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_playing = false;
    bool m_hasTrack = false;
};

// A small indeterminate spinner in accentPrimary; it turns only while shown.
class BusySpinner : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer m_timer;
    int m_angle = 0;
};

// The well in the middle of the bar: its ground and, with a track loaded, the spinner while
// the waveform is computed, then the waveform (which takes the seek gesture) or a dashed line
// when there is none, and the two time labels over it, which let the mouse through.
class WaveformWell : public QWidget {
    Q_OBJECT
public:
    enum class Content { none, spinner, waveform, placeholder };

    explicit WaveformWell(QWidget *parent = nullptr);

    void setState(bool hasTrack, bool generating, const QList<float> &samples);
    void setProgress(double progress);
    void setTimes(const QString &position, const QString &duration);

    Content content() const { return m_content; }
    EnergyWaveformView *waveformView() const { return m_waveform; }
    BusySpinner *spinner() const { return m_spinner; }
    BarText *positionLabel() const { return m_position; }
    BarText *durationLabel() const { return m_duration; }
    QWidget *timeRow() const { return m_times; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The pointer went down on the waveform or moved with the button held: the played fraction
    // it stands for (0…1).
    void seekGesture(double fraction);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void placeChildren();
    void seekAt(double x);

    Content m_content = Content::none;
    EnergyWaveformView *m_waveform;
    BusySpinner *m_spinner;
    QWidget *m_times;
    BarText *m_position;
    BarText *m_duration;
};

// The conversion queue's overall progress as a ring that starts at twelve o'clock and grows
// clockwise, with the percentage inside.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRing(QWidget *parent = nullptr);
    void setProgress(double progress);
    double progress() const { return m_progress; }
    QString percentage() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_progress = 0.0;
};

// The bar along the bottom of the window: the loaded track, the transport, the waveform with
// seeking, the volume and a summary of the conversion queue. It loads the first selected track
// (paused), starts playback 0.1 s after every play request and toggles on the play/pause
// trigger; the player itself lives in the PlayerViewModel it is given.
class BottomPlayerView : public QWidget {
    Q_OBJECT
public:
    BottomPlayerView(AppViewModel &appState, PlayerViewModel &viewModel, ConversionQueueViewModel &conversionQueue,
                     QWidget *parent = nullptr);
    ~BottomPlayerView() override;

    // The delay between a play request and the start of playback.
    static constexpr int kPlaybackRequestDelayMs = 100;

    // Parts, for tests and for the window's layout checks.
    QWidget *artworkTile() const { return m_artwork; }
    // The artwork shown for the loaded track (null: the placeholder tile).
    QImage artworkImage() const;
    int artworkReads() const { return m_artworkReads; }
    BarText *noTrackLabel() const { return m_noTrack; }
    BarText *titleLabel() const { return m_title; }
    BarText *artistLabel() const { return m_artist; }
    // The five texts of the technical line.
    QStringList technicalLine() const;
    SymbolButton *shuffleButton() const { return m_shuffle; }
    SymbolButton *previousButton() const { return m_previous; }
    PlayPauseDisc *playPauseDisc() const { return m_disc; }
    SymbolButton *nextButton() const { return m_next; }
    SymbolButton *repeatButton() const { return m_repeat; }
    WaveformWell *waveformWell() const { return m_well; }
    QSlider *volumeSlider() const { return m_volume; }
    BarText *queueEmptyLabel() const { return m_queueEmpty; }
    QWidget *queueSummary() const { return m_queueSummary; }
    ProgressRing *progressRing() const { return m_ring; }
    BarText *queueTitleLabel() const { return m_queueTitle; }
    BarText *queueCountLabel() const { return m_queueCount; }
    SymbolButton *queueStateButton() const { return m_queueState; }

    // The slider's steps over the volume range 0…1.
    static constexpr int kVolumeSteps = 1000;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The three parts of the bar, left to right; the centre holds the transport row.
    QWidget *trackInfoSection();
    QWidget *centreSection();
    QWidget *playbackControls(QWidget *parent);
    QWidget *conversionStatusSection();

    void onSelectionChanged();
    void onPlaybackRequested(std::optional<QUuid> id);
    void previous();
    void seekTo(double fraction);

    void refreshTrack();
    void refreshWell();
    void refreshTimes();
    void refreshPlaying();
    void refreshVolume();
    void refreshQueue();
    void retranslate();

    AppViewModel &m_appState;
    PlayerViewModel &m_viewModel;
    ConversionQueueViewModel &m_conversionQueue;
    Localization &m_loc;

    // The selection the bar last handed to the player, so only a change of the set reloads.
    QSet<QUuid> m_lastSelection;
    // The loaded track whose artwork m_artworkImage holds.
    std::optional<QUuid> m_artworkTrack;
    std::optional<QUrl> m_artworkLocation;
    QImage m_artworkImage;
    int m_artworkReads = 0;

    QWidget *m_artwork = nullptr;
    BarText *m_noTrack = nullptr;
    QWidget *m_titleRow = nullptr;
    BarText *m_title = nullptr;
    BarText *m_artist = nullptr;
    QWidget *m_techRow = nullptr;
    QList<BarText *> m_tech;
    SymbolButton *m_shuffle = nullptr;
    SymbolButton *m_previous = nullptr;
    PlayPauseDisc *m_disc = nullptr;
    SymbolButton *m_next = nullptr;
    SymbolButton *m_repeat = nullptr;
    WaveformWell *m_well = nullptr;
    QSlider *m_volume = nullptr;
    BarText *m_queueEmpty = nullptr;
    QWidget *m_queueSummary = nullptr;
    ProgressRing *m_ring = nullptr;
    BarText *m_queueTitle = nullptr;
    BarText *m_queueCount = nullptr;
    SymbolButton *m_queueState = nullptr;
};

} // namespace qv
