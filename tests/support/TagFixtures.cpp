/*
 * Builds tagged audio fixtures in two stages. First, makeBaseAudio runs ffmpeg to make one short
 * untagged tone per container kind in a folder. Then writeTagFixtures describes every wanted file
 * in one JSON spec, saves cover bytes as side files, and hands the spec to tag_fixtures.py in a
 * single python3 run. readTagsWithMutagen runs the same script in read mode over a
 * newline-separated path list and returns its trimmed output. tinyPng and tinyJpeg give small
 * in-memory images to use as covers.
 */
#include "TagFixtures.h"

#include "Fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace qvtest {
namespace {

QString scriptPath()
{
    // The folder is fixed at build time: the QV_TEST_SUPPORT_DIR macro is concatenated with the
    // file name as one string literal.
    return QStringLiteral(QV_TEST_SUPPORT_DIR "/tag_fixtures.py");
}

QString python()
{
    // The interpreter is a fixed absolute path, so PATH is never searched.
    return QStringLiteral("/usr/bin/python3");
}

} // namespace

QString baseExtension(AudioBase base)
{
    switch (base) {
    case AudioBase::mp3: return QStringLiteral("mp3");
    case AudioBase::m4a: return QStringLiteral("m4a");
    // ALAC shares the MP4 container with AAC, so it gets a double suffix. That keeps base.m4a and
    // base.alac.m4a apart in one folder.
    case AudioBase::alac: return QStringLiteral("alac.m4a");
    case AudioBase::flac: return QStringLiteral("flac");
    case AudioBase::wav: return QStringLiteral("wav");
    case AudioBase::aiff: return QStringLiteral("aiff");
    case AudioBase::aac: return QStringLiteral("aac");
    }
    // Reached only for a value outside the enumerators, which gives an empty extension.
    return {};
}

QString makeBaseAudio(const QString &folder, AudioBase base)
{
    // The name depends only on folder and kind, for example folder/base.flac. A second call for
    // the same pair therefore finds the earlier file and skips ffmpeg.
    const QString path = folder + QStringLiteral("/base.") + baseExtension(base);
    if (QFileInfo::exists(path))
        return path;
    // A 0.2 s, 440 Hz tone at 22050 Hz from ffmpeg's lavfi source. -map_metadata -1 and +bitexact
    // keep ffmpeg from copying or stamping its own metadata, so the base stays untagged.
    QStringList args = {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("sine=frequency=440:duration=0.2:sample_rate=22050"),
                        QStringLiteral("-map_metadata"), QStringLiteral("-1"),
                        QStringLiteral("-fflags"), QStringLiteral("+bitexact")};
    switch (base) {
    case AudioBase::mp3:
        // No ID3v2 header and no Xing frame are written, so any tag found in a fixture later came
        // from the tag writer, not from ffmpeg.
        args << QStringLiteral("-c:a") << QStringLiteral("libmp3lame") << QStringLiteral("-b:a")
             << QStringLiteral("32k") << QStringLiteral("-id3v2_version") << QStringLiteral("0")
             << QStringLiteral("-write_xing") << QStringLiteral("0");
        break;
    case AudioBase::m4a:
        args << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a") << QStringLiteral("32k");
        break;
    case AudioBase::alac:
        args << QStringLiteral("-c:a") << QStringLiteral("alac");
        break;
    case AudioBase::flac:
        args << QStringLiteral("-c:a") << QStringLiteral("flac");
        break;
    case AudioBase::wav:
        args << QStringLiteral("-c:a") << QStringLiteral("pcm_s16le");
        break;
    case AudioBase::aiff:
        args << QStringLiteral("-c:a") << QStringLiteral("pcm_s16be");
        break;
    case AudioBase::aac:
        // -f adts forces a raw ADTS stream instead of an MP4 wrapper for the .aac suffix.
        args << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a")
             << QStringLiteral("32k") << QStringLiteral("-f") << QStringLiteral("adts");
        break;
    }
    args << path;
    // An empty string tells the caller that ffmpeg failed.
    return runFfmpeg(args) ? path : QString();
}

