/*
 * Checks the model value types: raw-value parsers accept only exact spellings, equality and qHash
 * take every field into account, and the supported-format test goes by the final extension. Each
 * test builds its values directly and compares them with gtest expectations, so no shared state or
 * call order is involved.
 */
#include "Core/Audio/SupportedAudioFormat.h"
#include "Core/Models/AudioFile.h"
#include "Core/Models/ConversionSettings.h"
#include "Platform/FileUrl.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qv;

TEST(ConversionValues, RawValuesParseExactly)
{
    EXPECT_EQ(sampleRateFromRawValue("hz44100"), ConversionSettings::SampleRate::hz44100);
    // Only the enumerator name parses; the bare number it stands for is rejected.
    EXPECT_FALSE(sampleRateFromRawValue("44100").has_value());
    EXPECT_FALSE(channelLayoutFromRawValue("Mono").has_value());
    EXPECT_FALSE(outputFormatFromRawValue("MP3").has_value());
    EXPECT_EQ(jobStatusFromRawValue("cancelled"), ConversionJob::Status::cancelled);
    // Only the spelling "cancelled" is a raw value; "canceled" gives no status.
    EXPECT_FALSE(jobStatusFromRawValue("canceled").has_value());
}

TEST(ConversionValues, EqualityCoversEveryField)
{
    ConversionJob a;
    a.id = QUuid::createUuid();
    a.sourceURL = qv::fileUrl("/m/a [1].flac");
    a.destinationURL = qv::fileUrl("/out/a [1].mp3");
    ConversionJob b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.progress = 0.25;
    a.progress = 0.5;
    EXPECT_FALSE(a == b);
    b.progress = 0.5;
    // An empty but present description is not the same as no description, so the optional's
    // presence takes part in equality.
    b.errorDescription = QString();
    EXPECT_FALSE(a == b);
    // The same URL spelled with escapes is the same URL.
    b.errorDescription.reset();
    b.sourceURL = *qv::urlFromText("file:///m/a%20%5B1%5D.flac");
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));

    ConversionSettings s1, s2;
    s2.bitrate = ConversionSettings::BitrateMode::constant(256);
    EXPECT_FALSE(s1 == s2);
}

TEST(AudioAnalysisValues, DoublesCompareAsNumbers)
{
    AudioAnalysis a;
    a.duration = 0.0;
    AudioAnalysis b = a;
    // 0.0 and -0.0 count as the same number, so they must compare equal and also hash the same.
    b.duration = -0.0;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.bpm = std::nan("");
    a.bpm = std::nan("");
    // NaN never equals NaN, so two analyses holding NaN bpm values compare unequal.
    EXPECT_FALSE(a == b);
}

TEST(SupportedFormats, ExtensionTestIgnoresCase)
{
    struct Case { const char *path; bool supported; };
    // Only the last path component's final suffix counts: "dir.mp3/file" and "a.mp3.part" are
    // rejected, while ".wave" and ".aif" are accepted.
    const Case cases[] = {
        {"/m/a.FLAC", true}, {"/m/a.aif", true}, {"/m/a.wave", true}, {"/m/a.Mp3", true},
        {"/m/a.m4a", true}, {"/m/a.ogg", false}, {"/m/a.mp4", false}, {"/m/noextension", false},
        {"/m/dir.mp3/file", false}, {"/m/a.mp3.part", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(SupportedAudioFormat::isSupported(qv::fileUrl(c.path)), c.supported);
    }
    EXPECT_EQ(SupportedAudioFormat::importableContentTypes(), (QStringList{"public.audio", "public.folder"}));
}
