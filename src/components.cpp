// R glue of the peak grouping family: reads the prepared vectors, runs the
// engine of component_engine.h and returns the new columns.
#include <Rcpp.h>
#include <climits>
#include <string>
#include <vector>
#include "component_engine.h"
#include "frames.h"
#include "r_loop_monitor.h"

namespace {

// The number of peaks, which the engine numbers with int.
R_xlen_t peak_count(const Rcpp::NumericVector& mz) {
    const R_xlen_t n = mz.size();
    if (n > INT_MAX) Rcpp::stop("`peaks` must have at most %d rows, not %.0f.", INT_MAX, double(n));
    return n;
}

// The shift table of the wrapper's vectors, one shift per row.
std::vector<peakweaver::isotope_shift> shift_table(
    const Rcpp::NumericVector& delta, const Rcpp::IntegerVector& copies,
    const Rcpp::NumericVector& rho, const Rcpp::NumericVector& light_mass,
    const Rcpp::IntegerVector& limit, const Rcpp::IntegerVector& requires_shift,
    const Rcpp::LogicalVector& with_carbon, double carbon_rho, double carbon_mass,
    int carbon_limit) {
    std::vector<peakweaver::isotope_shift> shifts(delta.size());
    for (R_xlen_t s = 0; s < delta.size(); ++s) {
        shifts[s] = peakweaver::isotope_shift{
            delta[s],          copies[s],          rho[s],     light_mass[s], limit[s],
            requires_shift[s], with_carbon[s] == 1, carbon_rho, carbon_mass,   carbon_limit};
    }
    return shifts;
}

}  // namespace

// The isotope columns of group_isotopes() for peaks (mz, rt, intensity),
// as a named list: isotope_group, isotope_role, charge, parent (1-based),
// ppm, carbon_min, carbon_max, ambiguous. `rt` is NULL when every peak
// co-elutes. The shift table (delta ... with_carbon; requires_shift 0-based
// or -1) has one row per shift, `labels` its role names; carbon_rho,
// carbon_mass and carbon_limit describe the 13C atom of the shifts
// with_carbon; `carbon_shift` is the 0-based row of the single-13C shift or
// -1. The search runs on `threads` threads. The wrapper has checked every
// value.
// [[Rcpp::export(name = ".group_isotopes", rng = false)]]
Rcpp::List group_isotopes_native(Rcpp::NumericVector mz, SEXP rt, Rcpp::NumericVector intensity,
                                 Rcpp::NumericVector delta, Rcpp::IntegerVector copies,
                                 Rcpp::NumericVector rho, Rcpp::NumericVector light_mass,
                                 Rcpp::IntegerVector limit, Rcpp::IntegerVector requires_shift,
                                 Rcpp::LogicalVector with_carbon, double carbon_rho,
                                 double carbon_mass, int carbon_limit,
                                 Rcpp::CharacterVector labels, Rcpp::IntegerVector charges,
                                 double ppm, double rt_tolerance, double intensity_tolerance,
                                 int carbon_shift, int threads) {
    const R_xlen_t n = peak_count(mz);
    const std::vector<peakweaver::isotope_shift> shifts = shift_table(
        delta, copies, rho, light_mass, limit, requires_shift, with_carbon, carbon_rho,
        carbon_mass, carbon_limit);
    peakweaver::isotope_settings settings{ppm, rt_tolerance, intensity_tolerance,
                                          std::vector<int>(charges.begin(), charges.end()),
                                          carbon_shift};
    const double* rt_values = Rf_isNull(rt) ? nullptr : REAL(rt);
    peakweaver::RInterruptMonitor monitor;
    const peakweaver::isotope_groups found = peakweaver::on_threads(threads, [&] {
        return peakweaver::group_isotope_peaks(mz.begin(), rt_values, intensity.begin(),
                                               static_cast<std::size_t>(n), shifts, settings,
                                               &monitor, threads);
    });
    monitor.rethrow();

    Rcpp::IntegerVector group(n), charge(n), parent(n), carbon_min(n), carbon_max(n);
    Rcpp::CharacterVector role(n);
    Rcpp::NumericVector error(n);
    Rcpp::LogicalVector ambiguous(n);
    // each role's string made once, not once per row
    Rcpp::Shield<SEXP> m_role(Rf_mkChar("M"));
    for (R_xlen_t i = 0; i < n; ++i) {
        const bool grouped = found.group[i] > 0;
        group[i] = grouped ? found.group[i] : NA_INTEGER;
        charge[i] = grouped ? found.charge[i] : NA_INTEGER;
        parent[i] = grouped ? static_cast<int>(found.parent[i] + 1) : NA_INTEGER;
        carbon_min[i] = found.carbon_min[i] > 0 ? found.carbon_min[i] : NA_INTEGER;
        carbon_max[i] = found.carbon_max[i] > 0 ? found.carbon_max[i] : NA_INTEGER;
        SET_STRING_ELT(role, i, !grouped ? NA_STRING
                                : found.role[i] < 0 ? static_cast<SEXP>(m_role)
                                                    : STRING_ELT(labels, found.role[i]));
        error[i] = grouped && found.role[i] >= 0 ? found.ppm[i] : NA_REAL;
        ambiguous[i] = grouped ? found.ambiguous[i] != 0 : NA_LOGICAL;
    }
    return Rcpp::List::create(
        Rcpp::Named("isotope_group") = group, Rcpp::Named("isotope_role") = role,
        Rcpp::Named("charge") = charge, Rcpp::Named("parent") = parent,
        Rcpp::Named("ppm") = error, Rcpp::Named("carbon_min") = carbon_min,
        Rcpp::Named("carbon_max") = carbon_max, Rcpp::Named("ambiguous") = ambiguous);
}

