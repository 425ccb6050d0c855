#pragma once

#include "Features/Player/ArtworkTile.h"
#include "Features/Player/BarText.h"
#include "Features/Player/PlayPauseDisc.h"
#include "Features/Player/PlayerBarFormat.h"
#include "Features/Player/ProgressRing.h"
#include "Features/Player/SymbolButton.h"
#include "Features/Player/WaveformWell.h"
#include "UI/RowContentCache.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <optional>

class QSlider;

namespace qv {

class AppViewModel;
class ConversionQueueViewModel;
class Localization;
class PlayerViewModel;

// The bar along the bottom of the window: the loaded track, the transport, the waveform with
// seeking, the volume and a summary of the conversion queue. It shows the PlayerViewModel it is
// given and forwards its own controls to it (the next control to the library); the model,
// which follows the library without the bar (connectPlayerToLibrary), decides what loads, when
// playback starts and where a seek goes, and owns the player.
class BottomPlayerView : public QWidget {
    Q_OBJECT
public:
    BottomPlayerView(AppViewModel &appState, PlayerViewModel &viewModel, ConversionQueueViewModel &conversionQueue,
                     QWidget *parent = nullptr);
    ~BottomPlayerView() override;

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
    void resizeEvent(QResizeEvent *event) override;

private:
    // The three parts of the bar, left to right; the centre holds the transport row.
    QWidget *trackInfoSection();
    QWidget *centreSection();
    QWidget *playbackControls(QWidget *parent);
    QWidget *conversionStatusSection();

    void refreshTrack();
    void refreshWell();
    void refreshTimes();
    void refreshPlaying();
    void refreshVolume();
    void refreshQueue();
    // The conversion summary gives up the part of its width its content does not need when the
    // centre needs it (both times whole in the well), down to that content's width.
    void fitSections();
    void retranslate();

    AppViewModel &m_appState;
    PlayerViewModel &m_viewModel;
    ConversionQueueViewModel &m_conversionQueue;
    Localization &m_loc;

    // The loaded track whose artwork m_artworkImage holds.
    std::optional<QUuid> m_artworkTrack;
    std::optional<QUrl> m_artworkLocation;
    QImage m_artworkImage;
    int m_artworkReads = 0;
    LatestCover m_cover;

    ArtworkTile *m_artwork = nullptr;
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
    QWidget *m_centre = nullptr;
    QWidget *m_status = nullptr;
    QSlider *m_volume = nullptr;
    BarText *m_queueEmpty = nullptr;
    QWidget *m_queueSummary = nullptr;
    ProgressRing *m_ring = nullptr;
    BarText *m_queueTitle = nullptr;
    BarText *m_queueCount = nullptr;
    SymbolButton *m_queueState = nullptr;
};

} // namespace qv
