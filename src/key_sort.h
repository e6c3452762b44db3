#ifndef PEAKWEAVER_KEY_SORT_H
#define PEAKWEAVER_KEY_SORT_H

// The sorts of the matching and grouping families, both stable radix sorts
// of order keys (peakweaver::order_key): radix_sort_keys, a
// least-significant-digit sort of keys alone, and sort_with_positions, which
// sorts keys together with their positions by one pass on the leading digit
// that varies and then a sort of each bucket that stays in cache.
//
// Keys are 64-bit patterns held in double storage, loaded and stored through
// memcpy, so that an R double vector (the result of mz_vec_aggregate, or the
// vector it sorts in place) can serve as a buffer without breaking the
// aliasing rules; compilers turn each copy into a single move.
//
// Nothing here allocates from R or touches the R API.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>
#include "stores.h"
#if defined(__linux__)
#endif

namespace peakweaver {

inline std::uint64_t load_key(const double* p) {
    std::uint64_t key;
    std::memcpy(&key, p, sizeof key);
    return key;
}

inline void store_key(double* p, std::uint64_t key) {
    std::memcpy(p, &key, sizeof key);
}

// Digit histograms of a set of keys, filled while the keys are written (so
// the sort needs no counting pass of its own). 11-bit digits: six passes
// cover 64 bits, and 2048 buckets per pass keep the scatter targets few
// enough to stay in cache.
class key_histogram {
public:
    static const int digit_bits = 11;
    static const int digit_count = 6;
    static const std::size_t bucket_count = std::size_t(1) << digit_bits;

    key_histogram() : counts_(digit_count * bucket_count, 0) {}

    static std::size_t digit_of(std::uint64_t key, int d) {
        return std::size_t((key >> (d * digit_bits)) & (bucket_count - 1));
    }

    void add(std::uint64_t key) {
        for (int d = 0; d < digit_count; ++d) ++counts_[d * bucket_count + digit_of(key, d)];
    }

