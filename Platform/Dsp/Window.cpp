#include "Platform/Dsp/Window.h"

#include <cmath>
#include <numbers>

namespace qv::dsp {

namespace {
// Values are computed in double and rounded once to float.
void fillHann(std::span<float> w, double scale, std::size_t count)
{
    const double n = static_cast<double>(w.size());
    for (std::size_t i = 0; i < count; ++i)
        w[i] = static_cast<float>(scale * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n)));
}
} // namespace

void fillHannNormalized(std::span<float> w) { fillHann(w, 0.8165, w.size()); }
void fillHannDenormalized(std::span<float> w) { fillHann(w, 0.5, w.size()); }
void fillHannHalf(std::span<float> w) { fillHann(w, 0.5, w.size() / 2); }

} // namespace qv::dsp
