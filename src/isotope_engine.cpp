// Isotope patterns of molecular formulas; the method is described in
// isotope_engine.h.

#include "isotope_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <system_error>
#include <unordered_map>
#include <utility>
#include "parts.h"

namespace peakweaver {

namespace {

// Relative slack on the pruning bounds: rounding in the products must not
// drop an isotopologue that sits on the threshold.
constexpr double slack = 1e-9;

// Parts of up to this many configurations are multiplied in whole, the
// products under the cut written and then overwritten.
constexpr std::size_t few_configurations = 8;

// log(k!) for the counts k of a call's formulas, each computed once and
// shared by all parts; counts beyond the table are computed when met.
class LogFactorials {
public:
    // Makes the table reach k.
    void extend(int k) {
        for (int i = static_cast<int>(table_.size()); i <= k; ++i) {
            table_.push_back(std::lgamma(i + 1.0));
        }
    }
    double operator()(int k) const {
        return static_cast<std::size_t>(k) < table_.size() ? table_[k] : std::lgamma(k + 1.0);
    }

private:
    std::vector<double> table_;
};

// Configurations of r counts each, stored one after another, and an
// open-addressing table of where each is, so that a search can tell the
// configurations it has met from new ones without a node per configuration.
class ConfigurationSet {
public:
    explicit ConfigurationSet(int r) : r_(r), slots_(64, empty) {}

    // Adds the r counts at k (not stored in this set) unless present;
    // true when added.
    bool insert(const int* k) {
        if (2 * (size() + 1) > slots_.size()) grow();
        const std::size_t s = slot(k);
        if (slots_[s] != empty) return false;
        slots_[s] = size();
        counts_.insert(counts_.end(), k, k + r_);
        return true;
    }

private:
    static constexpr std::size_t empty = static_cast<std::size_t>(-1);

    std::size_t size() const { return counts_.size() / static_cast<std::size_t>(r_); }
    const int* at(std::size_t i) const { return counts_.data() + i * r_; }

    // The slot that holds k, or the empty slot where it would go.
    std::size_t slot(const int* k) const {
        std::uint64_t h = 0x9E3779B97F4A7C15u;
        for (int i = 0; i < r_; ++i) {
            h = (h ^ static_cast<std::uint32_t>(k[i])) * 0xFF51AFD7ED558CCDu;
            h ^= h >> 29;
        }
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t s = static_cast<std::size_t>(h) & mask;; s = (s + 1) & mask) {
            if (slots_[s] == empty || std::equal(k, k + r_, at(slots_[s]))) return s;
        }
    }

    void grow() {
        slots_.assign(2 * slots_.size(), empty);
        for (std::size_t i = 0; i < size(); ++i) slots_[slot(at(i))] = i;
    }