// The adduct columns of group_adducts() for peaks (mz, rt), as a named
// list: adduct_group, adduct, neutral_mass, alternatives. `rt` is NULL when
// every peak co-elutes. The adducts are given by their absolute charge,
// number of molecules, mass shift and name. The search runs on `threads`
// threads. The wrapper has checked every value.
// [[Rcpp::export(name = ".group_adducts", rng = false)]]
Rcpp::List group_adducts_native(Rcpp::NumericVector mz, SEXP rt, Rcpp::NumericVector charge,
                                Rcpp::NumericVector molecules, Rcpp::NumericVector shift,
                                Rcpp::CharacterVector names, double ppm, double rt_tolerance,
                                int threads) {
    const R_xlen_t n = peak_count(mz);
    std::vector<peakweaver::adduct_ion> adducts(charge.size());
    for (R_xlen_t a = 0; a < charge.size(); ++a) {
        adducts[a] = peakweaver::adduct_ion{charge[a], molecules[a], shift[a]};
    }
    const double* rt_values = Rf_isNull(rt) ? nullptr : REAL(rt);
    peakweaver::RInterruptMonitor monitor;
    const peakweaver::adduct_groups found = peakweaver::on_threads(threads, [&] {
        return peakweaver::group_adduct_peaks(mz.begin(), rt_values, static_cast<std::size_t>(n),
                                              adducts, ppm, rt_tolerance, &monitor, threads);
    });
    monitor.rethrow();
    Rcpp::IntegerVector group(n), alternatives(n);
    Rcpp::CharacterVector adduct(n);
    Rcpp::NumericVector mass(n);
    for (R_xlen_t i = 0; i < n; ++i) {
        const bool grouped = found.group[i] > 0;
        group[i] = grouped ? found.group[i] : NA_INTEGER;
        SET_STRING_ELT(adduct, i, grouped ? STRING_ELT(names, found.adduct[i]) : NA_STRING);
        mass[i] = grouped ? found.neutral_mass[i] : NA_REAL;
        const bool usable = mz[i] == mz[i] && (rt_values == nullptr || rt_values[i] == rt_values[i]);
        alternatives[i] = usable ? found.alternatives[i] : NA_INTEGER;
    }
    return Rcpp::List::create(Rcpp::Named("adduct_group") = group, Rcpp::Named("adduct") = adduct,
                              Rcpp::Named("neutral_mass") = mass,
                              Rcpp::Named("alternatives") = alternatives);
}

