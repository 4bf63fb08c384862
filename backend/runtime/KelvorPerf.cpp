#include "runtime/KelvorPerf.h"

namespace kelvor::KelvorPerf {

const Signposter& ax() {
    static const Signposter signposter("perf.ax");
    return signposter;
}

const Signposter& inference() {
    static const Signposter signposter("perf.inference");
    return signposter;
}

const Signposter& ui() {
    static const Signposter signposter("perf.ui");
    return signposter;
}

} // namespace kelvor::KelvorPerf
