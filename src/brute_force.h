#ifndef PEAKWEAVER_BRUTE_FORCE_H
#define PEAKWEAVER_BRUTE_FORCE_H

// The composition engine: a search for the whole-number element counts whose
// summed mass lies within a ppm window of a target, in three steps that any
// caller can combine.
//
//   CompositionSearch search = prepare_composition_search(...);   // once
//   MatchCollector found(n, search.target);  // or any CompositionObserver
//   std::int64_t visited = run_composition_search(search, found);
//   Rcpp::NumericMatrix result = shape_composition_result(found.matches(), names);
//
// Everything runs on R's main thread: the observer's check_interrupt() may
// throw R's interrupt, and the match store frees itself as the exception
// unwinds.

#include <Rcpp.h>
#include <cstdint>
#include <memory>
#include <vector>

namespace peakweaver {

// One search in plain form. Made only by prepare_composition_search(), which
// guarantees: n >= 1, every mass positive and finite, every maximum finite
// and below 2^53, `target` finite.
struct CompositionSearch {
    std::vector<double> mass;      // unit mass of each element, in walk order
    std::vector<double> max;       // maximum count of each element
    std::vector<double> start;     // the first candidate: max[0] + 1, then zeros
    double target = 0;
    double low = 0;                // window ends, both inclusive
    double high = 0;
    std::int64_t max_iterations = 0;  // > 0: at most this many candidates
};

// Validates and fills in defaults: maxima ceil(target / mass) when
// `max_counts` is null, the window target -/+ ppm * target / 1e6. Refuses,
// with an Rcpp exception, only what would make the walk read out of bounds
// or never end.
CompositionSearch prepare_composition_search(double target_mass, double tolerance_ppm,
                                             const double* element_masses, R_xlen_t n,
                                             const double* max_counts, R_xlen_t n_max,
                                             std::int64_t max_iterations);

// Matches in the order found, without R allocation: per match the counts
// truncated toward zero into the 32-bit range, the mass and the 1-based
// candidate number; the ppm value, ppm_spread(mass, target), is computed
// when a column is copied out. Stored in chunks, column by column, so
// growth never copies and shaping reads each column in order.
class CompositionMatches {
public:
    CompositionMatches(R_xlen_t n, double target);
    ~CompositionMatches();
    CompositionMatches(const CompositionMatches&) = delete;
    CompositionMatches& operator=(const CompositionMatches&) = delete;
    void add(const double* count, double mass, std::int64_t number);
    std::int64_t size() const { return size_; }
    R_xlen_t elements() const { return n_; }
    // Copies column `j` (0..n-1 the counts, n mass, n + 1 ppm, n + 2 number)
    // into `out`, size() values.
    void copy_column(R_xlen_t j, double* out) const;

private:
    struct Chunk;
    R_xlen_t n_;
    double target_;
    std::int64_t size_ = 0;
    std::vector<std::unique_ptr<Chunk>> chunks_;
};

// Receives what the walk finds. All calls come from the main thread.
class CompositionObserver {
public:
    virtual ~CompositionObserver() = default;
    // A candidate in the window, with its 1-based number. (Its ppm value is
    // ppm_spread(mass, target) of numeric.h.)
    virtual void match(const double* count, double mass, std::int64_t number) = 0;
    // The number of candidates visited so far, about ten times a second.
    virtual void progress(std::int64_t visited) {}
    // About four times a second (late by at most the longest step of the
    // walk, some milliseconds); by default stops on a user interrupt.
    virtual void check_interrupt() { Rcpp::checkUserInterrupt(); }
    // True to see every candidate through the two calls below, in which case
    // the walk takes one candidate at a time.
    virtual bool wants_every_candidate() const { return false; }
    // Before each candidate (and once more before the iteration limit ends
    // the walk): the counts about to be evaluated and the number evaluated.
    virtual void before_candidate(const double* count, std::int64_t visited) {}
    // After each candidate: its counts, mass and whether it matched (after
    // match() for a match).
    virtual void after_candidate(const double* count, double mass, bool matched) {}
};

// Thrown by a MatchCollector offered more matches than it may keep.
struct TooManyMatches {
    std::int64_t rows;                 // the matches offered so far
};

// An observer that keeps the matches, at most `max_rows` of them (no limit
// when negative): one more throws TooManyMatches.
class MatchCollector : public CompositionObserver {
public:
    MatchCollector(R_xlen_t n, double target, std::int64_t max_rows = -1)
        : matches_(n, target), max_rows_(max_rows) {}
    void match(const double* count, double mass, std::int64_t number) override {
        if (max_rows_ >= 0 && matches_.size() >= max_rows_) throw TooManyMatches{max_rows_ + 1};
        matches_.add(count, mass, number);
    }
    const CompositionMatches& matches() const { return matches_; }

private:
    CompositionMatches matches_;
    std::int64_t max_rows_;
};

// Walks the candidates in depth-first order (see brute_force.cpp) and hands
// every match to `observer`. Returns the number of candidates evaluated.
std::int64_t run_composition_search(const CompositionSearch& search,
                                    CompositionObserver& observer);

// The numeric matrix of the matches: counts, "mass", "ppm", "iteration",
// with `names` (one per element) as the first column names.
Rcpp::NumericMatrix shape_composition_result(const CompositionMatches& matches,
                                             const Rcpp::CharacterVector& names);

}  // namespace peakweaver

#endif
