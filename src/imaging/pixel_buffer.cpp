/*
 * Owns the byte storage behind pictures. Small buffers come from malloc; on Linux, buffers of at
 * least MAPPED_MIN_BYTES get an anonymous mapping of their own, aligned for huge pages when 2 MiB
 * or larger. A fresh mapping holds the kernel's zeros, and untouched_from_ marks where those
 * never-written zeros begin, so resize can grow a buffer without writing them again. reserve grows
 * a mapping by moving its pages with mremap instead of copying, and truncate hands whole pages
 * past the size straight back. Every mapping made or unmapped here is counted in g_mapped_bytes,
 * which pixel_bytes_mapped reports.
 */
#include "imaging/pixel_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#define TV_OWN_MAPPINGS 1
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tv {

namespace {

// Bytes currently held in mappings from map_bytes; relaxed ordering, since the count orders no
// other memory.
std::atomic<std::size_t> g_mapped_bytes{0};

#if defined(TV_OWN_MAPPINGS)

// A transparent huge page: one fault and one kernel zeroing for 2 MiB instead of 512 of each.
// The first touch of a page picture's fresh memory costs several times the work done on it
// otherwise.
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

// Asked once; a failing sysconf falls back to 4096.
std::size_t page_size() {
    static const std::size_t size = [] {
        const long p = sysconf(_SC_PAGESIZE);
        return p > 0 ? static_cast<std::size_t>(p) : std::size_t{4096};
    }();
    return size;
}

// For example, round_up(5000, 4096) = 8192.
std::size_t round_up(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

// len is a multiple of the page size. Big mappings start on a huge page boundary, since the
// kernel backs only aligned 2 MiB ranges with huge pages: over-map, then cut head and tail off.
std::uint8_t* map_bytes(std::size_t len) {
    const bool huge = len >= HUGE_PAGE;
    // For len = 6 MiB and 4 KiB pages, span is 8 MiB − 4 KiB: a page-aligned start lies at most 2
    // MiB − 4 KiB below the next 2 MiB boundary, so an aligned 6 MiB range always fits.
    const std::size_t span = huge ? len + HUGE_PAGE - page_size() : len;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        throw std::bad_alloc();
    }
    auto* p = static_cast<std::uint8_t*>(raw);
    if (huge) {
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        const std::size_t head = round_up(at, HUGE_PAGE) - at;
        if (head != 0) {
            munmap(p, head);
        }
        if (span - head - len != 0) {
            munmap(p + head + len, span - head - len);
        }
        p += head;
#if defined(MADV_HUGEPAGE)
        // Only advice: without huge pages the buffer works the same, with more faults.
        madvise(p, len, MADV_HUGEPAGE);
#endif
    }
    // Only len is counted, because head and tail have already been unmapped.
    g_mapped_bytes.fetch_add(len, std::memory_order_relaxed);
    return p;
}

void unmap_bytes(std::uint8_t* p, std::size_t len) noexcept {
    munmap(p, len);
    g_mapped_bytes.fetch_sub(len, std::memory_order_relaxed);
}

#endif

}  // namespace

// Zero-filled: resize writes zeros into malloc memory but leaves a fresh mapping unwritten, since
// its pages are already zero.
PixelBuffer::PixelBuffer(std::size_t n) {
    resize(n);
}

PixelBuffer::PixelBuffer(std::size_t n, std::uint8_t value) {
    allocate(n);
    std::memset(data_, value, n);
    size_ = n;
    untouched_from_ = n;
}

PixelBuffer::PixelBuffer(std::initializer_list<std::uint8_t> values) {
    allocate(values.size());
    std::copy(values.begin(), values.end(), data_);
    size_ = values.size();
    untouched_from_ = size_;
}

PixelBuffer::PixelBuffer(const std::vector<std::uint8_t>& bytes) {
    allocate(bytes.size());
    std::copy(bytes.begin(), bytes.end(), data_);
    size_ = bytes.size();
    untouched_from_ = size_;
}

// The copy is written in full, so none of its bytes count as untouched.
PixelBuffer::PixelBuffer(const PixelBuffer& other) {
    allocate(other.size_);
    if (other.size_ != 0) {
        std::memcpy(data_, other.data_, other.size_);
    }
    size_ = other.size_;
    untouched_from_ = size_;
}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      untouched_from_(std::exchange(other.untouched_from_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

// Copies first and then moves in, so a failing allocation leaves this buffer as it was.
PixelBuffer& PixelBuffer::operator=(const PixelBuffer& other) {
    if (this != &other) {
        PixelBuffer copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The old memory is released before taking over the other's, and the other is left empty.
PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        untouched_from_ = std::exchange(other.untouched_from_, 0);
        mapped_ = std::exchange(other.mapped_, false);
    }
    return *this;
}

PixelBuffer::~PixelBuffer() {
    release();
}

void PixelBuffer::allocate(std::size_t capacity) {
    if (capacity == 0) {
        return;
    }
#if defined(TV_OWN_MAPPINGS)
    // The whole mapping is fresh zeros, so untouched_from_ starts at 0 and the capacity is rounded
    // up to whole pages.
    if (capacity >= MAPPED_MIN_BYTES) {
        const std::size_t len = round_up(capacity, page_size());
        data_ = map_bytes(len);
        capacity_ = len;
        mapped_ = true;
        untouched_from_ = 0;
        return;
    }
#endif
    data_ = static_cast<std::uint8_t*>(std::malloc(capacity));
    if (data_ == nullptr) {
        throw std::bad_alloc();
    }
    capacity_ = capacity;
    mapped_ = false;
}

void PixelBuffer::release() noexcept {
    if (data_ == nullptr) {
        return;
    }
#if defined(TV_OWN_MAPPINGS)
    if (mapped_) {
        unmap_bytes(data_, capacity_);
    } else {
        std::free(data_);
    }
#else
    std::free(data_);
#endif
    data_ = nullptr;
    size_ = capacity_ = untouched_from_ = 0;
    mapped_ = false;
}

void PixelBuffer::reserve(std::size_t n) {
    if (n <= capacity_) {
        return;
    }
    if (data_ == nullptr) {
        allocate(n);
        return;
    }
#if defined(TV_OWN_MAPPINGS)
    if (mapped_) {
        // The filled pages move into the bigger mapping by their page tables: no copy, and no
        // moment with both sizes resident.
        const std::size_t len = round_up(n, page_size());
        std::uint8_t* bigger = map_bytes(len);
        // MREMAP_FIXED puts the old pages at the start of bigger, in place of its fresh pages. Old
        // pages that were never written move as the same zeros, so untouched_from_ stays valid.
        void* moved = mremap(data_, capacity_, capacity_, MREMAP_MAYMOVE | MREMAP_FIXED, bigger);
        if (moved == MAP_FAILED) {
            // Only size_ bytes are copied; everything after them in bigger is fresh zeros, hence
            // untouched_from_ = size_.
            std::memcpy(bigger, data_, size_);
            unmap_bytes(data_, capacity_);
            untouched_from_ = size_;
        } else {
            // The moved range replaced that part of the new mapping.
            g_mapped_bytes.fetch_sub(capacity_, std::memory_order_relaxed);
        }
        data_ = bigger;
        capacity_ = len;
        return;
    }
#endif
    // A malloc buffer is copied into a new one, which is itself a mapping when n reaches
    // MAPPED_MIN_BYTES.
    PixelBuffer bigger;
    bigger.allocate(n);
    if (size_ != 0) {
        std::memcpy(bigger.data_, data_, size_);
    }
    bigger.size_ = size_;
    bigger.untouched_from_ = size_;
    *this = std::move(bigger);
}

void PixelBuffer::resize(std::size_t n) {
    if (n > capacity_) {
        // Growing to at least twice the capacity keeps appends cheap: capacity 1000 and
        // resize(1001) reserve 2000.
        reserve(std::max(n, capacity_ * 2));
    }
    if (n > size_) {
        // Past untouched_from_ a mapping still holds the kernel's zeros; writing them again
        // would only fault the pages in.
        const std::size_t fill_end = mapped_ ? std::min(n, std::max(size_, untouched_from_)) : n;
        if (fill_end > size_) {
            std::memset(data_ + size_, 0, fill_end - size_);
        }
    }
    size_ = n;
    // untouched_from_ never falls below the size.
    untouched_from_ = std::max(untouched_from_, n);
}

void PixelBuffer::truncate(std::size_t n) noexcept {
    size_ = std::min(size_, n);
#if defined(TV_OWN_MAPPINGS)
    if (mapped_) {
        // Keeps the whole pages that cover size_: with 4 KiB pages, size 5000 keeps 8192 bytes and
        // unmaps the rest. A malloc buffer keeps its capacity and only shrinks its size.
        const std::size_t keep = round_up(size_, page_size());
        if (keep == 0) {
            // Size 0 gives the whole mapping back, leaving the buffer empty.
            release();
            return;
        }
        if (keep < capacity_) {
            unmap_bytes(data_ + keep, capacity_ - keep);
            capacity_ = keep;
            untouched_from_ = std::min(untouched_from_, capacity_);
        }
    }
#endif
}

bool operator==(const PixelBuffer& a, const PixelBuffer& b) noexcept {
    // A size of 0 skips memcmp, since data_ may then be null.
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
}

bool operator==(const PixelBuffer& a, const std::vector<std::uint8_t>& b) noexcept {
    return a.size_ == b.size() && (a.size_ == 0 || std::memcmp(a.data_, b.data(), a.size_) == 0);
}

std::size_t pixel_bytes_mapped() noexcept {
    return g_mapped_bytes.load(std::memory_order_relaxed);
}

void return_free_memory() noexcept {
#if defined(__GLIBC__)
    // Gives freed heap memory back to the kernel on glibc and does nothing elsewhere; mapped
    // buffers were already returned by munmap.
    malloc_trim(0);
#endif
}

}  // namespace tv
