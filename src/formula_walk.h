#ifndef PEAKWEAVER_FORMULA_WALK_H
#define PEAKWEAVER_FORMULA_WALK_H

// The formula engine: for each of many measured m/z values, every element
// composition within count limits whose ion m/z lies in the ppm window of
// the value, filtered by validity rules, with its Hill-order formula text.
// Plain C++: nothing here touches R, so the walk runs on worker threads and
// can be used and tested without R. The caller (src/formulas.cpp for R)
// prepares a plan once, runs search_formulas() and reads the matches out of
// the stores.
//
//   FormulaPlan plan = plan_formula_search(elements, rules, adduct, ppm);
//   FormulaMatches found;
//   SearchEnd end = search_formulas(plan, mz, n, threads, max_rows, monitor, found);

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "stores.h"

namespace peakweaver {

using count_t = std::int64_t;

// One element of a search as the caller gives it: a positive finite mass,
// counts from `min` to `max` (0 <= min <= max), the valence, and the
// bounds of its count over the carbon count (0 and +Inf when unbounded).
// An isotope label ("[13C]", an atom of that isotope alone) names its
// element and mass number; a natural element is its own element, mass
// number 0. The rules count a label's atoms with its element's.
struct ElementLimits {
    std::string symbol;
    double mass;
    int min, max, valence;
    double ratio_low, ratio_high;
    std::string element;
    int mass_number;
};

struct FormulaRules {
    bool rdbe = false, senior = false, ratios = false, hnops = false;
    // The charge that RDBE and the SENIOR parity count: that of the ion
    // for a bare molecular ion ([M]+, [M]-), whose formula is the ion's
    // own; 0 for the neutral molecule of any other adduct.
    int charge = 0;
};

// One search, prepared once for all values. Elements are held in column
// order (the result's order: C, H, then the rest by their bytes; without
// carbon, all by their bytes; labels right after their element, by mass
// number).
struct FormulaPlan {
    int k = 0;
    std::vector<double> mass, inverse_mass;  // and 1 / mass
    std::vector<count_t> min, max;
    std::vector<count_t> valence;
    std::vector<std::string> symbol;
    std::vector<int> given;             // the position of each column among the elements given
    std::vector<int> alphabetical;      // columns in alphabetical order of elements
    std::vector<int> group;             // the first column of each column's element
    bool labelled = false;              // some element has several columns
    std::vector<double> ratio_low;      // count / carbon count, 0 when unbounded
    std::vector<double> ratio_high;     // +Inf when unbounded
    int carbon = -1;                    // first column of carbon, -1 when absent
    int n_col = -1, o_col = -1, p_col = -1, s_col = -1;  // first columns of N, O, P, S
    bool rdbe = false, senior = false, ratios = false, hnops = false;
    count_t base_weight = 2;            // twice the RDBE of no atoms: 2 plus the charge counted
    count_t charge_counted = 0;         // see FormulaRules::charge
    double n_molecules = 1, shift = 0, abs_charge = 1, ppm = 0;

    // Walk order: outer columns, then the second-last and last ones.
    std::vector<int> walk;
    std::vector<double> rest_min;       // mass the walk positions after j add at least
    std::vector<double> rest_max;       // ... and at most

    // When the second-last element has a whole mass (carbon: exactly 12 by
    // the definition of the unit), the last pair can be solved through the
    // nominal mass: see the walk's pair_by_nominal_mass().
    bool nominal_pair = false;
    count_t pair_step = 0;              // M: the whole mass of the second-last
    count_t last_nominal = 0;           // n: the whole number nearest the last's mass
    double last_defect = 0;             // d: the last's mass less n (exact)
    double defect_low = 0, defect_high = 0;  // the range of y d within the last's limits
    double inverse_last = 0;            // 1 / the last's mass
    count_t residue_step = 0;           // M / gcd(n, M): the step between y of one N
    std::vector<count_t> residue;       // by N mod M: the least y >= 0 with y n = N mod M, or -1

    // The ion m/z of a neutral mass, as the walk checks it.
    double ion_of(double mass) const { return (n_molecules * mass + shift) / abs_charge; }
};

// The plan of a search: the elements in any order (put in column order
// here), the rules, the adduct (molecules, mass shift, charge) and the ppm.
// The caller has checked the elements (1 or more, masses positive and
// finite, 0 <= min <= max) and that the adduct and ppm are finite with
// molecules above 0, a charge other than 0 and a ppm of 0 or more.
FormulaPlan plan_formula_search(const std::vector<ElementLimits>& elements,
                                const FormulaRules& rules, double n_molecules, double shift,
                                double charge, double ppm);

// The matches found by one thread, value after value, each value's rows in
// result order (by |ppm|, then formula), with their formulas, each ended
// by a NUL. The ion m/z and the RDBE are computed again from these when
// the result is built. All of it lives in the store's arena, which may be
// moved out to keep the formulas once the rest is read. The stores of the
// threads sit side by side: each starts a cache line of its own, so that
// the sizes one thread updates at every row do not share a line with
// another's.
struct alignas(64) FormulaStore {
    PageArena arena;
    Segmented<int> counts{arena};       // k per row, column order
    Segmented<double> mass{arena}, ppm{arena};
    TextStore text{arena};

    FormulaStore() = default;
    // The stores point into the arena: a store never moves.
    FormulaStore(const FormulaStore&) = delete;
    FormulaStore& operator=(const FormulaStore&) = delete;

    std::size_t rows() const { return mass.size(); }
};

// Where the matches of one value are: rows [begin, end) of store `store`,
// and their formulas, `text_size` bytes from `text`.
struct FormulaSpan {
    int store = 0;
    std::size_t begin = 0, end = 0;
    const char* text = nullptr;
    std::size_t text_size = 0;
};

// Everything a search found: one span per value, in input order.
struct FormulaMatches {
    std::vector<FormulaStore> stores;
    std::vector<FormulaSpan> spans;
    std::size_t rows() const;
};

// How the caller follows a search. Its functions are called on the calling
// thread only, about ten times a second.
class SearchMonitor {
public:
    virtual ~SearchMonitor() = default;
    // Whether to go on. Called while worker threads may be running: it must
    // neither throw nor jump (for R: no allocation, no error, interrupts
    // checked only through a call that cannot jump).
    virtual bool keep_going() = 0;
    // Whether report() is wanted. A search on several threads pauses its
    // workers (at the end of their values in hand) to call it.
    virtual bool wants_reports() const { return false; }
    // `done` more values are finished. Called only while no worker thread
    // runs; it may throw, and the search then ends with that exception.
    virtual void report(std::int64_t done) {}
};

enum class SearchEnd {
    finished,
    stopped,                            // keep_going() said no
    too_many_rows,                      // more than max_rows matches
    out_of_memory,
    no_threads                          // a worker thread could not be started
};

// Searches the n values `mz` on up to `threads` threads (no more than
// there are values; with one, on the calling thread), stopping once more
// than `max_rows` matches are found. NaN, infinite and negative values
// have no matches. `found` holds the matches of every value when the search
// finished; `rows_reached` the number of matches found when it ended.
// The result is the same for any number of threads.
SearchEnd search_formulas(const FormulaPlan& plan, const double* mz, std::int64_t n,
                          int threads, std::int64_t max_rows, SearchMonitor& monitor,
                          FormulaMatches& found, std::int64_t& rows_reached);

}  // namespace peakweaver

#endif
