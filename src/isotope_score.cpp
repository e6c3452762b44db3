// Isotope scores of candidate formulas; the method is described in
// isotope_score.h.

#include "isotope_score.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <system_error>
#include "parts.h"
#include "stores.h"

namespace peakweaver {

namespace {

// A peak of the list, with its index there.
struct Peak {
    double mz;
    double rt;
    double intensity;
    std::size_t index;
};

// Whether merit a ranks before merit b: higher first, NaN last (and equal
// to any other NaN).
bool ranks_before(double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a > b;
}

// max(0, min(1, x)) that keeps a NaN, as R's pmin(1, pmax(0, x)) does.
double clamp01(double x) {
    if (std::isnan(x)) return x;
    return x < 0 ? 0.0 : x > 1 ? 1.0 : x;
}

// What one thread needs while it scores the candidates of one peak after
// another. The scorers of the threads lie side by side in one vector, and
// each writes its own buffers' ends all the time: on cache lines of their
// own, one thread's writes do not evict what the next one reads.
class alignas(64) Scorer {
public:
    Scorer(const PartCache& cache, const std::vector<IsotopeElement>& elements,
           const PatternSettings& pattern, const ScoreCandidates& c,
           const std::vector<Peak>& sorted, const ScorePeaks& peaks,
           const ScoreSettings& s, ScoreColumns& out, huge_vector<double>& merit)
        : cache(cache), k(elements.size()), pattern(pattern), c(c), sorted(sorted),
          peaks(peaks), s(s), out(out), merit(merit) {}

    // Scores the candidates by_peak[from] to by_peak[to - 1], all of
    // peak `peak`; false when a pattern is too large (`failed` then holds
    // that candidate).
    bool score_peak(const std::size_t* by_peak, std::size_t from, std::size_t to,
                    std::size_t peak, std::size_t& failed);

private:
    // The peak of `near` nearest to `target` within ppm, or none.
    const Peak* nearest(double target) const;

    const PartCache& cache;
    const std::size_t k;
    const PatternSettings& pattern;
    const ScoreCandidates& c;
    const std::vector<Peak>& sorted;
    const ScorePeaks& peaks;
    const ScoreSettings& s;
    ScoreColumns& out;
    huge_vector<double>& merit;

    PatternScratch scratch;
    huge_vector<IsotopePeak> centroids;  // of the candidates of this peak, one after another
    std::vector<std::size_t> first;      // where each candidate's centroids start
    std::vector<std::size_t> mono;       // each candidate's M centroid, or its size: none
    std::vector<Peak> near;              // the peaks near this one, by m/z
};

const Peak* Scorer::nearest(double target) const {
    const double width = target * s.ppm * 1e-6;
    const double lo = target - width, hi = target + width;
    auto it = std::lower_bound(near.begin(), near.end(), lo,
                               [](const Peak& p, double x) { return p.mz < x; });
    const Peak* best = nullptr;
    double best_distance = 0;
    for (; it != near.end() && it->mz <= hi; ++it) {
        const double d = std::abs(it->mz - target);
        if (!best || d < best_distance || (d == best_distance && it->index < best->index)) {
            best = &*it;
            best_distance = d;
        }
    }
    return best;
}

bool Scorer::score_peak(const std::size_t* by_peak, std::size_t from, std::size_t to,
                        std::size_t peak, std::size_t& failed) {
    const std::size_t m = to - from;
    const double obs_mz = peaks.mz[peak], obs_rt = peaks.rt[peak];
    const double obs_i = peaks.intensity[peak];
    centroids.clear();
    first.assign(1, 0);
    mono.clear();
    // The patterns, and the m/z range that their look-ups can reach.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    auto reach = [&](double target) {
        const double width = target * s.ppm * 1e-6;
        lo = std::min(lo, target - width);
        hi = std::max(hi, target + width);
    };
    for (std::size_t j = 0; j < m; ++j) {
        const std::size_t i = by_peak[from + j];
        if (!formula_pattern(cache, c.counts, c.n, i, k, pattern, scratch, centroids)) {
            failed = i;
            return false;
        }
        first.push_back(centroids.size());
        std::size_t at = first[j + 1];
        for (std::size_t p = first[j]; p < first[j + 1]; ++p) {
            if (centroids[p].shift == 0) {
                at = p;
                break;
            }
        }
        mono.push_back(at);
        if (at == first[j + 1]) continue;
        for (std::size_t p = first[j]; p < first[j + 1]; ++p) {
            if (p != at) reach(obs_mz + (centroids[p].mass - centroids[at].mass));
        }
        const double charge = std::abs(pattern.charges[i]);
        for (double spacing : s.spacings) reach(obs_mz + spacing / charge);
    }
    near.clear();
    if (lo <= hi) {
        auto it = std::lower_bound(sorted.begin(), sorted.end(), lo,
                                   [](const Peak& p, double x) { return p.mz < x; });
        for (; it != sorted.end() && it->mz <= hi; ++it) {
            if (std::abs(it->rt - obs_rt) <= s.rt_tolerance && it->index != peak) {
                near.push_back(*it);
            }
        }
    }