bool writeTagFixtures(const QList<TagFixture> &fixtures, QString *error)
{
    // An empty list counts as success and leaves error untouched.
    if (fixtures.isEmpty())
        return true;
    // The spec goes beside the first fixture's path; the other fixtures' folders are not used for
    // it.
    const QString folder = QFileInfo(fixtures.first().path).absolutePath();
    QJsonArray files;
    // One counter for the whole batch, so two covers in the same folder become .cover-0.bin and
    // .cover-1.bin rather than one shared file.
    int coverIndex = 0;
    for (const TagFixture &f : fixtures) {
        QJsonObject entry;
        entry[QStringLiteral("path")] = f.path;
        // The base key is written only when a base is set; an empty base leaves it out.
        if (!f.base.isEmpty())
            entry[QStringLiteral("base")] = f.base;
        entry[QStringLiteral("container")] = f.container;
        QJsonObject tags;
        for (auto it = f.tags.begin(); it != f.tags.end(); ++it)
            tags[it.key()] = it.value();
        entry[QStringLiteral("tags")] = tags;
        if (f.cover) {
            const QString coverPath = QFileInfo(f.path).absolutePath() + QStringLiteral("/.cover-")
                                    + QString::number(coverIndex++) + QStringLiteral(".bin");
            QFile file(coverPath);
            // A failed open or a write of fewer bytes than the cover holds stops the whole batch.
            // Covers already written by earlier entries stay on disk.
            if (!file.open(QIODevice::WriteOnly) || file.write(*f.cover) != f.cover->size()) {
                if (error)
                    *error = QStringLiteral("cannot write ") + coverPath;
                return false;
            }
            entry[QStringLiteral("cover")] = coverPath;
        } else {
            // An explicit JSON null, so every entry carries a cover key whether or not it has a
            // picture.
            entry[QStringLiteral("cover")] = QJsonValue::Null;
        }
        // Always written; an unset extra gives an empty object.
        entry[QStringLiteral("extra")] = f.extra;
        files.append(entry);
    }
    const QString specPath = folder + QStringLiteral("/.tag-spec.json");
    QFile spec(specPath);
    if (!spec.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("cannot write ") + specPath;
        return false;
    }
    // The spec is compact JSON of the form {"files": [entry, …]}, closed before python3 reads it.
    spec.write(QJsonDocument(QJsonObject{{QStringLiteral("files"), files}}).toJson(QJsonDocument::Compact));
    spec.close();
    QString output;
    // One python3 process handles every entry. On failure its captured output becomes the error
    // text.
    const bool ok = runProgram(python(), {scriptPath(), QStringLiteral("write"), specPath}, &output, 600000);
    if (!ok && error)
        *error = output;
    return ok;
}

QString readTagsWithMutagen(const QStringList &paths, const QString &listFile)
{
    QFile list(listFile);
    if (!list.open(QIODevice::WriteOnly))
        return {};
    // Paths are passed through a file, joined with newlines and encoded as UTF-8.
    list.write(paths.join(u'\n').toUtf8());
    list.close();
    QString output;
    if (!runProgram(python(), {scriptPath(), QStringLiteral("read"), listFile}, &output, 600000))
        return {};
    // trimmed strips surrounding whitespace, such as the newline at the end of printed output.
    return output.trimmed();
}

QByteArray tinyPng()
{
    // Decoded from a fixed Base64 literal on every call.
    return QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==");
}

QByteArray tinyJpeg()
{
    // A 20-byte fixed prefix, 64 filler bytes and a 2-byte fixed suffix: 86 bytes in all.
    QByteArray data = QByteArray::fromHex("FFD8FFE000104A46494600010100000100010000");
    data += QByteArray(64, '\x11');
    data += QByteArray::fromHex("FFD9");
    return data;
}

} // namespace qvtest
