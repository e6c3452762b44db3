#ifndef PEAKWEAVER_COMPONENT_ENGINE_H
#define PEAKWEAVER_COMPONENT_ENGINE_H

// Isotope grouping of a peak list: plain C++, no R. The glue in
// components.cpp reads the R objects and hands plain arrays here.

#include <cstddef>
#include <vector>
#include "loop_monitor.h"

namespace peakweaver {

// One isotope shift: `copies` heavy atoms of one element in place of its
// most abundant isotope, and with `with_carbon` one 13C atom besides. The
// m/z spacing at charge z is delta / z.
struct isotope_shift {
    double delta;       // mass difference of the heavy atoms over the light ones (u)
    int copies;         // how many heavy atoms (1, 2, ...)
    double rho;         // abundance of the heavy isotope over that of the light one
    double light_mass;  // mass of the element's most abundant isotope (u)
    int limit;          // largest count of the element in a formula
    int requires_shift; // index of the shift that must be found first, or -1
    bool with_carbon;   // one 13C atom besides
    double carbon_rho;  // 13C over 12C abundance, with_carbon only
    double carbon_mass; // 12C mass, with_carbon only
    int carbon_limit;   // largest carbon count, with_carbon only
};

struct isotope_settings {
    double ppm;                  // window around each expected m/z, ppm of it
    double rt_tolerance;         // largest |rt difference| to the M peak
    double intensity_tolerance;  // observed ratio within expected * (1 -+ this)
    std::vector<int> charges;    // ascending, positive
    int carbon_shift;            // index of the single-13C shift, or -1
};

// Per row of the input; rows that belong to no group keep the defaults.
struct isotope_groups {
    std::vector<int> group;       // 1-based group number, 0 for none
    std::vector<int> role;        // -1 for M, else the shift's index; -2 for none
    std::vector<int> charge;      // 0 for none
    std::vector<long> parent;     // 0-based row of the group's M, -1 for none
    std::vector<double> ppm;      // error of the spacing from M; NaN for M and none
    std::vector<int> carbon_min;  // 0 where unknown
    std::vector<int> carbon_max;
    std::vector<char> ambiguous;
    bool stopped = false;  // the monitor said stop; the rest is incomplete
};

// Groups the n peaks (mz, rt, intensity; rt may be null: all co-elute).
// Rows with a non-finite m/z, rt or intensity, or an intensity of 0 or
// less, belong to no group and are never candidates. `monitor` (may be
// null) is asked about once a second whether to go on. With `threads` above
// 1 the searches run on that many threads; the groups are the same.
// Throws std::bad_alloc, and std::system_error when threads cannot be
// started.
isotope_groups group_isotope_peaks(const double* mz, const double* rt, const double* intensity,
                                   std::size_t n, const std::vector<isotope_shift>& shifts,
                                   const isotope_settings& settings,
                                   LoopMonitor* monitor = nullptr, int threads = 1);

// Whether some count m of the element, copies <= m <= largest, gives an
// expected ratio choose(m, copies) * rho^copies within (1 -+ tolerance) of
// `ratio`; the smallest and largest such counts are written to low and high.
// The largest count is the element's limit or parent_mass / light_mass,
// whichever is smaller. With with_carbon the expected ratio is multiplied
// by c * carbon_rho for some carbon count c from 1 to its own largest.
bool plausible_counts(double ratio, const isotope_shift& shift, double parent_mass,
                      double tolerance, int* low, int* high);

// One adduct: the neutral mass of an ion of m/z x is
// (charge * x - shift) / molecules, charge taken absolute.
struct adduct_ion {
    double charge;
    double molecules;
    double shift;
};

// Per row of the input; rows in no group keep the defaults.
struct adduct_groups {
    std::vector<int> group;          // 1-based, 0 for none
    std::vector<int> adduct;         // index of the adduct, -1 for none
    std::vector<double> neutral_mass;  // the group's mean neutral mass, NaN for none
    std::vector<int> alternatives;   // adducts under which the peak has partners, besides its own
    bool stopped = false;            // the monitor said stop; the rest is incomplete
};

// Groups peaks (mz, rt; rt may be null) whose neutral masses through
// different adducts agree within `ppm` of the neutral mass, at retention
// times within rt_tolerance of each other. Rows with a non-finite m/z or
// rt belong to no group. `threads` and the exceptions as for
// group_isotope_peaks().
adduct_groups group_adduct_peaks(const double* mz, const double* rt, std::size_t n,
                                 const std::vector<adduct_ion>& adducts, double ppm,
                                 double rt_tolerance, LoopMonitor* monitor = nullptr,
                                 int threads = 1);

// Components: isotope groups joined by adduct relations. The adducts are
// looked for among the peaks that are no isotopologue (the M of each
// isotope group and the peaks of none); a component is an adduct group with
// the isotope groups of its members, an isotope group in no adduct group,
// or a single peak. Components are numbered 1, 2, ... by the ascending m/z
// of their main ion (ties: the lower row); rows with a non-finite m/z get
// 0 and are in none.
struct peak_components {
    isotope_groups isotopes;
    adduct_groups adducts;       // per row; only rows that are no isotopologue
    std::vector<int> component;  // per row, 1-based, 0 for none
    // per component, 0-based rows
    std::vector<long> main_ion;      // the most intense ion that is no isotopologue
    std::vector<long> most_intense;  // the most intense member
    std::vector<int> members;
    std::vector<double> neutral_mass;  // NaN without adducts
    bool stopped = false;              // the monitor said stop; the rest is incomplete
};

peak_components find_peak_components(const double* mz, const double* rt, const double* intensity,
                                     std::size_t n, const std::vector<isotope_shift>& shifts,
                                     const isotope_settings& settings,
                                     const std::vector<adduct_ion>& adducts,
                                     LoopMonitor* monitor = nullptr, int threads = 1);

// In-source losses between the main ions of components: for each of the
// h ions (mz, rt, intensity, charge; position 0 to h - 1), a precursor
// that it is a fragment of. Ion d is a fragment of ion i by loss l when d
// is a `donor` (no adduct explains it), d is not i, |mz[d] - target| is at
// most window, with target = mz[i] - loss_mass[l] / charge[i] and window =
// ppm * (mz[i] + target) / 1e6, |rt[d] - rt[i]| is at most rt_tolerance,
// their rt bins (`bin`, NaN for none) differ by at most `bin_reach`, and
// intensity[d] < intensity[i]. Of a fragment's precursors the one of the
// smallest error |mz[d] - target| wins, then the more intense precursor,
// then the lower loss, the lower bin of d against i's, and the lower i.
struct loss_pair {
    std::size_t parent, child;
    int loss;
    double error;
};
struct loss_pairs {
    std::vector<loss_pair> pairs;  // by child
    bool stopped = false;          // the monitor said stop; the rest is incomplete
};
loss_pairs find_loss_pairs(const double* mz, const double* rt, const double* intensity,
                           const double* charge, const double* bin, std::size_t h,
                           const std::vector<std::size_t>& donors,
                           const std::vector<double>& loss_mass, double ppm,
                           double rt_tolerance, int bin_reach, LoopMonitor* monitor = nullptr,
                           int threads = 1);

}  // namespace peakweaver

#endif
