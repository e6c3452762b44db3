#ifndef PEAKWEAVER_ISOTOPE_ENGINE_H
#define PEAKWEAVER_ISOTOPE_ENGINE_H

// Isotope patterns of molecular formulas: the fine structure (every
// isotopologue above a threshold, with its exact mass and probability) and
// the centroids an instrument of given resolving power reports. Plain C++,
// no R: patterns of many formulas are computed on several threads.
//
// The method. A formula's isotopologues are the products of independent
// choices, one per element: which isotopes its n atoms are, a multinomial
// distribution. For each element and count the configurations are found
// once per call and kept, most probable first ("parts"). The formula's
// pattern is the product of its elements' parts, built element by element.
//
// Pruning is safe: with p_e(c) the probability of configuration c of
// element e and M_e the largest one (the mode of the multinomial), the
// most abundant isotopologue has probability prod_e M_e, and an
// isotopologue with probability P = prod_e p_e(c_e) satisfies
//     P <= prod_{e <= j} p_e(c_e) * prod_{e > j} M_e
// for every j. So an isotopologue with P >= t * prod_e M_e has, for each
// element, p_e(c_e) >= t * M_e, and after the first j elements a partial
// product of at least t * prod_{e <= j} M_e. Configurations and partial
// products under these bounds are dropped without losing any isotopologue
// at or above the threshold t (a relative slack of 1e-9 on the bounds
// keeps rounding from dropping one that sits on it). A configuration set
// {c : p_e(c) >= t M_e} of a multinomial is connected under moving one atom
// from one isotope to another (its logarithm is a separable concave
// function of the counts), so a search from the mode that steps only
// through kept configurations finds all of them.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>
#include "stores.h"

namespace peakweaver {

// The isotopes of one element; abundances positive, summing to 1.
struct IsotopeElement {
    std::vector<double> mass;
    std::vector<double> abundance;
    std::vector<int> shift;  // mass number minus that of the monoisotopic isotope
};

// One peak: an isotopologue, or a centroid of several.
struct IsotopePeak {
    double probability;
    double mass;  // m/z of the ion once the pattern is finished
    int shift;    // nominal mass difference to the monoisotopic peak
};

enum class ResolutionScaling {
    orbitrap,  // resolving power falls with sqrt(m/z): R(m) = R * sqrt(200 / m)
    tof,       // constant resolving power
    fticr      // resolving power falls with m/z: R(m) = R * 200 / m
};

struct PatternSettings {
    double threshold = 1e-3;  // relative to the most abundant peak, in [0, 1]
    double resolution = 0;    // resolving power at m/z 200; 0 for the fine structure
    ResolutionScaling scaling = ResolutionScaling::orbitrap;
    const int* charges = nullptr;  // per formula, 0 for neutral masses; null: all 0
    double electron_mass = 0;
    std::size_t max_peaks = 10000000;  // per formula, at any stage
};

enum class PatternEnd {
    finished,
    stopped,         // keep_going() said no
    too_many_peaks,  // a formula needs more than max_peaks peaks
    out_of_memory,
    no_threads
};

// How a block of `parts` parts ended: out of memory when a part ran out,
// else too many peaks for the first formula `failed` (below `n`) that a
// part could not finish, else finished.
inline PatternEnd block_end(const std::vector<char>& memory_failed,
                            const std::vector<std::size_t>& first_failed, int parts,
                            std::size_t n, std::size_t& failed) {
    for (int p = 0; p < parts; ++p) {
        if (memory_failed[p]) return PatternEnd::out_of_memory;
        if (first_failed[p] < n) {
            failed = first_failed[p];
            return PatternEnd::too_many_peaks;
        }
    }
    return PatternEnd::finished;
}

// Called on the calling thread between blocks of formulas, while no worker
// runs; false stops the computation.
class PatternMonitor {
public:
    virtual ~PatternMonitor() = default;
    virtual bool keep_going() = 0;
};

// Peaks of many formulas, in pieces as the threads found them: the pieces
// in order hold the peaks of formula 0, then formula 1, ..., each formula's
// by m/z; formula i has sizes[i] peaks, piece k those of formulas
// first_formula[k] to first_formula[k + 1] - 1.
struct PatternTable {
    std::vector<huge_vector<IsotopePeak>> pieces;
    std::vector<std::size_t> sizes;
    std::vector<std::size_t> first_formula;
};

// FWHM peak width at m/z `mz` for resolving power `resolution` at m/z 200.
inline double peak_width(double mz, double resolution, ResolutionScaling scaling) {
    switch (scaling) {
    case ResolutionScaling::orbitrap:
        return mz * std::sqrt(mz / 200.0) / resolution;
    case ResolutionScaling::tof:
        return mz / resolution;
    case ResolutionScaling::fticr:
        return mz * (mz / 200.0) / resolution;
    }
    return mz / resolution;
}

// The configurations of `count` atoms of one element, most probable first.
struct ElementPart {
    std::vector<double> probability;
    std::vector<double> mass;
    std::vector<int> shift;
};

// The parts of every (element, count) that a set of formulas holds, made
// on the calling thread and then read by any number of threads.
struct PartCache {
    static constexpr std::size_t none = static_cast<std::size_t>(-1);
    static constexpr int dense_limit = 1 << 16;
    std::vector<ElementPart> parts;
    // Per element, count -> part: a table by count when no count of the
    // element exceeds dense_limit, else a hash map.
    std::vector<std::vector<std::size_t>> dense;
    std::vector<std::unordered_map<int, std::size_t>> sparse;

