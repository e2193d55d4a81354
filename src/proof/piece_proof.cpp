#include "proof/piece_proof.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <climits>

#include "errors/internal_fault.h"

namespace quorrel {

struct ProofKey::Material {
  EVP_CIPHER* cipher = nullptr;
  unsigned char key[16] = {};
  unsigned char nonce[12] = {};
  ~Material() { EVP_CIPHER_free(cipher); }
};

ProofKey ProofKey::fresh() {
  auto material = std::make_shared<Material>();
  material->cipher = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  if (material->cipher == nullptr) internal_fault("AES-128-GCM is not available");
  if (RAND_bytes(material->key, sizeof material->key) != 1 ||
      RAND_bytes(material->nonce, sizeof material->nonce) != 1) {
    internal_fault("the random generator gave no key");
  }
  ProofKey key;
  key.material_ = std::move(material);
  return key;
}

PieceTag ProofKey::tag(std::span<const std::uint8_t> piece) const {
  PieceTagStream stream(*this);
  stream.update(piece);
  return stream.finish();
}

namespace {

EVP_CIPHER_CTX* as_context(void* context) {
  return static_cast<EVP_CIPHER_CTX*>(context);
}

}  // namespace

PieceTagStream::PieceTagStream(const ProofKey& key) : key_(key) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (context == nullptr || EVP_EncryptInit_ex(context, key.material_->cipher, nullptr,
                                               key.material_->key, key.material_->nonce) != 1) {
    EVP_CIPHER_CTX_free(context);
    internal_fault("AES-128-GCM could not be set up");
  }
  context_ = context;
}

PieceTagStream::~PieceTagStream() {
  EVP_CIPHER_CTX_free(as_context(context_));
}

void PieceTagStream::update(std::span<const std::uint8_t> bytes) {
  // The bytes are GCM's additional data: only GHASH runs over them.
  while (!bytes.empty()) {
    const std::size_t part = std::min<std::size_t>(bytes.size(), std::size_t{1} << 30);
    int length = 0;
    if (EVP_EncryptUpdate(as_context(context_), nullptr, &length, bytes.data(),
                          static_cast<int>(part)) != 1) {
      internal_fault("GHASH update failed");
    }
    bytes = bytes.subspan(part);
  }
}

PieceTag PieceTagStream::finish() {
  EVP_CIPHER_CTX* context = as_context(context_);
  unsigned char none[16];
  int length = 0;
  PieceTag tag{};
  if (EVP_EncryptFinal_ex(context, none, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()),
                          tag.data()) != 1 ||
      // The same key and nonce again for the next piece; the key schedule is kept.
      EVP_EncryptInit_ex(context, nullptr, nullptr, nullptr, key_.material_->nonce) != 1) {
    internal_fault("GHASH finish failed");
  }
  return tag;
}

unsigned proof_threads() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

BackgroundPieceTags::BackgroundPieceTags(const ProofKey& key, std::span<const std::uint8_t> bytes,
                                         unsigned threads)
    : key_(key), bytes_(bytes), tags_(piece_count(bytes.size())), done_(tags_.size(), 0) {
  const std::size_t count = std::min<std::size_t>(std::max(threads, 1u), tags_.size());
  threads_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
}

BackgroundPieceTags::~BackgroundPieceTags() {
  {
    std::lock_guard lock(mutex_);
    next_ = tags_.size();  // nothing more is taken
  }
  join();
}

void BackgroundPieceTags::work() {
  for (;;) {
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      if (next_ == tags_.size()) return;
      index = next_++;
    }
    const std::size_t start = index * PROOF_PIECE;
    PieceTag tag = key_.tag(bytes_.subspan(start, std::min(PROOF_PIECE, bytes_.size() - start)));
    {
      std::lock_guard lock(mutex_);
      tags_[index] = tag;
      done_[index] = 1;
      while (done_prefix_ < done_.size() && done_[done_prefix_]) ++done_prefix_;
    }
    changed_.notify_all();
  }
}

void BackgroundPieceTags::wait_for(std::size_t end) {
  const std::size_t pieces = piece_count(std::min(end, bytes_.size()));
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return done_prefix_ >= pieces; });
}

std::vector<PieceTag> BackgroundPieceTags::finish() {
  wait_for(bytes_.size());
  join();
  return std::move(tags_);
}

void BackgroundPieceTags::join() {
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

std::expected<bool, IoFailure> copy_has_tags(std::uint64_t size,
                                             const std::vector<PieceTag>& expected,
                                             const CopyPieceTagger& tag_piece, unsigned threads) {
  const std::size_t count = piece_count(size);
  if (count != expected.size()) return false;
  // Each piece's outcome: 1 proven, 0 not, -1 failed (its failure kept).
  std::vector<signed char> outcome(count, 1);
  std::vector<std::optional<IoFailure>> failures(count);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  auto work = [&] {
    for (;;) {
      const std::size_t index = next.fetch_add(1);
      if (index >= count || stop.load()) return;
      const std::uint64_t offset = std::uint64_t{index} * PROOF_PIECE;
      const auto length =
          static_cast<std::size_t>(std::min<std::uint64_t>(PROOF_PIECE, size - offset));
      auto tag = tag_piece(offset, length);
      if (!tag) {
        failures[index] = tag.error();
        outcome[index] = -1;
      } else if (!*tag || **tag != expected[index]) {
        outcome[index] = 0;
      } else {
        continue;
      }
      stop.store(true);  // the answer is known; the rest need not be read
    }
  };
  std::vector<std::thread> helpers;
  const std::size_t extra =
      std::min<std::size_t>(std::max(threads, 1u) - 1, count > 0 ? count - 1 : 0);
  helpers.reserve(extra);
  for (std::size_t i = 0; i < extra; ++i) helpers.emplace_back(work);
  work();
  for (std::thread& helper : helpers) helper.join();
  for (std::size_t i = 0; i < count; ++i) {
    if (outcome[i] < 0) return std::unexpected(*failures[i]);
  }
  return std::ranges::all_of(outcome, [](signed char o) { return o == 1; });
}

}  // namespace quorrel
