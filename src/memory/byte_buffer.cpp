#include "memory/byte_buffer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "errors/internal_fault.h"
#include "memory/page_memory.h"

namespace quorrel {
namespace {

// Blocks at least this large are hashed, and their pages touched, by threads
// of their own: below it a thread would cost more than the overlap gains.
constexpr std::size_t BACKGROUND_MIN = std::size_t{8} << 20;
// The hashing thread takes at most this much per turn, so that it stays close
// behind the receiver (the bytes are still in the cache) and a settle waits
// for little.
constexpr std::size_t HASH_PIECE = std::size_t{1} << 20;
// A sleeping hashing thread is woken once a whole piece is waiting: each wake
// is a system call and, with the thread on another core, an interrupt there
// (a 1 GiB body: about 1,000 wakes instead of 4,000, and less CPU time).
constexpr std::size_t HASH_WAKE = std::size_t{1} << 20;
// Small appends (HTTP/2 DATA frames of a few KiB) are handed to the hashing
// thread once this many bytes have gathered, not one lock each.
constexpr std::size_t HASH_OFFER_STEP = std::size_t{64} << 10;

}  // namespace

// One digest (the SHA-256 or the BLAKE2b-512) of the first `offered` bytes
// of a block. A buffer that keeps both has one hasher, and so one thread,
// for each: together they take longer per byte than the bytes take to
// arrive, each alone does not. Until the block is
// large, each offer is hashed at once on the caller's thread; from then on a
// thread of the hasher's own hashes what was offered while the caller goes
// on receiving. Offered bytes never change; the caller settles the hasher
// before the block moves or goes away.
class ByteBuffer::Hasher {
 public:
  explicit Hasher(bool blake2b) {
    if (blake2b) {
      blake_.emplace();
    } else {
      sha_.emplace();
    }
  }
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  // Stops the thread without hashing what it has not started on.
  ~Hasher() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  // The first `size` bytes of `block` are final (more than offered before).
  void offer(const std::uint8_t* block, std::size_t size, bool large) {
    if (!thread_.joinable() && !(large && start_thread())) {
      if (size > hashed_) update({block + hashed_, size - hashed_});
      hashed_ = size;
      return;
    }
    latest_block_ = block;
    latest_size_ = size;
    if (block == published_block_ && size - published_size_ < HASH_OFFER_STEP) return;
    publish();
  }

  // Waits until everything offered is hashed; the thread then reads nothing
  // until the next offer.
  void settle() {
    if (!thread_.joinable()) return;
    publish();
    std::unique_lock lock(mutex_);
    if (hashed_ == offered_) return;
    wake_.notify_one();
    settled_.wait(lock, [this] { return hashed_ == offered_; });
  }

  std::string hex() {
    settle();
    return sha_->hex();
  }

  std::array<std::uint8_t, 64> blake2b() {
    settle();
    return blake_->digest();
  }

 private:
  void update(std::span<const std::uint8_t> piece) {
    if (sha_) sha_->update(piece);
    if (blake_) blake_->update(piece);
  }

  // Hands the latest offer to the thread.
  void publish() {
    if (latest_block_ == published_block_ && latest_size_ == published_size_) return;
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      block_ = latest_block_;
      offered_ = latest_size_;
      wake = waiting_ && offered_ - hashed_ >= HASH_WAKE;
    }
    published_block_ = latest_block_;
    published_size_ = latest_size_;
    if (wake) wake_.notify_one();
  }

  bool start_thread() {
    offered_ = hashed_;
    published_size_ = latest_size_ = hashed_;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      return false;  // no thread to be had: hashing stays inline
    }
    return true;
  }

  void run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (offered_ == hashed_) {
        waiting_ = true;
        wake_.wait(lock);
        waiting_ = false;
        continue;
      }
      const std::uint8_t* piece = block_ + hashed_;
      const std::size_t length = std::min(offered_ - hashed_, HASH_PIECE);
      lock.unlock();
      update({piece, length});
      lock.lock();
      hashed_ += length;
      if (hashed_ == offered_) settled_.notify_all();
    }
  }

  // Exactly one of the two.
  std::optional<Sha256Stream> sha_;
  std::optional<Blake2b512Stream> blake_;
  // The owner's own: its latest offer and the last one handed to the thread.
  const std::uint8_t* latest_block_ = nullptr;
  std::size_t latest_size_ = 0;
  const std::uint8_t* published_block_ = nullptr;
  std::size_t published_size_ = 0;
  // Guarded by mutex_ while the thread runs.
  const std::uint8_t* block_ = nullptr;
  std::size_t offered_ = 0;
  std::size_t hashed_ = 0;
  bool waiting_ = false;
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;     // the thread: work offered, or stop
  std::condition_variable settled_;  // the owner: all offered bytes hashed
  std::thread thread_;
};

// Touches the pages of a freshly reserved block from a thread of its own, in
// order, so that the receiver finds them ready instead of stopping at each
// first touch to have a page cleared. Never writes a byte: it asks the system
// to prepare the pages, which it does only for pages not yet there. It keeps
// at most PREFAULT_LEAD ahead of what has arrived, so that a length announced
// but never sent costs no more memory than that.
class ByteBuffer::Prefaulter {
 public:
  // Prepares [block + from, block + end), `from` being what has arrived.
  Prefaulter(std::uint8_t* block, std::size_t from, std::size_t end) : received_(from) {
    try {
      thread_ = std::thread([this, block, from, end] { run(block, from, end); });
    } catch (const std::system_error&) {
      // No thread: the receiver touches the pages itself.
    }
  }
  Prefaulter(const Prefaulter&) = delete;
  Prefaulter& operator=(const Prefaulter&) = delete;
  ~Prefaulter() {
    stop_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
  }

