#include "Platform/SystemErrorText.h"

#include <clocale>
#include <cstring>
#include <locale.h>

namespace qv {

QString untranslatedErrorText(int error)
{
    // Made once and never freed: strerror_l keeps using it from any thread.
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    if (!c)
        return QString::fromLocal8Bit(std::strerror(error));
    return QString::fromLocal8Bit(::strerror_l(error, c));
}

} // namespace qv
