// qvtool analyze FILE…: the technical reader on each file, one JSON line per file.

#include "Command.h"

#include "Core/Services/AudioTechnicalMetadataExtractor.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cmath>
#include <map>

using namespace qv;

namespace {

// A missing value, NaN or infinity is written as null instead of a number.
QJsonValue number(const std::optional<double> &value)
{
    return value && std::isfinite(*value) ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonObject lineFor(const AudioTechnicalMetadataResult &result,
                    const AudioTechnicalMetadataExtractor::FileTiming &timing)
{
    QJsonObject line;
    line["path"] = result.url.toLocalFile();
    // An unreadable file still gets a line, holding only its path, the error and its read time, so
    // the output keeps one line per file.
    if (!result.analysis) {
        line["error"] = QStringLiteral("unreadable");
        line["msRead"] = timing.readMilliseconds;
        return line;
    }
    const AudioAnalysis &a = *result.analysis;
    line["duration"] = a.duration;
    // Integer fields are converted to double for the JSON value; absent ones become null.
    line["bitrate"] = a.bitrate ? QJsonValue(double(*a.bitrate)) : QJsonValue(QJsonValue::Null);
    line["sampleRate"] = number(a.sampleRate);
    line["channels"] = a.channels ? QJsonValue(double(*a.channels)) : QJsonValue(QJsonValue::Null);
    line["codec"] = rawValue(a.codec);
    line["bpm"] = number(a.bpm);
    QJsonObject key;
    key["camelot"] = a.camelotKey ? QJsonValue(a.camelotKey->code()) : QJsonValue(QJsonValue::Null);
    key["musical"] = a.musicalKey ? QJsonValue(rawValue(*a.musicalKey)) : QJsonValue(QJsonValue::Null);
    line["key"] = key;
    line["bpmConfidence"] = a.bpmConfidence;
    line["keyConfidence"] = a.keyConfidence;
    line["fallback"] = timing.usedFallback;
    line["msRead"] = timing.readMilliseconds;
    line["msDecoding"] = timing.decodeMilliseconds;
    line["msAnalysing"] = timing.analysisMilliseconds;
    return line;
}

QCoro::Task<int> analyzeFiles(qvtool::Arguments files)
{
    AudioTechnicalMetadataExtractor extractor;
    // The observer fills this during analyze, keyed by the URL's string form. A file whose timing
    // was never reported gets a default-constructed timing through operator[].
    std::map<QString, AudioTechnicalMetadataExtractor::FileTiming> timings;
    extractor.setTimingObserver([&timings](const QUrl &url, const AudioTechnicalMetadataExtractor::FileTiming &t) {
        timings[url.toString()] = t;
    });
    int failures = 0;
    // One file per batch, so each line appears as soon as its file is done.
    for (const QByteArray &file : files) {
        const QUrl url = qvtool::fileUrl(file);
        QCoro::Task<QList<AudioTechnicalMetadataResult>> task = extractor.analyze({url});
        // Each file's batch is awaited before the next one starts, so lines come out in argument
        // order.
        const QList<AudioTechnicalMetadataResult> results = co_await std::move(task);
        for (const auto &result : results) {
            if (!result.analysis)
                ++failures;
            qvtool::printLine(QString::fromUtf8(
                QJsonDocument(lineFor(result, timings[result.url.toString()])).toJson(QJsonDocument::Compact)));
        }
    }
    // The status is 1 when any file was unreadable and 0 otherwise; readable files are printed
    // either way.
    co_return failures ? 1 : 0;
}

int run(const qvtool::Arguments &arguments)
{
    if (arguments.isEmpty()) {
        qvtool::printError(QStringLiteral("usage: qvtool analyze FILE…"));
        // Status 2 marks a usage error, as the other commands use it.
        return 2;
    }
    int status = 0;
    // A zero timer makes the coroutine first run inside exec, so the QCoreApplication::exit at its
    // end reaches a running loop instead of coming before exec starts.
    QTimer::singleShot(0, [&] {
        // The arguments are copied into the coroutine's parameter so they outlive this lambda.
        // status is passed by pointer and stays valid because run returns only after exec ends.
        [](qvtool::Arguments files, int *status) -> QCoro::Task<> {
            try {
                QCoro::Task<int> task = analyzeFiles(files);
                *status = co_await std::move(task);
            } catch (const std::exception &error) {
                qvtool::printError(QString::fromUtf8(error.what()));
                *status = 1;
            }
            QCoreApplication::exit(*status);
        }(arguments, &status);
    });
    QCoreApplication::exec();
    return status;
}

const qvtool::Registration registration({QStringLiteral("analyze"),
                                         QStringLiteral("analyze FILE…   technical data, tempo and key, one JSON line per file"),
                                         run});

} // namespace
