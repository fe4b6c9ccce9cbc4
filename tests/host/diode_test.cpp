// The diode plug-in's junction law, its charge and the charge's integration,
// a converter whose freewheeling diode must converge at every switching, and
// a diode's reverse recovery.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "deck_simulation.h"
#include "junction.h"
#include "junction_charge.h"
#include "netlist/netlist_reader.h"
#include "pluginhost/plugin_library.h"
#include "sim/circuit_partition.h"
#include "sim/callback_router.h"
#include "sim/expression_engine.h"
#include "sim/plugin_instance.h"
#include "sim/simulator.h"
#include "simulation_record.h"

using namespace udmhost;

TEST(Diode, JunctionLawWithSeriesResistanceLimitingAndBreakdown) {
    udmdiode::DiodeParameters p;
    p.saturationCurrent = 1e-9;
    p.emission = 1.5;
    p.seriesResistance = 0.5;
    const double nvt = 1.5 * udmdiode::kThermalVoltage;
    // Converged (repeated at the same voltage), the current satisfies the
    // implicit law i = IS (exp((v - i RS) / N Vt) - 1).
    double vd = 0.0;
    udmdiode::Linearised l{};
    for (int i = 0; i < 50; ++i) vd = (l = udmdiode::linearise(p, 1.2, vd)).junctionVoltage;
    EXPECT_NEAR(l.current, 1e-9 * std::expm1((1.2 - l.current * 0.5) / nvt) + udmdiode::kGmin * 1.2, 1e-9);
    EXPECT_NEAR(l.offset + l.conductance * 1.2, l.current, 1e-12);
    EXPECT_GT(l.current, 0.3);  // about (1.2 - 0.8) / 0.5
    // A wild iterate of 50 V: no overflow, and the exponential goes on
    // straight beyond the largest current, so that the model's line
    // leads back to where the exponential ends in one Newton step.
    p.seriesResistance = 0.0;
    const udmdiode::Linearised jump = udmdiode::linearise(p, 50.0, 0.0);
    EXPECT_TRUE(std::isfinite(jump.current));
    const double end = nvt * std::log(udmdiode::kLargestCurrent / 1e-9);
    EXPECT_NEAR(jump.offset + jump.conductance * end, udmdiode::kLargestCurrent, 1e-6 * udmdiode::kLargestCurrent);
    // Reverse: -IS until the breakdown, then IBV at BV.
    EXPECT_NEAR(udmdiode::linearise(p, -5.0, -5.0).current, -1e-9 - udmdiode::kGmin * 5.0, 1e-15);
    p.breakdownVoltage = 10.0;
    p.breakdownCurrent = 1e-3;
    EXPECT_NEAR(udmdiode::linearise(p, -10.0, -10.0).current, -1e-3, 1e-5);
    p.multiplier = 3.0;
    EXPECT_NEAR(udmdiode::linearise(p, -10.0, -10.0).current, -3e-3, 3e-5);
}

// A buck converter from 12 V at 42 % duty into 5 ohms: the diode carries
// the inductor current while the switch is open. Without series resistance
// every converged point must still meet the diode's law: a linear model
// taken at a held-back junction voltage would let the switch node swing
// far below ground at a turn-on.
TEST(Diode, FreewheelingDiodeConvergesInABuckConverter) {
    for (const char* rs : {"20m", "0"}) {
        SCOPED_TRACE(std::string("rs=") + rs);
        const std::string text = std::string(R"(buck
Vin in 0 12
Vg gate 0 PULSE(0 5 0 10n 10n 4.2u 10u)
S1 in sw gate 0 swmod
D1 0 sw dfree
L1 sw out 47u
C1 out 0 22u
Rload out 0 5
.model swmod sw(vt=2.5 vh=0.1 ron=50m roff=1meg)
.model dfree D(is=1e-9 n=1.5 rs=)") + rs + R"()
.tran 0.1u 400u
.print tran V(out) V(sw)
)";
        const SimulationOutput out = simulateDeck(text, "buck.cir");
        // Over the last period: the output is near D * Vin less the diode's drop
        // over the off time, and the switch node sits one diode drop below
        // ground while the switch is open.
        double sum = 0.0, lowest = 0.0, lowestEver = 0.0;
        size_t count = 0;
        for (const auto& row : out.rows) {
            lowestEver = std::min(lowestEver, row[2]);
            if (row[0] >= 390e-6) {
                sum += row[1];
                lowest = std::min(lowest, row[2]);
                ++count;
            }
        }
        ASSERT_GT(count, 10u);
        const double average = sum / static_cast<double>(count);
        EXPECT_GT(average, 0.42 * 12.0 - 0.58 * 0.9 - 0.3);
        EXPECT_LT(average, 0.42 * 12.0);
        EXPECT_LT(lowest, -0.6);
        EXPECT_GT(lowest, -1.0);
        EXPECT_GT(lowestEver, -1.5);
        EXPECT_GE(out.events.size(), 70u);  // both edges of each of the 40 periods
    }
}