    int r_;
    std::vector<int> counts_;
    std::vector<std::size_t> slots_;  // a power of two, at most half full
};

// The configurations of `count` atoms of `e` with probability of at least
// `threshold` times the mode's (and above 0). False when there are more
// than `max_peaks`. `log_factorial` gives log(k!). Runs on the calling
// thread only (std::lgamma may write a global).
bool element_part(const IsotopeElement& e, int count, double threshold, std::size_t max_peaks,
                  const LogFactorials& log_factorial, ElementPart& part) {
    const int r = static_cast<int>(e.mass.size());
    part = ElementPart();
    std::vector<double> log_abundance(r);
    for (int i = 0; i < r; ++i) log_abundance[i] = std::log(e.abundance[i]);
    const double log_count_factorial = log_factorial(count);
    auto log_probability = [&](const int* k) {
        double s = log_count_factorial;
        for (int i = 0; i < r; ++i) s += k[i] * log_abundance[i] - log_factorial(k[i]);
        return s;
    };

    // The mode: the expected counts rounded down, the atoms left over given
    // to the largest remainders, then single moves while they gain.
    std::vector<int> k(r);
    int left = count;
    for (int i = 0; i < r; ++i) {
        k[i] = static_cast<int>(std::floor(count * e.abundance[i]));
        left -= k[i];
    }
    while (left > 0) {
        int best = 0;
        double best_rest = -1;
        for (int i = 0; i < r; ++i) {
            const double rest = count * e.abundance[i] - k[i];
            if (rest > best_rest) best_rest = rest, best = i;
        }
        ++k[best];
        --left;
    }
    for (;;) {
        int from = -1, to = -1;
        double gain = 0;
        for (int i = 0; i < r; ++i) {
            if (k[i] == 0) continue;
            for (int j = 0; j < r; ++j) {
                if (j == i) continue;
                const double g = log_abundance[j] - log_abundance[i] + std::log(double(k[i])) -
                                 std::log(k[j] + 1.0);
                if (g > gain) gain = g, from = i, to = j;
            }
        }
        if (from < 0) break;
        --k[from];
        ++k[to];
    }

    // Every configuration within the bound, reached from the mode by moves
    // of one atom through configurations within the bound: their counts in
    // `found`, r each, and their probabilities.
    const double log_mode = log_probability(k.data());
    const double log_cut = threshold > 0 ? log_mode + std::log(threshold) + std::log1p(-slack)
                                         : -INFINITY;
    std::vector<int> found(k);
    std::vector<double> probability(1, std::exp(log_mode));
    std::vector<int> next(r);
    // Adds `next` when it is within the bound, and says whether it was;
    // false, with `full` set, when there would be too many.
    bool full = false;
    auto keep = [&]() {
        const double lp = log_probability(next.data());
        const double p = std::exp(lp);
        if (!(lp >= log_cut) || !(p > 0)) return false;
        if (probability.size() >= max_peaks) {
            full = true;
            return false;
        }
        found.insert(found.end(), next.begin(), next.end());
        probability.push_back(p);
        return true;
    };
    if (r == 2) {
        // Two isotopes: the configurations lie on a line, and those within
        // the bound form an interval around the mode, walked both ways.
        for (int step : {-1, 1}) {
            next = k;
            for (;;) {
                next[0] -= step;
                next[1] += step;
                if (next[0] < 0 || next[1] < 0 || !keep()) break;
            }
            if (full) return false;
        }
    } else if (r > 2) {
        // Breadth first: the configurations found are taken in turn, each
        // configuration met is weighed once.
        ConfigurationSet seen(r);
        seen.insert(k.data());
        std::vector<int> at(r);
        for (std::size_t f = 0; f < probability.size(); ++f) {
            std::copy(found.begin() + f * r, found.begin() + (f + 1) * r, at.begin());
            for (int i = 0; i < r; ++i) {
                if (at[i] == 0) continue;
                for (int j = 0; j < r; ++j) {
                    if (j == i) continue;
                    next = at;
                    --next[i];
                    ++next[j];
                    if (seen.insert(next.data())) keep();
                    if (full) return false;
                }
            }
        }
    }
    // Most probable first; ties in the order of the counts, so that the
    // order is fixed.
    const std::size_t m = probability.size();
    std::vector<std::size_t> order(m);
    for (std::size_t c = 0; c < m; ++c) order[c] = c;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (probability[a] != probability[b]) return probability[a] > probability[b];
        return std::lexicographical_compare(found.begin() + a * r, found.begin() + (a + 1) * r,
                                            found.begin() + b * r, found.begin() + (b + 1) * r);
    });
    part.probability.resize(m);
    part.mass.resize(m);
    part.shift.resize(m);
    for (std::size_t c = 0; c < m; ++c) {
        const int* counts = found.data() + order[c] * r;
        double mass = 0;
        int shift = 0;
        for (int i = 0; i < r; ++i) {
            mass += counts[i] * e.mass[i];
            shift += counts[i] * e.shift[i];
        }
        part.probability[c] = probability[order[c]];
        part.mass[c] = mass;
        part.shift[c] = shift;
    }
    return true;
}

struct ByMass {
    bool operator()(const IsotopePeak& a, const IsotopePeak& b) const {
        if (a.mass != b.mass) return a.mass < b.mass;
        if (a.shift != b.shift) return a.shift < b.shift;
        return a.probability > b.probability;
    }
};

