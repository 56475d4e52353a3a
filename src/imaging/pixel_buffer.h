// The byte storage of a picture. Large buffers live in anonymous memory mappings of their own,
// so that a dropped page picture goes straight back to the system, whichever thread made it, and
// a new one starts on pages the kernel has already zeroed, backed by huge pages where it can.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace tv {

// Reads like std::vector<std::uint8_t> (data, size, indexing, iteration, reserve, resize; a copy
// is a deep copy). One owner at a time: a shared picture shares it through its PicturePtr. New
// bytes are zero, as in a vector; a large buffer gets them from the kernel without writing them.
// Throws std::bad_alloc when the memory cannot be had. Not thread-safe by itself, like a vector.
class PixelBuffer {
public:
    using value_type = std::uint8_t;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = std::uint8_t&;
    using const_reference = const std::uint8_t&;
    using pointer = std::uint8_t*;
    using const_pointer = const std::uint8_t*;
    using iterator = std::uint8_t*;
    using const_iterator = const std::uint8_t*;

    // From this capacity on a buffer has a mapping of its own.
    static constexpr std::size_t MAPPED_MIN_BYTES = std::size_t{1} << 20;

    PixelBuffer() noexcept = default;
    explicit PixelBuffer(std::size_t n);  // n zero bytes
    PixelBuffer(std::size_t n, std::uint8_t value);
    PixelBuffer(std::initializer_list<std::uint8_t> values);
    PixelBuffer(const std::vector<std::uint8_t>& bytes);  // NOLINT: reads like the vector it was
    PixelBuffer(const PixelBuffer& other);
    PixelBuffer(PixelBuffer&& other) noexcept;
    PixelBuffer& operator=(const PixelBuffer& other);
    PixelBuffer& operator=(PixelBuffer&& other) noexcept;
    ~PixelBuffer();

    std::uint8_t* data() noexcept { return data_; }
    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }
    // True when the bytes sit in a mapping of their own (returned to the system when dropped).
    bool mapped() const noexcept { return mapped_; }

    std::uint8_t& operator[](std::size_t i) noexcept { return data_[i]; }
    const std::uint8_t& operator[](std::size_t i) const noexcept { return data_[i]; }
    iterator begin() noexcept { return data_; }
    iterator end() noexcept { return data_ + size_; }
    const_iterator begin() const noexcept { return data_; }
    const_iterator end() const noexcept { return data_ + size_; }
    const_iterator cbegin() const noexcept { return data_; }
    const_iterator cend() const noexcept { return data_ + size_; }

    void reserve(std::size_t n);
    // Growing adds zero bytes; shrinking keeps the capacity, as a vector does.
    void resize(std::size_t n);
    void clear() noexcept { size_ = 0; }
    // Shrinks to n bytes and gives the memory past them back (whole pages of a mapping).
    void truncate(std::size_t n) noexcept;

    operator std::vector<std::uint8_t>() const { return {begin(), end()}; }  // NOLINT

    friend bool operator==(const PixelBuffer& a, const PixelBuffer& b) noexcept;
    friend bool operator==(const PixelBuffer& a, const std::vector<std::uint8_t>& b) noexcept;

private:
    void allocate(std::size_t capacity);  // on an empty buffer
    void release() noexcept;

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    // Bytes of a mapping from here on have never been handed out, so they are still the
    // kernel's zeros.
    std::size_t untouched_from_ = 0;
    bool mapped_ = false;
};

// Bytes currently held in pixel buffers' own mappings, over the whole process. For tests and
// benchmarks: it shows when dropped pictures have really gone back to the system.
std::size_t pixel_bytes_mapped() noexcept;

// Hands memory that the allocator keeps after frees back to the system, where the C library can
// (glibc); a no-op elsewhere. Takes a few milliseconds; for after large deletions.
void return_free_memory() noexcept;

}  // namespace tv
