// A circuit run on one engine, on one set of steps, however the simulator
// would split it: what one block's step control does with the whole.
#pragma once

#include <ostream>
#include <sstream>

#include "sim/transient_engine.h"

inline udmhost::SimulationOutput runAsOneBlock(const udmhost::Circuit& c, std::ostream& messages) {
    const udmhost::ProgressFn none;
    udmhost::sim::TransientEngine engine(c, messages, none);
    return engine.run();
}

inline udmhost::SimulationOutput runAsOneBlock(const udmhost::Circuit& c) {
    std::ostringstream messages;
    return runAsOneBlock(c, messages);
}