// A source follower on a 20 V gate drive into an inductor with nothing but
// the diode at its source node, the inductor's current falling to zero each
// period. At each gate edge that node is held by the MOSFET at its threshold
// alone, whose square law has a double root there: the iterates close in by
// halves, and the diode's reverse stamp turns over in its last bits on the
// way. That is no alternation of the stamps: the solve goes on and the run
// goes through (it stopped at the 16th edge, time step too small). ngspice
// ends at V(out) = 4.6543 V.
// Two charge-free diodes back to back around a floating node, across a gate
// held at its 10 V supply (ESD protection as makers model it): both rest at
// zero bias, where their voltages are the rounding of the 10 V around them.
// Their states took that sign for a switching at every step, and the run
// crawled on at 1e-16 s.
TEST(Diode, PairAtRestAtZeroBiasDoesNotSwitch) {
    const SimulationOutput out = simulateDeck(R"(esd pair
Vdd dd 0 10
Vgp gp 0 10
CGS 5 dd 45p
rpoly gp 5 100
rd4 5 9 100
d4 10 9 din
d5 10 dd din
.MODEL din D (IS=5.1E-9 N=1.5 BV=6.25)
.tran 5n 50n 0 5n
.print tran V(10)
)");
    ASSERT_FALSE(out.rows.empty());
    EXPECT_NEAR(out.rows.back()[0], 50e-9, 1e-18);
    // Off from the operating point on: at most the turn at the first step.
    EXPECT_LE(out.events.size(), 2u);
    EXPECT_LT(out.stats.accepted, 40);
}

