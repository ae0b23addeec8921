// Protected settings: short secrets (an LDAP bind password) kept in documents in a form that is
// useless without the server's own key, and the key itself.
//
// The key is 32 random bytes, written by `zoza init` as 64 hex digits into the notes.ini variable
// ZozaSecretKey (notes.ini is readable by the server's account only). A protected value is text:
//
//   "zs1:" base64( nonce (12 bytes) | ciphertext | tag (16 bytes) )
//
// made with AES-256-GCM. The `context` (normally the item's name) is bound to the value as
// additional data, so a value copied into another item does not open. The value is plain ASCII,
// so it is stored unchanged as LMBCS text.
//
// How a reader gets the clear text back: read the item's text as usual, then call
// SECUnprotectText(text, item name, &clear). Text without the "zs1:" prefix is not protected and
// comes back unchanged, so documents written before protection existed keep working.
//
// Thread-safe. Clear texts are wiped from the temporary buffers used here before they are freed.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace platform {

inline constexpr std::string_view kSecretKeyVariable = "ZozaSecretKey";
inline constexpr std::string_view kProtectedPrefix = "zs1:";

// A new random key as 64 hex digits. ERR_SECRET_CRYPTO when no random bytes can be had.
[[nodiscard]] STATUS SECGenerateKey(std::string* hex_key);

// True when the text has the form of a protected value (it may still fail to open).
bool SECIsProtected(std::string_view stored);

// Protects `clear` with the given key (64 hex digits). ERR_SECRET_BAD_KEY for a malformed key.
[[nodiscard]] STATUS SECProtectTextWithKey(std::string_view hex_key, std::string_view clear,
                                           std::string_view context, std::string* stored);
// Opens a protected value. Unprotected text is copied unchanged. ERR_SECRET_DAMAGED when the
// value was cut, changed, made with another key or for another context.
[[nodiscard]] STATUS SECUnprotectTextWithKey(std::string_view hex_key, std::string_view stored,
                                             std::string_view context, std::string* clear);

// The same with the server's key from notes.ini (ERR_SECRET_NO_KEY when it is not set).
[[nodiscard]] STATUS SECProtectText(std::string_view clear, std::string_view context,
                                    std::string* stored);
[[nodiscard]] STATUS SECUnprotectText(std::string_view stored, std::string_view context,
                                      std::string* clear);

}  // namespace platform