    // The part of `count` atoms of element j, or none.
    std::size_t find(std::size_t j, int count) const {
        if (!dense[j].empty()) return dense[j][count];
        const auto it = sparse[j].find(count);
        return it == sparse[j].end() ? none : it->second;
    }
};

// Fills `cache` with the parts of the n formulas `counts` (laid out as for
// isotope_patterns()) at settings.threshold, asking `monitor` after each
// element. finished, stopped, too_many_peaks (`failed` the first formula
// that needs too many) or out_of_memory.
PatternEnd make_parts(const std::vector<IsotopeElement>& elements, const int* counts,
                      std::size_t n, const PatternSettings& settings, PatternMonitor& monitor,
                      PartCache& cache, std::size_t& failed);

// A sort key of a formula's peak (mass, or minus the probability) and
// the peak's index.
struct PeakKey {
    double key;
    std::size_t index;
};

// Space one thread reuses from formula to formula.
struct PatternScratch {
    std::vector<IsotopePeak> a, b;  // partial patterns, used as raw room
    std::vector<PeakKey> order;
    std::vector<IsotopePeak> made;  // centroids
    std::vector<double> weighted;
    std::vector<double> width;
    std::vector<std::pair<double, std::size_t>> at;
    std::vector<PeakKey> grouped;  // isotopologues by shift, for centroids
    std::vector<std::size_t> group_start, group_next;
    std::vector<char> group_whole;  // groups that make one centroid, for centroids
    std::vector<IsotopePeak> all;  // centroids of every shift
};

// The pattern of formula `row` of the n formulas `counts` (k elements),
// by m/z, appended to `out`; false when it needs more than
// settings.max_peaks peaks. `cache` holds its parts. Safe on any thread.
bool formula_pattern(const PartCache& cache, const int* counts, std::size_t n, std::size_t row,
                     std::size_t k, const PatternSettings& settings, PatternScratch& scratch,
                     huge_vector<IsotopePeak>& out);

// Patterns of the n formulas whose counts are `counts` (n x elements.size(),
// column-major: counts[i + j * n] atoms of element j in formula i, each 0
// or more), on up to `threads` threads. The result does not depend on the
// number of threads. On too_many_peaks, `failed` is the first formula
// (0-based) that needed too many peaks.
PatternEnd isotope_patterns(const std::vector<IsotopeElement>& elements, const int* counts,
                            std::size_t n, const PatternSettings& settings, int threads,
                            PatternMonitor& monitor, PatternTable& out, std::size_t& failed);

}  // namespace peakweaver

#endif