    const double scale = std::log1p(s.intensity_tolerance);
    for (std::size_t j = 0; j < m; ++j) {
        const std::size_t i = by_peak[from + j];
        const double given_error = c.error ? std::abs(c.error[i]) : s.missing;
        const std::size_t at = mono[j];
        if (at == first[j + 1]) {
            out.score[i] = s.missing;
            out.expected[i] = 0;
            out.found[i] = 0;
            out.m1_ratio[i] = s.missing;
            out.m2_ratio[i] = s.missing;
            merit[i] = s.missing - given_error / (2 * s.ppm);
            continue;
        }
        const double m_mz = centroids[at].mass, m_p = centroids[at].probability;
        double gained = 0, owed = 0;
        int expected_count = 0, found_count = 0;
        double ratio[2] = {s.missing, s.missing};
        double ratio_p[2] = {-1, -1};
        for (std::size_t p = first[j]; p < first[j + 1]; ++p) {
            if (p == at) continue;
            const IsotopePeak& x = centroids[p];
            const double target = obs_mz + (x.mass - m_mz);
            const double relative = x.probability / m_p;
            const double expected = obs_i * x.probability / m_p;
            const Peak* hit = nearest(target);
            const bool counts = expected >= s.noise && expected > 0;
            const double weight = counts ? (1 - s.noise / expected) * relative : 0;
            // A peak short of its prediction by up to shortfall times M
            // agrees fully (small isotope peaks are measured low); one above
            // it gets no such allowance.
            const double seen = hit ? hit->intensity : 0.0;
            const double credited =
                seen >= expected ? seen : std::min(expected, seen + s.shortfall * obs_i);
            // Agreement falls by a third for every factor 1 + tolerance
            // the intensity is off: closer fits always score higher.
            double agreement = 0;
            if (credited > 0) {
                const double factor = std::abs(std::log(credited / expected)) / scale;
                agreement = clamp01(1 - factor / 3);
            }
            gained += weight * agreement;
            owed += weight;
            expected_count += counts;
            found_count += counts && hit;
            if ((x.shift == 1 || x.shift == 2) && x.probability > ratio_p[x.shift - 1]) {
                ratio_p[x.shift - 1] = x.probability;
                ratio[x.shift - 1] = hit ? hit->intensity / expected : s.missing;
            }
        }
        double unexplained = 0;
        for (double spacing : s.spacings) {
            const double probe = obs_mz + spacing / std::abs(pattern.charges[i]);
            const double tolerance = probe * s.ppm * 1e-6;
            bool explained = false;
            for (std::size_t p = first[j]; p < first[j + 1] && !explained; ++p) {
                if (p == at) continue;
                const double target = obs_mz + (centroids[p].mass - m_mz);
                explained = std::abs(target - probe) <= tolerance;
            }
            if (explained) continue;
            const Peak* extra = nearest(probe);
            if (extra && extra->intensity > s.noise) {
                unexplained = unexplained + 1 - s.noise / extra->intensity;
            }
        }
        const double owed_all = owed + unexplained;
        const double score = std::isnan(owed_all) ? s.missing
                             : owed_all > 0       ? gained / owed_all
                                                  : 1.0;
        out.score[i] = score;
        out.expected[i] = expected_count;
        out.found[i] = found_count;
        out.m1_ratio[i] = ratio[0];
        out.m2_ratio[i] = ratio[1];
        const double error = c.error ? given_error : std::abs(obs_mz - m_mz) / m_mz * 1e6;
        merit[i] = score - error / (2 * s.ppm);
    }
    return true;
}

}  // namespace

