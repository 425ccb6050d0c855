/*
 * Tests the qv text helpers: Unicode canonical equality and a hash that must agree with it, a
 * numeric and caseless comparison that gives a total order, printf-style formatting that ignores
 * the process C locale, and one-pass placeholder filling. Each test walks a table of cases, and
 * SCOPED_TRACE names the failing case.
 */
#include "Platform/Text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

TEST(Text, CanonicalEquivalence)
{
    struct Case { QString a; QString b; bool equal; };
    const Case cases[] = {
        {QStringLiteral("caf\u00e9"), QStringLiteral("cafe\u0301"), true},
        {QStringLiteral("\u0451\u0436"), QStringLiteral("\u0435\u0308\u0436"), true},
        {QStringLiteral("\u212B"), QStringLiteral("\u00C5"), true},   // angstrom sign is canonically Å
        {QStringLiteral("\uFB01"), QStringLiteral("fi"), false},      // compatibility only
        {QStringLiteral("\u0435"), QStringLiteral("\u0451"), false},
        {QStringLiteral("A"), QStringLiteral("a"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.a.toStdString() + " / " + c.b.toStdString());
        EXPECT_EQ(qv::canonicallyEqual(c.a, c.b), c.equal);
        if (c.equal) {
            // Only equal pairs must hash alike under the same seed (7 here); unequal pairs are not
            // checked, since different texts may share a hash.
            EXPECT_EQ(qv::canonicalHash(c.a, 7), qv::canonicalHash(c.b, 7));
        }
    }
}

TEST(Text, LocalizedStandardCompareIsNumericCaselessAndTotal)
{
    struct Case { QString a; QString b; int expected; };
    const Case cases[] = {
        {"track2", "track10", -1},
        {"Track 9.mp3", "track 10.mp3", -1},
        {"apple", "Banana", -1},
        {"banana", "Apple", 1},
        {"same", "same", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.a.toStdString() + " vs " + c.b.toStdString());
        EXPECT_EQ(qv::localizedStandardCompare(c.a, c.b), c.expected);
        // Swapping the arguments must negate the result. For example, "track2" against "track10"
        // gives -1 because the digit runs compare as numbers (2 < 10), although '1' sorts before
        // '2' as a character.
        EXPECT_EQ(qv::localizedStandardCompare(c.b, c.a), -c.expected);
    }
    // Texts that differ only in case still have a fixed order, so sorting is stable.
    const int r = qv::localizedStandardCompare("abc", "ABC");
    EXPECT_NE(r, 0);
    // The test leaves open which case comes first and only requires that the order flips with the
    // arguments.
    EXPECT_EQ(qv::localizedStandardCompare("ABC", "abc"), -r);
}

TEST(Text, FormatCRoundsTiesToEvenUnderTheCLocale)
{
    struct Case { double value; const char *format; const char *text; };
    // Every value here is exact in binary, so the halves are true ties: 2.5 gives "2" and 3.5
    // gives "4", and 0.125 gives "0.12" while 0.375 gives "0.38".
    const Case cases[] = {
        {0.5, "%.0f", "0"}, {1.5, "%.0f", "2"}, {2.5, "%.0f", "2"}, {3.5, "%.0f", "4"},
        {0.125, "%.2f", "0.12"}, {0.375, "%.2f", "0.38"}, {1234.5, "%.1f", "1234.5"},
    };
    const auto check = [&] {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.value));
            EXPECT_EQ(qv::formatC(c.format, c.value).toStdString(), c.text);
        }
        // Integer arguments and zero padding go through the same call: 5 with "%02d" becomes "05".
        EXPECT_EQ(qv::formatC("%d:%02d", 62, 5), "62:05");
    };
    check();
    // A process locale with a decimal comma must not leak into the texts.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    // When neither locale is installed, only the first pass runs and the test still passes.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "ru_RU.UTF-8"))
        check();
    // The name is copied into a std::string because the pointer setlocale returns may be
    // overwritten by the next setlocale call. Restoring it keeps later tests in the process on the
    // original locale.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(Text, FillPlaceholdersInOnePass)
{
    struct Case { QString pattern; std::vector<qv::PlaceholderValue> values; QString text; };
    const auto fill = [](const QString &p, const std::vector<qv::PlaceholderValue> &v) {
        // Builds the braced argument list from at most the first two values, so a case with more
        // values would silently drop the rest.
        switch (v.size()) {
        case 0: return qv::fillPlaceholders(p, {});
        case 1: return qv::fillPlaceholders(p, {v[0]});
        default: return qv::fillPlaceholders(p, {v[0], v[1]});
        }
    };
    // The cases show that substituted text is never scanned again, that "%%" becomes "%", that
    // placeholders without a value stay as written, that extra values are ignored, and that a lone
    // trailing "%" is kept.
    const Case cases[] = {
        {"Added %d track(s).", {3}, "Added 3 track(s)."},
        {"Restored %d. Missing %d.", {5, -2}, "Restored 5. Missing -2."},
        {"Error: %@", {QString("file %d and %@ and %1")}, "Error: file %d and %@ and %1"},
        {"%@ then %d", {QString("%d"), 7}, "%d then 7"},
        {"100%% of %d", {4}, "100% of 4"},
        {"%d and %d", {1}, "1 and %d"},
        {"no placeholders", {1, 2}, "no placeholders"},
        {"trailing %", {1}, "trailing %"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern.toStdString());
        EXPECT_EQ(fill(c.pattern, c.values), c.text);
    }
}
