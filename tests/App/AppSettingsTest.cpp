/*
 * Tests AppSettings over a UserDefaults that keeps an INI file in a temporary folder. Each case
 * writes raw file contents, loads a fresh AppSettings on them, and checks getters, fallbacks,
 * stored text or signals. The fixture keeps the most recently loaded UserDefaults in defaults, so
 * fileText and storedText flush that one before reading the file, and storedText needs a load
 * first. The cases also check that reading alone writes nothing, and the processor count passed to
 * load drives the parallelism default.
 */
#include "App/AppSettings.h"
#include "Platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <vector>

using namespace qv;

namespace {

class AppSettingsTest : public ::testing::Test {
protected:
    // The file name carries generation, so each storeRaw call makes a new file: Quorvel0.conf
    // before any call, then Quorvel1.conf, Quorvel2.conf and so on.
    QString path() const { return dir.filePath(QStringLiteral("Quorvel%1.conf").arg(generation)); }

    // Writes the INI file as another party (or an earlier run) left it.
    // Each call starts a new file: QSettings caches files by name, size and time, and a
    // rewrite of the same size within the same second would read as the old contents.
    void storeRaw(const QByteArray &general)
    {
        ++generation;
        QFile f(path());
        // ASSERT in a void helper returns only from the helper, so on failure the test goes on
        // with the file missing.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Values go under the [General] group, which is where QSettings reads keys that have no
        // group.
        f.write("[General]\n" + general);
    }

