/*
 * Registers "write-tags", which reads a JSON tag set from a regular file, checks it into
 * AudioMetadata and writes it to an audio file through AudioMetadataWriter. parseMetadata walks
 * qv::tagFields() so each field is read as a string or an integer, then resolves artworkLocation.
 * writeTags decides whether artwork is rewritten or left alone, starts the writer coroutine and
 * runs a local event loop until the coroutine queues quit. The exit status is 1 on read, parse or
 * write failure and 2 on usage errors.
 */
#include "Command.h"

#include "Core/Models/TagFields.h"
#include "Core/Services/AudioMetadataWriter.h"
#include "Platform/FileReplace.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cmath>

using namespace qv;

namespace {

// A tag set is a few kilobytes; a whole track record with a long comment stays far below.
constexpr qint64 kMaxJsonBytes = 16 * 1024 * 1024;

// The stored JSON form of a tag set: seventeen optional keys named like the fields; a missing
// key or null is absent. A whole track record is accepted too (its "metadata" object is used).
std::optional<AudioMetadata> parseMetadata(const QByteArray &json, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    // Arrays and scalars are rejected here along with syntax errors.
    if (!doc.isObject()) {
        *error = QStringLiteral("not a JSON object: ") + parseError.errorString();
        return std::nullopt;
    }
    QJsonObject o = doc.object();
    // Only an object-valued "metadata" key switches to the nested record; otherwise the top-level
    // object is the tag set itself.
    if (o.value(QStringLiteral("metadata")).isObject())
        o = o.value(QStringLiteral("metadata")).toObject();
    AudioMetadata m;
    // After a bad field, ok stays false but parsing goes on, so error holds the message of the
    // last failing key.
    bool ok = true;
    auto text = [&](const char *key, std::optional<QString> &field) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return;
        if (!v.isString()) {
            ok = false;
            *error = QStringLiteral("\"%1\" is not a string").arg(QLatin1String(key));
            return;
        }
        field = v.toString();
    };
    auto integer = [&](const char *key, std::optional<qint64> &field) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return;
        // JSON numbers are doubles: 3.0 passes, 3.5 fails the floor test, and the 9.2e18 bound
        // keeps the cast within qint64. The NaN default makes strings and other non-numbers fail
        // the finite check.
        const double d = v.toDouble(std::nan(""));
        if (!v.isDouble() || !std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.2e18) {
            ok = false;
            *error = QStringLiteral("\"%1\" is not an integer").arg(QLatin1String(key));
            return;
        }
        field = qint64(d);
    };
    // Each TagField points at either a string member or an integer member of AudioMetadata, chosen
    // by whether text is set.
    for (const qv::TagField &field : qv::tagFields()) {
        if (field.text)
            text(field.name, m.*field.text);
        else
            integer(field.name, m.*field.number);
    }
    std::optional<QString> artwork;
    text("artworkLocation", artwork);
    if (artwork) {
        const QUrl url(*artwork, QUrl::StrictMode);
        // A relative value such as "cover.jpg" is resolved against the current directory into an
        // absolute file URL.
        if (!url.isValid() || url.isRelative()) {
            // A plain path is accepted for convenience.
            m.artworkLocation = QUrl::fromLocalFile(QFileInfo(*artwork).absoluteFilePath());
        } else {
            m.artworkLocation = url;
        }
    }
    // Checked only after artwork, so a non-string artworkLocation is caught as well.
    if (!ok)
        return std::nullopt;
    return m;
}

int writeTags(const qvtool::Arguments &arguments)
{
    // Without "artworkLocation" the file keeps its pictures; removing the front cover is asked
    // for explicitly.
    qvtool::Arguments args = arguments;
    // removeAll drops the flag wherever it appears and however often, leaving exactly the two file
    // names.
    const bool removeArtwork = args.removeAll(QByteArrayLiteral("--remove-artwork")) > 0;
    if (args.size() != 2) {
        qvtool::printError(QStringLiteral("usage: qvtool write-tags [--remove-artwork] FILE METADATA.json"));
        return 2;
    }
    // Only a regular file: a FIFO would wait for a writer forever.
    QByteArray json;
    try {
        json = qv::readRegularFile(qvtool::pathBytes(args[1]), kMaxJsonBytes);
    } catch (const qv::FileOperationError &e) {
        qvtool::printError(e.errorDescription());
        return 1;
    }
    QString error;
    const auto metadata = parseMetadata(json, &error);
    if (!metadata) {
        qvtool::printError(QStringLiteral("Invalid metadata JSON: ") + error);
        return 1;
    }
    if (removeArtwork && metadata->artworkLocation) {
        qvtool::printError(QStringLiteral("--remove-artwork cannot be combined with an \"artworkLocation\""));
        return 2;
    }
    // Either an explicit picture or --remove-artwork asks the writer to write artwork; with
    // neither, existing pictures are kept.
    const AudioMetadataWriter::ArtworkIntent intent = metadata->artworkLocation || removeArtwork
        ? AudioMetadataWriter::ArtworkIntent::write
        : AudioMetadataWriter::ArtworkIntent::unchanged;
    AudioMetadataWriter writer;
    int status = 0;
    QEventLoop loop;
    // The coroutine takes its data by value, or by reference to locals that outlive loop.exec(),
    // because it may suspend before this expression returns.
    [](AudioMetadataWriter &w, AudioMetadata m, QUrl url, AudioMetadataWriter::ArtworkIntent in, int &st,
       QEventLoop &l) -> QCoro::Task<> {
        try {
            QCoro::Task<void> task = w.write(std::move(m), std::move(url), {}, in);
            co_await std::move(task);
        } catch (const std::exception &e) {
            qvtool::printError(QString::fromUtf8(e.what()));
            st = 1;
        }
        // Quit is queued so it arrives once loop.exec() is running, even when the write finishes
        // without suspending.
        QMetaObject::invokeMethod(&l, &QEventLoop::quit, Qt::QueuedConnection);
    }(writer, *metadata, qvtool::fileUrl(args[0]), intent, status, loop);
    loop.exec();
    return status;
}

const qvtool::Registration registration{
    {QStringLiteral("write-tags"), QStringLiteral("write-tags [--remove-artwork] FILE METADATA.json"), writeTags}};

} // namespace
