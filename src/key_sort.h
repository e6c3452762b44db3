#ifndef PEAKWEAVER_KEY_SORT_H
#define PEAKWEAVER_KEY_SORT_H

// The one sort of the matching and grouping families: a stable
// least-significant-digit radix sort of order keys (peakweaver::order_key),
// optionally carrying a 32-bit payload (a row position) along with each key.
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
#include <utility>
#include <vector>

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

    // The passes radix_sort_keys will make over the n counted keys, one of
    // which is `key`: a digit that all keys share is skipped.
    int passes(std::uint64_t key, std::size_t n) const {
        int count = 0;
        if (n < 2) return count;
        for (int d = 0; d < digit_count; ++d) {
            count += counts_[d * bucket_count + digit_of(key, d)] != n;
        }
        return count;
    }

private:
    std::vector<std::size_t> counts_;
};

// Sorts keys[0, n) ascending; equal keys keep their order (the sort is
// stable). With `WithPayload`, payload[i] moves with keys[i]; the payload is
// the identity 0, 1, ..., n - 1 and is made by the first pass, so the
// caller writes none (n < 2^32). `scratch` and `payload_scratch` hold n
// elements each and overlap nothing else. A pass is skipped when every key
// has the same digit there. `histogram` must count exactly these keys; its
// counts are used up.
//
// Returns the number of passes made: after an odd number the sorted keys
// (and payload) are in the scratch arrays, after an even number in `keys`
// and `payload`; after none the keys were in order and the payload was not
// written.
template <bool WithPayload>
int radix_sort_keys(double* keys, double* scratch, std::uint32_t* payload,
                    std::uint32_t* payload_scratch, std::size_t n,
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
        if (WithPayload && passes == 0) {
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint64_t key = load_key(keys + i);
                const std::size_t to = offset[key_histogram::digit_of(key, d)]++;
                store_key(scratch + to, key);
                payload_scratch[to] = static_cast<std::uint32_t>(i);
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint64_t key = load_key(keys + i);
                const std::size_t to = offset[key_histogram::digit_of(key, d)]++;
                store_key(scratch + to, key);
                if (WithPayload) payload_scratch[to] = payload[i];
            }
        }
        std::swap(keys, scratch);
        if (WithPayload) std::swap(payload, payload_scratch);
        ++passes;
    }
    return passes;
}

}  // namespace peakweaver

#endif