// Sorts the n keys `order` of `peaks` by key, and equal keys by `tied` on
// their peaks: keys rarely tie, and a sort by one double beats one by the
// whole peak.
template <typename Tied>
void sort_peaks(const IsotopePeak* peaks, PeakKey* order, std::size_t n, Tied tied) {
    std::sort(order, order + n, [](const PeakKey& x, const PeakKey& y) { return x.key < y.key; });
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && order[j].key == order[i].key) ++j;
        if (j - i > 1) {
            std::sort(order + i, order + j, [&](const PeakKey& x, const PeakKey& y) {
                return tied(peaks[x.index], peaks[y.index]);
            });
        }
        i = j;
    }
}

// Room for n items at the start of `buffer`, which keeps what it holds and
// only grows: a thread allocates for its largest formula only.
template <typename T>
T* room(std::vector<T>& buffer, std::size_t n) {
    if (buffer.size() < n) buffer.resize(std::max(n, 2 * buffer.size()));
    return buffer.data();
}

// Sorts the n keys `order` of `peaks` as sort_peaks() does; a few by
// insertion, as the groups of one shift mostly are.
template <typename Tied>
void sort_group(const IsotopePeak* peaks, PeakKey* order, std::size_t n, Tied tied) {
    if (n > 16) {
        sort_peaks(peaks, order, n, tied);
        return;
    }
    const auto before = [&](const PeakKey& x, const PeakKey& y) {
        if (x.key != y.key) return x.key < y.key;
        return tied(peaks[x.index], peaks[y.index]);
    };
    for (std::size_t i = 1; i < n; ++i) {
        const PeakKey x = order[i];
        std::size_t j = i;
        for (; j > 0 && before(x, order[j - 1]); --j) order[j] = order[j - 1];
        order[j] = x;
    }
}

// The isotopologues of from[0], ..., from[size - 1] with a probability of
// at least `keep`, grouped by nominal shift in scratch.grouped: group g
// from scratch.group_start[g] to scratch.group_start[g + 1], none empty,
// each in the order of `from`, keys unset. False, with nothing grouped,
// when there are none or their shifts spread too wide for a table by shift
// (a pattern of thousands of peaks).
bool group_by_shift(const IsotopePeak* from, std::size_t size, double keep,
                    PatternScratch& scratch) {
    std::size_t n = 0;
    int low = 0, high = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (!(from[i].probability >= keep)) continue;
        if (n == 0 || from[i].shift < low) low = from[i].shift;
        if (n == 0 || from[i].shift > high) high = from[i].shift;
        ++n;
    }
    if (n == 0) return false;
    const std::size_t span = static_cast<std::size_t>(high) - static_cast<std::size_t>(low) + 1;
    if (span > 4 * n + 64) return false;
    std::vector<std::size_t>& start = scratch.group_start;
    start.assign(span + 1, 0);
    for (std::size_t i = 0; i < size; ++i) {
        if (from[i].probability >= keep) ++start[from[i].shift - low + 1];
    }
    for (std::size_t g = 0; g < span; ++g) start[g + 1] += start[g];
    PeakKey* grouped = room(scratch.grouped, n);
    std::vector<std::size_t>& next = scratch.group_next;
    next.assign(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < size; ++i) {
        if (from[i].probability >= keep) grouped[next[from[i].shift - low]++].index = i;
    }
    std::size_t groups = 0;
    for (std::size_t g = 0; g < span; ++g) {
        if (start[g] != start[g + 1]) start[groups++] = start[g];
    }
    start[groups] = n;
    start.resize(groups + 1);
    return true;
}

