/*
 * Makes a left click on a slider with this style jump to the clicked value; other hints pass to
 * the base style.
 */
#include "Features/Player/ClickToValueStyle.h"

namespace qv {

int ClickToValueStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                                 QStyleHintReturn *returnData) const
{
    if (hint == QStyle::SH_Slider_AbsoluteSetButtons)
        return int(Qt::LeftButton);
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

} // namespace qv
