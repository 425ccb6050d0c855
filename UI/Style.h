#pragma once

#include <QProxyStyle>

namespace qv {

// The stock widgets in the design system's look, over Fusion (the same rendering on every
// desktop and under a virtual display): combo boxes, menus and tooltips in Inter on the panel
// colour with a hairline of the border token, a round slider handle, and scroll bars without
// arrow buttons that float over the content (so a list does not lose width, and its columns do
// not move, when its first rows arrive). Colours are looked up when drawn, so both appearances
// follow.
class Style : public QProxyStyle {
    Q_OBJECT
public:
    Style();

    void polish(QWidget *widget) override;
    using QProxyStyle::polish;

    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                         const QWidget *widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;

    // The text size of combo boxes, menus and tooltips.
    static constexpr qreal kTextSize = 13;
};

} // namespace qv