// Orders the groups of group_by_shift() by mass, each group's peaks by
// mass and then from the most to the least probable, as a sort of the
// whole would. False when two groups overlap in mass, so that their
// concatenation is not that order.
bool groups_by_mass(const IsotopePeak* from, PatternScratch& scratch) {
    PeakKey* grouped = scratch.grouped.data();
    const std::vector<std::size_t>& start = scratch.group_start;
    double previous = -INFINITY;
    for (std::size_t g = 0; g + 1 < start.size(); ++g) {
        for (std::size_t i = start[g]; i < start[g + 1]; ++i) {
            grouped[i].key = from[grouped[i].index].mass;
        }
        sort_group(from, grouped + start[g], start[g + 1] - start[g],
                   [](const IsotopePeak& x, const IsotopePeak& y) {
                       return x.probability > y.probability;
                   });
        // equal masses of two shifts sort by shift, as the groups lie
        if (!(grouped[start[g]].key >= previous)) return false;
        previous = grouped[start[g + 1] - 1].key;
    }
    return true;
}

// Orders each group of group_by_shift() from the most to the least
// probable (equals by mass), as the centroids take them, but for those
// marked in scratch.group_whole: groups of two or more that span less than
// the peak width at their lowest m/z. Whatever their order, these join one
// centroid: a centroid lies among its members, and the peak width grows
// with m/z. True when the groups, their masses made m/z by `mz`, lie in
// the order of their shifts with gaps of more than twice the peak width at
// the highest m/z: then no isotopologue can reach a centroid of another
// shift.
template <typename Mz>
bool groups_apart(const IsotopePeak* from, const PatternSettings& s, Mz mz,
                  PatternScratch& scratch) {
    PeakKey* grouped = scratch.grouped.data();
    const std::vector<std::size_t>& start = scratch.group_start;
    const std::size_t n = start.back();
    std::vector<char>& whole = scratch.group_whole;
    whole.assign(start.size() - 1, 0);
    // m/z rises with mass, so the extremes of the masses give those of m/z
    double highest = -INFINITY;
    for (std::size_t i = 0; i < n; ++i) highest = std::max(highest, from[grouped[i].index].mass);
    const double gap = 2 * peak_width(mz(highest), s.resolution, s.scaling);
    if (!(gap < INFINITY)) return false;
    double previous = -INFINITY;
    for (std::size_t g = 0; g + 1 < start.size(); ++g) {
        double lo = INFINITY, hi = -INFINITY;
        for (std::size_t i = start[g]; i < start[g + 1]; ++i) {
            const double m = from[grouped[i].index].mass;
            lo = std::min(lo, m);
            hi = std::max(hi, m);
        }
        const double low = mz(lo);
        if (!(low - previous > gap)) return false;
        previous = mz(hi);
        // the slack keeps a rounded centroid m/z inside the span
        whole[g] = start[g + 1] - start[g] > 1 &&
                   previous - low < (1 - slack) * peak_width(low, s.resolution, s.scaling);
    }
    for (std::size_t g = 0; g + 1 < start.size(); ++g) {
        if (whole[g]) continue;
        for (std::size_t i = start[g]; i < start[g + 1]; ++i) {
            grouped[i].key = -from[grouped[i].index].probability;
        }
        sort_group(from, grouped + start[g], start[g + 1] - start[g],
                   [](const IsotopePeak& x, const IsotopePeak& y) { return ByMass()(x, y); });
    }
    return true;
}

