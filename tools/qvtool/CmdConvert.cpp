/*
 * Converts one audio file with the conversion engine. Options are parsed into conversion settings,
 * and exactly three positional arguments must remain: source, destination folder and format. The
 * job's destination is the source's stem plus the format name inside that folder. Stale work files
 * are removed, then the conversion coroutine runs inside a local event loop until it queues that
 * loop's quit. On success the destination path is printed; a conversion error gives status 1 and a
 * usage problem status 2.
 */
#include "Command.h"

#include "Core/Services/AudioConversionEngine.h"
#include "Platform/FileUrl.h"
#include "Platform/WorkFiles.h"

#include <QEventLoop>
#include <QUrl>
#include <QUuid>

using namespace qv;

namespace {

int convert(const qvtool::Arguments &all)
{
    const QString usage = QStringLiteral(
        "usage: qvtool convert SOURCE DEST_FOLDER FORMAT [--bitrate K] [--sample-rate R] [--channels C] "
        "[--no-metadata] [--no-artwork]");
    qvtool::Arguments positional;
    ConversionSettings settings;
    for (int i = 0; i < all.size(); ++i) {
        const QString a = qvtool::text(all[i]);
        // Takes the next argument as the option's value by advancing i, so the outer loop skips
        // it. It fails when the option is the last argument.
        auto value = [&](QString *out) {
            if (i + 1 >= all.size())
                return false;
            *out = qvtool::text(all[++i]);
            return true;
        };
        QString v;
        if (a == QLatin1String("--bitrate")) {
            bool ok = false;
            // The comma expression assigns the parsed number and then tests ok, so a non-numeric
            // value such as "abc" returns a usage error.
            if (!value(&v) || (settings.bitrate.kilobitsPerSecond = v.toLongLong(&ok), !ok)) {
                qvtool::printError(usage);
                return 2;
            }
        } else if (a == QLatin1String("--sample-rate")) {
            if (!value(&v)) {
                qvtool::printError(usage);
                return 2;
            }
            // The plain rates 44100, 48000 and 96000 are mapped to their raw names. Any other text
            // is tried as a raw value itself, so hz48000 is also accepted.
            const QString raw = v == QLatin1String("44100") ? QStringLiteral("hz44100")
                : v == QLatin1String("48000")               ? QStringLiteral("hz48000")
                : v == QLatin1String("96000")               ? QStringLiteral("hz96000")
                                                            : v;
            const auto rate = sampleRateFromRawValue(raw);
            if (!rate) {
                qvtool::printError(QStringLiteral("Unknown sample rate: ") + v);
                return 2;
            }
            settings.sampleRate = *rate;
        } else if (a == QLatin1String("--channels")) {
            if (!value(&v)) {
                qvtool::printError(usage);
                return 2;
            }
            // In the same way, 2 becomes stereo and 1 becomes mono, and other text is tried as a
            // raw layout name.
            const QString raw = v == QLatin1String("2") ? QStringLiteral("stereo")
                : v == QLatin1String("1")               ? QStringLiteral("mono")
                                                        : v;
            const auto layout = channelLayoutFromRawValue(raw);
            if (!layout) {
                qvtool::printError(QStringLiteral("Unknown channel layout: ") + v);
                return 2;
            }
            settings.channels = *layout;
        } else if (a == QLatin1String("--no-metadata")) {
            settings.preserveMetadata = false;
        } else if (a == QLatin1String("--no-artwork")) {
            settings.preserveArtwork = false;
        } else if (a.startsWith(QLatin1String("--"))) {
            qvtool::printError(usage);
            return 2;
        } else {
            // The raw argument bytes are kept, not the decoded text, so the paths reach pathBytes
            // unchanged.
            positional << all[i];
        }
    }
    if (positional.size() != 3) {
        qvtool::printError(usage);
        return 2;
    }
    const QString formatName = qvtool::text(positional[2]);
    const auto format = outputFormatFromRawValue(formatName);
    if (!format) {
        qvtool::printError(QStringLiteral("Unknown format: ") + formatName + QStringLiteral(" (mp3, wav, flac, aiff)"));
        return 2;
    }
    settings.outputFormat = *format;

    ConversionJob job;
    job.id = QUuid::createUuid();
    // The converted file keeps the source's name up to its last dot, byte for byte.
    const QByteArray source = qvtool::pathBytes(positional[0]);
    // The stem runs from after the last slash (the whole path when there is none, since
    // lastIndexOf gives -1) up to its last dot. /music/a.b.flac gives a.b, and a name without a
    // dot is kept whole.
    QByteArray stem = source.mid(source.lastIndexOf('/') + 1);
    if (const qsizetype dot = stem.lastIndexOf('.'); dot >= 0)
        stem.truncate(dot);
    QByteArray folder = qvtool::pathBytes(positional[1]);
    // A slash is added only when it is missing, so folder and stem always join with exactly one
    // slash.
    if (!folder.endsWith('/'))
        folder += '/';
    job.sourceURL = qv::fileUrlFromPathBytes(source);
    // The extension is the format argument as typed: format mp3 turns a.b into a.b.mp3.
    job.destinationURL = qv::fileUrlFromPathBytes(folder + stem + '.' + positional[2]);
    job.settings = settings;

    // What killed runs left in the temporary folder goes first.
    qv::removeStaleWorkFiles();
    AudioConversionEngine engine;
    int status = 0;
    QEventLoop loop;
    // The engine, status and loop are taken by reference and outlive the coroutine, because
    // convert returns only after loop.exec ends. The job is copied into it.
    [](AudioConversionEngine &e, ConversionJob j, int &st, QEventLoop &l) -> QCoro::Task<> {
        try {
            QCoro::Task<void> task = e.convert(j);
            co_await std::move(task);
            qvtool::printLine(qv::displayPath(j.destinationURL));
        } catch (const std::exception &ex) {
            qvtool::printError(QString::fromUtf8(ex.what()));
            st = 1;
        }
        // The quit is queued. If the conversion finishes before loop.exec starts, a direct quit
        // would come too early to end the loop; the queued one is delivered once the loop runs.
        QMetaObject::invokeMethod(&l, &QEventLoop::quit, Qt::QueuedConnection);
    }(engine, job, status, loop);
    loop.exec();
    return status;
}

const qvtool::Registration registration{
    {QStringLiteral("convert"),
     QStringLiteral("convert SOURCE DEST_FOLDER FORMAT [--bitrate K] [--sample-rate R] [--channels C] "
                    "[--no-metadata] [--no-artwork]"),
     convert}};

} // namespace
