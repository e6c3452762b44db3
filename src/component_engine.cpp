#include "component_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include "numeric.h"

namespace peakweaver {

bool plausible_counts(double ratio, const isotope_shift& shift, double parent_mass,
                      double tolerance, int* low, int* high) {
    // The element fits at most parent_mass / light_mass times in the parent.
    const int largest = static_cast<int>(
        std::min<double>(shift.limit, std::floor(parent_mass / shift.light_mass)));
    const int carbons =
        shift.with_carbon
            ? static_cast<int>(std::min<double>(shift.carbon_limit,
                                                std::floor(parent_mass / shift.carbon_mass)))
            : 1;
    *low = 0;
    *high = 0;
    // expected(m) = choose(m, copies) * rho^copies, built up from m = copies
    double expected = std::pow(shift.rho, shift.copies);
    for (int m = shift.copies; m <= largest; ++m) {
        if (m > shift.copies) expected = expected * m / (m - shift.copies);
        bool fits = false;
        for (int c = 1; c <= carbons && !fits; ++c) {
            const double with = shift.with_carbon ? expected * (c * shift.carbon_rho) : expected;
            fits = ratio >= with * (1 - tolerance) && ratio <= with * (1 + tolerance);
        }
        if (fits) {
            if (*low == 0) *low = m;
            *high = m;
        }
    }
    return *low > 0;
}

// Preconditions: shifts[s].requires_shift < s; settings.charges ascending.
// The peaks are sorted once by m/z (ties by row). They are taken in that
// order; a peak not yet claimed is a candidate M, and for each charge every
// shift is looked up in turn (by ascending nominal spacing, then in shift
// order) by binary search in the window around M's m/z plus delta / z. A shift is open when a peak was taken at the nominal
// spacing of its required shift (one copy fewer, or the shift without the
// 13C): at a resolving power that merges 81Br and 37Cl, or 13C and 15N, one
// centroid stands for both and takes one role. A peak in the window is a
// candidate isotopologue when it is unclaimed, within rt_tolerance of M,
// its intensity ratio to M is plausible for the shift, and the shift is its
// best explanation: of the open shifts whose window holds it with a
// plausible ratio, the one of smallest |ppm| error (ties: the first shift).
// Of the candidates of a shift the one of smallest |ppm| wins (ties: the
// lower row). The charge with the most shifts found is taken (ties: the
// smaller charge); with none M starts no group. Found peaks are claimed, so
// a later (heavier) M never takes them.
isotope_groups group_isotope_peaks(const double* mz, const double* rt, const double* intensity,
                                   std::size_t n, const std::vector<isotope_shift>& shifts,
                                   const isotope_settings& settings,
                                   LoopMonitor* monitor, int threads) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    isotope_groups out;
    out.group.assign(n, 0);
    out.role.assign(n, -2);
    out.charge.assign(n, 0);
    out.parent.assign(n, -1);
    out.ppm.assign(n, nan);
    out.carbon_min.assign(n, 0);
    out.carbon_max.assign(n, 0);
    out.ambiguous.assign(n, 0);