// Centroids of the isotopologues from[order[begin]], ..., from[order[end -
// 1]] (m/z), taken from the most to the least probable (equals by m/z), in
// scratch.made, not sorted; see formula_pattern().
void merge_centroids(const IsotopePeak* from, const PeakKey* order, std::size_t begin,
                     std::size_t end, const PatternSettings& s, PatternScratch& scratch) {
    std::vector<IsotopePeak>& made = scratch.made;
    made.clear();
    std::vector<double>& weighted = scratch.weighted;
    weighted.clear();
    std::vector<double>& width = scratch.width;  // each centroid's peak width
    width.clear();
    // The centroids' m/z, sorted, with the centroid of each, once there
    // are more than `few`; until then the centroids are scanned.
    constexpr std::size_t few = 16;
    std::vector<std::pair<double, std::size_t>>& at = scratch.at;
    at.clear();
    for (std::size_t i = begin; i < end; ++i) {
        const IsotopePeak& x = from[order[i].index];
        // The nearest centroids below x's m/z and at or above it, the
        // greatest (m/z, index) below and the least at or above.
        std::size_t below = made.size(), above = made.size();
        std::size_t up = 0;  // with `at`: where x's m/z would go
        if (at.empty()) {
            for (std::size_t c = 0; c < made.size(); ++c) {
                const double m = made[c].mass;
                if (m < x.mass) {
                    if (below == made.size() || m >= made[below].mass) below = c;
                } else if (above == made.size() || m < made[above].mass) {
                    above = c;
                }
            }
        } else {
            up = static_cast<std::size_t>(
                std::lower_bound(at.begin(), at.end(), std::make_pair(x.mass, std::size_t(0))) -
                at.begin());
            if (up > 0) below = at[up - 1].second;
            if (up < at.size()) above = at[up].second;
        }
        std::size_t best = made.size();
        double best_distance = 0;
        for (std::size_t c : {below, above}) {
            if (c == made.size()) continue;
            const double d = std::abs(x.mass - made[c].mass);
            if (d < width[c] && (best == made.size() || d < best_distance)) {
                best = c;
                best_distance = d;
            }
        }
        if (best == made.size()) {
            if (!at.empty()) {
                at.insert(at.begin() + static_cast<std::ptrdiff_t>(up),
                          std::make_pair(x.mass, made.size()));
            }
            made.push_back(x);
            weighted.push_back(x.probability * x.mass);
            width.push_back(peak_width(x.mass, s.resolution, s.scaling));
            if (at.empty() && made.size() > few) {
                for (std::size_t c = 0; c < made.size(); ++c) {
                    at.push_back(std::make_pair(made[c].mass, c));
                }
                std::sort(at.begin(), at.end());
            }
            continue;
        }
        const std::size_t c = best;
        if (!at.empty()) {
            at.erase(std::lower_bound(at.begin(), at.end(), std::make_pair(made[c].mass, c)));
        }
        made[c].probability += x.probability;
        weighted[c] += x.probability * x.mass;
        made[c].mass = weighted[c] / made[c].probability;
        width[c] = peak_width(made[c].mass, s.resolution, s.scaling);
        if (!at.empty()) {
            const std::pair<double, std::size_t> moved(made[c].mass, c);
            at.insert(std::lower_bound(at.begin(), at.end(), moved), moved);
        }
    }
}

}  // namespace

