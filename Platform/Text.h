#pragma once

#include <QCollatorSortKey>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <initializer_list>
#include <variant>

namespace qv {

// Unicode canonical equivalence: texts are compared and hashed in their NFC form.
QString nfc(const QString &text);
bool canonicallyEqual(const QString &a, const QString &b);
size_t canonicalHash(const QString &text, size_t seed = 0);

// The order of a file manager's name sort: numeric runs compared as numbers, letter case
// ignored, ties broken by the raw text so the order is total. Negative, zero, positive.
int localizedStandardCompare(const QString &a, const QString &b);
// A key for sorting many texts: two keys compare like localizedStandardCompare before its
// tie-break by the raw text. Keys are made on, and compared on, one thread.
QCollatorSortKey localizedStandardSortKey(const QString &text);

// printf-style formatting under the C numeric locale, whatever the process locale is
// (glibc rounds ties to even, as the stored and shown texts expect).
QString formatC(const char *format, ...) __attribute__((format(printf, 1, 2)));

// One value for a "%d" or "%@" placeholder.
struct PlaceholderValue {
    PlaceholderValue(int v) : value(qint64(v)) {}
    PlaceholderValue(qint64 v) : value(v) {}
    PlaceholderValue(const QString &v) : value(v) {}
    PlaceholderValue(const char *v) : value(QString::fromUtf8(v)) {}
    std::variant<qint64, QString> value;
};

// Fills "%d" and "%@" left to right in one pass; inserted text is never scanned again, so a
// "%1" or "%@" inside a value stays as it is. "%%" gives "%". Surplus placeholders stay as
// written; surplus values are ignored.
QString fillPlaceholders(const QString &pattern, std::initializer_list<PlaceholderValue> values);

} // namespace qv