    std::vector<peak_order> order;
    order.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const bool usable = std::isfinite(mz[i]) && std::isfinite(intensity[i]) &&
                            intensity[i] > 0 && (rt == nullptr || std::isfinite(rt[i]));
        if (usable) order.push_back(peak_order{order_key(mz[i]), i});
    }
    std::sort(order.begin(), order.end());
    const std::size_t m = order.size();
    // m/z and rt in that order: the windows are read in turn, not by row
    std::vector<double> sorted_mz(m), sorted_rt(rt != nullptr ? m : 0);
    for (std::size_t p = 0; p < m; ++p) sorted_mz[p] = mz[order[p].row];
    for (std::size_t p = 0; p < sorted_rt.size(); ++p) sorted_rt[p] = rt[order[p].row];
    std::vector<char> claimed(m, 0);

    const std::size_t shift_count = shifts.size();
    const double tol = settings.intensity_tolerance;
    // The nominal spacing of each shift (its delta rounded: mass defects of
    // isotope differences are some mDa), and which nominal spacings have a
    // peak for the M and charge at hand.
    std::vector<std::size_t> nominal(shift_count);
    std::size_t widest = 0;
    for (std::size_t s = 0; s < shift_count; ++s) {
        const double rounded = std::round(shifts[s].delta);
        nominal[s] = rounded > 0 && rounded < 1e6 ? static_cast<std::size_t>(rounded) : 0;
        widest = std::max(widest, nominal[s]);
    }
    // Shifts are looked up by ascending nominal spacing (ties: their
    // order), so that every required spacing, which is lighter, is settled
    // before a shift that needs it, and whether a shift is open does not
    // change while the shifts of one nominal spacing are looked up.
    std::vector<std::size_t> by_nominal(shift_count);
    for (std::size_t s = 0; s < shift_count; ++s) by_nominal[s] = s;
    std::stable_sort(by_nominal.begin(), by_nominal.end(),
                     [&](std::size_t a, std::size_t b) { return nominal[a] < nominal[b]; });
    int groups = 0;

    // Both m/z values are measured within ppm of themselves, so the spacing
    // of q from M is known within the sum of their windows: q fits where
    // |mz_q - expected| <= ppm of mz_M + ppm of mz_q.
    const double ppm = settings.ppm;
    auto within_both = [ppm](double mz_m, double mz_q, double expected) {
        return std::fabs(mz_q - expected) <= ppm_half_width(mz_m, ppm) + ppm_half_width(mz_q, ppm);
    };
    // A range of m/z that holds every q within_both() accepts (a little
    // wider; each q is checked exactly): below, mz_q >= expected - ppm of
    // mz_M - ppm of expected; above, mz_q * (1 - ppm / 1e6) <= expected +
    // ppm of mz_M, unbounded from 1e6 ppm on.
    auto search_window = [ppm](double mz_m, double expected) {
        const double slack = 1 + 1e-9;
        const double low =
            expected - (ppm_half_width(mz_m, ppm) + ppm_half_width(expected, ppm)) * slack;
        const double shrink = 1 - ppm / 1000000.0;
        const double high = shrink > 0 ? (expected + ppm_half_width(mz_m, ppm)) / shrink * slack
                                       : std::numeric_limits<double>::infinity();
        return ppm_window{low, high};
    };
    // ppm error of peak q as shift s of M at position p, charge z, or NaN
    // when q is not in the window or its ratio is implausible.
    auto fit = [&](std::size_t p, std::size_t q, std::size_t s, int z) {
        const double expected = sorted_mz[p] + shifts[s].delta / z;
        if (!within_both(sorted_mz[p], sorted_mz[q], expected)) return nan;
        const double ratio = intensity[order[q].row] / intensity[order[p].row];
        int low, high;
        if (!plausible_counts(ratio, shifts[s], sorted_mz[p] * z, tol, &low, &high)) return nan;
        return (sorted_mz[q] - expected) / expected * 1e6;
    };

    // What one search from a candidate M needs, one per thread.
    struct search_room {
        std::vector<long> found, best_found;
        std::vector<double> error, best_error;
        std::vector<char> fits_twice, best_fits_twice;
        std::vector<char> nominal_found;  // which nominal spacings have a peak
        // per charge and shift, where the window of the last search began
        std::vector<std::size_t> window_start;
    };
    auto make_room = [&]() {
        search_room r;
        r.found.resize(shift_count);
        r.best_found.resize(shift_count);
        r.error.resize(shift_count);
        r.best_error.resize(shift_count);
        r.fits_twice.resize(shift_count);
        r.best_fits_twice.resize(shift_count);
        r.nominal_found.assign(widest + 1, 0);
        r.window_start.assign(settings.charges.size() * shift_count, 0);
        return r;
    };
    // The first position whose m/z is not below `low`, as std::lower_bound
    // finds it, searched from `at`, where the same window began for a
    // nearby M: forward in doubling steps while the positions stay below
    // `low`, from the start when `at` is already past it. Consecutive Ms
    // move each window by a position or so, a few comparisons where a
    // search of the whole list takes twenty.
    auto window_begin = [&](double low, std::size_t& at) {
        std::size_t from = std::min(at, m);
        if (from > 0 && !(sorted_mz[from - 1] < low)) from = 0;
        std::size_t to = from, step = 1;
        while (to < m && sorted_mz[to] < low) {
            from = to + 1;
            to = std::min(m, to + step);
            step *= 2;
        }
        at = static_cast<std::size_t>(
            std::lower_bound(sorted_mz.begin() + from, sorted_mz.begin() + to, low) -
            sorted_mz.begin());
        return at;
    };
    // The isotopologues of the peak at position p as M, into r.best_*:
    // gives the number found and their charge. `claimed` (null: none) marks
    // the peaks already taken. `seen` (may be null) gets every peak whose
    // claim could have changed the outcome: those in a window searched,
    // other than p, within rt_tolerance of p, that fit the window's shift.
    auto search_from = [&](std::size_t p, const char* claimed, search_room& r,
                           std::vector<std::uint32_t>* seen, int& best_charge) {
        int best_count = 0;
        best_charge = 0;
        for (std::size_t zi = 0; zi < settings.charges.size(); ++zi) {
            const int z = settings.charges[zi];
            int count = 0;
            std::fill(r.found.begin(), r.found.end(), -1L);
            std::fill(r.nominal_found.begin(), r.nominal_found.end(), 0);
            // whether shift t may explain a peak yet: a peak was taken at the
            // nominal spacing of its required shift (which comes before it)
            auto open = [&](std::size_t t) {
                const int before = shifts[t].requires_shift;
                return before < 0 || r.nominal_found[nominal[before]];
            };
            for (std::size_t s : by_nominal) {
                if (!open(s)) continue;
                const double expected = sorted_mz[p] + shifts[s].delta / z;
                const ppm_window window = search_window(sorted_mz[p], expected);
                std::size_t q = window_begin(window.low, r.window_start[zi * shift_count + s]);
                // found[s] is written once the window is done, so that the
                // shifts that require s stay closed while its candidates
                // are judged
                long chosen = -1;
                double chosen_error = 0;
                for (; q < m && sorted_mz[q] <= window.high; ++q) {
                    if (q == p) continue;
                    if (rt != nullptr &&
                        !(std::fabs(sorted_rt[q] - sorted_rt[p]) <= settings.rt_tolerance)) {
                        continue;
                    }
                    if (claimed != nullptr && claimed[q]) continue;
                    const double e = fit(p, q, s, z);
                    if (e != e) continue;  // claimed or not, q would be passed over
                    if (seen != nullptr) seen->push_back(static_cast<std::uint32_t>(q));
                    // the shift must be q's best explanation among the open ones
                    bool best = true;
                    int explanations = 0;
                    for (std::size_t t = 0; t < shift_count; ++t) {
                        const double other = fit(p, q, t, z);
                        if (other != other) continue;
                        ++explanations;
                        if (!open(t)) continue;
                        if (std::fabs(other) < std::fabs(e) ||
                            (std::fabs(other) == std::fabs(e) && t < s)) {
                            best = false;
                        }
                    }
                    if (!best) continue;
                    const bool better = chosen < 0 || std::fabs(e) < std::fabs(chosen_error) ||
                                        (std::fabs(e) == std::fabs(chosen_error) &&
                                         order[q].row < order[chosen].row);
                    if (better) {
                        chosen = static_cast<long>(q);
                        chosen_error = e;
                        r.error[s] = e;
                        r.fits_twice[s] = explanations > 1;
                    }
                }
                r.found[s] = chosen;
                if (chosen >= 0) {
                    ++count;
                    r.nominal_found[nominal[s]] = 1;
                }
            }
            if (count > best_count) {
                best_count = count;
                best_charge = z;
                r.best_found = r.found;
                r.best_error = r.error;
                r.best_fits_twice = r.fits_twice;
            }
        }
        return best_count;
    };

    // With several threads, every peak is first searched as M as though
    // none were claimed, on the threads; each keeps what it found and the
    // peaks whose claims could change that. Then, in order, a peak whose
    // seen peaks are all unclaimed takes its result as it stands, which is
    // what a search with the claims would give; any other is searched
    // again with them. So the groups are those of one thread.
    struct guess {
        int count = 0;
        int charge = 0;
        std::uint32_t seen_begin = 0, seen_end = 0;  // in its chunk's seen list
        std::uint32_t found_begin = 0;               // in its chunk's found list
    };
    struct found_peak {
        int shift;
        std::uint32_t q;
        double error;
        char fits_twice;
    };
    const int parts = threads > 1 && m >= 4096 && m < UINT32_MAX ? threads : 1;
    constexpr std::size_t chunk = 512;
    std::vector<guess> guesses(parts > 1 ? m : 0);
    std::vector<std::vector<std::uint32_t>> seen((parts > 1 ? m + chunk - 1 : 0) / chunk);
    std::vector<std::vector<found_peak>> guessed(seen.size());
    std::vector<search_room> rooms;
    for (int k = 0; k < parts; ++k) rooms.push_back(make_room());
    PacedCheck check(monitor);
    const std::int64_t weight = static_cast<std::int64_t>(shift_count * settings.charges.size()) + 1;
    if (parts > 1 &&
        !in_checked_chunks(m, parts, chunk, weight, check, [&](std::size_t me, std::size_t p) {
            search_room& r = rooms[me];
            std::vector<std::uint32_t>& here = seen[p / chunk];
            guess& g = guesses[p];
            g.seen_begin = static_cast<std::uint32_t>(here.size());
            g.count = search_from(p, nullptr, r, &here, g.charge);
            g.seen_end = static_cast<std::uint32_t>(here.size());
            std::vector<found_peak>& kept = guessed[p / chunk];
            g.found_begin = static_cast<std::uint32_t>(kept.size());
            for (std::size_t s = 0; s < shift_count && g.count > 0; ++s) {
                if (r.best_found[s] < 0) continue;
                kept.push_back(found_peak{static_cast<int>(s),
                                          static_cast<std::uint32_t>(r.best_found[s]),
                                          r.best_error[s], r.best_fits_twice[s]});
            }
        })) {
        out.stopped = true;
        return out;
    }

    search_room& r = rooms[0];
    for (std::size_t p = 0; p < m; ++p) {
        if (!check.tick(parts > 1 ? 1 : weight)) {
            out.stopped = true;
            return out;
        }
        if (claimed[p]) continue;
        const std::size_t row_p = order[p].row;
        int best_count = 0, best_charge = 0;
        bool fresh = parts == 1;
        if (!fresh) {
            const guess& g = guesses[p];
            const std::vector<std::uint32_t>& here = seen[p / chunk];
            for (std::size_t k = g.seen_begin; k < g.seen_end && !fresh; ++k) {
                fresh = claimed[here[k]] != 0;
            }
            if (!fresh) {
                best_count = g.count;
                best_charge = g.charge;
                std::fill(r.best_found.begin(), r.best_found.end(), -1L);
                const std::vector<found_peak>& kept = guessed[p / chunk];
                for (int k = 0; k < g.count; ++k) {
                    const found_peak& f = kept[g.found_begin + k];
                    r.best_found[f.shift] = static_cast<long>(f.q);
                    r.best_error[f.shift] = f.error;
                    r.best_fits_twice[f.shift] = f.fits_twice;
                }
            }
        }
        if (fresh) best_count = search_from(p, claimed.data(), r, nullptr, best_charge);
        if (best_count == 0) continue;

        ++groups;
        claimed[p] = 1;
        int carbon_low = 0, carbon_high = 0;
        if (settings.carbon_shift >= 0 && r.best_found[settings.carbon_shift] >= 0) {
            const std::size_t q = static_cast<std::size_t>(r.best_found[settings.carbon_shift]);
            plausible_counts(intensity[order[q].row] / intensity[row_p],
                             shifts[settings.carbon_shift], sorted_mz[p] * best_charge, tol,
                             &carbon_low, &carbon_high);
        }
        auto mark = [&](std::size_t row, int role) {
            out.group[row] = groups;
            out.role[row] = role;
            out.charge[row] = best_charge;
            out.parent[row] = static_cast<long>(row_p);
            out.carbon_min[row] = carbon_low;
            out.carbon_max[row] = carbon_high;
        };
        mark(row_p, -1);
        for (std::size_t s = 0; s < shift_count; ++s) {
            if (r.best_found[s] < 0) continue;
            const std::size_t q = static_cast<std::size_t>(r.best_found[s]);
            claimed[q] = 1;
            const std::size_t row = order[q].row;
            mark(row, static_cast<int>(s));
            out.ppm[row] = r.best_error[s];
            out.ambiguous[row] = r.best_fits_twice[s];
        }
    }
    return out;
}

