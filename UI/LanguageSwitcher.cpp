#include "UI/LanguageSwitcher.h"

#include "App/Appearance.h"
#include "UI/Theme.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace qv {

namespace {
constexpr qreal kPadding = 4;
constexpr qreal kSpacing = 3;
constexpr qreal kSegmentPadY = 6;

QFont segmentFont()
{
    return Theme::font(11, QFont::DemiBold);
}
} // namespace

LanguageSwitcher::LanguageSwitcher(Localization &loc, QWidget *parent) : QWidget(parent), m_loc(loc)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&m_loc, &Localization::changed, this, qOverload<>(&QWidget::update));
    connect(&Appearance::shared(), &Appearance::changed, this, qOverload<>(&QWidget::update));
}

QString LanguageSwitcher::label(AppLanguage language)
{
    switch (language) {
    case AppLanguage::ru:
        return QStringLiteral("RU");
    case AppLanguage::en:
        return QStringLiteral("EN");
    case AppLanguage::es:
        return QStringLiteral("ES");
    }
    return {};
}

QSize LanguageSwitcher::sizeHint() const
{
    const QFontMetricsF fm(segmentFont());
    qreal w = 2 * kPadding + 2 * kSpacing;
    for (AppLanguage l : allAppLanguages())
        w += fm.horizontalAdvance(label(l)) + 16;
    return QSize(int(std::ceil(w)), int(std::ceil(fm.height() + 2 * kSegmentPadY + 2 * kPadding)));
}

QSize LanguageSwitcher::minimumSizeHint() const
{
    return sizeHint();
}

QRectF LanguageSwitcher::segmentRect(int index) const
{
    const QRectF inner = QRectF(rect()).adjusted(kPadding, kPadding, -kPadding, -kPadding);
    const int n = int(allAppLanguages().size());
    const qreal w = (inner.width() - kSpacing * (n - 1)) / n;
    return QRectF(inner.left() + index * (w + kSpacing), inner.top(), w, inner.height());
}

void LanguageSwitcher::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    p.fillPath(Theme::roundedRect(r, 10), Theme::withOpacity(Theme::Colors::bgBase(), 0.6));
    Theme::hairline(p, r, 10, Theme::Colors::borderSubtle());
    p.setFont(segmentFont());
    const auto &langs = allAppLanguages();
    for (size_t i = 0; i < langs.size(); ++i) {
        const QRectF seg = segmentRect(int(i));
        const bool selected = m_loc.lang() == langs[i];
        if (selected) {
            p.fillPath(Theme::roundedRect(seg, 7), Theme::Colors::bgHover());
            Theme::hairline(p, seg, 7, Theme::Colors::border());
        }
        p.setPen(selected ? Theme::Colors::textPrimary() : Theme::Colors::textMuted());
        p.drawText(seg, Qt::AlignCenter, label(langs[i]));
    }
}

void LanguageSwitcher::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const auto &langs = allAppLanguages();
    for (size_t i = 0; i < langs.size(); ++i) {
        if (segmentRect(int(i)).contains(event->position())) {
            m_loc.setLang(langs[i]);
            return;
        }
    }
}

} // namespace qv
