#include "dsp/InputGate.h"

void InputGate::prepare(double) noexcept {}

void InputGate::setParameters(float, float, float, float, float, float, float, bool) noexcept {}

void InputGate::process(float*, float*, int) noexcept {}