PatternEnd score_candidates(const std::vector<IsotopeElement>& elements,
                            const PatternSettings& pattern, const ScoreCandidates& c,
                            const ScorePeaks& peaks, const ScoreSettings& settings, int threads,
                            PatternMonitor& monitor, ScoreColumns& out, std::size_t& failed) {
    const std::size_t n = c.n;
    failed = 0;
    try {
        PartCache cache;
        const PatternEnd parts_made =
            make_parts(elements, c.counts, n, pattern, monitor, cache, failed);
        if (parts_made != PatternEnd::finished) return parts_made;

        // The peaks by m/z (then index), once.
        std::vector<Peak> sorted(peaks.n);
        for (std::size_t p = 0; p < peaks.n; ++p) {
            sorted[p] = {peaks.mz[p], peaks.rt[p], peaks.intensity[p], p};
        }
        std::sort(sorted.begin(), sorted.end(), [](const Peak& a, const Peak& b) {
            return a.mz < b.mz || (a.mz == b.mz && a.index < b.index);
        });
        // The candidates peak by peak, in their order within each peak.
        std::vector<std::size_t> peak_start(peaks.n + 1, 0);
        for (std::size_t i = 0; i < n; ++i) ++peak_start[c.peak[i] + 1];
        for (std::size_t p = 0; p < peaks.n; ++p) peak_start[p + 1] += peak_start[p];
        huge_vector<std::size_t> by_peak(n);  // each written below
        {
            std::vector<std::size_t> next(peak_start.begin(), peak_start.end() - 1);
            for (std::size_t i = 0; i < n; ++i) by_peak[next[c.peak[i]]++] = i;
        }
        huge_vector<double> merit(n);  // written by the scorers, candidate by candidate

        // Blocks of candidates, between which the monitor has its turn:
        // a block ends at the last candidate or once it has run for
        // `period`, so that the threads are started and joined a few times
        // per call, whatever the patterns weigh. Within a block the threads
        // take chunks of candidates in turn, so that a thread whose
        // candidates are heavier, or whose core is slower, takes fewer; each
        // takes at least one, so that every block moves on. A chunk that
        // fails stops at its first failure, and no chunk is taken after it;
        // as chunks are taken in order and each taken is finished, the
        // failure reported, that of the earliest chunk, is the first
        // failing candidate, the same for any number of threads and
        // wherever the blocks end.
        const int parts = std::max(1, threads);
        constexpr std::size_t chunk = 256;
        using Clock = std::chrono::steady_clock;
        const Clock::duration period = std::chrono::milliseconds(100);
        std::vector<Scorer> scorers;
        scorers.reserve(parts);
        for (int p = 0; p < parts; ++p) {
            scorers.emplace_back(cache, elements, pattern, c, sorted, peaks, settings, out, merit);
        }
        std::vector<std::size_t> failed_at(parts), failed_as(parts);
        std::vector<char> memory_failed(parts);
        for (std::size_t begin = 0; begin < n;) {
            const int here = static_cast<int>(
                std::min<std::size_t>(parts, (n - begin + chunk - 1) / chunk));
            std::atomic<std::size_t> next{begin};
            std::atomic<bool> failing{false};
            std::fill(failed_at.begin(), failed_at.end(), n);
            std::fill(memory_failed.begin(), memory_failed.end(), 0);
            const Clock::time_point ends = Clock::now() + period;
            auto body = [&](std::size_t me, std::size_t) {
                try {
                    Scorer& scorer = scorers[me];
                    for (;;) {
                        const std::size_t from = next.fetch_add(chunk);
                        if (from >= n) return;
                        const std::size_t to = std::min(n, from + chunk);
                        for (std::size_t j = from; j < to;) {
                            const std::size_t peak = c.peak[by_peak[j]];
                            const std::size_t stop = std::min(to, peak_start[peak + 1]);
                            std::size_t bad = n;
                            if (!scorer.score_peak(by_peak.data(), j, stop, peak, bad)) {
                                failed_at[me] = from;
                                failed_as[me] = bad;
                                failing = true;
                                return;
                            }
                            j = stop;
                        }
                        if (failing || Clock::now() >= ends) return;
                    }
                } catch (const std::bad_alloc&) {
                    memory_failed[me] = 1;
                    failing = true;
                }
            };
            in_parts(static_cast<std::size_t>(here), here, body);
            std::size_t earliest = n;
            for (int p = 0; p < here; ++p) {
                if (memory_failed[p]) return PatternEnd::out_of_memory;
                if (failed_at[p] < earliest) {
                    earliest = failed_at[p];
                    failed = failed_as[p];
                }
            }
            if (earliest < n) return PatternEnd::too_many_peaks;
            begin = std::min(next.load(), n);
            if (begin < n && !monitor.keep_going()) return PatternEnd::stopped;
        }

        // Ranks within each peak: by tier, then merit, ties (and NaN, last
        // in their tier) in the candidates' order.
        auto rank = [&](std::size_t from, std::size_t to) {
            for (std::size_t p = from; p < to; ++p) {
                std::size_t* group = by_peak.data() + peak_start[p];
                const std::size_t size = peak_start[p + 1] - peak_start[p];
                std::stable_sort(group, group + size, [&](std::size_t a, std::size_t b) {
                    if (c.tier[a] != c.tier[b]) return c.tier[a] < c.tier[b];
                    return ranks_before(merit[a], merit[b]);
                });
                for (std::size_t r = 0; r < size; ++r) {
                    out.rank[group[r]] = static_cast<int>(r) + 1;
                    out.order[peak_start[p] + r] = static_cast<int>(group[r]) + 1;
                }
            }
        };
        const int rank_parts =
            n >= 65536 ? static_cast<int>(std::min<std::size_t>(parts, peaks.n)) : 1;
        in_parts(peaks.n, rank_parts, rank);
    } catch (const std::bad_alloc&) {
        return PatternEnd::out_of_memory;
    } catch (const std::system_error&) {
        return PatternEnd::no_threads;
    }
    return PatternEnd::finished;
}

}  // namespace peakweaver