// The components of find_components(): a list of `columns` (component,
// role, isotope_group, isotope_role, adduct_group, adduct; roles named by
// `labels` and `adduct_names`) and the data frame `components` (component,
// neutral_mass, main_ion, members, most_intense; rows 1-based). Arguments
// as for .group_isotopes and .group_adducts.
// [[Rcpp::export(name = ".find_components", rng = false)]]
Rcpp::List find_components_native(
    Rcpp::NumericVector mz, SEXP rt, Rcpp::NumericVector intensity, Rcpp::NumericVector delta,
    Rcpp::IntegerVector copies, Rcpp::NumericVector rho, Rcpp::NumericVector light_mass,
    Rcpp::IntegerVector limit, Rcpp::IntegerVector requires_shift,
    Rcpp::LogicalVector with_carbon, double carbon_rho, double carbon_mass, int carbon_limit,
    Rcpp::CharacterVector labels, Rcpp::IntegerVector charges, double ppm, double rt_tolerance,
    double intensity_tolerance, int carbon_shift, Rcpp::NumericVector adduct_charge,
    Rcpp::NumericVector molecules, Rcpp::NumericVector shift,
    Rcpp::CharacterVector adduct_names, int threads) {
    const R_xlen_t n = peak_count(mz);
    const std::vector<peakweaver::isotope_shift> shifts = shift_table(
        delta, copies, rho, light_mass, limit, requires_shift, with_carbon, carbon_rho,
        carbon_mass, carbon_limit);
    peakweaver::isotope_settings settings{ppm, rt_tolerance, intensity_tolerance,
                                          std::vector<int>(charges.begin(), charges.end()),
                                          carbon_shift};
    std::vector<peakweaver::adduct_ion> adducts(adduct_charge.size());
    for (R_xlen_t a = 0; a < adduct_charge.size(); ++a) {
        adducts[a] = peakweaver::adduct_ion{adduct_charge[a], molecules[a], shift[a]};
    }
    const double* rt_values = Rf_isNull(rt) ? nullptr : REAL(rt);
    peakweaver::RInterruptMonitor monitor;
    const peakweaver::peak_components found = peakweaver::on_threads(threads, [&] {
        return peakweaver::find_peak_components(mz.begin(), rt_values, intensity.begin(),
                                                static_cast<std::size_t>(n), shifts, settings,
                                                adducts, &monitor, threads);
    });
    monitor.rethrow();
    const peakweaver::isotope_groups& iso = found.isotopes;
    const peakweaver::adduct_groups& add = found.adducts;

    Rcpp::IntegerVector component(n), isotope_group(n), adduct_group(n);
    Rcpp::CharacterVector role(n), isotope_role(n), adduct(n);
    // The strings of the roles, each made once: isotope role r (0 for M,
    // s + 1 for shift s) alone, and as isotope peak s of adduct a
    // ("[M+H]+ 13C") at (a, s).
    const R_xlen_t shift_count = labels.size(), adduct_count = adduct_names.size();
    Rcpp::CharacterVector isotope_string(shift_count + 1), combined(adduct_count * shift_count);
    isotope_string[0] = "M";
    for (R_xlen_t s = 0; s < shift_count; ++s) {
        SET_STRING_ELT(isotope_string, s + 1, STRING_ELT(labels, s));
        for (R_xlen_t a = 0; a < adduct_count; ++a) {
            combined[a * shift_count + s] = std::string(adduct_names[a]) + " " +
                                            std::string(labels[s]);
        }
    }
    for (R_xlen_t i = 0; i < n; ++i) {
        component[i] = found.component[i] > 0 ? found.component[i] : NA_INTEGER;
        isotope_group[i] = iso.group[i] > 0 ? iso.group[i] : NA_INTEGER;
        const SEXP isotope = iso.group[i] == 0 ? NA_STRING
                                                : STRING_ELT(isotope_string, iso.role[i] + 1);
        SET_STRING_ELT(isotope_role, i, isotope);
        const R_xlen_t ion = iso.role[i] >= 0 ? iso.parent[i] : i;
        adduct_group[i] = add.group[ion] > 0 ? add.group[ion] : NA_INTEGER;
        const SEXP ion_adduct =
            add.group[ion] > 0 ? STRING_ELT(adduct_names, add.adduct[ion]) : NA_STRING;
        SET_STRING_ELT(adduct, i, ion_adduct);
        if (found.component[i] == 0 || (add.group[ion] == 0 && iso.group[i] == 0)) {
            SET_STRING_ELT(role, i, NA_STRING);
        } else if (add.group[ion] == 0) {
            SET_STRING_ELT(role, i, isotope);
        } else {
            SET_STRING_ELT(role, i, iso.role[i] >= 0
                                        ? STRING_ELT(combined, add.adduct[ion] * shift_count +
                                                                   iso.role[i])
                                        : ion_adduct);
        }
    }
    const R_xlen_t count = static_cast<R_xlen_t>(found.members.size());
    Rcpp::IntegerVector number(count), main_ion(count), members(count), most_intense(count);
    Rcpp::NumericVector neutral_mass(count);
    for (R_xlen_t c = 0; c < count; ++c) {
        number[c] = static_cast<int>(c + 1);
        main_ion[c] = static_cast<int>(found.main_ion[c] + 1);
        members[c] = found.members[c];
        most_intense[c] = static_cast<int>(found.most_intense[c] + 1);
        neutral_mass[c] = found.neutral_mass[c] == found.neutral_mass[c] ? found.neutral_mass[c]
                                                                         : NA_REAL;
    }
    Rcpp::List columns = Rcpp::List::create(
        Rcpp::Named("component") = component, Rcpp::Named("role") = role,
        Rcpp::Named("isotope_group") = isotope_group, Rcpp::Named("isotope_role") = isotope_role,
        Rcpp::Named("adduct_group") = adduct_group, Rcpp::Named("adduct") = adduct);
    Rcpp::List table = Rcpp::List::create(number, neutral_mass, main_ion, members, most_intense);
    Rcpp::CharacterVector names = Rcpp::CharacterVector::create(
        "component", "neutral_mass", "main_ion", "members", "most_intense");
    return Rcpp::List::create(
        Rcpp::Named("columns") = columns,
        Rcpp::Named("components") = peakweaver::as_data_frame(table, names, count));
}

