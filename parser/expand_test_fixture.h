// Test support for the template commands: a fresh server (mail.box, names.nsf and zoza.nsf as
// `zoza init` makes them) with two people in the directory and one message in mail.box, and the
// expansion of a template against that message.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extmngr/template_context.h"
#include "parser/parser.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/translate.h"
#include "tests/support/databases.h"

namespace parser::testing {

inline constexpr TextFormat kRich = TextFormat::kRichText, kHtml = TextFormat::kHtml,
                            kPlain = TextFormat::kPlain, kFormula = TextFormat::kFormula;

class ExpandTest : public platform::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_EQ(zodi::testing::CreateServerDatabases("CN=Mail1/O=Acme", "Acme"), platform::NOERROR);
    Person({"CN=Jane Doe/OU=Sales/O=Acme", "Jane Doe"}, "jdoe", "jane.doe@acme.example");
    Person({"CN=Jörg Müller/O=Acme"}, "jmueller", "joerg@acme.example");
    ASSERT_EQ(platform::NSFDbOpen("mail.box", box_.out()), platform::NOERROR);
    ASSERT_EQ(platform::NSFNoteCreate(box_.get(), message_.out()), platform::NOERROR);
    Set("Principal", "CN=Jane Doe/OU=Sales/O=Acme");
    Set("Subject", "Quarterly figures");
  }
  void TearDown() override {
    message_.reset();
    box_.reset();
    DataDirTest::TearDown();
  }
  static void Person(const std::vector<std::string>& full_names, const std::string& short_name,
                     const std::string& address) {
    using namespace platform;
    UniqueDb names;
    ASSERT_EQ(NSFDbOpen("names.nsf", names.out()), NOERROR);
    UniqueNote n;
    ASSERT_EQ(NSFNoteCreate(names.get(), n.out()), NOERROR);
    EXPECT_EQ(NSFItemSetText(n.get(), "Form", "Person"), NOERROR);
    std::vector<std::string> lmbcs;
    for (const std::string& f : full_names) lmbcs.push_back(Utf8ToLmbcs(f));
    EXPECT_EQ(NSFItemSetTextList(n.get(), "FullName", lmbcs), NOERROR);
    EXPECT_EQ(NSFItemSetText(n.get(), "ShortName", short_name), NOERROR);
    EXPECT_EQ(NSFItemSetText(n.get(), "InternetAddress", address), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(n.get(), 0), NOERROR);
  }
  // Sets a message item from UTF-8 text.
  void Set(const std::string& item, const std::string& utf8) {
    EXPECT_EQ(platform::NSFItemSetText(message_.get(), item, platform::Utf8ToLmbcs(utf8)),
              platform::NOERROR);
  }
  // The template expanded against the message, as UTF-8; *found receives FINDCOMMAND's answer.
  std::string Expand(const std::string& utf8, TextFormat format,
                     zodi::TemplateContext* context = nullptr, bool* found = nullptr) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
    bool r = FINDCOMMAND(context, message_.get(), text, format, nullptr, nullptr);
    if (found != nullptr) *found = r;
    std::string out;
    return text.toUTF8String(out);
  }
  // Expand, with the level-1 lines written meanwhile (the process is not attached: they go to
  // standard output).
  std::string ExpandLogged(const std::string& utf8, TextFormat format, std::string* log,
                           zodi::TemplateContext* context = nullptr) {
    ::testing::internal::CaptureStdout();
    std::string out = Expand(utf8, format, context);
    *log = ::testing::internal::GetCapturedStdout();
    return out;
  }

  platform::UniqueDb box_;
  platform::UniqueNote message_;
};

}  // namespace parser::testing
