/*
 * Holds bytes in one contiguous block that comes from the C heap while small and from page_memory
 * once the requested capacity reaches THRESHOLD. Writers call append, or prepare followed by
 * commit; both paths grow through prepare and then pass the new bytes to the optional running
 * SHA-256. hashed_ records how far that digest has got. Failed growth ends the process, except in
 * reserve, which carries on with the old block.
 */
#include "download/byte_buffer.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "download/page_memory.h"
#include "errors/internal_fault.h"

namespace quorrel {

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      paged_(std::exchange(other.paged_, false)),
      sha256_(std::move(other.sha256_)),
      hashed_(std::exchange(other.hashed_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this == &other) return *this;
  // Keeping a digest is a property of the target that survives assignment: if the source has none,
  // a new one is started below and catches up over the bytes just taken.
  const bool keep = sha256_ != nullptr;
  release_block();
  data_ = std::exchange(other.data_, nullptr);
  size_ = std::exchange(other.size_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  paged_ = std::exchange(other.paged_, false);
  sha256_ = std::move(other.sha256_);
  hashed_ = std::exchange(other.hashed_, 0);
  if (keep && !sha256_) keep_sha256();
  return *this;
}

ByteBuffer::~ByteBuffer() { release_block(); }

// Resets only data_; size_ and capacity_ keep their old values, so a caller that goes on using the
// buffer must set them.
void ByteBuffer::release_block() {
  if (data_ == nullptr) return;
  if (paged_) {
    page_memory::release(data_, capacity_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
}

// Moves the contents into a block of `capacity` bytes; false when that much
// memory cannot be had (the buffer is then unchanged).
bool ByteBuffer::move_block_to(std::size_t capacity) {
  // Both callers ask for more than capacity_, so a paged block never comes back to the realloc
  // branch.
  if (capacity >= page_memory::THRESHOLD) {
    void* block = nullptr;
    if (paged_) {
      block = page_memory::resize(data_, capacity_, size_, capacity);
    } else {
      block = page_memory::allocate(capacity);
      if (block != nullptr && size_ > 0) std::memcpy(block, data_, size_);
      // The old block is freed only once the new one exists, which leaves the contents intact on
      // failure.
      if (block != nullptr) std::free(data_);
    }
    if (block == nullptr) return false;
    data_ = static_cast<std::uint8_t*>(block);
    paged_ = true;
  } else {
    void* block = std::realloc(data_, capacity);
    if (block == nullptr) return false;
    data_ = static_cast<std::uint8_t*>(block);
  }
  capacity_ = capacity;
  return true;
}

void ByteBuffer::grow_to(std::size_t capacity) {
  if (!move_block_to(capacity)) internal_fault("memory allocation failed");
}

void ByteBuffer::reserve(std::size_t capacity) {
  // A length announced by a server is only a hint: when that much cannot be
  // had, the buffer grows as the bytes really arrive instead.
  if (capacity > capacity_) (void)move_block_to(capacity);
}

std::span<std::uint8_t> ByteBuffer::prepare(std::size_t min_room) {
  if (capacity_ - size_ < min_room) {
    std::size_t wanted = size_ + min_room;
    if (wanted < size_) internal_fault("memory allocation failed");  // overflow
    // Doubling keeps the number of moves logarithmic. With capacity 100 and size 90, room for 20
    // gives max(110, 200) = 200, while room for 150 gives 240.
    std::size_t doubled = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
    grow_to(wanted > doubled ? wanted : doubled);
  }
  return {data_ + size_, capacity_ - size_};
}

void ByteBuffer::commit(std::size_t filled) {
  if (filled > capacity_ - size_) internal_fault("buffer commit beyond its room");
  size_ += filled;
  hash_new_bytes();
}

void ByteBuffer::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  auto room = prepare(bytes.size());
  std::memcpy(room.data(), bytes.data(), bytes.size());
  size_ += bytes.size();
  hash_new_bytes();
}

void ByteBuffer::clear() {
  size_ = 0;
  if (sha256_) {
    sha256_ = std::make_unique<Sha256Stream>();
    hashed_ = 0;
  }
}

void ByteBuffer::keep_sha256() {
  if (sha256_) return;
  sha256_ = std::make_unique<Sha256Stream>();
  hashed_ = 0;
  hash_new_bytes();
}

void ByteBuffer::hash_new_bytes() {
  if (!sha256_ || hashed_ == size_) return;
  // With hashed_ 600 and size_ 1000, only the 400 bytes from offset 600 are fed in.
  sha256_->update({data_ + hashed_, size_ - hashed_});
  hashed_ = size_;
}

std::optional<std::string> ByteBuffer::sha256_hex() const {
  if (!sha256_) return std::nullopt;
  return sha256_->hex();
}

}  // namespace quorrel
