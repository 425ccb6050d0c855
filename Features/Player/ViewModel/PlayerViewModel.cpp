#include "Features/Player/ViewModel/PlayerViewModel.h"

#include "Core/AssignIfChanged.h"
#include "Platform/Logging.h"

#include <QTimer>

#include <utility>

namespace qv {

PlayerViewModel::PlayerViewModel(QObject *parent)
    : PlayerViewModel(std::make_unique<AudioPlayerEngine>(), WaveformGenerator{}, parent)
{}

PlayerViewModel::PlayerViewModel(
    std::unique_ptr<PlaybackBackend> backend, WaveformGenerator generator, QObject *parent)
    : PlayerViewModel(std::make_unique<AudioPlayerEngine>(std::move(backend)), std::move(generator), parent)
{}

PlayerViewModel::PlayerViewModel(
    std::unique_ptr<AudioPlayerEngine> engine, WaveformGenerator generator, QObject *parent)
    : QObject(parent),
      m_engine(std::move(engine)),
      m_waveformAnalyzer(std::make_shared<WaveformAnalyzer>()),
      m_generateWaveform(std::move(generator))
{
    if (!m_generateWaveform) {
        // The generation holds the analyser through this copy, so a request still running when
        // the model goes keeps its executor alive until it ends.
        m_generateWaveform = [analyzer = m_waveformAnalyzer](QUrl url, int count, CancellationToken stop) {
            return analyzer->generateWaveform(std::move(url), count, std::move(stop));
        };
    }

    AudioPlayerEngine *engineObject = m_engine.get();
    // Queued even though both live on the main thread: a value lands one turn after the
    // change, in order, none coalesced. The current value goes the same way, once.
    connect(engineObject, &AudioPlayerEngine::isPlayingChanged, this, &PlayerViewModel::setIsPlaying,
        Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        this, [this, value = engineObject->isPlaying()] { setIsPlaying(value); }, Qt::QueuedConnection);

    // With `this` as the context a delivery that finds the model gone is dropped.
    m_cancellables.push_back(connect(engineObject, &AudioPlayerEngine::currentPositionChanged, this,
        &PlayerViewModel::mirrorEnginePosition, Qt::QueuedConnection));
    QMetaObject::invokeMethod(
        this, [this, value = engineObject->currentPosition()] { mirrorEnginePosition(value); },
        Qt::QueuedConnection);

    connect(engineObject, &AudioPlayerEngine::durationChanged, this, &PlayerViewModel::setDuration,
        Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        this, [this, value = engineObject->duration()] { setDuration(value); }, Qt::QueuedConnection);

    setVolume(engineObject->volume());
}

PlayerViewModel::~PlayerViewModel()
{
    for (const QMetaObject::Connection &connection : m_cancellables)
        disconnect(connection);
}

void PlayerViewModel::setVolume(float volume)
{
    m_engine->setVolume(volume);
    const float kept = m_engine->volume();
    if (kept != m_volume) {
        m_volume = kept;
        emit volumeChanged(m_volume);
    }
}

void PlayerViewModel::handleLibraryChange(const LibraryRows &selectedFiles)
{
    if (!m_currentTrack || selectedFiles.isEmpty() || selectedFiles.first().id != m_currentTrack->id)
        return;
    setCurrentTrack(selectedFiles.first());
}

void PlayerViewModel::handleSelectionChange(const LibraryRows &selectedFiles)
{
    std::optional<AudioFile> track;
    if (!selectedFiles.isEmpty())
        track = selectedFiles.first();
    const bool sameTrack =
        track.has_value() == m_currentTrack.has_value() && (!track || track->id == m_currentTrack->id);
    if (sameTrack)
        return;

    cancelWaveformGeneration();
    setWaveformData({});
    setCurrentTrack(track);
    if (track) {
        const QUrl url = track->url.toUrl();
        m_engine->load(url);
        generateWaveform(url);
    } else {
        m_engine->stop();
        // No generation replaces the cancelled one, so nothing is being generated any more.
        setIsGeneratingWaveform(false);
    }
}

void PlayerViewModel::togglePlayback()
{
    // With no track there is nothing to play: the engine may still hold the last one's player.
    if (!m_currentTrack)
        return;
    if (m_isPlaying)
        m_engine->pause();
    else
        m_engine->play();
}

void PlayerViewModel::adoptSelection(const QSet<QUuid> &selectedIDs, const LibraryRows &selectedFiles)
{
    m_lastSelectedIDs = selectedIDs;
    handleSelectionChange(selectedFiles);
}

void PlayerViewModel::handleSelectedIDsChange(
    const QSet<QUuid> &selectedIDs, const std::function<LibraryRows()> &selectedFiles)
{
    // The anchor changes the selection signal too; only a different set reloads.
    if (!assignIfChanged(m_lastSelectedIDs, selectedIDs))
        return;
    handleSelectionChange(selectedFiles());
}

void PlayerViewModel::requestPlayback(const std::optional<QUuid> &trackID)
{
    if (!trackID)
        return;
    if (!m_pendingStarts)
        m_pendingStarts = std::make_unique<QObject>();
    // Precise: a coarse timer may fire up to 5 % early, before the promised delay.
    QTimer::singleShot(
        kPlaybackRequestDelayMs, Qt::PreciseTimer, m_pendingStarts.get(), [this] { m_engine->play(); });
}

void PlayerViewModel::cancelPendingPlayback()
{
    m_pendingStarts.reset();
}

void PlayerViewModel::seekToFraction(double fraction)
{
    if (m_isEngineUpdatingPosition)
        return;
    m_engine->seek(fraction * m_duration);
}

bool PlayerViewModel::restartOnPrevious()
{
    if (!previousRestartsTrack(m_currentPosition))
        return false;
    if (!m_isEngineUpdatingPosition)
        m_engine->seek(0.0);
    return true;
}

void PlayerViewModel::previous()
{
    if (!restartOnPrevious())
        emit previousTrackRequested();
}

void PlayerViewModel::cancelWaveformGeneration()
{
    if (m_waveformGenerationTask)
        m_waveformGenerationTask->cancellation.request_stop();
}

void PlayerViewModel::generateWaveform(const QUrl &url)
{
    setIsGeneratingWaveform(true);
    const std::uint64_t generation = ++m_waveformGeneration;
    m_waveformGenerationTask = WaveformGenerationTask{generation, CancellationSource{}};
    fireAndForget(runWaveformGeneration(QPointer<PlayerViewModel>(this), m_generateWaveform, url, generation,
        m_waveformGenerationTask->cancellation.get_token()));
}

QCoro::Task<> PlayerViewModel::runWaveformGeneration(QPointer<PlayerViewModel> self,
    WaveformGenerator generate, QUrl url, std::uint64_t generation, CancellationToken stop)
{
    // The task starts on the next turn, after the selection change that asked for it.
    NextEventLoopTurn nextTurn;
    co_await nextTurn;
    if (!self || stop.stop_requested())
        co_return;

    std::optional<WaveformAnalyzer::WaveformData> result;
    try {
        QCoro::Task<WaveformAnalyzer::WaveformData> request = generate(url, kWaveformSampleCount, stop);
        result = co_await std::move(request);
    } catch (...) {
        // An unreadable file shows no waveform; the error itself is not reported to the user.
        qv::logCaught(qv::lcAnalysis(), "Generating a waveform");
    }

    // A newer selection replaced this request, or the model is gone: leave everything alone.
    if (!self || stop.stop_requested() || self->m_waveformGeneration != generation)
        co_return;
    if (result)
        self->setWaveformData(std::move(result->samples));
    self->setIsGeneratingWaveform(false);
}

void PlayerViewModel::setCurrentTrack(std::optional<AudioFile> track)
{
    if (assignIfChanged(m_currentTrack, std::move(track)))
        emit currentTrackChanged();
}

void PlayerViewModel::setWaveformData(QList<float> samples)
{
    if (assignIfChanged(m_waveformData, std::move(samples)))
        emit waveformDataChanged();
}

void PlayerViewModel::setIsGeneratingWaveform(bool value)
{
    if (assignIfChanged(m_isGeneratingWaveform, value))
        emit isGeneratingWaveformChanged(value);
}

void PlayerViewModel::setIsPlaying(bool value)
{
    if (assignIfChanged(m_isPlaying, value))
        emit isPlayingChanged(value);
}

void PlayerViewModel::setCurrentPosition(double value)
{
    if (assignIfChanged(m_currentPosition, value))
        emit currentPositionChanged(value);
}

void PlayerViewModel::setDuration(double value)
{
    if (assignIfChanged(m_duration, value))
        emit durationChanged(value);
}

void PlayerViewModel::mirrorEnginePosition(double value)
{
    m_isEngineUpdatingPosition = true;
    setCurrentPosition(value);
    m_isEngineUpdatingPosition = false;
}

} // namespace qv
