#include "download/byte_buffer.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "errors/internal_fault.h"

namespace quorrel {

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() { std::free(data_); }

void ByteBuffer::grow_to(std::size_t capacity) {
  void* grown = std::realloc(data_, capacity);
  if (grown == nullptr) internal_fault("memory allocation failed");
  data_ = static_cast<std::uint8_t*>(grown);
  capacity_ = capacity;
}

void ByteBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  // A length announced by a server is only a hint: when that much cannot be
  // had, the buffer grows as the bytes really arrive instead.
  void* grown = std::realloc(data_, capacity);
  if (grown == nullptr) return;
  data_ = static_cast<std::uint8_t*>(grown);
  capacity_ = capacity;
}

std::span<std::uint8_t> ByteBuffer::prepare(std::size_t min_room) {
  if (capacity_ - size_ < min_room) {
    std::size_t wanted = size_ + min_room;
    if (wanted < size_) internal_fault("memory allocation failed");  // overflow
    std::size_t doubled = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
    grow_to(wanted > doubled ? wanted : doubled);
  }
  return {data_ + size_, capacity_ - size_};
}

void ByteBuffer::commit(std::size_t filled) {
  if (filled > capacity_ - size_) internal_fault("buffer commit beyond its room");
  size_ += filled;
}

void ByteBuffer::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  auto room = prepare(bytes.size());
  std::memcpy(room.data(), bytes.data(), bytes.size());
  size_ += bytes.size();
}

}  // namespace quorrel
