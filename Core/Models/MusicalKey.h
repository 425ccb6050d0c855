#pragma once

#include <QString>
#include <QHashFunctions>
#include <QtGlobal>

#include <array>
#include <cstddef>
#include <optional>

namespace qv {

// The 24 major and minor keys, written with sharps (U+266F). Order is the list of all cases.
enum class MusicalKey : int {
    cMajor, cMinor, cSharpMajor, cSharpMinor, dMajor, dMinor, dSharpMajor, dSharpMinor,
    eMajor, eMinor, fMajor, fMinor, fSharpMajor, fSharpMinor, gMajor, gMinor,
    gSharpMajor, gSharpMinor, aMajor, aMinor, aSharpMajor, aSharpMinor, bMajor, bMinor,
};

// "C Major" … "B Minor"; the stored form of a key.
QString rawValue(MusicalKey key);
// Exact match only: no case folding, no trimming, no ASCII "#".
std::optional<MusicalKey> musicalKeyFromRawValue(const QString &text);
const std::array<MusicalKey, 24> &allMusicalKeys();
inline size_t qHash(MusicalKey key, size_t seed = 0) noexcept { return QT_PREPEND_NAMESPACE(qHash)(int(key), seed); }

// A position on the Camelot wheel: number 1…12 (not enforced) and ring (A minor, B major).
struct CamelotKey {
    enum class Mode { a, b };

    qint64 number = 1;
    Mode mode = Mode::a;

    // "8A", "12B", "-1A": the number in decimal followed by the mode's raw value.
    QString code() const;
    QString id() const { return code(); }
    QString description() const { return code(); }
    // The key at this position; cMajor when the number is outside 1…12.
    MusicalKey musicalKey() const;
    static CamelotKey fromMusicalKey(MusicalKey key);

    friend bool operator==(const CamelotKey &, const CamelotKey &) = default;
};

QString rawValue(CamelotKey::Mode mode);
std::optional<CamelotKey::Mode> camelotModeFromRawValue(const QString &text);
const std::array<CamelotKey::Mode, 2> &allCamelotModes();
size_t qHash(const CamelotKey &key, size_t seed = 0) noexcept;

} // namespace qv