// The in-source loss pairs of find_components() between its main ions
// (mz, rt, intensity, charge, rt bin; NA for none), as a data frame of
// parent, child and loss (1-based) and error, one row per fragment, by
// child. `donor` holds the 1-based positions of the ions no adduct
// explains; see find_loss_pairs(). The wrapper has checked every value.
// [[Rcpp::export(name = ".loss_pairs", rng = false)]]
SEXP loss_pairs_native(Rcpp::NumericVector mz, Rcpp::NumericVector rt,
                       Rcpp::NumericVector intensity, Rcpp::NumericVector charge,
                       Rcpp::NumericVector bin, Rcpp::IntegerVector donor,
                       Rcpp::NumericVector loss_mass, double ppm, double rt_tolerance,
                       int bin_reach, int threads) {
    const R_xlen_t h = mz.size();
    if (rt.size() != h || intensity.size() != h || charge.size() != h || bin.size() != h ||
        h > INT_MAX || bin_reach < 0) {
        Rcpp::stop("The ions must be given as vectors of one length.");
    }
    std::vector<std::size_t> donors;
    donors.reserve(donor.size());
    for (int d : donor) {
        if (d == NA_INTEGER || d < 1 || d > h) Rcpp::stop("`donor` must be positions of the ions.");
        donors.push_back(static_cast<std::size_t>(d - 1));
    }
    peakweaver::RInterruptMonitor monitor;
    const peakweaver::loss_pairs found = peakweaver::on_threads(threads, [&] {
        return peakweaver::find_loss_pairs(
            mz.begin(), rt.begin(), intensity.begin(), charge.begin(), bin.begin(),
            static_cast<std::size_t>(h), donors,
            std::vector<double>(loss_mass.begin(), loss_mass.end()), ppm, rt_tolerance,
            bin_reach, &monitor, threads);
    });
    monitor.rethrow();
    const R_xlen_t n = static_cast<R_xlen_t>(found.pairs.size());
    Rcpp::IntegerVector parent(n), child(n), loss(n);
    Rcpp::NumericVector error(n);
    for (R_xlen_t k = 0; k < n; ++k) {
        const peakweaver::loss_pair& p = found.pairs[k];
        parent[k] = static_cast<int>(p.parent + 1);
        child[k] = static_cast<int>(p.child + 1);
        loss[k] = p.loss + 1;
        error[k] = p.error;
    }
    Rcpp::List table = Rcpp::List::create(parent, child, loss, error);
    Rcpp::CharacterVector names = Rcpp::CharacterVector::create("parent", "child", "loss", "error");
    return peakweaver::as_data_frame(table, names, n);
}
