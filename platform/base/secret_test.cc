/*
 * Checks the protected-setting functions end to end. Values made with a generated key open only
 * with that key and context, and each protection gets a fresh nonce. Truncated or altered values
 * are refused. The server-key variants read the key from notes.ini and pass unprotected text
 * through.
 */
#include "platform/base/secret.h"

#include <gtest/gtest.h>

#include "platform/base/settings.h"
#include "platform/base/status.h"
#include "platform/testing/temp_dir.h"

namespace platform {
namespace {

class SecretTest : public testing::DataDirTest {};

TEST_F(SecretTest, ProtectedValuesOpenOnlyWithTheirKeyAndContext) {
  std::string key, other;
  ASSERT_EQ(SECGenerateKey(&key), NOERROR);
  ASSERT_EQ(SECGenerateKey(&other), NOERROR);
  EXPECT_EQ(key.size(), 64u);
  EXPECT_NE(key, other);

  // Empty, non-ASCII and longer-than-one-block clear texts, so the zero-length body and
  // multi-block cases are both exercised.
  for (std::string clear : {std::string(), std::string("s3cret \xC3\xA9"), std::string(300, 'x')}) {
    std::string a, b, back;
    ASSERT_EQ(SECProtectTextWithKey(key, clear, "LDAPPassword", &a), NOERROR);
    ASSERT_EQ(SECProtectTextWithKey(key, clear, "LDAPPassword", &b), NOERROR);
    EXPECT_TRUE(SECIsProtected(a));
    EXPECT_NE(a, b) << "each value gets its own nonce";
    if (!clear.empty()) {
      EXPECT_EQ(a.find(clear), std::string::npos);
    }
    ASSERT_EQ(SECUnprotectTextWithKey(key, a, "LDAPPassword", &back), NOERROR);
    EXPECT_EQ(back, clear);
    EXPECT_EQ(SECUnprotectTextWithKey(other, a, "LDAPPassword", &back), ERR_SECRET_DAMAGED);
    EXPECT_EQ(SECUnprotectTextWithKey(key, a, "LDAPUser", &back), ERR_SECRET_DAMAGED);
    // Every cut after the prefix and a flipped character are refused, never opened to something
    // else. (Cut inside the prefix the text is no longer a protected value and passes through.)
    for (size_t cut = kProtectedPrefix.size(); cut < a.size(); ++cut)
      EXPECT_NE(SECUnprotectTextWithKey(key, a.substr(0, cut), "LDAPPassword", &back), NOERROR)
          << cut;
    std::string flipped = a;
    // Index 10 lies in the base64 characters 4 to 19 that encode the 12-byte nonce, so the tag
    // check must fail.
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    EXPECT_EQ(SECUnprotectTextWithKey(key, flipped, "LDAPPassword", &back), ERR_SECRET_DAMAGED);
  }
}

TEST_F(SecretTest, ServerKeyComesFromNotesIniAndPlainTextPassesThrough) {
  std::string stored, clear;
  // No key variable is set yet, so protection fails while plain text still passes through
  // unchanged.
  EXPECT_EQ(SECProtectText("pw", "LDAPPassword", &stored), ERR_SECRET_NO_KEY);
  ASSERT_EQ(SECUnprotectText("written in clear", "LDAPPassword", &clear), NOERROR);
  EXPECT_EQ(clear, "written in clear");

  // Nine characters instead of 64 is rejected as a malformed key, not as a missing one.
  ASSERT_EQ(OSSetEnvironmentVariable(kSecretKeyVariable, "not-a-key"), NOERROR);
  EXPECT_EQ(SECProtectText("pw", "LDAPPassword", &stored), ERR_SECRET_BAD_KEY);

  std::string key;
  ASSERT_EQ(SECGenerateKey(&key), NOERROR);
  ASSERT_EQ(OSSetEnvironmentVariable(kSecretKeyVariable, key), NOERROR);
  ASSERT_EQ(SECProtectText("pw", "LDAPPassword", &stored), NOERROR);
  ASSERT_EQ(SECUnprotectText(stored, "LDAPPassword", &clear), NOERROR);
  EXPECT_EQ(clear, "pw");
}

}  // namespace
}  // namespace platform
