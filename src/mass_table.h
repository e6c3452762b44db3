#ifndef PEAKWEAVER_MASS_TABLE_H
#define PEAKWEAVER_MASS_TABLE_H

// The index of a lookup table of masses: values in ascending order with
// buckets over them, so that the entries of a mass range are found with two
// bucket reads rather than a search. The composition search and the formula
// search keep the count tuples of the last elements of their walks in such
// tables, each beside its own counts. Plain C++, no R.

#include <cstdint>
#include "stores.h"

namespace peakweaver {

struct MassTable {
    huge_vector<double> value;          // ascending, finite, 0 or more
    huge_vector<std::int64_t> bucket;   // first entry of each bucket, then the end
    double scale = 0;                   // buckets per unit of mass
    double widest = 0;                  // the largest value
    std::int64_t buckets = 0;

    // The bucket of a mass: floor(x * scale) within [0, buckets - 1].
    std::int64_t bucket_of(double x) const {
        const double position = x * scale;
        if (!(position > 0)) return 0;
        if (!(position < static_cast<double>(buckets))) return buckets - 1;
        return static_cast<std::int64_t>(position);
    }

    // Buckets `count` (1 or more) over the sorted values: bucket[g] is the
    // first entry whose bucket is g or later (bucket_of() never decreases
    // as values grow), bucket[count] the number of entries. Written in one
    // sweep, calling tick(units) every 4096 buckets, so that a caller can
    // pace itself over a large table (fresh memory costs a page fault every
    // few thousand buckets, on some machines more than the sweep itself).
    template <typename Tick>
    void index(std::int64_t count, Tick tick) {
        buckets = count;
        widest = value.empty() ? 0.0 : value.back();
        const std::int64_t n = static_cast<std::int64_t>(value.size());
        scale = widest > 0 ? static_cast<double>(buckets) / widest : 0.0;
        bucket.clear();
        bucket.reserve(static_cast<std::size_t>(buckets) + 1);
        std::int64_t e = 0;
        for (std::int64_t g = 0; g <= buckets; ++g) {
            while (e < n && bucket_of(value[e]) < g) ++e;
            bucket.push_back(e);
            if ((g & 4095) == 4095) tick(4096);
        }
    }

    // The first entry of a value of `from` or more (the size when none is).
    std::int64_t first_at_least(double from) const {
        const std::int64_t n = static_cast<std::int64_t>(value.size());
        std::int64_t r = bucket[bucket_of(from)];
        while (r < n && value[r] < from) ++r;
        return r;
    }

    // The entries [begin, end) to scan for the values in [from, to]: a
    // superset of them, empty when none can be there.
    struct Range {
        std::int64_t begin = 0, end = 0;
        std::int64_t size() const { return end - begin; }
    };
    Range range(double from, double to) const {
        Range r;
        if (to < 0 || from > widest || value.empty()) return r;
        r.begin = bucket[bucket_of(from)];
        r.end = bucket[bucket_of(to) + 1];
        return r;
    }
};

}  // namespace peakweaver

#endif
