/*
 * Tests the mapping between MusicalKey and CamelotKey wheel positions, the codes such as "8A", and
 * parsing a key from its exact raw name.
 */
#include "Core/Models/MusicalKey.h"

#include <gtest/gtest.h>

using namespace qv;

TEST(CamelotWheel, EveryKeyRoundTripsThroughItsPosition)
{
    // Both directions are checked: each key goes to a position and back, and each position 1 to 12
    // in each mode goes to a key and back, so no two match the same one.
    for (MusicalKey key : allMusicalKeys()) {
        SCOPED_TRACE(rawValue(key).toStdString());
        EXPECT_EQ(CamelotKey::fromMusicalKey(key).musicalKey(), key);
    }
    for (qint64 n = 1; n <= 12; ++n) {
        for (auto mode : allCamelotModes()) {
            const CamelotKey position{n, mode};
            EXPECT_EQ(CamelotKey::fromMusicalKey(position.musicalKey()), position) << position.code().toStdString();
        }
    }
}

TEST(CamelotWheel, KnownPositionsAndOutOfRangeRule)
{
    struct Case { qint64 number; CamelotKey::Mode mode; MusicalKey key; const char *code; };
    // Numbers outside 1 to 12 (0, 13, -1) map to C major rather than wrapping around, while code()
    // still prints the number as given.
    const Case cases[] = {
        {8, CamelotKey::Mode::a, MusicalKey::aMinor, "8A"},
        {8, CamelotKey::Mode::b, MusicalKey::cMajor, "8B"},
        {1, CamelotKey::Mode::a, MusicalKey::gSharpMinor, "1A"},
        {12, CamelotKey::Mode::b, MusicalKey::eMajor, "12B"},
        {0, CamelotKey::Mode::a, MusicalKey::cMajor, "0A"},
        {13, CamelotKey::Mode::b, MusicalKey::cMajor, "13B"},
        {-1, CamelotKey::Mode::a, MusicalKey::cMajor, "-1A"},
    };
    for (const auto &c : cases) {
        const CamelotKey k{c.number, c.mode};
        SCOPED_TRACE(c.code);
        EXPECT_EQ(k.musicalKey(), c.key);
        EXPECT_EQ(k.code().toStdString(), c.code);
    }
}

TEST(MusicalKeyNames, ParseExactRawValuesOnly)
{
    EXPECT_EQ(musicalKeyFromRawValue(QStringLiteral("F\u266F Minor")), MusicalKey::fSharpMinor);
    // Only the exact raw text parses, with the ♯ sign and its capitals. An ASCII #, lower case, a
    // leading space, the enharmonic G♭ name and empty text all give no key.
    for (const char *bad : {"F# Minor", "f\u266F minor", " F\u266F Minor", "G\u266D Minor", ""})
        EXPECT_FALSE(musicalKeyFromRawValue(QString::fromUtf8(bad)).has_value()) << bad;
    EXPECT_EQ(allMusicalKeys().front(), MusicalKey::cMajor);
    EXPECT_EQ(allMusicalKeys().back(), MusicalKey::bMinor);
}