bool formula_pattern(const PartCache& cache, const int* counts, std::size_t n, std::size_t row,
                     std::size_t k, const PatternSettings& s, PatternScratch& scratch,
                     huge_vector<IsotopePeak>& out) {
    // The peaks are written field by field into buffers that only grow: a
    // peak built whole and then pushed stalls on the copy.
    std::vector<IsotopePeak>& a = scratch.a;
    std::vector<IsotopePeak>& b = scratch.b;
    IsotopePeak* from = room(a, 1);
    from[0].probability = 1.0;
    from[0].mass = 0.0;
    from[0].shift = 0;
    std::size_t size = 1;
    double modes = 1;
    for (std::size_t j = 0; j < k; ++j) {
        const int count = counts[row + j * n];
        if (count == 0) continue;
        const ElementPart& part = cache.parts[cache.find(j, count)];
        modes *= part.probability[0];
        const double cut = s.threshold * modes * (1 - slack);
        const std::size_t m = part.probability.size();
        const double* part_probability = part.probability.data();
        const double* part_mass = part.mass.data();
        const int* part_shift = part.shift.data();
        std::size_t next = 0;
        if (m == 1) {  // one configuration (F, P, a few H): in place
            for (std::size_t i = 0; i < size; ++i) {
                const double p = from[i].probability * part_probability[0];
                if (p < cut || !(p > 0)) continue;
                from[next].probability = p;
                from[next].mass = from[i].mass + part_mass[0];
                from[next].shift = from[i].shift + part_shift[0];
                ++next;
            }
            size = next;
            continue;
        }
        IsotopePeak* to = b.data();
        std::size_t capacity = b.size();
        for (std::size_t i = 0; i < size; ++i) {
            const double x_probability = from[i].probability, x_mass = from[i].mass;
            const int x_shift = from[i].shift;
            if (next + m > capacity) {
                to = room(b, next + m);
                capacity = b.size();
            }
            if (m <= few_configurations) {
                // The part's probabilities fall, so the products that pass
                // the cut come first: each is written, and kept by moving
                // on, without a branch that the varying count mispredicts.
                for (std::size_t c = 0; c < m; ++c) {
                    const double p = x_probability * part_probability[c];
                    to[next].probability = p;
                    to[next].mass = x_mass + part_mass[c];
                    to[next].shift = x_shift + part_shift[c];
                    next += (p >= cut) & (p > 0);
                }
            } else {
                for (std::size_t c = 0; c < m; ++c) {
                    const double p = x_probability * part_probability[c];
                    if (p < cut || !(p > 0)) break;
                    to[next].probability = p;
                    to[next].mass = x_mass + part_mass[c];
                    to[next].shift = x_shift + part_shift[c];
                    ++next;
                }
            }
            if (next > s.max_peaks) return false;
        }
        a.swap(b);
        from = a.data();
        size = next;
    }
    // The most abundant isotopologue comes first: the product of the
    // elements' modes, each the first of its part, multiplied in the order
    // that `modes` was, and no other product exceeds it (every factor is at
    // most its element's mode, and rounding keeps that order).
    double top = size > 0 ? from[0].probability : 0;
    const double keep = s.threshold * top;
    const bool centroids = s.resolution > 0;
    const int charge = s.charges ? s.charges[row] : 0;
    const double z = std::abs(charge);
    const double electrons = charge * s.electron_mass;
    const auto mz = [&](double mass) { return charge != 0 ? (mass - electrons) / z : mass; };
    // The peaks at the threshold, and their order: by mass for the fine
    // structure; for centroids, from the most to the least probable (equals
    // by mass and shift), the order in which the isotopologues join them
    // below. Grouped by shift, the sorts are short: each shift's peaks lie
    // apart from the next shift's, but for patterns spread over thousands
    // of shifts or, for centroids, shifts that come closer than twice the
    // peak width, which are sorted whole.
    const bool grouped = group_by_shift(from, size, keep, scratch);
    const bool apart = grouped && (centroids ? groups_apart(from, s, mz, scratch)
                                             : groups_by_mass(from, scratch));
    const PeakKey* order = scratch.grouped.data();
    std::size_t kept = grouped ? scratch.group_start.back() : 0;
    if (!apart) {
        PeakKey* whole = room(scratch.order, size);
        kept = 0;
        for (std::size_t i = 0; i < size; ++i) {
            if (!(from[i].probability >= keep)) continue;
            whole[kept].key = centroids ? -from[i].probability : from[i].mass;
            whole[kept].index = i;
            ++kept;
        }
        if (centroids) {
            sort_peaks(from, whole, kept, [](const IsotopePeak& x, const IsotopePeak& y) {
                return ByMass()(x, y);
            });
        } else {
            sort_peaks(from, whole, kept, [](const IsotopePeak& x, const IsotopePeak& y) {
                if (x.shift != y.shift) return x.shift < y.shift;
                return x.probability > y.probability;
            });
        }
        order = whole;
    }
    if (!centroids) {
        const std::size_t at = out.size();
        out.resize(at + kept);
        IsotopePeak* to = out.data() + at;
        for (std::size_t i = 0; i < kept; ++i) to[i] = from[order[i].index];
        if (charge != 0) {
            for (std::size_t i = 0; i < kept; ++i) to[i].mass = mz(to[i].mass);
        }
        return true;
    }
    if (kept == 0) return true;
    if (charge != 0) {
        for (std::size_t i = 0; i < kept; ++i) {
            IsotopePeak& x = from[order[i].index];
            x.mass = mz(x.mass);
        }
    }
    // Centroids: the isotopologues from the most to the least probable
    // (equals by m/z); each joins the nearest centroid whose m/z is
    // less than one peak width away, the width taken at the centroid,
    // or else starts one. A centroid sits at its members'
    // probability-weighted m/z, holds their summed probability and the
    // shift of its first member. Small isotopologues between two large
    // ones join one of them instead of bridging the two.
    //
    // Where the isotopologues of each nominal shift lie apart from those
    // of the next by more than twice the widest peak, as they do at any
    // useful resolving power, no isotopologue can join or even be weighed
    // against a centroid of another shift: each shift's centroids are made
    // on their own, from its isotopologues in the same order, which is
    // quicker (shorter sorts and scans) and gives the same centroids.
    std::vector<IsotopePeak>& made = scratch.made;
    std::vector<IsotopePeak>& all = scratch.all;
    all.clear();
    if (apart) {
        for (std::size_t g = 0; g + 1 < scratch.group_start.size(); ++g) {
            const std::size_t begin = scratch.group_start[g], end = scratch.group_start[g + 1];
            if (end - begin == 1) {  // the monoisotopic peak, and many others
                all.push_back(from[order[begin].index]);
                continue;
            }
            if (scratch.group_whole[g]) {  // one centroid, as merge_centroids() would make
                IsotopePeak one = from[order[begin].index];
                double weighted = one.probability * one.mass;
                for (std::size_t i = begin + 1; i < end; ++i) {
                    const IsotopePeak& x = from[order[i].index];
                    one.probability += x.probability;
                    weighted += x.probability * x.mass;
                }
                one.mass = weighted / one.probability;
                all.push_back(one);
                continue;
            }
            merge_centroids(from, order, begin, end, s, scratch);
            std::sort(made.begin(), made.end(), ByMass());
            all.insert(all.end(), made.begin(), made.end());
        }
    } else {
        merge_centroids(from, order, 0, kept, s, scratch);
        std::sort(made.begin(), made.end(), ByMass());
        all.swap(made);
    }
    top = 0;
    for (const IsotopePeak& x : all) top = std::max(top, x.probability);
    for (const IsotopePeak& x : all) {
        if (x.probability >= s.threshold * top) out.push_back(x);
    }
    return true;
}