TEST(Diode, IteratesClosingInOnAMosfetsThresholdDoNotAlternate) {
    const SimulationOutput out = simulateDeck(R"(follower
Vin in 0 12
Vgate gate 0 PULSE(0 20 0 10n 10n 5u 10u)
M1 in gate sw 0 NMOS
D1 0 sw D
L1 sw out 10u
C1 out 0 100u
R1 out 0 1
.MODEL NMOS NMOS(VTO=2 KP=10)
.MODEL D D(IS=1e-12)
.tran 10u 200u
.print tran V(out) V(sw)
)");
    ASSERT_FALSE(out.rows.empty());
    EXPECT_NEAR(out.rows.back()[0], 200e-6, 1e-15);
    EXPECT_NEAR(out.rows.back()[1], 4.6543, 2e-3);
    for (const auto& row : out.rows) {
        EXPECT_GT(row[2], -1.0);
        EXPECT_LT(row[2], 12.0);
    }
}
// Where a charge-free diode stops an inductor's freewheeling current, the
// inductor's voltage jumps; the trapezoidal rule over the step that ends on
// that switching mirrors the voltage before it, a spike beyond the supply
// that no circuit makes (ngspice shows it: 13.4 V from 12 V).
TEST(Diode, TheStepOntoADiodesTurnOffLeavesNoSpike) {
    for (const char* inductance : {"4.7u", "10u"}) {
        SCOPED_TRACE(inductance);
        const SimulationOutput out = simulateDeck(std::string(R"(freewheel
Vin in 0 12
Vgate gate 0 PULSE(0 20 0 10n 10n 5u 10u)
M1 in gate sw 0 NMOS
D1 0 sw D
L1 sw out )") + inductance + R"(
C1 out 0 100u
R1 out 0 1
.MODEL NMOS NMOS(VTO=2 KP=10)
.MODEL D D(IS=1e-12)
.options points=all
.tran 10u 200u
.print tran V(sw)
)");
        ASSERT_FALSE(out.rows.empty());
        EXPECT_NEAR(out.rows.back()[0], 200e-6, 1e-15);
        for (const auto& row : out.rows) EXPECT_LE(row[1], 12.0) << row[0];
    }
}

// A hysteretic buck whose switch node (1 nF) charges through RON = 10 mOhm
// in 10 ps at each closing, and whose diode takes the inductor's current
// within a picosecond of the opening: the restart steps over both modes
// (what a backward Euler step leaves of them is its error there) instead of
// resolving them (which took 29 points per switching), and the instants
// stay as close to those of a run at tolerances five decades tighter.
TEST(Diode, StepsOverTheSwitchNodesPicosecondModesWithoutLosingTheInstants) {
    const std::string text = R"(hysteretic buck
.model dmod D(IS=1e-14 N=1)
.model swmod SW(VT=-0.01 VH=0.001 RON=0.01 ROFF=1e9)
VIN vin 0 12
CSW sw 0 1n
L1 sw a 100u IC=1
RS a out 0.01
C1 out esr 100u IC=5
RESR esr 0 0.01
RLOAD out 0 5
S1 vin sw out a swmod OFF
D1 0 sw dmod
.tran 1u 200u 0 UIC
.print tran V(sw)
)";
    auto switchInstants = [](const SimulationOutput& out) {
        std::vector<double> t;
        for (const auto& e : out.events)
            if (e.element == "S1") t.push_back(e.time);
        return t;
    };
    const SimulationOutput out = simulateDeck(text);
    const std::string tight = ".options reltol=1e-8 eventtol=1e-13\n.tran";
    const SimulationOutput ref = simulateDeck(std::string(text).replace(text.find(".tran"), 5, tight));
    const std::vector<double> got = switchInstants(out), want = switchInstants(ref);
    ASSERT_GE(want.size(), 60u);
    // The run's instants drift from the reference's by the trapezoidal
    // rule's error at reltol 1e-3, about 8 ns a period: a switching may fall
    // on the other side of the run's end.
    ASSERT_LE(std::max(got.size(), want.size()) - std::min(got.size(), want.size()), 1u);
    for (size_t k = 0; k < std::min(got.size(), want.size()); ++k)
        EXPECT_NEAR(got[k], want[k], 5e-7) << "switching " << k;
    // Beyond the 200 grid rows, per switching (each brings its diode's).
    EXPECT_LT(static_cast<double>(out.stats.accepted - 200) / static_cast<double>(got.size()), 16.0);
    // The diode's turn-off, picoseconds after each closing, is approached
    // after the delay it took the periods before, not shown by a trial far
    // longer that places it late (2.5 rejected trials per switching; 3.5
    // where the step was halved on to it).
    EXPECT_LT(static_cast<double>(out.stats.rejected) / static_cast<double>(got.size()), 2.0);
}

// Four such phases into one capacitor: each switching's first solution
// moves the other phases' conducting diodes by more than the tolerance. A
// trial that a switching ends stops there all the same (it only tells where
// the switching falls); solving it on took some ten iterations more at
// every opening (2.9 iterations per trial, now 2.5), for the same instants.
namespace {

std::string interleavedPhases(const std::string& stop) {
    std::string text = "interleaved hysteretic buck\n.model dmod D(IS=1e-14 N=1)\n"
                       ".model swmod SW(VT=-0.01 VH=0.001 RON=0.01 ROFF=1e9)\nVIN vin 0 12\n";
    for (int i = 0; i < 4; ++i) {
        const std::string k = std::to_string(i);
        text += "CSW" + k + " sw" + k + " 0 1n\nL" + k + " sw" + k + " a" + k + " " + std::to_string(100 + 3 * i) +
                "u IC=1\nRS" + k + " a" + k + " out 0.01\nS" + k + " vin sw" + k + " out a" + k + " swmod " +
                (i % 2 ? "OFF" : "ON") + "\nD" + k + " 0 sw" + k + " dmod\n";
    }
    return text + "C1 out esr 100u IC=5\nRESR esr 0 0.01\nRLOAD out 0 1.25\n.tran 1u " + stop +
           " 0 UIC\n.print tran V(sw0)\n";
}

std::string tightened(std::string text) {
    return text.replace(text.find(".tran"), 5, ".options reltol=1e-8 eventtol=1e-13\n.tran");
}

// Each switching of `element`'s, and that they fall within `tolerance` of
// the reference's (a switching may fall on the other side of the end).
void expectInstants(const SimulationOutput& out, const SimulationOutput& ref, const std::string& element,
                    double tolerance, size_t atLeast) {
    auto instants = [&](const SimulationOutput& o) {
        std::vector<double> t;
        for (const auto& e : o.events)
            if (e.element == element) t.push_back(e.time);
        return t;
    };
    const std::vector<double> got = instants(out), want = instants(ref);
    ASSERT_GE(want.size(), atLeast) << element;
    ASSERT_LE(std::max(got.size(), want.size()) - std::min(got.size(), want.size()), 1u) << element;
    for (size_t k = 0; k < std::min(got.size(), want.size()); ++k)
        EXPECT_NEAR(got[k], want[k], tolerance) << element << " switching " << k;
}

}  // namespace

