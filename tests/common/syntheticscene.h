#pragma once
// The synthetic renderer lives in the sensors library (sensors/syntheticscene.h); suites that
// still include it from here get it under its former namespace name.
#include "sensors/syntheticscene.h"

namespace QxSynthetic = Quendrix::Synthetic;
