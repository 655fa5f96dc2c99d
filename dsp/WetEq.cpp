#include "dsp/WetEq.h"

void WetEq::prepare(double, const WetEqSettings&) noexcept {}

void WetEq::setTargets(const WetEqSettings&) noexcept {}

void WetEq::processStereo(float&, float&) noexcept {}
