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
#include <utility>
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

// Memory of `bytes` or more from which huge pages pay: at least half a
// huge page (rounded up to a whole one, so at most half of it is spare),
// where one fault takes the place of 256 or more. Smaller blocks come from
// the ordinary heap.
inline bool takes_huge_pages(std::size_t bytes) {
    return bytes >= huge_page / 2;
}

// `bytes` of memory aligned to 2 MiB and marked for transparent huge pages
// (only advice: where the system gives none, it is ordinary memory); its
// size is rounded up to whole huge pages. Where there are no transparent
// huge pages, plain malloc() memory. Freed with free().
inline void* huge_page_memory(std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
    void* p = nullptr;
    if (rounded < bytes || posix_memalign(&p, huge_page, rounded) != 0) throw std::bad_alloc();
    madvise(p, rounded, MADV_HUGEPAGE);
    return p;
#else
    void* p = malloc(bytes > 0 ? bytes : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
#endif
}

// A std::vector allocator whose large blocks are on huge pages. Fresh
// memory costs a page fault per 4 KiB page touched, and in a virtual
// machine such a fault can cost more than ten microseconds, more than the
// work done on the page; with huge pages there are 512 times fewer.
template <typename T>
struct huge_page_allocator {
    using value_type = T;
    huge_page_allocator() = default;
    template <typename U>
    huge_page_allocator(const huge_page_allocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        const std::size_t bytes = n * sizeof(T);
        if (takes_huge_pages(bytes)) return static_cast<T*>(huge_page_memory(bytes));
        return static_cast<T*>(::operator new(bytes));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (takes_huge_pages(n * sizeof(T))) {
            free(p);
        } else {
            ::operator delete(p);
        }
    }
    // Elements made without a value are left uninitialised, as with new
    // T[n]: a vector sized to be written in parallel is not first zeroed
    // (touched) by one thread.
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    bool operator==(const huge_page_allocator<U>&) const noexcept { return true; }
    template <typename U>
    bool operator!=(const huge_page_allocator<U>&) const noexcept { return false; }
};

// A vector on huge pages when large; resize() and the size constructor
// leave new elements uninitialised.
template <typename T>
using huge_vector = std::vector<T, huge_page_allocator<T>>;

// A buffer of n elements, uninitialised, on huge pages when large (see
// huge_page_allocator): for the sorts, which write every page of their
// buffers once, and for the stores below.
template <typename T>
class sort_buffer {
public:
    sort_buffer() = default;
    explicit sort_buffer(std::size_t n, bool huge = false) { reset(n, huge); }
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

    // Replaces the buffer by one of n elements (at least one), on huge
    // pages when large or when `huge`.
    void reset(std::size_t n, bool huge = false) {
        release();
        if (n == 0) n = 1;
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        if (huge || takes_huge_pages(n * sizeof(T))) {
            data_ = static_cast<T*>(huge_page_memory(n * sizeof(T)));
            huge_ = true;
            return;
        }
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

// Memory handed out in order and freed all at once, with the arena. Its
// first page, of 256 KiB, comes from the heap, so that a small store stays
// small; the rest are huge pages. Stores that grow thus take nothing from
// the heap that R's own vectors come from (where they would leave R fresh
// pages to fault in), and the stores of one thread share their pages, so
// that little fresh memory is touched beyond what is filled.
class PageArena {
public:
    // `bytes` bytes, aligned to 64.
    void* take(std::size_t bytes) {
        // room to round up and to align the start of a page
        if (bytes > static_cast<std::size_t>(-1) - 128) throw std::bad_alloc();
        bytes = (bytes + 63) & ~std::size_t(63);
        if (bytes > left_) {
            const bool first = pages_.empty();
            const std::size_t size = std::max<std::size_t>(bytes + 64, first ? 262144 : huge_page);
            pages_.emplace_back(size, !first);
            next_ = pages_.back().get();
            left_ = size;
            const std::size_t skip = (64 - reinterpret_cast<std::uintptr_t>(next_) % 64) % 64;
            next_ += skip;
            left_ -= skip;
        }
        char* at = next_;
        next_ += bytes;
        left_ -= bytes;
        return at;
    }

private:
    std::vector<sort_buffer<char>> pages_;
    char* next_ = nullptr;
    std::size_t left_ = 0;
};

// Append-only storage, in an arena, of segments that never move: growing
// it neither copies nor frees what it holds. Segments double from 4096 to
// 65536 elements, then stay at that size. T is a plain number type.
template <typename T>
class Segmented {
public:
    explicit Segmented(PageArena& arena) : arena_(&arena) {}

    void push_back(const T& value) {
        if (size_ == capacity_) grow();
        at(size_++) = value;
    }
    const T& operator[](std::size_t i) const { return at(i); }
    std::size_t size() const { return size_; }

private:
    // Segment s < 5 holds 4096 * 2^s elements, so that element i below
    // their total is in segment floor(log2(i + 4096)) - 12; each segment
    // after them holds 65536.
    static constexpr int first_log2 = 12, doubling = 5;
    static constexpr std::size_t first = std::size_t(1) << first_log2;
    static constexpr std::size_t largest = first << (doubling - 1);
    static constexpr std::size_t doubled = first * ((std::size_t(1) << doubling) - 1);

    void grow() {
        const std::size_t s = segments_.size();
        const std::size_t n = s < doubling ? first << s : largest;
        segments_.push_back(static_cast<T*>(arena_->take(n * sizeof(T))));
        capacity_ += n;
    }
    T& at(std::size_t i) const {
        if (i < doubled) {
            const std::size_t u = i + first;
            const int s = static_cast<int>(sizeof(unsigned long long) * 8 - 1) -
                          __builtin_clzll(u) - first_log2;
            return segments_[s][u - (first << s)];
        }
        const std::size_t j = i - doubled;
        return segments_[doubling + j / largest][j % largest];
    }

    PageArena* arena_;
    std::vector<T*> segments_;
    std::size_t size_ = 0, capacity_ = 0;
};

// Bytes, in an arena, in blocks that never move: a reserved range stays
// valid as long as the arena.
class TextStore {
public:
    explicit TextStore(PageArena& arena) : arena_(&arena) {}

    // Room for `bytes` contiguous bytes.
    char* reserve(std::size_t bytes) {
        if (bytes > left_) {
            const std::size_t size = std::max<std::size_t>(bytes, 65536);
            next_ = static_cast<char*>(arena_->take(size));
            left_ = size;
        }
        char* at = next_;
        next_ += bytes;
        left_ -= bytes;
        return at;
    }

private:
    PageArena* arena_;
    char* next_ = nullptr;
    std::size_t left_ = 0;
};

}  // namespace peakweaver

#endif
