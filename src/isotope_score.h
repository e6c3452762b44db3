#ifndef PEAKWEAVER_ISOTOPE_SCORE_H
#define PEAKWEAVER_ISOTOPE_SCORE_H

// Scores of candidate formulas by the isotope peaks seen beside their
// monoisotopic peak, and their ranks among the candidates of each peak.
// Plain C++, no R: candidates are scored in blocks on several threads.
//
// Each candidate is a formula (element counts, as isotope_engine.h reads
// them), the ion's charge and the peak M it was proposed for. Its centroids
// come from formula_pattern(); its first centroid of shift 0 sits on M, and
// every other centroid is looked for among the peaks at M's m/z plus the
// predicted spacing, within `ppm` of that m/z and `rt_tolerance` of M's
// retention time, M itself excluded (of several, the nearest in m/z, then
// the lowest index). Every value is computed with the operations, in the
// order, of the vectorised R code that scored candidates before (kept as
// oracle_scores() in tests/testthat/helper-isotopes.R), so that the results
// are the same doubles: sums over a candidate's centroids in m/z order, R's
// NA where R gave NA, and NaN kept through the clamp as pmin()/pmax() keep
// it.
//
// Candidates are taken peak by peak (all candidates of a peak in a row):
// the peaks near M in retention time and within the m/z range of all their
// predicted centroids are gathered once for them, sorted by m/z, and every
// look-up of these candidates searches only that short list. The peaks are
// sorted by m/z once, for all candidates.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>
#include "isotope_engine.h"

namespace peakweaver {

// The peak list: n peaks, m/z without NaN.
struct ScorePeaks {
    const double* mz;
    const double* rt;
    const double* intensity;
    std::size_t n;
};

// n candidates: counts[i + j * n] atoms of element j in candidate i, the
// ion's charge (settings.charges of the pattern, not 0), the index of its M
// in the peak list (0-based) and, when not null, its mass error in ppm as
// found by the search (else it is measured from its M centroid), and its
// tier: within a peak, candidates of a lower tier rank before those of a
// higher one, whatever their scores.
struct ScoreCandidates {
    const int* counts;
    std::size_t n;
    const int* peak;
    const double* error;
    const int* tier;
};

struct ScoreSettings {
    double ppm = 5;                    // look-up tolerance, 0 or more
    double rt_tolerance = 0.05;        // 0 or more, may be infinite
    double intensity_tolerance = 0.3;  // above 0
    double noise = 0;                  // 0 or more
    double shortfall = 0.01;           // 0 or more: tolerated deficit, a fraction of M
    // Mass differences of isotope pairs whose peaks count against a
    // candidate that does not explain them (37Cl - 35Cl, 81Br - 79Br,
    // 34S - 32S).
    std::vector<double> spacings;
    double missing = 0;  // the NaN written for a value that is not available (R's NA)
};

// One value per candidate, in the candidates' order, and `order`: the
// candidates (1-based) by peak and then rank.
struct ScoreColumns {
    double* score;
    int* expected;
    int* found;
    double* m1_ratio;
    double* m2_ratio;
    int* rank;
    int* order;
};

// The element-ratio ranges that a candidate ranks first within: the count
// of each element over the count of carbon, in double arithmetic, within
// [low, high] of that element; a candidate without carbon is outside.
// Several count columns may be one element (its labelled isotopes): they
// are summed first.
struct RatioRule {
    std::vector<int> element;        // per count column: its element (index of low), or -1
    std::vector<double> low, high;   // per element
    int carbon = -1;                 // the element that is carbon; -1: none is
    bool possible = true;            // false: an element with a lower bound has no column
    std::vector<int> column;         // see single_columns()
};

// Each element's column, when no element has two (no labelled atoms):
// rule.column, else left empty.
inline void single_columns(RatioRule& rule) {
    rule.column.assign(rule.low.size(), -1);
    for (std::size_t j = 0; j < rule.element.size(); ++j) {
        const int e = rule.element[j];
        if (e < 0) continue;
        if (rule.column[e] >= 0) {
            rule.column.clear();
            return;
        }
        rule.column[e] = static_cast<int>(j);
    }
}

// Tiers of candidates [from, to) of n, whose counts are the columns
// counts[i + j * n] (k of them, 0 or more): 0 within the ranges of `rule`,
// else 1. `sum` is room for one value per element.
template <typename Count>
void ratio_tiers(const Count* counts, std::size_t n, std::size_t k, const RatioRule& rule,
                 std::size_t from, std::size_t to, std::vector<double>& sum, int* tier) {
    const std::size_t elements = rule.low.size();
    if (!rule.possible || rule.carbon < 0) {
        std::fill(tier + from, tier + to, 1);
        return;
    }
    const auto outside = [&](std::size_t e, double ratio) {
        return (rule.low[e] > 0 && !(ratio >= rule.low[e])) ||
               (std::isfinite(rule.high[e]) && !(ratio <= rule.high[e]));
    };
    if (!rule.column.empty()) {
        // One column per element: the ranges are checked column by column.
        if (rule.column[rule.carbon] < 0) {
            std::fill(tier + from, tier + to, 1);
            return;
        }
        const Count* carbon = counts + static_cast<std::size_t>(rule.column[rule.carbon]) * n;
        for (std::size_t i = from; i < to; ++i) tier[i] = carbon[i] > 0 ? 0 : 1;
        for (std::size_t e = 0; e < elements; ++e) {
            if (!(rule.low[e] > 0) && !std::isfinite(rule.high[e])) continue;
            if (rule.column[e] < 0) {  // none of it: a ratio of 0
                if (outside(e, 0.0)) std::fill(tier + from, tier + to, 1);
                continue;
            }
            const Count* x = counts + static_cast<std::size_t>(rule.column[e]) * n;
            for (std::size_t i = from; i < to; ++i) {
                if (carbon[i] > 0 && outside(e, static_cast<double>(x[i]) / carbon[i])) {
                    tier[i] = 1;
                }
            }
        }
        return;
    }
    for (std::size_t i = from; i < to; ++i) {
        std::fill(sum.begin(), sum.end(), 0.0);
        for (std::size_t j = 0; j < k; ++j) {
            if (rule.element[j] >= 0) sum[rule.element[j]] += counts[i + j * n];
        }
        const double carbon = sum[rule.carbon];
        bool keep = carbon > 0;
        for (std::size_t e = 0; keep && e < elements; ++e) keep = !outside(e, sum[e] / carbon);
        tier[i] = keep ? 0 : 1;
    }
}

// Scores candidates `c` against `peaks`, their centroids the patterns of
// `elements` at `pattern` (its charges one per candidate). finished,
// stopped (`monitor`, asked on this thread between blocks, said no),
// too_many_peaks (`failed` the first candidate whose pattern is too large),
// out_of_memory or no_threads. The result does not depend on `threads`.
PatternEnd score_candidates(const std::vector<IsotopeElement>& elements,
                            const PatternSettings& pattern, const ScoreCandidates& c,
                            const ScorePeaks& peaks, const ScoreSettings& settings, int threads,
                            PatternMonitor& monitor, ScoreColumns& out, std::size_t& failed);

}  // namespace peakweaver

#endif
