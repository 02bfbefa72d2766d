// Incremental SHA-256 over OpenSSL's EVP interface.
#pragma once

#include <memory>
#include <span>
#include <string>

struct evp_md_ctx_st;

namespace pelko::base {

class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept = default;
  Sha256& operator=(Sha256&&) noexcept = default;

  void update(std::span<const char> bytes);
  // The digest as 64 lower-case hexadecimal characters; the state is spent afterwards.
  std::string finish_hex();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

}  // namespace pelko::base