TEST(Diode, ACoupledPhasesSwitchingEndsItsTrialAtTheFirstSolution) {
    // The step control of one block (the simulator would run each phase on
    // its own steps).
    const std::string text = interleavedPhases("200u");
    const SimulationOutput out = simulateWhole(text);
    const SimulationOutput ref = simulateWhole(tightened(text));
    for (int i = 0; i < 4; ++i) expectInstants(out, ref, "S" + std::to_string(i), 5e-7, 40);
    const double trials = static_cast<double>(out.stats.accepted + out.stats.rejected);
    EXPECT_LT(static_cast<double>(out.stats.newtonIterations) / trials, 2.7);
    // A diode that just switched is not predicted to switch back from the
    // parabola through its edge (its switch node's, or its junction's
    // turn-on): that cut the step short some 50 ns after each switching
    // and grew it again from there (7.5 trials per switching, now 6.3).
    EXPECT_LT(trials / static_cast<double>(out.stats.events), 7.0);
}

// The phases meet only at the output, whose capacitor holds it: each phase
// runs on its own steps reading the output's voltage, the output on its own
// reading the phases' currents. The control of each switch is the 10 mV
// across its sense resistor, a difference of two nodes near 5 V, which a
// phase reads within its own solution: its switchings fall where they do in
// one block, and no phase steps onto another's switchings.
TEST(Diode, InterleavedPhasesRunEachOnItsOwnStepsAroundTheirOutput) {
    const std::string text = interleavedPhases("1m");
    const SimulationOutput out = simulateDeck(text), whole = simulateWhole(text);
    EXPECT_EQ(out.stats.parts, 5);
    // Both drift from a tight run by the tolerances' 1.2 us over the 1 ms;
    // from each other by 0.15 us.
    for (int i = 0; i < 4; ++i) {
        expectInstants(out, whole, "S" + std::to_string(i), 3e-7, 250);
        expectInstants(out, whole, "D" + std::to_string(i), 3e-7, 250);
    }
    // The output steps onto every phase's switchings, the phases not onto
    // each other's (one block takes 11,584 points, each part at most 4,193).
    EXPECT_LT(out.stats.mostPartPoints, whole.stats.accepted / 2);
    // Behind 2 uF the output and the four phases together answer each other
    // within 50 largest steps (0.51 Ohm over a step against their inductors'
    // 25 uH in parallel), each phase alone within 200: kept whole.
    std::string weak = text;
    weak.replace(weak.find("C1 out esr 100u"), 15, "C1 out esr 2u");
    const Circuit c = readDeck(weak);
    EXPECT_TRUE(sim::partitionCircuit(c, sim::splittingRoles(c)).empty());
}

