// Protected settings over OpenSSL's AES-256-GCM; see secret.h for the stored form.
//
// OpenSSL's crypto library is large (thousands of relocations at load time) and only the few
// commands that protect or open a setting need it, so it is loaded by the first of them rather
// than with the platform; see LoadOnDemandLibrary.
#include "platform/base/secret.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <string.h>

#include <array>
#include <memory>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/base/base64.h"
#include "platform/base/settings.h"
#include "platform/base/status.h"
#include "platform/os/library.h"

namespace platform {
namespace {

// AES-256 takes a 32-byte key, and GCM's nonce is 12 bytes and its tag 16, so every stored value
// carries 28 bytes beyond its clear text.
constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;

using Key = std::array<unsigned char, kKeyBytes>;

// clang-format off
#define Z_CRYPTO_FUNCTIONS(X) \
  X(EVP_CIPHER_CTX_new) X(EVP_CIPHER_CTX_free) X(EVP_CIPHER_CTX_ctrl) X(EVP_aes_256_gcm) \
  X(EVP_EncryptInit_ex) X(EVP_EncryptUpdate) X(EVP_EncryptFinal_ex) X(EVP_DecryptInit_ex) \
  X(EVP_DecryptUpdate) X(EVP_DecryptFinal_ex) X(RAND_bytes)
// clang-format on
Z_ON_DEMAND_LIBRARY(CryptoFunctions, Z_CRYPTO_SONAME, Z_CRYPTO_FUNCTIONS)

// The crypto library's functions, or nullptr when it cannot be loaded (then nothing can be
// protected or opened: ERR_SECRET_CRYPTO).
const CryptoFunctions* Crypto() {
  const auto& loaded = CryptoFunctionsLibrary();
  // A failed load yields nullptr here, which every entry point turns into ERR_SECRET_CRYPTO before
  // calling any library function.
  return loaded.status == NOERROR ? &loaded.functions : nullptr;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { Crypto()->EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Wipes a buffer that held clear text or key bytes before it is released.
template <class C>
void Wipe(C& c) {
  if (!c.empty()) explicit_bzero(c.data(), c.size() * sizeof(c[0]));
}

STATUS ParseKey(std::string_view hex, Key* key) {
  // Exactly 64 characters, two hex digits per key byte; any other length is ERR_SECRET_BAD_KEY.
  if (hex.size() != kKeyBytes * 2) return ERR_SECRET_BAD_KEY;
  for (size_t i = 0; i < kKeyBytes; ++i) {
    int hi = HexDigitValue(hex[2 * i]), lo = HexDigitValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return ERR_SECRET_BAD_KEY;
    (*key)[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return NOERROR;
}

STATUS ServerKey(std::string* hex) {
  std::optional<std::string> v = GetEnvironmentValue(kSecretKeyVariable);
  // A variable present but set to the empty string counts as no key.
  if (!v || v->empty()) return ERR_SECRET_NO_KEY;
  *hex = std::move(*v);
  return NOERROR;
}

}  // namespace

STATUS SECGenerateKey(std::string* hex_key) {
  const CryptoFunctions* c = Crypto();
  if (c == nullptr) return ERR_SECRET_CRYPTO;
  Key key;
  // RAND_bytes reports success only with 1; any other result is treated as no random bytes.
  if (c->RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return ERR_SECRET_CRYPTO;
  hex_key->clear();
  // Two lowercase digits per byte, so the result always has 64 characters and parses back through
  // ParseKey.
  for (unsigned char b : key) AppendHexByte(hex_key, b, /*upper=*/false);
  Wipe(key);
  return NOERROR;
}

bool SECIsProtected(std::string_view stored) {
  return stored.starts_with(kProtectedPrefix);
}

STATUS SECProtectTextWithKey(std::string_view hex_key, std::string_view clear,
                             std::string_view context, std::string* stored) {
  const CryptoFunctions* c = Crypto();
  if (c == nullptr) return ERR_SECRET_CRYPTO;
  Key key;
  STATUS st = ParseKey(hex_key, &key);
  if (st != NOERROR) return st;
  // One buffer in stored order: nonce, then ciphertext, then tag. GCM ciphertext is as long as the
  // clear text, so "pw" needs 12 + 2 + 16 = 30 bytes, which is 40 base64 characters, 44 with the
  // prefix.
  std::vector<unsigned char> out(kNonceBytes + clear.size() + kTagBytes);
  unsigned char* nonce = out.data();
  unsigned char* body = nonce + kNonceBytes;
  unsigned char* tag = body + clear.size();
  Ctx ctx(c->EVP_CIPHER_CTX_new());
  int len = 0;
  // Each step runs only if the one before returned 1. The context goes in first with a null output
  // buffer, which makes it additional data: authenticated by the tag but not encrypted. It must
  // precede the clear text, and the tag is read only after the final call.
  bool ok =
      ctx && c->RAND_bytes(nonce, kNonceBytes) == 1 &&
      c->EVP_EncryptInit_ex(ctx.get(), c->EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
      c->EVP_EncryptUpdate(ctx.get(), nullptr, &len,
                           reinterpret_cast<const unsigned char*>(context.data()),
                           static_cast<int>(context.size())) == 1 &&
      c->EVP_EncryptUpdate(ctx.get(), body, &len,
                           reinterpret_cast<const unsigned char*>(clear.data()),
                           static_cast<int>(clear.size())) == 1 &&
      c->EVP_EncryptFinal_ex(ctx.get(), body + len, &len) == 1 &&
      c->EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) == 1;
  Wipe(key);
  if (!ok) return ERR_SECRET_CRYPTO;
  *stored = std::string(kProtectedPrefix) +
            Base64Encode(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
  return NOERROR;
}

STATUS SECUnprotectTextWithKey(std::string_view hex_key, std::string_view stored,
                               std::string_view context, std::string* clear) {
  // Plain text returns before the library or key is needed, so a malformed key does not stop
  // unprotected values from being read.
  if (!SECIsProtected(stored)) {
    *clear = std::string(stored);
    return NOERROR;
  }
  const CryptoFunctions* c = Crypto();
  if (c == nullptr) return ERR_SECRET_CRYPTO;
  Key key;
  STATUS st = ParseKey(hex_key, &key);
  if (st != NOERROR) return st;
  std::string in;
  // Strict decoding, and at least nonce plus tag: 28 bytes, which leaves a body of zero for an
  // empty clear text.
  if (!Base64Decode(stored.substr(kProtectedPrefix.size()), &in, Base64Decoder::Mode::kStrict) ||
      in.size() < kNonceBytes + kTagBytes) {
    Wipe(key);
    return ERR_SECRET_DAMAGED;
  }
  size_t body_len = in.size() - kNonceBytes - kTagBytes;
  unsigned char* nonce = reinterpret_cast<unsigned char*>(in.data());
  unsigned char* body = nonce + kNonceBytes;
  unsigned char* tag = body + body_len;
  // One byte more than the body keeps the buffer non-empty when body_len is 0, so out.data() is a
  // real address for the decrypt calls.
  std::vector<unsigned char> out(body_len + 1);
  Ctx ctx(c->EVP_CIPHER_CTX_new());
  int len = 0, fin = 0;
  bool ok =
      ctx &&
      c->EVP_DecryptInit_ex(ctx.get(), c->EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
      c->EVP_DecryptUpdate(ctx.get(), nullptr, &len,
                           reinterpret_cast<const unsigned char*>(context.data()),
                           static_cast<int>(context.size())) == 1 &&
      c->EVP_DecryptUpdate(ctx.get(), out.data(), &len, body, static_cast<int>(body_len)) == 1 &&
      c->EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) == 1 &&
      c->EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &fin) == 1;
  Wipe(key);
  if (!ok) {
    // Bytes decrypted before the tag check failed are wiped and never reach the caller.
    Wipe(out);
    return ERR_SECRET_DAMAGED;
  }
  // len from the update plus fin from the final call is the whole clear text length.
  clear->assign(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(len + fin));
  Wipe(out);
  return NOERROR;
}

STATUS SECProtectText(std::string_view clear, std::string_view context, std::string* stored) {
  std::string key;
  STATUS st = ServerKey(&key);
  if (st == NOERROR) st = SECProtectTextWithKey(key, clear, context, stored);
  Wipe(key);
  return st;
}

STATUS SECUnprotectText(std::string_view stored, std::string_view context, std::string* clear) {
  // Checked before the key lookup so that plain text comes back even when no server key is set.
  if (!SECIsProtected(stored)) {
    *clear = std::string(stored);
    return NOERROR;
  }
  std::string key;
  STATUS st = ServerKey(&key);
  if (st == NOERROR) st = SECUnprotectTextWithKey(key, stored, context, clear);
  Wipe(key);
  return st;
}

}  // namespace platform
