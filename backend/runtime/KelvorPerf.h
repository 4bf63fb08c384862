#pragma once

#include "runtime/Signposter.h"

namespace kelvor::KelvorPerf {

// The process-wide signposters, created on first use.
const Signposter& ax();
const Signposter& inference();
const Signposter& ui();

} // namespace kelvor::KelvorPerf
