#pragma once
// ByteBuffer: one contiguous, growable byte buffer for a response body.

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorrel {

// Owns one contiguous block of bytes. Reserving ahead (from a Content-Length)
// places the whole body in one block that is never moved afterwards; growth
// beyond the reservation moves the bytes at most O(log n) times. Movable,
// not copyable. Running out of memory is an internal fault.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  // Makes room for at least `capacity` bytes in total when the memory can be
  // had; otherwise changes nothing (the buffer then grows as it fills).
  void reserve(std::size_t capacity);

  // Appends bytes at the end.
  void append(std::span<const std::uint8_t> bytes);

  // A writable region of at least `min_room` bytes after the current end, for
  // receiving directly into the buffer; commit() then claims what was filled.
  std::span<std::uint8_t> prepare(std::size_t min_room);
  void commit(std::size_t filled);

  void clear() { size_ = 0; }

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  void grow_to(std::size_t capacity);

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace quorrel
