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
#include <new>
#include <utility>
#include <vector>
#if defined(__linux__)
#include <stdlib.h>
#include <sys/mman.h>
#endif

namespace peakweaver {

// A buffer of n elements for the sorts and what they make, uninitialised.
// The sorts write every page of their buffers once, and on Linux a fault
// per 4 KiB page costs more than the sort's own work on that page; so a
// large buffer is aligned to 2 MiB and marked for transparent huge pages
// (only advice: where the system gives none, it is an ordinary buffer).
template <typename T>
class sort_buffer {
public:
    sort_buffer() = default;
    explicit sort_buffer(std::size_t n) { reset(n); }
    ~sort_buffer() { release(); }
    sort_buffer(const sort_buffer&) = delete;
    sort_buffer& operator=(const sort_buffer&) = delete;
    sort_buffer(sort_buffer&& other) noexcept : data_(other.data_), huge_(other.huge_) {
        other.data_ = nullptr;
    }
    sort_buffer& operator=(sort_buffer&& other) noexcept {
        if (this != &other) {
            release();
            data_ = other.data_;
            huge_ = other.huge_;
            other.data_ = nullptr;
        }
        return *this;
    }

    // Replaces the buffer by one of n elements (at least one).
    void reset(std::size_t n) {
        release();
        if (n == 0) n = 1;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        const std::size_t huge_page = std::size_t(1) << 21;
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= 4 * huge_page) {
            const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
            void* p = nullptr;
            if (posix_memalign(&p, huge_page, rounded) != 0) throw std::bad_alloc();
            madvise(p, rounded, MADV_HUGEPAGE);
            data_ = static_cast<T*>(p);
            huge_ = true;
            return;
        }
#endif
        data_ = new T[n];
        huge_ = false;
    }

    T* get() const { return data_; }
    T& operator[](std::size_t i) const { return data_[i]; }

private:
    void release() {
        if (data_ == nullptr) return;
        if (huge_) {
            free(data_);
        } else {
            delete[] data_;
        }
        data_ = nullptr;
    }

    T* data_ = nullptr;
    bool huge_ = false;
};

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
