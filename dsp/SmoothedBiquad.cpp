#include "dsp/SmoothedBiquad.h"
