// Hashes of what kovcard reads and writes, through OpenSSL's EVP interface:
// SHA-256 and MD5 of every output and of an image (SHA-1 where an E01 image
// stores one). Fed as the bytes go by, never by reading a file back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kovcard {

struct Digests {
  std::string sha256, md5, sha1;  // lowercase hex; empty when not computed
};

class MultiHash {
 public:
  explicit MultiHash(bool with_sha1 = false);
  ~MultiHash();
  MultiHash(MultiHash&&) noexcept;
  MultiHash& operator=(MultiHash&&) noexcept;
  void update(const void* data, size_t bytes);
  uint64_t bytes() const { return bytes_; }
  // The digests of everything fed so far; the hash starts afresh after it.
  Digests finish();

 private:
  struct Contexts;
  std::unique_ptr<Contexts> ctx_;
  bool with_sha1_ = false;
  uint64_t bytes_ = 0;
};

std::string to_hex(const uint8_t* bytes, size_t n);

}  // namespace kovcard