    std::size_t* digit(int d) { return counts_.data() + d * bucket_count; }

private:
    std::vector<std::size_t> counts_;
};

// Sorts keys[0, n) ascending; equal keys keep their order (the sort is
// stable). `scratch` holds n elements and overlaps nothing else. A pass is
// skipped when every key has the same digit there. `histogram` must count
// exactly these keys; its counts are used up.
//
// Returns the number of passes made: after an odd number the sorted keys
// are in `scratch`, after an even number (none included) in `keys`.
inline int radix_sort_keys(double* keys, double* scratch, std::size_t n,
                           key_histogram& histogram) {
    int passes = 0;
    if (n < 2) return passes;
    for (int d = 0; d < key_histogram::digit_count; ++d) {
        std::size_t* offset = histogram.digit(d);
        if (offset[key_histogram::digit_of(load_key(keys), d)] == n) continue;
        std::size_t start = 0;
        for (std::size_t k = 0; k < key_histogram::bucket_count; ++k) {
            const std::size_t size = offset[k];
            offset[k] = start;
            start += size;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t key = load_key(keys + i);
            store_key(scratch + offset[key_histogram::digit_of(key, d)]++, key);
        }
        std::swap(keys, scratch);
        ++passes;
    }
    return passes;
}

namespace detail {

// Stable sort of the `count` keys of one bucket, with their positions, by the
// low `passes * width` bits (the bits above them are the same for every key
// of the bucket): LSD passes of `width`-bit digits between the bucket's own
// storage (keys, positions) and the spare arrays, skipping a digit that all
// keys share. `counts` holds at least passes << width elements. Returns true
// when the sorted bucket ended in the spare arrays.
inline bool sort_bucket(double* keys, std::uint32_t* positions, double* spare_keys,
                        std::uint32_t* spare_positions, std::size_t count, int passes,
                        int width, std::uint32_t* counts) {
    const std::size_t size = std::size_t(1) << width;
    const std::uint64_t mask = size - 1;
    std::fill(counts, counts + (std::size_t(passes) << width), 0u);
    for (std::size_t j = 0; j < count; ++j) {
        const std::uint64_t key = load_key(keys + j);
        for (int d = 0; d < passes; ++d) {
            ++counts[(std::size_t(d) << width) + ((key >> (d * width)) & mask)];
        }
    }
    const std::uint64_t first = load_key(keys);
    bool in_spare = false;
    for (int d = 0; d < passes; ++d) {
        std::uint32_t* offset = counts + (std::size_t(d) << width);
        if (offset[(first >> (d * width)) & mask] == count) continue;
        std::uint32_t start = 0;
        for (std::size_t k = 0; k < size; ++k) {
            const std::uint32_t n = offset[k];
            offset[k] = start;
            start += n;
        }
        for (std::size_t j = 0; j < count; ++j) {
            const std::uint64_t key = load_key(keys + j);
            const std::uint32_t to = offset[(key >> (d * width)) & mask]++;
            store_key(spare_keys + to, key);
            spare_positions[to] = positions[j];
        }
        std::swap(keys, spare_keys);
        std::swap(positions, spare_positions);
        in_spare = !in_spare;
    }
    return in_spare;
}

// Stable insertion sort of a few keys with their positions.
inline void insertion_sort_bucket(double* keys, std::uint32_t* positions, std::size_t count) {
    for (std::size_t j = 1; j < count; ++j) {
        const std::uint64_t key = load_key(keys + j);
        const std::uint32_t position = positions[j];
        std::size_t i = j;
        for (; i > 0 && load_key(keys + i - 1) > key; --i) {
            std::memcpy(keys + i, keys + i - 1, sizeof(double));
            positions[i] = positions[i - 1];
        }
        store_key(keys + i, key);
        positions[i] = position;
    }
}

// The number of low bits in which keys from `lowest` to `highest` differ:
// every key between them shares the bits above.
inline int varying_bits(std::uint64_t lowest, std::uint64_t highest) {
    int varying = 0;
    while (varying < 64 && ((lowest ^ highest) >> varying) != 0) ++varying;
    return varying;
}

// Digit width of the leading pass and the most of any LSD pass: 2048
// buckets keep the scatter targets few enough to stay in cache.
const int leading_bits = 11;
// Runs of at most this many keys are sorted by insertion.
const std::size_t few_keys = 32;
// Runs of more keys than this (12 bytes each, in two arrays) would not stay
// in cache for their LSD passes: they are split by their own leading digit.
const std::size_t cached_keys = std::size_t(1) << 16;

// Sorts a run of `count` keys with their positions that share every bit at
// or above `low_bits`, and hands it to emit as ranks rank .. rank + count - 1
// (see sort_with_positions). The spare arrays hold `count` elements; the
// sorted run ends in the run's own arrays or in the spare ones.
template <typename Emit>
void sort_run(double* keys, std::uint32_t* positions, double* spare_keys,
              std::uint32_t* spare_positions, std::size_t count, int low_bits,
              std::size_t rank, Emit& emit, std::vector<std::uint32_t>& counts) {
    if (count > cached_keys && low_bits > leading_bits) {
        std::uint64_t lowest = UINT64_MAX, highest = 0;
        for (std::size_t j = 0; j < count; ++j) {
            const std::uint64_t key = load_key(keys + j);
            lowest = key < lowest ? key : lowest;
            highest = key > highest ? key : highest;
        }
        low_bits = varying_bits(lowest, highest);
        if (low_bits > leading_bits) {
            // Split by the run's leading varying digit into the spare
            // arrays; each part is then sorted there, with the part of the
            // run's own arrays at the same offsets as its spare.
            const int shift = low_bits - leading_bits;
            const std::uint64_t mask = (std::uint64_t(1) << leading_bits) - 1;
            std::vector<std::size_t> first((std::size_t(1) << leading_bits) + 1, 0);
            for (std::size_t j = 0; j < count; ++j) {
                ++first[((load_key(keys + j) >> shift) & mask) + 1];
            }
            for (std::size_t b = 1; b < first.size(); ++b) first[b] += first[b - 1];
            std::vector<std::size_t> next(first.begin(), first.end() - 1);
            for (std::size_t j = 0; j < count; ++j) {
                const std::uint64_t key = load_key(keys + j);
                const std::size_t to = next[(key >> shift) & mask]++;
                store_key(spare_keys + to, key);
                spare_positions[to] = positions[j];
            }
            for (std::size_t b = 0; b + 1 < first.size(); ++b) {
                const std::size_t from = first[b];
                if (first[b + 1] == from) continue;
                sort_run(spare_keys + from, spare_positions + from, keys + from, positions + from,
                         first[b + 1] - from, shift, rank + from, emit, counts);
            }
            return;
        }
    }
    if (low_bits > 0 && count > few_keys) {
        const int passes = (low_bits + leading_bits - 1) / leading_bits;
        const int width = (low_bits + passes - 1) / passes;
        const std::size_t needed = std::size_t(passes) << width;
        if (counts.size() < needed) counts.resize(needed);
        if (sort_bucket(keys, positions, spare_keys, spare_positions, count, passes, width,
                        counts.data())) {
            keys = spare_keys;
            positions = spare_positions;
        }
    } else if (low_bits > 0) {
        insertion_sort_bucket(keys, positions, count);
    }
    emit(rank, static_cast<const double*>(keys), static_cast<const std::uint32_t*>(positions),
         count);
}

}  // namespace detail

// Sorts the keys key_at(0), ..., key_at(n - 1) other than UINT64_MAX (the key
// of every NaN, which is left out), each with its position i, ascending;
// equal keys keep the order of their positions (the sort is stable). n must
// be below 2^32. Returns m, the number of keys sorted.
//
// The sorted keys are handed out bucket by bucket, in ascending order:
// emit(rank, keys, positions, count) receives the keys of ranks
// rank .. rank + count - 1 (as patterns in double storage) and their
// positions. `keys` and `positions` (n elements each) are the buffers of the
// sort; emit may write ranks rank .. rank + count - 1 of them, element by
// element (the arrays it receives may be exactly those elements).
//
// How: key_at is called three times per position (it should be cheap, such
// as order_key of a value): for the range of the keys, for the counts of the
// leading digit that varies among them (11 bits, up to 2048 buckets), and to
// place each key with its position in its bucket. Each bucket is then sorted
// by its remaining bits (LSD passes of at most 11 bits) between its own
// storage and a spare buffer as long as the largest bucket. A bucket of a few
// thousand keys stays in cache for all its passes, so memory is crossed
// about twice rather than once per digit; spread-out data (m/z values) make
// such buckets. A bucket too large for that (values crowded into few
// buckets by an outlier such as a zero among m/z values) is split again by
// its own leading varying digit, and so on.
template <typename KeyAt, typename Emit>
std::size_t sort_with_positions(std::size_t n, KeyAt key_at, double* keys,
                                std::uint32_t* positions, Emit emit) {
    std::size_t m = 0;
    std::uint64_t lowest = UINT64_MAX, highest = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t key = key_at(i);
        if (key == UINT64_MAX) continue;
        ++m;
        lowest = key < lowest ? key : lowest;
        highest = key > highest ? key : highest;
    }
    if (m == 0) return 0;
    // The keys share every bit above the `varying` low ones.
    const int varying = detail::varying_bits(lowest, highest);
    const int shift = varying > detail::leading_bits ? varying - detail::leading_bits : 0;
    const std::size_t bucket_count = std::size_t(1) << (varying - shift);
    const std::uint64_t bucket_mask = bucket_count - 1;