namespace {

// A neutral mass candidate: peak `row` read as adduct `adduct`.
struct mass_candidate {
    double mass;
    std::size_t row;
    bool operator<(const mass_candidate& other) const {
        const std::uint64_t a = order_key(mass), b = order_key(other.mass);
        return a != b ? a < b : row < other.row;
    }
};

// A candidate group: an anchor (row read as one adduct) and, for each other
// adduct, the peak that fits it best.
struct adduct_candidate {
    std::size_t anchor;
    int anchor_adduct;
    std::vector<long> members;  // per adduct: row, or -1
    int count;                  // members, the anchor included
    double error;               // mean |ppm| of the members other than the anchor
    double mass;                // the anchor's neutral mass
};

}  // namespace

// Every peak is read as every adduct; the neutral masses of each adduct are
// sorted once. A candidate group is anchored at each (peak, adduct): for
// every other adduct, the peaks whose neutral mass lies within ppm of the
// anchor's (binary search) and whose rt is within rt_tolerance of the
// anchor's are candidates, and the one of smallest |ppm| wins (ties: the
// lower row); a peak fills one adduct of a candidate at most (the first,
// in adduct order, for which it is the winner). Candidates with at least one
// member besides the anchor are taken greedily: most members first, then
// the smallest mean |ppm|, then the smaller neutral mass, then the lower
// anchor row and adduct. A candidate is taken with its members not already
// in a group, when the anchor is free and at least one other is. Groups are
// numbered by ascending neutral mass (the mean of their members').
adduct_groups group_adduct_peaks(const double* mz, const double* rt, std::size_t n,
                                 const std::vector<adduct_ion>& adducts, double ppm,
                                 double rt_tolerance, LoopMonitor* monitor, int threads) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::size_t a_count = adducts.size();
    adduct_groups out;
    out.group.assign(n, 0);
    out.adduct.assign(n, -1);
    out.neutral_mass.assign(n, nan);
    out.alternatives.assign(n, 0);

    auto mass_of = [&](std::size_t row, std::size_t a) {
        return (adducts[a].charge * mz[row] - adducts[a].shift) / adducts[a].molecules;
    };
    PacedCheck check(monitor);
    std::vector<std::vector<mass_candidate>> by_adduct(a_count);
    // made on the threads, one adduct each (they allocate: a failure is
    // std::bad_alloc once they are joined)
    if (!in_checked_chunks(a_count, threads, 1, static_cast<std::int64_t>(n), check,
                           [&](std::size_t, std::size_t a) {
        std::vector<mass_candidate>& list = by_adduct[a];
        for (std::size_t i = 0; i < n; ++i) {
            if (!std::isfinite(mz[i]) || (rt != nullptr && !std::isfinite(rt[i]))) continue;
            list.push_back(mass_candidate{mass_of(i, a), i});
        }
        std::sort(list.begin(), list.end());
    })) {
        out.stopped = true;
        return out;
    }
    // has_partner[a * n + row]: the peak read as adduct a has a partner
    std::vector<char> has_partner(a_count * n, 0);
    // The anchors, adduct after adduct, in chunks; each chunk's candidates
    // in a list of its own, and the lists joined in chunk order: the
    // candidates in the order of a single thread, whatever thread made them.
    std::vector<std::size_t> first_anchor(a_count + 1, 0);
    for (std::size_t a = 0; a < a_count; ++a) {
        first_anchor[a + 1] = first_anchor[a] + by_adduct[a].size();
    }
    const std::size_t anchors = first_anchor[a_count];
    constexpr std::size_t chunk = 1024;
    std::vector<std::vector<adduct_candidate>> made((anchors + chunk - 1) / chunk);
    // scratch of each thread: the members of the candidate at hand
    std::vector<std::vector<long>> scratch(std::max(threads, 1), std::vector<long>(a_count));
    if (!in_checked_chunks(anchors, threads, chunk, static_cast<std::int64_t>(a_count), check,
                           [&](std::size_t me, std::size_t g) {
        const std::size_t a = static_cast<std::size_t>(
            std::upper_bound(first_anchor.begin(), first_anchor.end(), g) -
            first_anchor.begin()) - 1;
        const mass_candidate& anchor = by_adduct[a][g - first_anchor[a]];
        std::vector<long>& members = scratch[me];
        std::fill(members.begin(), members.end(), -1L);
        members[a] = static_cast<long>(anchor.row);
        int count = 1;
        const ppm_window window = window_of(anchor.mass, ppm);
        double error_sum = 0;
        for (std::size_t b = 0; b < a_count; ++b) {
            if (b == a) continue;
            const std::vector<mass_candidate>& list = by_adduct[b];
            auto q = std::lower_bound(
                list.begin(), list.end(), window.low,
                [](const mass_candidate& x, double v) { return x.mass < v; });
            double best_error = 0;
            for (; q != list.end() && q->mass <= window.high; ++q) {
                if (q->row == anchor.row) continue;
                if (rt != nullptr &&
                    !(std::fabs(rt[q->row] - rt[anchor.row]) <= rt_tolerance)) {
                    continue;
                }
                bool used = false;  // already the member of an earlier adduct
                for (std::size_t e = 0; e < b; ++e) used = used || members[e] == long(q->row);
                if (used) continue;
                const double error = std::fabs(q->mass - anchor.mass) / anchor.mass * 1e6;
                if (members[b] < 0 || error < best_error ||
                    (error == best_error && q->row < std::size_t(members[b]))) {
                    members[b] = static_cast<long>(q->row);
                    best_error = error;
                }
            }
            if (members[b] >= 0) {
                ++count;
                error_sum += best_error;
            }
        }
        if (count < 2) return;
        has_partner[a * n + anchor.row] = 1;  // one anchor writes each
        made[g / chunk].push_back(adduct_candidate{anchor.row, static_cast<int>(a), members,
                                                   count, error_sum / (count - 1),
                                                   anchor.mass});
    })) {
        out.stopped = true;
        return out;
    }
    std::vector<adduct_candidate> candidates;
    for (std::vector<adduct_candidate>& list : made) {
        for (adduct_candidate& c : list) candidates.push_back(std::move(c));
        std::vector<adduct_candidate>().swap(list);
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const adduct_candidate& x, const adduct_candidate& y) {
                  if (x.count != y.count) return x.count > y.count;
                  if (x.error != y.error) return x.error < y.error;
                  if (x.mass != y.mass) return x.mass < y.mass;
                  if (x.anchor != y.anchor) return x.anchor < y.anchor;
                  return x.anchor_adduct < y.anchor_adduct;
              });
    // taken groups, their members and masses, before they are numbered
    std::vector<std::vector<std::pair<std::size_t, int>>> taken;
    std::vector<double> taken_mass;
    std::vector<char> in_group(n, 0);
    for (const adduct_candidate& c : candidates) {
        if (in_group[c.anchor]) continue;
        std::vector<std::pair<std::size_t, int>> members;
        double sum = 0;
        for (std::size_t b = 0; b < a_count; ++b) {
            if (c.members[b] < 0 || in_group[c.members[b]]) continue;
            members.emplace_back(std::size_t(c.members[b]), int(b));
            sum += mass_of(std::size_t(c.members[b]), b);
        }
        if (members.size() < 2) continue;
        for (const auto& m : members) in_group[m.first] = 1;
        taken.push_back(std::move(members));
        taken_mass.push_back(sum / taken.back().size());
    }
    std::vector<std::size_t> numbering(taken.size());
    for (std::size_t g = 0; g < numbering.size(); ++g) numbering[g] = g;
    std::stable_sort(numbering.begin(), numbering.end(), [&](std::size_t x, std::size_t y) {
        return taken_mass[x] < taken_mass[y];
    });
    for (std::size_t k = 0; k < numbering.size(); ++k) {
        const std::size_t g = numbering[k];
        for (const auto& m : taken[g]) {
            out.group[m.first] = static_cast<int>(k + 1);
            out.adduct[m.first] = m.second;
            out.neutral_mass[m.first] = taken_mass[g];
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        int explanations = 0;
        for (std::size_t a = 0; a < a_count; ++a) explanations += has_partner[a * n + i];
        const bool own = out.adduct[i] >= 0 && has_partner[std::size_t(out.adduct[i]) * n + i];
        out.alternatives[i] = explanations - (own ? 1 : 0);
    }
    return out;
}

