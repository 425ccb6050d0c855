/*
 * Maps musical keys to their stored text and to Camelot wheel positions. Keys and texts share one
 * order, the enum's, so each converts by index; the two twelve-entry rings give position to key by
 * index and key to position by search.
 */
#include "Core/Models/MusicalKey.h"

#include <QHashFunctions>

namespace qv {

namespace {

const std::array<QString, 24> &rawValues()
{
    // Order must match the MusicalKey enum: rawValue indexes this array by the enum's integer
    // value.
    static const std::array<QString, 24> values = {
        QStringLiteral("C Major"),  QStringLiteral("C Minor"),
        QStringLiteral("C\u266F Major"), QStringLiteral("C\u266F Minor"),
        QStringLiteral("D Major"),  QStringLiteral("D Minor"),
        QStringLiteral("D\u266F Major"), QStringLiteral("D\u266F Minor"),
        QStringLiteral("E Major"),  QStringLiteral("E Minor"),
        QStringLiteral("F Major"),  QStringLiteral("F Minor"),
        QStringLiteral("F\u266F Major"), QStringLiteral("F\u266F Minor"),
        QStringLiteral("G Major"),  QStringLiteral("G Minor"),
        QStringLiteral("G\u266F Major"), QStringLiteral("G\u266F Minor"),
        QStringLiteral("A Major"),  QStringLiteral("A Minor"),
        QStringLiteral("A\u266F Major"), QStringLiteral("A\u266F Minor"),
        QStringLiteral("B Major"),  QStringLiteral("B Minor"),
    };
    return values;
}

using K = MusicalKey;
// Wheel tables indexed by number − 1: ring A (minor) and ring B (major).
constexpr std::array<MusicalKey, 12> kMinorRing = {
    K::gSharpMinor, K::dSharpMinor, K::aSharpMinor, K::fMinor, K::cMinor, K::gMinor,
    K::dMinor, K::aMinor, K::eMinor, K::bMinor, K::fSharpMinor, K::cSharpMinor};
// Each index pairs with the minor ring's, so number 8 is A Minor in ring A and C Major in ring B.
constexpr std::array<MusicalKey, 12> kMajorRing = {
    K::bMajor, K::fSharpMajor, K::cSharpMajor, K::gSharpMajor, K::dSharpMajor, K::aSharpMajor,
    K::fMajor, K::cMajor, K::gMajor, K::dMajor, K::aMajor, K::eMajor};

} // namespace

QString rawValue(MusicalKey key)
{
    return rawValues()[size_t(key)];
}

std::optional<MusicalKey> musicalKeyFromRawValue(const QString &text)
{
    const auto &values = rawValues();
    // Linear search over the 24 texts; the index found is the enum value.
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i] == text)
            return MusicalKey(int(i));
    }
    return std::nullopt;
}

const std::array<MusicalKey, 24> &allMusicalKeys()
{
    static const std::array<MusicalKey, 24> keys = [] {
        std::array<MusicalKey, 24> k{};
        for (int i = 0; i < 24; ++i)
            k[size_t(i)] = MusicalKey(i);
        return k;
    }();
    return keys;
}

QString CamelotKey::code() const
{
    // Example: number 12 in ring B gives "12B"; the number is not range-checked, so 0 in ring A
    // gives "0A".
    return QString::number(number) + rawValue(mode);
}

MusicalKey CamelotKey::musicalKey() const
{
    // Out-of-range numbers give cMajor; without this the ring index would fall outside the array.
    if (number < 1 || number > 12)
        return MusicalKey::cMajor;
    const auto &ring = mode == Mode::a ? kMinorRing : kMajorRing;
    return ring[size_t(number - 1)];
}

CamelotKey CamelotKey::fromMusicalKey(MusicalKey key)
{
    // Searches both rings at each index; E Minor sits at index 8 of the minor ring, so it gives
    // 9A.
    for (size_t i = 0; i < 12; ++i) {
        if (kMinorRing[i] == key)
            return CamelotKey{qint64(i + 1), Mode::a};
        if (kMajorRing[i] == key)
            return CamelotKey{qint64(i + 1), Mode::b};
    }
    return CamelotKey{8, Mode::b}; // unreachable: the two rings hold all 24 keys
}

QString rawValue(CamelotKey::Mode mode)
{
    return mode == CamelotKey::Mode::a ? QStringLiteral("A") : QStringLiteral("B");
}

std::optional<CamelotKey::Mode> camelotModeFromRawValue(const QString &text)
{
    // Only the uppercase letters are accepted.
    if (text == QLatin1String("A"))
        return CamelotKey::Mode::a;
    if (text == QLatin1String("B"))
        return CamelotKey::Mode::b;
    return std::nullopt;
}

const std::array<CamelotKey::Mode, 2> &allCamelotModes()
{
    static const std::array<CamelotKey::Mode, 2> modes = {CamelotKey::Mode::a, CamelotKey::Mode::b};
    return modes;
}

size_t qHash(const CamelotKey &key, size_t seed) noexcept
{
    // Hashes the mode by its text, which maps one to one to the mode, so equal keys hash alike.
    QtPrivate::QHashCombine combine;
    seed = combine(seed, key.number);
    seed = combine(seed, rawValue(key.mode));
    return seed;
}

} // namespace qv