// A sine switches a 10 Ohm load with 100 nF across it onto a rail through
// 10 mOhm: each closing's 1 ns inrush is stepped over. The trapezoidal rule
// after it must start from the capacitor's current at the last backward
// Euler point as the circuit gives it, not from a derivative fitted through
// the decay those points carry: that one rings on from row to row, 20 mA
// in the rail's 1.2 A.
TEST(Diode, TheCapacitorsCurrentDoesNotRingAfterASteppedOverInrush) {
    const std::string text = R"(inrush
Vrail rail 0 DC 12
Vsine ctrl 0 SIN(1 2 1k)
S1 rail load ctrl 0 swmod
Rload load 0 10
Cload load 0 100n
.model swmod SW(VT=1 VH=0.25 RON=10m ROFF=100meg)
.tran 1u 3m
.print tran I(Vrail) V(load)
)";
    const SimulationOutput out = simulateDeck(text);
    ASSERT_EQ(out.events.size(), 6u);
    // Rows 10 us or more after the last switching, the switch closed.
    double worst = 0.0;
    size_t rows = 0;
    for (const auto& row : out.rows) {
        const auto last = std::find_if(out.events.rbegin(), out.events.rend(),
                                       [&](const SwitchEvent& e) { return e.time <= row[0]; });
        if (last == out.events.rend() || last->newState != 1 || row[0] < last->time + 10e-6) continue;
        worst = std::max(worst, std::abs(-row[1] - row[2] / 10.0));  // the capacitor's current
        ++rows;
    }
    EXPECT_GT(rows, 1000u);
    EXPECT_LT(worst, 0.01);
}

// A relaxation oscillator whose switch discharges its capacitor through a
// diode: the supply charges C1 through R1, the diode only drains it. On no
// accepted step may C1 gain more charge than R1 delivers. A low iteration
// limit leaves the trial onto a switching unsolved now and then; its last
// iterate taken as the switching point puts hundreds of pC on C1.
TEST(Diode, NoSwitchingPointAddsChargeThatNothingSupplied) {
    const std::string text = R"(relaxation
V1 in 0 5
R1 in cap 1k
C1 cap 0 1u IC=0
D1 cap mid dmod
S1 mid 0 cap 0 swmod
C2 mid 0 1n
.model swmod sw(vt=2.5 vh=0.5 ron=1 roff=1e9)
.model dmod D(is=1e-14 n=1)
.options itl4=3 points=all
.tran 10u 20m UIC
.print tran V(cap)
)";
    const SimulationOutput out = simulateDeck(text, "relaxation.cir");
    ASSERT_GE(out.events.size(), 40u);  // the switch and the diode, a dozen periods
    double worst = -1.0;
    for (size_t k = 1; k < out.rows.size(); ++k) {
        const std::vector<double>&a = out.rows[k - 1], &b = out.rows[k];
        // The most R1 can deliver over the step, at the lower of its ends.
        const double supplied = (b[0] - a[0]) * (5.0 - std::min(a[1], b[1])) / 1e3;
        worst = std::max(worst, 1e-6 * (b[1] - a[1]) - supplied);
    }
    EXPECT_LT(worst, 1e-12);
}

// The depletion charge's capacitance is its derivative on both sides of the
// corner FC*VJ, where the law changes to its linear extension: charge and
// capacitance are continuous there (a slip in F1, F2 or F3 breaks one).
TEST(Diode, DepletionChargeAndCapacitanceAgreeOnBothSidesOfTheCorner) {
    const double cjo = 50e-12, vj = 0.7, m = 0.4, fc = 0.5, corner = fc * vj;
    auto q = [&](double v) { return udmdiode::depletionCharge(cjo, vj, m, fc, v); };
    EXPECT_EQ(q(0.0).charge, 0.0);
    EXPECT_DOUBLE_EQ(q(0.0).capacitance, cjo);
    for (double v : {-20.0, -1.0, -0.1, 0.2, 0.34, 0.36, 0.6, 1.5}) {
        SCOPED_TRACE(v);
        const double h = 1e-6;
        const double slope = (q(v + h).charge - q(v - h).charge) / (2.0 * h);
        EXPECT_NEAR(slope, q(v).capacitance, 1e-6 * q(v).capacitance);
    }
    // Reverse biased: the closed form CJO*VJ/(1-M)*(1-(1-v/VJ)^(1-M)).
    EXPECT_NEAR(q(-20.0).charge, cjo * vj / (1.0 - m) * (1.0 - std::pow(1.0 + 20.0 / vj, 1.0 - m)), 1e-20);
    const double e = 1e-12;
    EXPECT_NEAR(q(corner - e).charge, q(corner + e).charge, 1e-9 * std::abs(q(corner).charge));
    EXPECT_NEAR(q(corner - e).capacitance, q(corner + e).capacitance, 1e-9 * q(corner).capacitance);
    // Beyond the corner the capacitance grows linearly, not without bound.
    EXPECT_NEAR(q(1.5).capacitance - q(1.0).capacitance, 2.0 * (q(1.0).capacitance - q(0.75).capacitance),
                1e-9 * cjo);
    // The diffusion charge: TT times the junction current, its capacitance TT*g.
    const auto diffusion = udmdiode::diffusionCharge(500e-9, 0.1, 2.0);
    EXPECT_DOUBLE_EQ(diffusion.charge, 50e-9);
    EXPECT_DOUBLE_EQ(diffusion.capacitance, 1e-6);
}