PatternEnd make_parts(const std::vector<IsotopeElement>& elements, const int* counts,
                      std::size_t n, const PatternSettings& settings, PatternMonitor& monitor,
                      PartCache& cache, std::size_t& failed) {
    const std::size_t k = elements.size();
    failed = 0;
    try {
        // The parts, in the order of the elements, then of count.
        cache = PartCache();
        cache.dense.resize(k);
        cache.sparse.resize(k);
        // The counts of an element that occur, up to dense_limit, marked in
        // the same pass that finds the largest; the marks grow with the
        // counts met, as few formulas hold hundreds of atoms of an element.
        std::vector<unsigned char> occurs;
        LogFactorials log_factorial;
        for (std::size_t j = 0; j < k; ++j) {
            occurs.assign(256, 0);
            int largest = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const int count = counts[i + j * n];
                largest = std::max(largest, count);
                if (static_cast<std::size_t>(count) >= occurs.size()) {
                    if (count > PartCache::dense_limit) continue;
                    occurs.resize(std::max(2 * occurs.size(), static_cast<std::size_t>(count) + 1),
                                  0);
                }
                occurs[count] = 1;
            }
            if (largest <= PartCache::dense_limit) {
                log_factorial.extend(largest);
                std::vector<std::size_t>& at = cache.dense[j];
                at.assign(static_cast<std::size_t>(largest) + 1, PartCache::none);
                bool made = true;
                for (int count = 1; count <= largest && made; ++count) {
                    if (!occurs[count]) continue;
                    ElementPart part;
                    made = element_part(elements[j], count, settings.threshold,
                                        settings.max_peaks, log_factorial, part);
                    if (made) {
                        at[count] = cache.parts.size();
                        cache.parts.push_back(std::move(part));
                    }
                }
                if (made) {
                    if (!monitor.keep_going()) return PatternEnd::stopped;
                    continue;
                }
                // Some count needs too many peaks: the formulas are taken
                // in order below, to name the first that does.
                at.assign(at.size(), PartCache::none);
            }
            for (std::size_t i = 0; i < n; ++i) {
                const int count = counts[i + j * n];
                if (count == 0 || cache.find(j, count) != PartCache::none) continue;
                ElementPart part;
                if (!element_part(elements[j], count, settings.threshold, settings.max_peaks,
                                  log_factorial, part)) {
                    failed = i;
                    return PatternEnd::too_many_peaks;
                }
                if (cache.dense[j].empty()) {
                    cache.sparse[j].emplace(count, cache.parts.size());
                } else {
                    cache.dense[j][count] = cache.parts.size();
                }
                cache.parts.push_back(std::move(part));
            }
            if (!monitor.keep_going()) return PatternEnd::stopped;
        }
    } catch (const std::bad_alloc&) {
        return PatternEnd::out_of_memory;
    }
    return PatternEnd::finished;
}

