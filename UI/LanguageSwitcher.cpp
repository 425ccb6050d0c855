#include "UI/LanguageSwitcher.h"

#include "UI/ChangeEvents.h"
#include "UI/Appearance.h"
#include "UI/Controls.h"
#include "UI/Theme.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>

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
    m_position = currentIndex();
    m_slide = easeOutAnimation(this, 150, [this](qreal position) {
        m_position = position;
        update();
    });
    onLanguageChange(this, [this] { followLanguage(); });
}

int LanguageSwitcher::currentIndex() const
{
    const auto &langs = allAppLanguages();
    return int(std::find(langs.begin(), langs.end(), m_loc.lang()) - langs.begin());
}

bool LanguageSwitcher::isSliding() const
{
    return m_slide->state() == QAbstractAnimation::Running;
}

void LanguageSwitcher::followLanguage()
{
    const qreal target = currentIndex();
    m_slide->stop();
    if (!StyledButton::animationsEnabled() || !isVisible() || qFuzzyCompare(m_position + 1, target + 1)) {
        m_position = target;
        update();
        return;
    }
    m_slide->setStartValue(m_position);
    m_slide->setEndValue(target);
    m_slide->start();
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
    // The highlight slides between segments; each label takes the selected colour as the
    // highlight covers it.
    const QRectF first = segmentRect(0);
    const qreal step = segmentRect(1).left() - first.left();
    const QRectF highlight = first.translated(step * m_position, 0);
    p.fillPath(Theme::roundedRect(highlight, 7), Theme::Colors::bgHover());
    Theme::hairline(p, highlight, 7, Theme::Colors::border());
    const auto &langs = allAppLanguages();
    for (size_t i = 0; i < langs.size(); ++i) {
        const QRectF seg = segmentRect(int(i));
        const qreal covered = std::clamp(1.0 - std::abs(m_position - qreal(i)), 0.0, 1.0);
        const QColor muted = Theme::Colors::textMuted(), primary = Theme::Colors::textPrimary();
        QColor pen;
        pen.setRgbF(muted.redF() + (primary.redF() - muted.redF()) * float(covered),
                    muted.greenF() + (primary.greenF() - muted.greenF()) * float(covered),
                    muted.blueF() + (primary.blueF() - muted.blueF()) * float(covered));
        p.setPen(pen);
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