namespace {

// One diode instance driven as the host drives it: node values, the
// integration rule's weights, evaluations and acceptances.
class DiodeInstance {
public:
    explicit DiodeInstance(const std::string& definition)
        : expressions_({}), router_(messages_, expressions_), library_(DIODE_PLUGIN) {
        const Registration r =
            library_.registerWith(sim::CallbackRouter::messageCallback(), sim::CallbackRouter::expressionCallback());
        std::vector<std::string> names;
        for (const CatalogueItem& item : library_.catalogue())
            if (item.kind == UDM_KIND_PARAMETER) names.push_back(item.name);
        instance_ = std::make_unique<sim::PluginInstance>(library_, r.record.instanceBytes, router_, "D1",
                                                          std::vector<int>{0, -1}, definition, names);
        instance_->define();
        instance_->prepare();
    }
    // The current from anode to cathode the stamp gives at v, and its slope,
    // under the rule with these weights.
    // `solve`: the Newton solve the evaluation is an iteration of, 0 for none.
    std::array<double, 2> evaluate(double v, double ofNew, double ofOlder = 0.0, double ofLast = 0.0,
                                   double solve = 0.0) {
        udm::SimulationRecordWriter(record_.data()).setRates(ofNew, ofOlder, ofLast);
        udm::SimulationRecordWriter(record_.data()).setNewtonSolve(solve);
        instance_->setNode(0, v, 0.0);
        instance_->setNode(1, 0.0, 0.0);
        instance_->evaluate(record_.data());
        const double g = instance_->matrixValue(0);
        return {g * v - instance_->rhs(0), g};
    }
    void accept() { instance_->accept(); }

private:
    std::ostringstream messages_;
    ExpressionEngine expressions_;
    sim::CallbackRouter router_;
    PluginLibrary library_;
    alignas(8) std::array<unsigned char, UDM_SIMULATION_RECORD_BYTES> record_{};
    std::unique_ptr<sim::PluginInstance> instance_;
};

// IS N RS BV IBV AREA M CJO VJ MJ FC TT
constexpr const char* kChargedDiode = "1e-9,1.8,0,0,0.001,1,1,50e-12,0.7,0.4,0.5,500e-9";

}  // namespace

// The charge enters by the host's rule from the accepted points only: a
// trial that is rejected (evaluated, never accepted) changes nothing, and
// an accepted one moves the history the next step starts from.
TEST(Diode, ChargeIsIntegratedFromAcceptedPointsOnly) {
    udmdiode::DiodeParameters p;
    p.saturationCurrent = 1e-9;
    p.emission = 1.8;
    p.junctionCapacitance = 50e-12;
    p.junctionPotential = 0.7;
    p.grading = 0.4;
    p.transitTime = 500e-9;
    auto dc = [&](double v) { return udmdiode::linearise(p, v, v).current; };
    auto charge = [&](double v) { return udmdiode::storedCharge(p, v).charge; };

    DiodeInstance rejected(kChargedDiode), straight(kChargedDiode);
    for (DiodeInstance* d : {&rejected, &straight}) {
        EXPECT_NEAR(d->evaluate(0.8, 0.0)[0], dc(0.8), 1e-15);  // operating point: no charge current
        d->accept();
    }
    // A backward Euler trial far off (a step the host then rejects).
    rejected.evaluate(-5.0, 1.0 / 1e-9);
    // The shorter step taken instead: both instances give the same stamp,
    // the current i(v) + (q(v) - q(0.8)) / h.
    const double h = 0.25e-9;
    const auto a = rejected.evaluate(0.7, 1.0 / h), b = straight.evaluate(0.7, 1.0 / h);
    EXPECT_EQ(a, b);
    EXPECT_NEAR(a[0], dc(0.7) + (charge(0.7) - charge(0.8)) / h, 1e-9 * std::abs(a[0]));
    EXPECT_LT(a[0], 0.0);  // the stored charge flows out: a reverse current at a forward voltage
    // Accepted, the point is the history of a trapezoidal step: the charge
    // current there is subtracted, and the new one is 2/h (q - q1) - i1.
    rejected.accept();
    const double i1 = a[0] - dc(0.7);
    const auto trap = rejected.evaluate(0.65, 2.0 / h, 0.0, 1.0);
    EXPECT_NEAR(trap[0], dc(0.65) + 2.0 / h * (charge(0.65) - charge(0.7)) - i1, 1e-9 * std::abs(trap[0]));
    // Its slope includes the capacitance the rule gives: dI/dv = g + 2/h C.
    const double dv = 1e-7;
    const double slope = (rejected.evaluate(0.65 + dv, 2.0 / h, 0.0, 1.0)[0] -
                          rejected.evaluate(0.65 - dv, 2.0 / h, 0.0, 1.0)[0]) / (2.0 * dv);
    EXPECT_NEAR(rejected.evaluate(0.65, 2.0 / h, 0.0, 1.0)[1], slope, 1e-5 * slope);
}

