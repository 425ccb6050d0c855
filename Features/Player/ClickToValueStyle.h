#pragma once

#include <QProxyStyle>

namespace qv {

// A slider that a click on its track moves to the clicked value, as the seek bar does, instead
// of one page towards it.
class ClickToValueStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override;
};

} // namespace qv
