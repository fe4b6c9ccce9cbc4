// A netlist run with the switch and diode plug-ins of this build, for the
// tests of the diode_tests target (which defines the two paths).
#pragma once

#include <sstream>
#include <string>

#include "netlist/netlist_reader.h"
#include "one_block_run.h"
#include "sim/simulator.h"

inline udmhost::Circuit readDeck(const std::string& text, const std::string& file = "deck.cir") {
    return udmhost::readNetlist(text, file, ".", udmhost::loadCatalogue,
                                {{"vcswitch", VCSWITCH_PLUGIN}, {"diode", DIODE_PLUGIN}});
}

inline udmhost::SimulationOutput simulateDeck(const std::string& text, const std::string& file = "deck.cir") {
    std::ostringstream messages;
    return udmhost::simulate(readDeck(text, file), messages);
}

// As one block on one set of steps, however loosely its parts are coupled.
inline udmhost::SimulationOutput simulateWhole(const std::string& text) { return runAsOneBlock(readDeck(text)); }