// A diode carrying I_F switched to a reverse voltage through a resistor:
// it goes on conducting backwards at I_R, forward biased, until the stored
// charge is gone. By the charge-control law the charge drawn out in that
// time is I_R * TT * ln(1 + I_F / I_R), 0.989 TT*I_F at I_R = 44 I_F (the
// rest recombines).
TEST(Diode, RecoveredChargeIsTheStoredChargeTTTimesIF) {
    const std::string text = R"(recovery
V1 in 0 PULSE(1.75 -50 1u 1n 1n 10u 20u)
R1 in a 100
D1 a 0 drec
.model drec D(is=1e-12 n=1 cjo=1p tt=1u)
.tran 10n 3u
.print tran I(V1) V(a)
)";
    for (const char* method : {"trap", "gear"}) {
        SCOPED_TRACE(method);
        const Circuit c = readNetlist(text + ".options points=all method=" + method + "\n", "recovery.cir", ".",
                                      loadCatalogue, {{"diode", DIODE_PLUGIN}});
        std::ostringstream messages;
        const SimulationOutput out = simulate(c, messages);
        EXPECT_EQ(messages.str().find("not modelled"), std::string::npos) << messages.str();
        double forward = 0.0, reverse = 0.0, recovered = 0.0, recoveredUntil = 0.0;
        for (size_t k = 1; k < out.rows.size(); ++k) {
            const auto& row = out.rows[k];
            const auto& before = out.rows[k - 1];
            // The diode current is the source's, reversed.
            if (row[0] <= 1e-6) forward = -row[1];
            if (row[0] <= 1e-6 || before[2] <= 0.0) continue;
            // Forward biased after the edge: the reverse current integrated
            // by the trapezoidal rule, up to where the anode crosses zero
            // (interpolated: the step across it need not end there).
            const double f = row[2] > 0.0 ? 1.0 : before[2] / (before[2] - row[2]);
            const double current = before[1] + f * (row[1] - before[1]);
            reverse = std::max(reverse, current);
            recovered += 0.5 * (current + before[1]) * f * (row[0] - before[0]);
            recoveredUntil = before[0] + f * (row[0] - before[0]);
        }
        ASSERT_GT(forward, 9e-3);
        ASSERT_GT(reverse, 40.0 * forward);
        EXPECT_LT(recoveredUntil, 1.05e-6);  // the storage time is about 20 ns
        const double tt = 1e-6, expected = reverse * tt * std::log(1.0 + forward / reverse);
        EXPECT_NEAR(recovered, expected, 0.01 * expected);
        EXPECT_NEAR(recovered, tt * forward, 0.02 * tt * forward);
        std::printf("%s: I_F %.4g A, I_R %.4g A, recovered %.4g C, TT*I_F %.4g C\n", method, forward, reverse,
                    recovered, tt * forward);
    }
}

