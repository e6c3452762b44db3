#ifndef PEAKWEAVER_STORES_H
#define PEAKWEAVER_STORES_H

// Native storage shared by the searches: buffers on huge pages, and
// append-only stores whose contents never move. Plain C++, no R: they may
// be filled off the main thread.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>
#include <stdlib.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace peakweaver {

// Large fresh regions cost a page fault per 4 KiB page touched, often more
// than the work done on that page; on Linux, transparent huge pages of 2 MiB
// take 512 times fewer. Advice only: nothing depends on it being taken.
constexpr std::size_t huge_page = std::size_t(1) << 21;

// Asks for huge pages over the 2 MiB-aligned part of [start, start + bytes).
inline void advise_huge_pages(void* start, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(start) + huge_page - 1) &
                                ~(std::uintptr_t(huge_page) - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(start) + bytes) &
                              ~(std::uintptr_t(huge_page) - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)start;
    (void)bytes;
#endif
}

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

// Append-only storage in segments of fixed size that never move: growing
// it neither copies nor frees what it holds, and the segments are small
// enough to come from the allocator's heap rather than fresh mappings
// (touching fresh memory from several threads at once is slow, in a
// virtual machine most of all).
template <typename T>
class Segmented {
public:
    static constexpr std::size_t segment = 4096;

    void push_back(const T& value) {
        if (size_ == segments_.size() * segment) segments_.emplace_back(new T[segment]);
        segments_[size_ / segment][size_ % segment] = value;
        ++size_;
    }
    const T& operator[](std::size_t i) const { return segments_[i / segment][i % segment]; }
    std::size_t size() const { return size_; }

private:
    std::vector<std::unique_ptr<T[]>> segments_;
    std::size_t size_ = 0;
};

// Bytes in blocks that never move: a reserved range stays valid as long
// as the store.
class TextStore {
public:
    // Room for `bytes` contiguous bytes.
    char* reserve(std::size_t bytes) {
        if (bytes > left_) {
            const std::size_t size = std::max<std::size_t>(bytes, 65536);
            blocks_.emplace_back(new char[size]);
            next_ = blocks_.back().get();
            left_ = size;
        }
        char* at = next_;
        next_ += bytes;
        left_ -= bytes;
        return at;
    }

private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    std::size_t left_ = 0;
};

}  // namespace peakweaver

#endif
