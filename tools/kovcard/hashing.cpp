/*
 * Computes SHA-256, MD5 and, on request, SHA-1 over one stream of bytes. The constructor opens a
 * context per algorithm, update feeds them the same bytes and counts these, and finish turns the
 * states into hex and restarts them, so one object can hash several outputs in turn.
 */
#include "tools/kovcard/hashing.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace kovcard {

struct MultiHash::Contexts {
  EVP_MD_CTX* sha256 = nullptr;
  EVP_MD_CTX* md5 = nullptr;
  EVP_MD_CTX* sha1 = nullptr;
  ~Contexts() {
    EVP_MD_CTX_free(sha256);
    EVP_MD_CTX_free(md5);
    EVP_MD_CTX_free(sha1);
  }
};

namespace {

EVP_MD_CTX* start(const EVP_MD* md) {
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  if (!c || EVP_DigestInit_ex(c, md, nullptr) != 1) {
    EVP_MD_CTX_free(c);
    throw std::runtime_error("the hash functions of libcrypto are not available");
  }
  return c;
}

std::string finish_one(EVP_MD_CTX* c, const EVP_MD* md) {
  if (!c) return {};
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_DigestFinal_ex(c, out, &n);
  // Restarting the same context here lets update follow finish directly, without allocating again.
  EVP_DigestInit_ex(c, md, nullptr);
  return to_hex(out, n);
}

}  // namespace

std::string to_hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    // High nibble first: 0xA7 gives "a7".
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

MultiHash::MultiHash(bool with_sha1) : ctx_(std::make_unique<Contexts>()), with_sha1_(with_sha1) {
  ctx_->sha256 = start(EVP_sha256());
  ctx_->md5 = start(EVP_md5());
  if (with_sha1) ctx_->sha1 = start(EVP_sha1());
}

// Defaulted here because unique_ptr can destroy Contexts only where that type is complete. A
// moved-from object holds no contexts, so it may only be destroyed or assigned to.
MultiHash::~MultiHash() = default;
MultiHash::MultiHash(MultiHash&&) noexcept = default;
MultiHash& MultiHash::operator=(MultiHash&&) noexcept = default;

void MultiHash::update(const void* data, size_t bytes) {
  if (bytes == 0) return;
  EVP_DigestUpdate(ctx_->sha256, data, bytes);
  EVP_DigestUpdate(ctx_->md5, data, bytes);
  if (ctx_->sha1) EVP_DigestUpdate(ctx_->sha1, data, bytes);
  bytes_ += bytes;
}

Digests MultiHash::finish() {
  Digests d;
  d.sha256 = finish_one(ctx_->sha256, EVP_sha256());
  d.md5 = finish_one(ctx_->md5, EVP_md5());
  if (with_sha1_) d.sha1 = finish_one(ctx_->sha1, EVP_sha1());
  bytes_ = 0;
  return d;
}

}  // namespace kovcard
