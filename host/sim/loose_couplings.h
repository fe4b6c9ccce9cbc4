// Resistors that couple two nodes so loosely that each side can be
// integrated on its own steps, reading the other side as a waveform known a
// step ahead. Either both nodes hold a capacitance to fixed nodes whose time
// constant through the resistor spans many of the largest steps, so a
// voltage read slightly off moves the node by a small fraction of that
// error within a step; or the resistor carries an inductor's current into a
// hub, a node held by a large capacitance: the branch reads the hub's
// voltage, the hub the branch's current, and the time constant of the
// inductors over the hub's impedance spans many of the largest steps.
#pragma once

#include <utility>
#include <vector>

#include "netlist/circuit.h"
#include "sim/element_roles.h"

namespace udmhost::sim {

// How a resistor is cut: each side reading the other's voltage, or at a
// hub (its first or its second node) that reads the resistor's current.
enum class Cut : unsigned char { None, Voltages, HubAtFirst, HubAtSecond };
constexpr bool atHub(Cut cut) { return cut == Cut::HubAtFirst || cut == Cut::HubAtSecond; }

// One per element; `fixed`: the nodes sources tie to ground.
std::vector<Cut> looseCouplings(const Circuit& circuit, const std::vector<ElementRoles>& roles,
                                const std::vector<bool>& fixed);

// After the blocks were found with the loose couplings left out: those
// whose nodes still fell into one block stay whole (`loose` cleared), the
// blocks they join both ways form groups, and the blocks are renumbered so
// that every group is contiguous and every block still comes after those
// it reads. False where no such order exists, where a group's blocks also
// read each other otherwise (a branch's block may read its hub, which it
// follows anyway), or where an element that drives no node reads more than
// one block, one of them grouped.
// `blockOfNode`: per node, its block (-1 for fixed nodes); `groupOf`: per
// block, its group or -1.
bool groupLooselyCoupled(const Circuit& circuit, const std::vector<ElementRoles>& roles,
                         const std::vector<bool>& skipped, std::vector<Cut>& loose, int blocks,
                         std::vector<int>& blockOfNode, std::vector<int>& groupOf);

// The hub's node and the branch's of a resistor cut at a hub.
std::pair<int, int> hubAndBranch(const Element& resistor, Cut cut);

}  // namespace udmhost::sim
