/*
 * Text helpers for canonical Unicode equality and hashing through NFC, file-manager style name
 * ordering, printf formatting under the C locale, and one-pass placeholder filling.
 * localizedStandardCompare and localizedStandardSortKey share one per-thread collator, so a sort
 * key made on one thread fits only comparisons made on that thread.
 */
#include "Platform/Text.h"

#include <QCollator>
#include <QLocale>
#include <QHashFunctions>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <locale.h>
#include <vector>

namespace qv {

QString nfc(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C);
}

bool canonicallyEqual(const QString &a, const QString &b)
{
    // Identical texts skip normalization; otherwise both are normalized, so precomposed and
    // decomposed forms of "é" compare equal.
    return a == b || nfc(a) == nfc(b);
}

size_t canonicalHash(const QString &text, size_t seed)
{
    // Hashing the NFC form gives canonically equal texts the same hash, matching canonicallyEqual.
    return qHash(nfc(text), seed);
}

namespace {

QCollator &standardCollator()
{
    // QCollator is not safe to share between threads; one per thread.
    thread_local QCollator collator = [] {
        // Qt's collator for the C locale compares code points and ignores both numeric mode
        // and case folding; under LANG=C (services, tests) take ICU's root-like English order.
        QLocale locale;
        if (locale.language() == QLocale::C)
            locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QCollator c(locale);
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator;
}

} // namespace

int localizedStandardCompare(const QString &a, const QString &b)
{
    const int r = standardCollator().compare(a, b);
    if (r != 0)
        return r < 0 ? -1 : 1;
    // Collation ignores case, so "File" and "file" tie there; the raw comparison then puts "File"
    // first, keeping the order total.
    const int raw = a.compare(b);
    return raw < 0 ? -1 : (raw > 0 ? 1 : 0);
}

QCollatorSortKey localizedStandardSortKey(const QString &text)
{
    return standardCollator().sortKey(text);
}

QString formatC(const char *format, ...)
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    // uselocale changes only the calling thread's locale, so other threads keep theirs while this
    // call formats.
    const locale_t previous = uselocale(cLocale);
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // A first pass with no buffer measures the output; it uses a copy because the va_list is spent
    // once read. A negative or zero result leaves the result empty.
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    QString result;
    if (needed > 0) {
        std::vector<char> buffer(size_t(needed) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        result = QString::fromUtf8(buffer.data(), needed);
    }
    va_end(args);
    uselocale(previous);
    return result;
}

QString fillPlaceholders(const QString &pattern, std::initializer_list<PlaceholderValue> values)
{
    QString out;
    out.reserve(pattern.size() + 16);
    auto next = values.begin();
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        // A '%' as the last character is copied unchanged.
        if (c == u'%' && i + 1 < pattern.size()) {
            const QChar spec = pattern.at(i + 1);
            if (spec == u'%') {
                out += u'%';
                ++i;
                continue;
            }
            // With "%d of %@" and {3, "x"} this gives "3 of x"; once the values run out, later
            // placeholders are copied as written.
            if ((spec == u'd' || spec == u'@') && next != values.end()) {
                if (const auto *n = std::get_if<qint64>(&next->value))
                    out += QString::number(*n);
                else
                    out += std::get<QString>(next->value);
                ++next;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

} // namespace qv