    std::vector<std::size_t> first(bucket_count + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t key = key_at(i);
        if (key == UINT64_MAX) continue;
        ++first[((key >> shift) & bucket_mask) + 1];
    }
    std::size_t largest = 0;
    for (std::size_t b = 0; b < bucket_count; ++b) {
        largest = first[b + 1] > largest ? first[b + 1] : largest;
        first[b + 1] += first[b];
    }
    {
        std::vector<std::size_t> next(first.begin(), first.end() - 1);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t key = key_at(i);
            if (key == UINT64_MAX) continue;
            const std::size_t to = next[(key >> shift) & bucket_mask]++;
            store_key(keys + to, key);
            positions[to] = static_cast<std::uint32_t>(i);
        }
    }

    // Each bucket by its low `shift` bits.
    const bool spare_needed = shift > 0 && largest > detail::few_keys;
    sort_buffer<double> spare_keys(spare_needed ? largest : 1);
    sort_buffer<std::uint32_t> spare_positions(spare_needed ? largest : 1);
    std::vector<std::uint32_t> counts;
    for (std::size_t b = 0; b < bucket_count; ++b) {
        const std::size_t rank = first[b];
        const std::size_t count = first[b + 1] - rank;
        if (count == 0) continue;
        detail::sort_run(keys + rank, positions + rank, spare_keys.get(), spare_positions.get(),
                         count, shift, rank, emit, counts);
    }
    return m;
}

}  // namespace peakweaver

#endif
