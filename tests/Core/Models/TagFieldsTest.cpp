#include "Core/Models/TagFields.h"

#include "Core/Models/AudioFile.h"
#include "Core/Models/MetadataEditDraft.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUuid>

using namespace qv;

namespace {

using qv::TagField;
using qv::TagValueKind;

// A value of the field that no other field shares: a mapping that points at another field's
// member, key or name gives the wrong field or the wrong value.
AudioMetadata onlyField(const TagField &field)
{
    const int index = int(&field - qv::tagFields().data());
    AudioMetadata m;
    switch (field.kind) {
    case TagValueKind::text:
        m.*field.text = QStringLiteral("%1 Ёж \U0001F3A7 e\u0301").arg(QLatin1String(field.name));
        break;
    case TagValueKind::year:
        m.*field.number = 1990 + index;
        break;
    case TagValueKind::count:
        m.*field.number = 3 + index;
        break;
    }
    return m;
}

// The table names every tag field of the model once, and every name of it once.
TEST(TagFields, TheTableHoldsEveryFieldOnceUnderItsOwnNames)
{
    const auto &fields = qv::tagFields();
    // A member added to AudioMetadata without its line in the table changes the size.
    size_t texts = 0;
    size_t numbers = 0;
    QSet<QString> names, id3Frames, ffmpegKeys, ffmpegFlacKeys, xiphKeys, riffEntries, readerIds;
    QSet<const void *> members, drafts;
    AudioMetadata m;
    MetadataEditDraft d;
    for (const TagField &f : fields) {
        SCOPED_TRACE(f.name);
        ASSERT_NE(f.text == nullptr, f.number == nullptr) << "exactly one member";
        EXPECT_EQ(f.text != nullptr, f.kind == TagValueKind::text);
        EXPECT_EQ(f.invalidNumber.has_value(), f.kind != TagValueKind::text);
        (f.text ? texts : numbers)++;
        members.insert(f.text ? static_cast<const void *>(&(m.*f.text)) : &(m.*f.number));
        drafts.insert(&(d.*f.draft));
        names.insert(QLatin1String(f.name));
        if (f.id3Frame)
            id3Frames.insert(QLatin1String(f.id3Frame));
        ffmpegKeys.insert(QLatin1String(f.ffmpegKey));
        ffmpegFlacKeys.insert(QLatin1String(f.ffmpegFlacKey));
        xiphKeys.insert(QLatin1String(f.xiphKey));
        if (f.riffInfo)
            riffEntries.insert(QLatin1String(f.riffInfo));
        EXPECT_FALSE(f.readerIds.empty());
        for (const char *id : f.readerIds)
            readerIds.insert(QString::fromUtf8(id));
        for (const char *id : f.alternativeReaderIds)
            readerIds.insert(QString::fromUtf8(id));
        ASSERT_GE(f.writeOrder, 0);
        ASSERT_LT(size_t(f.writeOrder), fields.size());
        EXPECT_EQ(qv::tagFieldsInWriteOrder()[size_t(f.writeOrder)], &f);
    }
    EXPECT_EQ(sizeof(AudioMetadata),
              texts * sizeof(std::optional<QString>) + numbers * sizeof(std::optional<qint64>)
                  + sizeof(std::optional<QUrl>));
    const qsizetype n = qsizetype(fields.size());
    EXPECT_EQ(members.size(), n);
    EXPECT_EQ(drafts.size(), n);
    EXPECT_EQ(names.size(), n);
    EXPECT_EQ(id3Frames.size(), n - 1); // the comment is not a text frame
    EXPECT_EQ(ffmpegKeys.size(), n);
    EXPECT_EQ(ffmpegFlacKeys.size(), n);
    EXPECT_EQ(xiphKeys.size(), n);
    size_t identifiers = 0;
    for (const TagField &f : fields)
        identifiers += f.readerIds.size() + f.alternativeReaderIds.size();
    EXPECT_EQ(size_t(readerIds.size()), identifiers) << "an identifier feeds two fields";
}

// Each field alone, through every in-memory form the table drives: the stored JSON, the tag
// form built from a selection, and the form applied to a track.
TEST(TagFields, EachFieldAloneTravelsThroughJsonAndTheTagForm)
{
    for (const TagField &field : qv::tagFields()) {
        SCOPED_TRACE(field.name);
        const AudioMetadata m = onlyField(field);
        const QString text = qv::tagFieldText(field, m);
        ASSERT_FALSE(text.isEmpty());

        AudioFile file;
        file.id = QUuid::createUuid();
        file.url = QUrl::fromLocalFile(QStringLiteral("/music/a.mp3"));
        file.metadata = m;
        const std::optional<QByteArray> json = file.encodeJson();
        ASSERT_TRUE(json.has_value());
        const QJsonObject stored = QJsonDocument::fromJson(*json).object().value(QStringLiteral("metadata")).toObject();
        EXPECT_EQ(stored.keys(), QStringList{QLatin1String(field.name)});
        const std::optional<AudioFile> decoded = AudioFile::decodeJson(*json);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->metadata, m);
        EXPECT_NE(decoded->metadata, AudioMetadata{});

        // The form shows the value in its own field only.
        const MetadataEditDraft shown({file});
        for (const TagField &other : qv::tagFields())
            EXPECT_EQ((shown.*other.draft).value, &other == &field ? text : QString()) << other.name;
        EXPECT_FALSE(shown.hasChanges());

        // Enabled, the field is written into an empty tag set, and its value is the only one.
        MetadataEditDraft edit;
        (edit.*field.draft) = MetadataEditField{true, text};
        EXPECT_TRUE(edit.hasChanges());
        EXPECT_NE(edit, MetadataEditDraft{});
        EXPECT_EQ(edit.applying(AudioMetadata{}), m);
        EXPECT_EQ(AudioMetadata{}.merged(m), m);

        // Enabled and emptied, it removes the tag and leaves the others.
        AudioMetadata full = m;
        for (const TagField &other : qv::tagFields())
            full = full.merged(onlyField(other));
        (edit.*field.draft).value.clear();
        AudioMetadata expected = full;
        if (field.text)
            (expected.*field.text).reset();
        else
            (expected.*field.number).reset();
        EXPECT_EQ(edit.applying(full), expected);
        EXPECT_NE(expected, full);

        // A number the form cannot take reports the field's own error.
        if (field.kind != TagValueKind::text) {
            (edit.*field.draft).value = QStringLiteral("0");
            try {
                (void)edit.applying(full);
                ADD_FAILURE() << "no error";
            } catch (const MetadataEditValidationError &e) {
                EXPECT_EQ(std::optional(e.kind()), field.invalidNumber);
            }
        }
    }
}

} // namespace