  // The first `bytes` bytes of the block have arrived.
  void received(std::size_t bytes) { received_.store(bytes, std::memory_order_relaxed); }

 private:
  static constexpr std::size_t PREFAULT_STEP = std::size_t{2} << 20;
  static constexpr std::size_t PREFAULT_LEAD = std::size_t{64} << 20;

  void run(std::uint8_t* block, std::size_t at, std::size_t end) {
    while (at < end && !stop_.load(std::memory_order_relaxed)) {
      if (at >= received_.load(std::memory_order_relaxed) + PREFAULT_LEAD) {
        // Far enough ahead: the receiver takes about a millisecond per MiB,
        // so a few MiB go by before the next look, far less than the lead.
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
        continue;
      }
      const std::size_t length = std::min(PREFAULT_STEP, end - at);
      if (!page_memory::populate(block + at, length)) return;
      at += length;
    }
  }

  std::atomic<std::size_t> received_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

ByteBuffer::ByteBuffer() = default;

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      paged_(std::exchange(other.paged_, false)),
      hasher_(std::move(other.hasher_)),
      blake_hasher_(std::move(other.blake_hasher_)),
      prefaulter_(std::move(other.prefaulter_)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this == &other) return *this;
  const bool keep = hasher_ != nullptr;
  const bool keep_blake = blake_hasher_ != nullptr;
  hasher_.reset();
  blake_hasher_.reset();
  release_block();
  prefaulter_ = std::move(other.prefaulter_);
  data_ = std::exchange(other.data_, nullptr);
  size_ = std::exchange(other.size_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  paged_ = std::exchange(other.paged_, false);
  hasher_ = std::move(other.hasher_);
  blake_hasher_ = std::move(other.blake_hasher_);
  if (keep && !hasher_) keep_sha256();
  if (keep_blake && !blake_hasher_) keep_blake2b512();
  return *this;
}

ByteBuffer::~ByteBuffer() {
  hasher_.reset();  // its thread may be reading the block
  blake_hasher_.reset();
  release_block();
}

void ByteBuffer::stop_prefaulting() { prefaulter_.reset(); }

void ByteBuffer::release_block() {
  stop_prefaulting();
  if (data_ == nullptr) return;
  settle_hashers();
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
  stop_prefaulting();
  settle_hashers();
  if (capacity >= page_memory::THRESHOLD) {
    void* block = nullptr;
    if (paged_) {
      block = page_memory::resize(data_, capacity_, size_, capacity);
    } else {
      block = page_memory::allocate(capacity);
      if (block != nullptr && size_ > 0) std::memcpy(block, data_, size_);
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
  if (capacity <= capacity_ || !move_block_to(capacity)) return;
  if (page_memory::CAN_POPULATE && paged_ && capacity_ - size_ >= BACKGROUND_MIN) {
    prefaulter_ = std::make_unique<Prefaulter>(data_, size_, capacity_);
  }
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
  if (prefaulter_) prefaulter_->received(size_);
  hash_new_bytes();
}

void ByteBuffer::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  auto room = prepare(bytes.size());
  std::memcpy(room.data(), bytes.data(), bytes.size());
  size_ += bytes.size();
  if (prefaulter_) prefaulter_->received(size_);
  hash_new_bytes();
}

void ByteBuffer::clear() {
  // The old ones are joined before the new ones start.
  if (hasher_) {
    hasher_.reset();
    hasher_ = std::make_unique<Hasher>(false);
  }
  if (blake_hasher_) {
    blake_hasher_.reset();
    blake_hasher_ = std::make_unique<Hasher>(true);
  }
  size_ = 0;
}

void ByteBuffer::release_front(std::size_t bytes) {
  bytes = std::min(bytes, size_);
  if (!paged_ || bytes == 0) return;
  stop_prefaulting();  // it would bring the pages back
  settle_hashers();
  page_memory::discard(data_, bytes);
}

void ByteBuffer::keep_sha256() {
  if (hasher_) return;
  hasher_ = std::make_unique<Hasher>(false);
  hash_new_bytes();
}

void ByteBuffer::keep_blake2b512() {
  keep_sha256();
  if (blake_hasher_) return;
  blake_hasher_ = std::make_unique<Hasher>(true);
  hash_new_bytes();
}

void ByteBuffer::settle_hashers() {
  if (hasher_) hasher_->settle();
  if (blake_hasher_) blake_hasher_->settle();
}

void ByteBuffer::hash_new_bytes() {
  const bool large = paged_ && capacity_ >= BACKGROUND_MIN;
  if (hasher_) hasher_->offer(data_, size_, large);
  if (blake_hasher_) blake_hasher_->offer(data_, size_, large);
}

std::optional<std::string> ByteBuffer::sha256_hex() const {
  if (!hasher_) return std::nullopt;
  return hasher_->hex();
}

std::optional<std::array<std::uint8_t, 64>> ByteBuffer::blake2b512() const {
  if (!blake_hasher_) return std::nullopt;
  return blake_hasher_->blake2b();
}

}  // namespace quorrel