peak_components find_peak_components(const double* mz, const double* rt, const double* intensity,
                                     std::size_t n, const std::vector<isotope_shift>& shifts,
                                     const isotope_settings& settings,
                                     const std::vector<adduct_ion>& adducts,
                                     LoopMonitor* monitor, int threads) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    peak_components out;
    out.isotopes = group_isotope_peaks(mz, rt, intensity, n, shifts, settings, monitor, threads);
    if (out.isotopes.stopped) {
        out.stopped = true;
        return out;
    }
    const isotope_groups& iso = out.isotopes;

    // the ions: rows that are no isotopologue; isotopologues read as NaN m/z
    std::vector<double> ion_mz(n);
    for (std::size_t i = 0; i < n; ++i) ion_mz[i] = iso.role[i] >= 0 ? nan : mz[i];
    out.adducts = group_adduct_peaks(ion_mz.data(), rt, n, adducts, settings.ppm,
                                     settings.rt_tolerance, monitor, threads);
    if (out.adducts.stopped) {
        out.stopped = true;
        return out;
    }
    const adduct_groups& add = out.adducts;

    // the ion of each row: itself, or the M of its isotope group
    auto ion_of = [&](std::size_t i) {
        return iso.role[i] >= 0 ? static_cast<std::size_t>(iso.parent[i]) : i;
    };
    // a key per ion: its adduct group, else its own row
    int adduct_group_count = 0;
    for (std::size_t i = 0; i < n; ++i) adduct_group_count = std::max(adduct_group_count, add.group[i]);
    std::vector<long> main_of_group(adduct_group_count + 1, -1);
    auto heavier = [&](long a, long b) {  // whether row a is the more intense (ties: lower row)
        const double x = intensity[a], y = intensity[b];
        const bool xa = x == x, ya = y == y;
        if (xa != ya) return xa;
        if (xa && x != y) return x > y;
        return a < b;
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (add.group[i] == 0) continue;
        long& main = main_of_group[add.group[i]];
        if (main < 0 || heavier(long(i), main)) main = long(i);
    }
    // the main ion of each row's component
    std::vector<long> main_ion(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(mz[i])) continue;
        const std::size_t ion = ion_of(i);
        main_ion[i] = add.group[ion] > 0 ? main_of_group[add.group[ion]] : long(ion);
    }
    // components numbered by the main ion's m/z, then row
    std::vector<peak_order> mains;
    for (std::size_t i = 0; i < n; ++i) {
        if (main_ion[i] == long(i)) mains.push_back(peak_order{order_key(mz[i]), i});
    }
    std::sort(mains.begin(), mains.end());
    std::vector<int> number(n, 0);
    for (std::size_t k = 0; k < mains.size(); ++k) number[mains[k].row] = int(k + 1);
    const std::size_t count = mains.size();
    out.component.assign(n, 0);
    out.main_ion.assign(count, -1);
    out.most_intense.assign(count, -1);
    out.members.assign(count, 0);
    out.neutral_mass.assign(count, nan);
    for (std::size_t i = 0; i < n; ++i) {
        if (main_ion[i] < 0) continue;
        const int c = number[main_ion[i]];
        out.component[i] = c;
        out.main_ion[c - 1] = main_ion[i];
        ++out.members[c - 1];
        long& top = out.most_intense[c - 1];
        if (top < 0 || heavier(long(i), top)) top = long(i);
        if (add.group[i] > 0) out.neutral_mass[c - 1] = add.neutral_mass[i];
    }
    return out;
}

