// A growable array of plain values for large texts and tables. It grows
// with realloc, so that a large array is extended where it lies (the system
// remaps its pages) instead of being copied next to itself: growing never
// needs twice the memory.
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "platform.h"

namespace deriveriz {

template <typename T>
class GrowingArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    GrowingArray() = default;
    GrowingArray(const GrowingArray& other) { Append(other.data_, other.size_); }
    GrowingArray(GrowingArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    GrowingArray& operator=(GrowingArray other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        return *this;
    }
    ~GrowingArray() { std::free(data_); }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T& back() { return data_[size_ - 1]; }

    void clear() { size_ = 0; }
    // Room for `count` values in all, without changing the size.
    void reserve(std::size_t count) {
        if (count > capacity_) Grow(count);
    }
    // Shortens the array, or lengthens it over values already written
    // past its end (within the reserved room).
    void resize_within_capacity(std::size_t count) { size_ = count; }
    void push_back(T value) {
        if (size_ == capacity_) Grow(size_ + 1);
        data_[size_++] = value;
    }
    void Append(const T* values, std::size_t count) {
        if (count == 0) return;
        reserve(size_ + count);
        std::memcpy(data_ + size_, values, count * sizeof(T));
        size_ += count;
    }
    // Inserts `count` values (not from this array) before position `at`.
    void Insert(std::size_t at, const T* values, std::size_t count) {
        if (count == 0) return;
        reserve(size_ + count);
        std::memmove(data_ + at + count, data_ + at, (size_ - at) * sizeof(T));
        std::memcpy(data_ + at, values, count * sizeof(T));
        size_ += count;
    }

private:
    static constexpr std::size_t kLargeBlock = std::size_t{2} << 20;

    void Grow(std::size_t atLeast) {
        std::size_t capacity = capacity_ + capacity_ / 2;
        if (capacity < atLeast) capacity = atLeast;
        if (capacity < 64) capacity = 64;
        if (capacity > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        void* grown = std::realloc(data_, capacity * sizeof(T));
        if (!grown) throw std::bad_alloc();
        data_ = static_cast<T*>(grown);
        capacity_ = capacity;
        if (capacity * sizeof(T) >= kLargeBlock) platform::AdviseLargeBlock(data_, capacity * sizeof(T));
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace deriveriz
