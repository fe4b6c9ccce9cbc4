#include "sim/loose_couplings.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <set>

namespace udmhost::sim {

namespace {
// The coupling's time constant over the largest step. At 100 a neighbour's
// voltage read dV off moves a node by at most dV / 100 within a step.
constexpr double kStepsPerTimeConstant = 100.0;
constexpr double kInfinity = std::numeric_limits<double>::infinity();
}  // namespace

std::pair<int, int> hubAndBranch(const Element& resistor, Cut cut) {
    const int first = resistor.nodes.at(0), second = resistor.nodes.at(1);
    return cut == Cut::HubAtFirst ? std::make_pair(first, second) : std::make_pair(second, first);
}

std::vector<Cut> looseCouplings(const Circuit& c, const std::vector<ElementRoles>& roles, const std::vector<bool>& fixed) {
    using Kind = Element::Kind;
    const size_t nodes = c.nodeNames.size();
    const double largestStep = c.tran.largestStep();
    auto at = [](const Element& el, int k) { return static_cast<size_t>(el.nodes.at(static_cast<size_t>(k))); };
    // Per node: the capacitance to nodes that do not move with it, how many
    // elements drive it, and the one inductor at it (-1: none, -2: more).
    std::vector<double> grounded(nodes, 0.0);
    std::vector<int> drivers(nodes, 0), inductor(nodes, -1);
    std::vector<bool> mutual(c.elements.size(), false);
    for (size_t e = 0; e < c.elements.size(); ++e) {
        const Element& el = c.elements[e];
        std::set<int> driven(roles[e].drives.begin(), roles[e].drives.end());
        for (int w : driven) ++drivers[static_cast<size_t>(w)];
        if (el.kind == Kind::MutualInductance)
            for (int l : el.coupled) mutual[static_cast<size_t>(l)] = true;
        if (el.kind == Kind::Capacitor && el.value > 0.0 && fixed[at(el, 0)] != fixed[at(el, 1)])
            grounded[fixed[at(el, 0)] ? at(el, 1) : at(el, 0)] += el.value;
        if (el.kind == Kind::Inductor)
            for (int k = 0; k < 2; ++k) {
                int& one = inductor[at(el, k)];
                one = one == -1 ? static_cast<int>(e) : -2;
            }
    }
    // A hub's impedance over the largest step: its capacitors' largestStep / C,
    // plus the resistor through which a capacitor reaches a fixed node where
    // nothing else drives the node between them (an ESR); the smallest.
    std::vector<double> toFixed(nodes, kInfinity);  // a node's one resistor to a fixed node
    for (const Element& el : c.elements)
        if (el.kind == Kind::Resistor && el.value > 0.0 && fixed[at(el, 0)] != fixed[at(el, 1)]) {
            double& r = toFixed[fixed[at(el, 0)] ? at(el, 1) : at(el, 0)];
            r = r == kInfinity ? el.value : 0.0;  // a second one: no ESR
        }
    std::vector<double> impedance(nodes, kInfinity);
    for (const Element& el : c.elements) {
        if (el.kind != Kind::Capacitor || !(el.value > 0.0)) continue;
        for (int k = 0; k < 2; ++k) {
            const size_t hub = at(el, k), other = at(el, 1 - k);
            if (fixed[hub]) continue;
            const double series = fixed[other] ? 0.0 : drivers[other] == 2 && toFixed[other] > 0.0 ? toFixed[other] : kInfinity;
            impedance[hub] = std::min(impedance[hub], series + largestStep / el.value);
        }
    }
    std::vector<Cut> loose(c.elements.size(), Cut::None);
    std::vector<double> inverseInductance(nodes, 0.0);  // over the branches into each hub
    for (size_t e = 0; e < c.elements.size(); ++e) {
        const Element& el = c.elements[e];
        if (el.kind != Kind::Resistor || !(el.value > 0.0)) continue;
        const size_t a = at(el, 0), b = at(el, 1);
        if (a == b || fixed[a] || fixed[b]) continue;
        if (el.value * std::min(grounded[a], grounded[b]) >= kStepsPerTimeConstant * largestStep) {
            loose[e] = Cut::Voltages;
            continue;
        }
        // A branch: the resistor and one inductor are all that drive its node.
        for (const Cut side : {Cut::HubAtFirst, Cut::HubAtSecond}) {
            const auto [hub, branch] = hubAndBranch(el, side);
            const int l = inductor[static_cast<size_t>(branch)];
            if (drivers[static_cast<size_t>(branch)] != 2 || l < 0 || mutual[static_cast<size_t>(l)] ||
                impedance[static_cast<size_t>(hub)] == kInfinity || !(c.elements[static_cast<size_t>(l)].value > 0.0))
                continue;
            loose[e] = side;
            inverseInductance[static_cast<size_t>(hub)] += 1.0 / c.elements[static_cast<size_t>(l)].value;
        }
    }
    // The branches together move their hub: their currents' response to its
    // voltage, summed, must be slow.
    for (size_t e = 0; e < c.elements.size(); ++e) {
        if (!atHub(loose[e])) continue;
        const auto hub = static_cast<size_t>(hubAndBranch(c.elements[e], loose[e]).first);
        if (impedance[hub] * inverseInductance[hub] * kStepsPerTimeConstant * largestStep > 1.0) loose[e] = Cut::None;
    }
    return loose;
}

bool groupLooselyCoupled(const Circuit& c, const std::vector<ElementRoles>& roles, const std::vector<bool>& skipped,
                         std::vector<Cut>& loose, int blocks, std::vector<int>& blockOfNode,
                         std::vector<int>& groupOf) {
    const auto count = static_cast<size_t>(blocks);
    auto blockOf = [&](int node) { return blockOfNode[static_cast<size_t>(node)]; };
    // Groups: the blocks that loose couplings join, by union-find.
    std::vector<int> root(count);
    std::iota(root.begin(), root.end(), 0);
    auto find = [&](int b) {
        while (root[static_cast<size_t>(b)] != b) b = root[static_cast<size_t>(b)] = root[static_cast<size_t>(root[static_cast<size_t>(b)])];
        return b;
    };
    std::vector<bool> grouped(count, false);
    std::set<std::pair<int, int>> followed;  // (block, node of another it follows as a branch's hub)
    for (size_t e = 0; e < c.elements.size(); ++e) {
        if (loose[e] == Cut::None) continue;
        const int a = blockOf(c.elements[e].nodes[0]), b = blockOf(c.elements[e].nodes[1]);
        if (a == b) {
            loose[e] = Cut::None;
            continue;
        }
        root[static_cast<size_t>(find(a))] = find(b);
        grouped[static_cast<size_t>(a)] = grouped[static_cast<size_t>(b)] = true;
        if (atHub(loose[e])) {
            const auto [hub, branch] = hubAndBranch(c.elements[e], loose[e]);
            followed.emplace(blockOf(branch), hub);
        }
    }
    // The order of the groups and the blocks outside them: every element's
    // reads before its drives.
    std::vector<std::set<int>> after(count);  // unit -> units reading it
    for (size_t e = 0; e < c.elements.size(); ++e) {
        if (skipped[e] || loose[e] != Cut::None) continue;
        std::set<int> read, driven;
        for (int w : roles[e].drives)
            if (blockOf(w) >= 0) driven.insert(blockOf(w));
        for (int r : roles[e].reads)
            if (blockOf(r) >= 0 && !(driven.size() == 1 && followed.count({*driven.begin(), r}) > 0))
                read.insert(blockOf(r));
        if (driven.empty()) {
            const bool anyGrouped = std::any_of(read.begin(), read.end(), [&](int b) { return grouped[static_cast<size_t>(b)]; });
            if (read.size() > 1 && anyGrouped) return false;
            continue;
        }
        for (int w : driven)
            for (int r : read) {
                if (r == w) continue;
                if (find(r) == find(w)) return false;  // grouped blocks that also read each other
                after[static_cast<size_t>(find(r))].insert(find(w));
            }
    }
    std::vector<int> waiting(count, 0);
    for (size_t u = 0; u < count; ++u)
        for (int v : after[u]) ++waiting[static_cast<size_t>(v)];
    // Kahn's order, lowest block first among the ready, so that blocks
    // keep their order where nothing forces another.
    std::set<int> ready;
    for (int b = 0; b < blocks; ++b)
        if (find(b) == b && waiting[static_cast<size_t>(b)] == 0) ready.insert(b);
    std::vector<int> renumbered(count, -1);
    groupOf.assign(count, -1);
    int next = 0, groups = 0;
    while (!ready.empty()) {
        const int unit = *ready.begin();
        ready.erase(ready.begin());
        const int group = grouped[static_cast<size_t>(unit)] ? groups++ : -1;
        for (int b = 0; b < blocks; ++b)
            if (find(b) == unit) {
                groupOf[static_cast<size_t>(next)] = group;
                renumbered[static_cast<size_t>(b)] = next++;
            }
        for (int v : after[static_cast<size_t>(unit)])
            if (--waiting[static_cast<size_t>(v)] == 0) ready.insert(v);
    }
    if (next != blocks) return false;  // the groups close a loop
    for (int& b : blockOfNode)
        if (b >= 0) b = renumbered[static_cast<size_t>(b)];
    return groups > 0;
}

}  // namespace udmhost::sim