    // The file once the last loaded domain has written out everything.
    QByteArray fileText() const
    {
        // Before any load there is nothing to flush, and a missing file reads as an empty array,
        // which the check that reading must not write compares like any other contents.
        if (defaults)
            defaults->flush();
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Each call replaces defaults with a new UserDefaults on the current path, so fileText and
    // storedText flush only the newest domain, while an earlier AppSettings keeps its own;
    // processors only feeds the parallelism default.
    std::unique_ptr<AppSettings> load(int processors = 8)
    {
        defaults = std::make_shared<qv::UserDefaults>(path());
        return std::make_unique<AppSettings>(defaults, processors);
    }

    // A stored value as the file holds it once the last loaded domain has written it out.
    QString storedText(const char *key) const
    {
        // defaults must already be set by load; a fresh QSettings then reads the flushed file as a
        // separate reader would.
        defaults->flush();
        return QSettings(path(), QSettings::IniFormat).value(key).toString();
    }

    QTemporaryDir dir;
    std::shared_ptr<qv::UserDefaults> defaults;
    int generation = 0;
};

} // namespace

// With no file at all every getter returns its fallback, and even after a flush no file may appear
// on disk.
TEST_F(AppSettingsTest, EmptyDefaultsGiveFallbacksAndWriteNothing)
{
    const auto s = load();
    EXPECT_EQ(s->defaultOutputFormat(), ConversionSettings::OutputFormat::mp3);
    EXPECT_EQ(s->mp3BitrateKbps(), 320);
    EXPECT_TRUE(s->preserveMetadata());
    EXPECT_TRUE(s->preserveArtwork());
    EXPECT_TRUE(s->preserveFolderStructure());
    EXPECT_EQ(s->defaultSampleRate(), ConversionSettings::SampleRate::original);
    EXPECT_EQ(s->defaultChannels(), ConversionSettings::ChannelLayout::original);
    EXPECT_EQ(s->appearance(), AppearanceMode::dark);
    defaults->flush();
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(AppSettingsTest, ParallelismDefaultFollowsTheProcessorCount)
{
    struct Case { int processors; qint64 expected; };
    // The expected values follow max(2, min(n - 1, 6)): 4 processors give 3, 7 give 6, 12 are
    // capped at 6, and 0 or 1 are raised to 2.
    const Case cases[] = {{1, 2}, {2, 2}, {3, 2}, {4, 3}, {6, 5}, {7, 6}, {8, 6}, {12, 6}, {0, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.processors);
        EXPECT_EQ(load(c.processors)->maxParallelConversions(), c.expected);
    }
    // A stored 0 falls back to the processor-based default (6 gives 5), a stored negative value is
    // returned as it stands, and text that is not a number also falls back (12 gives 6).
    storeRaw("maxParallelConversions=0\n");
    EXPECT_EQ(load(6)->maxParallelConversions(), 5);
    storeRaw("maxParallelConversions=-3\n");
    EXPECT_EQ(load(6)->maxParallelConversions(), -3);
    storeRaw("maxParallelConversions=seven\n");
    EXPECT_EQ(load(12)->maxParallelConversions(), 6);
}

TEST_F(AppSettingsTest, StoredValuesAndTheirFallbacks)
{
    // Each case pairs one raw INI line with the getter it should affect. Enum names are matched
    // exactly and case-sensitively, anything else falls back, and of the boolean texts tried, only
    // false turns off a default of true.
    struct Case { const char *ini; std::function<void(const AppSettings &)> check; };
    const Case cases[] = {
        {"appearanceMode=system", [](auto &s) { EXPECT_EQ(s.appearance(), AppearanceMode::system); }},
        {"appearanceMode=light", [](auto &s) { EXPECT_EQ(s.appearance(), AppearanceMode::light); }},
        {"appearanceMode=Light", [](auto &s) { EXPECT_EQ(s.appearance(), AppearanceMode::dark); }},
        {"appearanceMode=\" light\"", [](auto &s) { EXPECT_EQ(s.appearance(), AppearanceMode::dark); }},
        {"mp3BitrateKbps=0", [](auto &s) { EXPECT_EQ(s.mp3BitrateKbps(), 320); }},
        {"mp3BitrateKbps=64", [](auto &s) { EXPECT_EQ(s.mp3BitrateKbps(), 64); }},
        {"mp3BitrateKbps=fast", [](auto &s) { EXPECT_EQ(s.mp3BitrateKbps(), 320); }},
        {"preserveArtwork=false", [](auto &s) { EXPECT_FALSE(s.preserveArtwork()); }},
        {"preserveArtwork=yes", [](auto &s) { EXPECT_TRUE(s.preserveArtwork()); }},
        {"preserveArtwork=0", [](auto &s) { EXPECT_TRUE(s.preserveArtwork()); }},
        {"preserveMetadata=false", [](auto &s) { EXPECT_FALSE(s.preserveMetadata()); }},
        {"preserveFolderStructure=false", [](auto &s) { EXPECT_FALSE(s.preserveFolderStructure()); }},
        {"defaultOutputFormat=flac", [](auto &s) { EXPECT_EQ(s.defaultOutputFormat(), ConversionSettings::OutputFormat::flac); }},
        {"defaultOutputFormat=FLAC", [](auto &s) { EXPECT_EQ(s.defaultOutputFormat(), ConversionSettings::OutputFormat::mp3); }},
        {"defaultOutputFormat=flac, wav", [](auto &s) { EXPECT_EQ(s.defaultOutputFormat(), ConversionSettings::OutputFormat::mp3); }},
        {"defaultSampleRate=hz48000", [](auto &s) { EXPECT_EQ(s.defaultSampleRate(), ConversionSettings::SampleRate::hz48000); }},
        {"defaultSampleRate=48000", [](auto &s) { EXPECT_EQ(s.defaultSampleRate(), ConversionSettings::SampleRate::original); }},
        {"defaultChannels=mono", [](auto &s) { EXPECT_EQ(s.defaultChannels(), ConversionSettings::ChannelLayout::mono); }},
        {"defaultChannels=Mono", [](auto &s) { EXPECT_EQ(s.defaultChannels(), ConversionSettings::ChannelLayout::original); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ini);
        // storeRaw starts a new file for each case, so no case sees values left by the one before.
        storeRaw(QByteArray(c.ini) + "\n");
        // The file is read before and after loading and calling the getter, so any write-back of a
        // parsed or fallback value would show up as a difference.
        const QByteArray before = fileText();
        c.check(*load());
        EXPECT_EQ(fileText(), before) << "reading must not write";
    }
}

TEST_F(AppSettingsTest, EveryAssignmentIsStoredAndReadBack)
{
    {
        // The inner scope destroys this AppSettings before the file is read, while the fixture's
        // defaults still holds the UserDefaults that the flush below writes out.
        const auto s = load();
        s->setDefaultOutputFormat(ConversionSettings::OutputFormat::aiff);
        s->setMp3BitrateKbps(192);
        s->setPreserveMetadata(false);
        s->setPreserveArtwork(false);
        s->setPreserveFolderStructure(false);
        s->setDefaultSampleRate(ConversionSettings::SampleRate::hz96000);
        s->setDefaultChannels(ConversionSettings::ChannelLayout::stereo);
        s->setAppearance(AppearanceMode::light);
        s->setMaxParallelConversions(4);
    }
    // The stored forms, as the file keeps them.
    defaults->flush();
    // Enums are stored by name, and numbers and booleans as plain text, which is what these raw
    // reads compare.
    QSettings raw(path(), QSettings::IniFormat);
    EXPECT_EQ(raw.value("defaultOutputFormat").toString(), "aiff");
    EXPECT_EQ(raw.value("mp3BitrateKbps").toString(), "192");
    EXPECT_EQ(raw.value("preserveMetadata").toString(), "false");
    EXPECT_EQ(raw.value("defaultSampleRate").toString(), "hz96000");
    EXPECT_EQ(raw.value("defaultChannels").toString(), "stereo");
    EXPECT_EQ(raw.value("appearanceMode").toString(), "light");
    EXPECT_EQ(raw.value("maxParallelConversions").toString(), "4");

    // Loading with 2 processors shows that a stored parallelism of 4 wins over the processor-based
    // default.
    const auto again = load(2);
    EXPECT_EQ(again->defaultOutputFormat(), ConversionSettings::OutputFormat::aiff);
    EXPECT_EQ(again->mp3BitrateKbps(), 192);
    EXPECT_FALSE(again->preserveMetadata());
    EXPECT_FALSE(again->preserveArtwork());
    EXPECT_FALSE(again->preserveFolderStructure());
    EXPECT_EQ(again->defaultSampleRate(), ConversionSettings::SampleRate::hz96000);
    EXPECT_EQ(again->defaultChannels(), ConversionSettings::ChannelLayout::stereo);
    EXPECT_EQ(again->appearance(), AppearanceMode::light);
    EXPECT_EQ(again->maxParallelConversions(), 4);
}

// Assigning a value equal to the stored one still rewrites it and still emits willChange before
// and changed after; during willChange the getter returns the old value.
TEST_F(AppSettingsTest, UnchangedAssignmentStillWritesAndNotifiesBeforeAndAfter)
{
    storeRaw("preserveArtwork=yes\n");
    const auto s = load();
    std::vector<std::pair<const char *, bool>> events;
    QObject::connect(s.get(), &AppSettings::willChange, [&] { events.push_back({"will", s->preserveArtwork()}); });
    QObject::connect(s.get(), &AppSettings::changed, [&] { events.push_back({"did", s->preserveArtwork()}); });
    s->setPreserveArtwork(true);
    // The stored yes now reads as true, because the unchanged assignment wrote it back in the
    // setter's form.
    EXPECT_EQ(storedText("preserveArtwork"), "true");
    s->setPreserveArtwork(false);
    // For the unchanged assignment both signals see true; for the real change, willChange sees the
    // old true and changed sees the new false.
    const std::vector<std::pair<const char *, bool>> expected = {
        {"will", true}, {"did", true}, {"will", true}, {"did", false}};
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_STREQ(events[i].first, expected[i].first);
        EXPECT_EQ(events[i].second, expected[i].second);
    }
}

TEST_F(AppSettingsTest, AppearanceIsAppliedThroughTheInstalledHandler)
{
    const auto s = load();
    std::vector<AppearanceMode> applied;
    s->applyAppearance(); // no handler yet: nothing happens
    // Once installed, the handler is called by applyAppearance with the current mode and by every
    // setAppearance, even one that repeats the current value, which gives dark, light, system,
    // system.
    s->setAppearanceHandler([&](AppearanceMode m) { applied.push_back(m); });
    s->applyAppearance();
    s->setAppearance(AppearanceMode::light);
    s->setAppearance(AppearanceMode::system);
    s->setAppearance(AppearanceMode::system);
    EXPECT_EQ(applied, (std::vector<AppearanceMode>{AppearanceMode::dark, AppearanceMode::light,
                                                    AppearanceMode::system, AppearanceMode::system}));
}

TEST_F(AppSettingsTest, ConversionSettingsTakeTheArgumentFormatAndCurrentValues)
{
    const auto s = load();
    s->setMp3BitrateKbps(96); // not an offered rate: used unchanged
    s->setPreserveArtwork(false);
    s->setDefaultChannels(ConversionSettings::ChannelLayout::mono);
    // The output format comes from the argument, not the stored default, while bitrate,
    // preservation flags, sample rate and channels come from the current settings, so 96 becomes a
    // constant bitrate of 96.
    const ConversionSettings c = s->conversionSettings(ConversionSettings::OutputFormat::flac);
    EXPECT_EQ(c.outputFormat, ConversionSettings::OutputFormat::flac);
    EXPECT_EQ(c.bitrate, ConversionSettings::BitrateMode::constant(96));
    EXPECT_TRUE(c.preserveMetadata);
    EXPECT_FALSE(c.preserveArtwork);
    EXPECT_TRUE(c.preserveFolderStructure);
    EXPECT_EQ(c.sampleRate, ConversionSettings::SampleRate::original);
    EXPECT_EQ(c.channels, ConversionSettings::ChannelLayout::mono);
    // The offered lists are static, with bitrates highest first and parallelism in ascending
    // order.
    EXPECT_EQ(AppSettings::bitrateOptions(), (QList<qint64>{320, 256, 192, 128}));
    EXPECT_EQ(AppSettings::parallelismOptions(), (QList<qint64>{1, 2, 3, 4, 6, 8}));
}