PatternEnd isotope_patterns(const std::vector<IsotopeElement>& elements, const int* counts,
                            std::size_t n, const PatternSettings& settings, int threads,
                            PatternMonitor& monitor, PatternTable& out, std::size_t& failed) {
    const std::size_t k = elements.size();
    out.pieces.clear();
    out.sizes.clear();
    out.first_formula.assign(1, 0);
    failed = 0;
    try {
        PartCache cache;
        const PatternEnd parts_made = make_parts(elements, counts, n, settings, monitor, cache,
                                                 failed);
        if (parts_made != PatternEnd::finished) return parts_made;

        // Blocks of formulas, cut into one part per thread, so that the
        // monitor is asked between blocks.
        const int parts = static_cast<int>(std::max<std::size_t>(
            1, std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), n)));
        const std::size_t block = 4096 * static_cast<std::size_t>(parts);
        out.sizes.reserve(n);
        std::vector<huge_vector<IsotopePeak>> found(parts);
        std::vector<std::vector<std::size_t>> sizes(parts);
        std::vector<std::size_t> first_failed(parts);
        std::vector<char> memory_failed(parts);
        for (std::size_t begin = 0; begin < n; begin += block) {
            const std::size_t end = std::min(n, begin + block);
            // Each part non-empty, so that its first formula tells which
            // part it is.
            const int here = static_cast<int>(std::min<std::size_t>(parts, end - begin));
            auto body = [&](std::size_t from, std::size_t to) {
                int me = 0;
                while (part_begin(end - begin, here, me) != from) ++me;
                huge_vector<IsotopePeak>& mine = found[me];
                mine.clear();
                sizes[me].clear();
                first_failed[me] = n;
                memory_failed[me] = 0;
                try {
                    // Room for a typical pattern per formula from the start:
                    // growing by doubling copies the peaks many times over,
                    // and untouched room costs no memory.
                    if (mine.capacity() == 0) mine.reserve(32 * (to - from));
                    PatternScratch scratch;
                    for (std::size_t i = begin + from; i < begin + to; ++i) {
                        if (!formula_pattern(cache, counts, n, i, k, settings, scratch, mine)) {
                            first_failed[me] = i;
                            return;
                        }
                        sizes[me].push_back(mine.size());
                    }
                } catch (const std::bad_alloc&) {
                    memory_failed[me] = 1;
                }
            };
            in_parts(end - begin, here, body);
            const PatternEnd ended = block_end(memory_failed, first_failed, here, n, failed);
            if (ended != PatternEnd::finished) return ended;
            for (int p = 0; p < here; ++p) {
                std::size_t before = 0;
                for (std::size_t e : sizes[p]) {
                    out.sizes.push_back(e - before);
                    before = e;
                }
                const std::size_t size = found[p].size();
                out.pieces.push_back(std::move(found[p]));
                out.first_formula.push_back(out.sizes.size());
                // The next block's piece will likely be as large.
                found[p] = huge_vector<IsotopePeak>();
                found[p].reserve(size + size / 8);
            }
            if (end < n && !monitor.keep_going()) return PatternEnd::stopped;
        }
    } catch (const std::bad_alloc&) {
        return PatternEnd::out_of_memory;
    } catch (const std::system_error&) {
        return PatternEnd::no_threads;
    }
    return PatternEnd::finished;
}

}  // namespace peakweaver
