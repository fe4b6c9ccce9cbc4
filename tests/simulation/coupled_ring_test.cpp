// Switches that all sit in one strongly connected part: relaxation
// oscillators coupled in a ring, each switching soon after another. What a
// switching costs must not grow because the one before cut the step short.
// Run by one engine: the simulator would integrate these loosely coupled
// oscillators each on its own steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "circuit_builder.h"
#include "one_block_run.h"
#include "sim/simulator.h"

namespace {

using simtest::CircuitBuilder;

constexpr const char* kSwitch = "1,1e9,2.5,0.5,0,-1";  // closes at 3 V, opens at 2 V
constexpr int kOscillators = 16;
constexpr double kStep = 20e-6, kStop = 3e-3;

// Oscillator i: 5 V through 1 kOhm x (1 + 0.1 i/N) charging 1 uF from 0 V,
// the switch across the capacitor; neighbours coupled by 10 kOhm.
CircuitBuilder ring(double reltol) {
    CircuitBuilder b;
    b.voltage("V1", "in", "0", simtest::dc(5.0));
    for (int i = 0; i < kOscillators; ++i) {
        const std::string n = std::to_string(i), cap = "c" + n;
        b.resistor("R" + n, "in", cap, 1e3 * (1.0 + 0.1 * i / kOscillators));
        b.capacitor("C" + n, cap, "0", 1e-6, 0.0);
        b.plugIn("Y" + n, PROBE_PLUGIN_PATH, {cap, "0", cap, "0"}, kSwitch);
        b.resistor("RK" + n, cap, "c" + std::to_string((i + 1) % kOscillators), 10e3);
    }
    b.printVoltage("c0");
    b.tran(kStep, kStop, true);
    b.circuit().options.reltol = reltol;
    return b;
}

udmhost::SimulationOutput run(CircuitBuilder b) {
    std::ostringstream messages;
    auto out = runAsOneBlock(b.circuit(), messages);
    EXPECT_EQ(messages.str(), "");
    return out;
}

std::map<std::string, std::vector<double>> instantsBySwitch(const udmhost::SimulationOutput& out) {
    std::map<std::string, std::vector<double>> by;
    for (const auto& e : out.events) by[e.element].push_back(e.time);
    return by;
}

// A restart sized from the step just before the switching, which the
// switching before had cut to a sliver, took 10.6 solves per switching here
// (the steps then grew back five times a step); from the pace the error
// control allowed, 8.0. The instants stay where a run at tight tolerances
// puts them.
TEST(CoupledRing, ASwitchingSoonAfterAnotherDoesNotRestartFromItsSliverOfAStep) {
    const auto out = run(ring(1e-3));
    ASSERT_GE(out.stats.events, 10 * kOscillators);
    const double floor = kStop / kStep;  // the largest steps the run takes anyway
    const double solves = static_cast<double>(out.stats.accepted + out.stats.rejected) - floor;
    EXPECT_LT(solves / static_cast<double>(out.stats.events), 9.5);

    const auto tight = instantsBySwitch(run(ring(1e-7)));
    double worst = 0.0;
    for (const auto& [element, times] : instantsBySwitch(out)) {
        const auto& reference = tight.at(element);
        ASSERT_EQ(times.size(), reference.size()) << element;
        for (size_t k = 0; k < times.size(); ++k) worst = std::max(worst, std::abs(times[k] - reference[k]));
    }
    EXPECT_LT(worst, 1e-6);
    std::printf("[ figures  ] ring of %d: %ld accepted, %ld rejected, %ld events, %.2f solves per event, "
                "instants within %.2g s of the tight run\n",
                kOscillators, out.stats.accepted, out.stats.rejected, out.stats.events,
                solves / static_cast<double>(out.stats.events), worst);
}

// A prediction evaluates every switch once at the trial's end; the search
// for the instant then looks only at the switches that change there. Over
// all of them at every bisection point it took 3.3 evaluations per switch
// and trial here, against 0.98.
TEST(CoupledRing, ThePredictedInstantIsSearchedForAmongTheChangingSwitchesOnly) {
    const auto out = run(ring(1e-3));
    ASSERT_GE(out.stats.events, 10 * kOscillators);
    const double perSwitchAndTrial = static_cast<double>(out.stats.watchEvaluations) /
                                     static_cast<double>((out.stats.accepted + out.stats.rejected) * kOscillators);
    std::printf("[ figures  ] %.2f evaluations per switch and trial predicting and locating\n", perSwitchAndTrial);
    EXPECT_LT(perSwitchAndTrial, 1.5);
}

}  // namespace