// An inductor from 6 V rings with a graded junction's capacitance alone,
// from 0 V and no current: nothing but RS and GMIN takes energy out, so
// every peak lies where the charge's energy balance puts it, with
// C = CJO / s, s = sqrt(1 + v/VJ): (s - 1)(s + 2) = 3 * 6 V / VJ. On steps
// far below the ringing's, each point's voltage change is within the Newton
// tolerance: a point taken from the last point's stamp, or from the first
// solution under a charge companion, loses some energy at every step.
TEST(Diode, JunctionRingingKeepsItsEnergyOnFineSteps) {
    const std::string text = R"(ringing
V1 a 0 6
L1 a b 10m
D1 0 b dj
.model dj D(is=1e-15 rs=0.1 cjo=1p vj=0.5 tt=1n)
.ic V(b)=0
.options points=all
.tran 10n 5u 0 0.1n UIC
.print tran V(b)
)";
    const Circuit c = readNetlist(text, "ringing.cir", ".", loadCatalogue, {{"diode", DIODE_PLUGIN}});
    std::ostringstream messages;
    const SimulationOutput out = simulate(c, messages);
    const double vj = 0.5, s = 0.5 * (-1.0 + std::sqrt(9.0 + 4.0 * 3.0 * 6.0 / vj));
    const double peak = vj * (s * s - 1.0);  // 15.66 V
    int peaks = 0;
    for (size_t k = 1; k + 1 < out.rows.size(); ++k) {
        const double v = out.rows[k][1];
        if (v > 10.0 && v > out.rows[k - 1][1] && v >= out.rows[k + 1][1]) {
            ++peaks;
            EXPECT_NEAR(v, peak, 3e-3) << "at " << out.rows[k][0] << " s";
        }
    }
    EXPECT_GE(peaks, 14);  // a period of 0.35 us
}

// A junction near zero bias that Newton's first solution puts 10 V forward
// is limited against the iterate before, within that solve only: outside
// one (a point evaluated again, a trajectory searched) and in the next
// solve's first iterate the law stands as it is, or is limited against the
// accepted point. An iterate close to the one before is never limited.
TEST(Diode, LimitsAnIterateOnlyAgainstTheOneBeforeInTheSameSolve) {
    udmdiode::DiodeParameters p;  // IS 1e-14, N 1, no resistance or charge
    const double vt = udmdiode::kThermalVoltage;
    DiodeInstance d("1e-14,1,0,0,0.001,1,1,0,1,0.5,0.5,0");
    d.evaluate(0.0, 0.0, 0.0, 0.0, 1.0);
    d.accept();
    // The stamp's line through the law at junction voltage vd.
    auto lineAt = [&](double vd, double v) {
        const udmdiode::Linearised l = udmdiode::linearise(p, vd, vd);
        return std::array<double, 2>{l.current + l.conductance * (v - vd), l.conductance};
    };
    // From a junction at zero bias straight to the critical voltage, then
    // logarithmically from there.
    const double first = vt * std::log(vt / (std::sqrt(2.0) * 1e-14));
    const auto limited = d.evaluate(10.0, 1e9, 0.0, 0.0, 2.0);
    EXPECT_NEAR(limited[1], lineAt(first, 10.0)[1], 1e-9 * limited[1]);
    // The same proposal again climbs from there.
    const double second = first + vt * std::log(1.0 + (10.0 - first) / vt);
    EXPECT_NEAR(d.evaluate(10.0, 1e9, 0.0, 0.0, 2.0)[1], lineAt(second, 10.0)[1], 1e-9 * limited[1]);
    // Within twice the thermal voltage of it: the law itself.
    const double near = second + vt;
    const auto converged = d.evaluate(near, 1e9, 0.0, 0.0, 2.0), law = lineAt(near, near);
    EXPECT_NEAR(converged[0], law[0], 1e-12 * law[0]);
    EXPECT_NEAR(converged[1], law[1], 1e-12 * law[1]);
    // Outside a solve: unlimited, the straight continuation's slope.
    EXPECT_GT(d.evaluate(10.0, 1e9)[1], 1e3 * lineAt(second, 10.0)[1]);
    // The next solve starts from the accepted point, not from this one's iterates.
    EXPECT_NEAR(d.evaluate(10.0, 1e9, 0.0, 0.0, 3.0)[1], limited[1], 1e-12 * limited[1]);
}