loss_pairs find_loss_pairs(const double* mz, const double* rt, const double* intensity,
                           const double* charge, const double* bin, std::size_t h,
                           const std::vector<std::size_t>& donors,
                           const std::vector<double>& loss_mass, double ppm,
                           double rt_tolerance, int bin_reach, LoopMonitor* monitor,
                           int threads) {
    loss_pairs out;
    // the donors by bin, then m/z (then position)
    struct donor_key {
        double bin, mz;
        std::size_t at;
        bool operator<(const donor_key& o) const {
            if (bin != o.bin) return bin < o.bin;
            if (mz != o.mz) return mz < o.mz;
            return at < o.at;
        }
    };
    std::vector<donor_key> keys;
    keys.reserve(donors.size());
    for (std::size_t d : donors) {
        if (d < h && bin[d] == bin[d] && mz[d] == mz[d]) keys.push_back(donor_key{bin[d], mz[d], d});
    }
    std::sort(keys.begin(), keys.end());
    // each bin's donors: bin_value[k]'s from bin_start[k] to bin_start[k + 1]
    std::vector<double> bin_value;
    std::vector<std::size_t> bin_start;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (k == 0 || keys[k].bin != keys[k - 1].bin) {
            bin_value.push_back(keys[k].bin);
            bin_start.push_back(k);
        }
    }
    bin_start.push_back(keys.size());
    struct found_pair {
        std::size_t parent, child;
        int loss, offset;
        double error;
    };
    constexpr std::size_t chunk = 1024;
    std::vector<std::vector<found_pair>> found((h + chunk - 1) / chunk);
    PacedCheck check(monitor);
    const std::size_t losses = loss_mass.size();
    if (!in_checked_chunks(h, threads, chunk, static_cast<std::int64_t>(losses) * 3, check,
                           [&](std::size_t, std::size_t i) {
        if (!(mz[i] == mz[i]) || !(bin[i] == bin[i])) return;
        for (int o = -bin_reach; o <= bin_reach; ++o) {
            const double b = bin[i] + o;
            const auto at = std::lower_bound(bin_value.begin(), bin_value.end(), b);
            if (at == bin_value.end() || *at != b) continue;
            const auto first = keys.begin() + bin_start[at - bin_value.begin()];
            const auto last = keys.begin() + bin_start[at - bin_value.begin() + 1];
            for (std::size_t l = 0; l < losses; ++l) {
                const double target = mz[i] - loss_mass[l] / charge[i];
                const double window = ppm * (mz[i] + target) / 1e6;
                if (!(window >= 0)) continue;
                // a range a little wider than the window: the exact test decides
                const double margin = window + 1e-9 * std::max(1.0, std::fabs(target));
                auto q = std::lower_bound(first, last, target - margin,
                                          [](const donor_key& k, double v) { return k.mz < v; });
                for (; q != last && q->mz <= target + margin; ++q) {
                    const std::size_t d = q->at;
                    if (d == i) continue;
                    const double error = std::fabs(mz[d] - target);
                    if (!(error <= window)) continue;
                    if (!(std::fabs(rt[d] - rt[i]) <= rt_tolerance)) continue;
                    if (!(intensity[d] < intensity[i])) continue;
                    found[i / chunk].push_back(found_pair{i, d, static_cast<int>(l), o, error});
                }
            }
        }
    })) {
        out.stopped = true;
        return out;
    }
    // the best precursor of each fragment
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::vector<std::size_t> best(h, none);
    std::vector<found_pair> all;
    for (std::vector<found_pair>& list : found) {
        all.insert(all.end(), list.begin(), list.end());
        std::vector<found_pair>().swap(list);
    }
    auto before = [&](const found_pair& a, const found_pair& b) {
        if (a.error != b.error) return a.error < b.error;
        if (intensity[a.parent] != intensity[b.parent]) {
            return intensity[a.parent] > intensity[b.parent];
        }
        if (a.loss != b.loss) return a.loss < b.loss;
        if (a.offset != b.offset) return a.offset < b.offset;
        return a.parent < b.parent;
    };
    for (std::size_t k = 0; k < all.size(); ++k) {
        std::size_t& at = best[all[k].child];
        if (at == none || before(all[k], all[at])) at = k;
    }
    for (std::size_t d = 0; d < h; ++d) {
        if (best[d] == none) continue;
        const found_pair& f = all[best[d]];
        out.pairs.push_back(loss_pair{f.parent, f.child, f.loss, f.error});
    }
    return out;
}

}  // namespace peakweaver
