// End to end: `zoza build-user-view` stores the users' cacheable lookups, and `zoza sign` (the
// real extension as the router task) then answers those commands from the stored results instead
// of asking the directory; a directory change shows only after the next build. Only the exact
// stored command texts are answered, a command excluded since runs again, the stored directory
// value is escaped in HTML like a live one; Ctrl-C stops a long build between two users.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/context.h"
#include "platform/storage/nsf.h"
#include "tools/zoza/zoza_sign_config.h"
#include "tools/zoza/zoza_test_util.h"

namespace {

using platform::NOERROR;
using zoza::testing::Result;
using zoza::testing::Slurp;

// The body text of a quoted-printable message with its soft line breaks joined and its escapes
// resolved (enough to read a signature back).
std::string Unqp(const std::string& m) {
  std::string out;
  for (size_t i = 0; i < m.size(); ++i) {
    if (m[i] == '=' && i + 1 < m.size() && (m[i + 1] == '\n' || m[i + 1] == '\r')) {
      i += m[i + 1] == '\r' ? 2 : 1;
    } else if (m[i] == '=' && i + 2 < m.size() && std::isxdigit(m[i + 1]) &&
               std::isxdigit(m[i + 2])) {
      out += static_cast<char>(std::stoi(m.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += m[i];
    }
  }
  return out;
}

// A person of the Engineering unit (the sample's DEFAULT configuration applies to them), mail
// first.last@acme.example, with the surname `surname`.
std::string Person(const std::string& first, const std::string& last, const std::string& surname) {
  const std::string uid = first + "." + last;
  return "dn: cn=" + first + " " + last + ",ou=Engineering,o=Acme\n" +
         "objectClass: inetOrgPerson\n" + "cn: " + first + " " + last + "\n" + "sn: " + surname +
         "\n" + "givenName: " + first + "\n" + "uid: " + uid + "\n" + "mail: " + uid +
         "@acme.example\n" + "mailServer: cn=Mail1,o=Acme\n" + "mailDomain: Acme\n\n";
}

// The sample directory's entry of Maria Garcia with another given name.
std::string SampleMariaAs(const std::string& given) {
  const std::string all = Slurp(std::string(Z_SOURCE_DIR) + "/tools/sample/directory.ldif");
  const size_t begin = all.find("dn: cn=Maria Garcia,");
  std::string entry = all.substr(begin, all.find("\n\n", begin) - begin) + "\n\n";
  const std::string was = "givenName: Maria\n";
  entry.replace(entry.find(was), was.size(), "givenName: " + given + "\n");
  return entry;
}

class UserViewCommand : public zoza::testing::ZozaTest {
 protected:
  void Init(const std::string& args) {
    Result r = Zoza("init " + args + " data");
    ASSERT_EQ(r.code, 0) << r.err;
    std::ofstream(P("data/notes.ini"), std::ios::app) << "PartitionNumber=zu" << ::getpid() << "\n";
  }
  void Import(const std::string& what, const std::string& file, const std::string& text) {
    Write(file, text);
    Result r = Zoza("-d data " + what + " import " + file);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
  }
  // The signed message from `from` (a body text with its quoted-printable resolved).
  std::string Sign(const std::string& from) {
    Write("in.eml", "From: " + from + "\r\nTo: pat@customer.example\r\nSubject: Hi\r\n" +
                        "Content-Type: text/html; charset=utf-8\r\n\r\n<p>Hello</p>\r\n");
    Result r = Zoza("-d data sign --task router -o out.eml in.eml");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    return Unqp(Slurp(P("out.eml")));
  }
  Result Build(const std::string& name = "") {
    return Zoza("-d data build-user-view" + (name.empty() ? "" : " '" + name + "'"));
  }
};

TEST_F(UserViewCommand, SigningUsesTheSamplesStoredLookupsUntilTheNextBuild) {
  Init("--sample");
  Result r = Build();
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // Not a terminal: plain lines, no bar.
  EXPECT_NE(r.out.find("Build User View: Completed Processing of 5 "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("[#"), std::string::npos);
  // On a terminal (script(1) gives it one) the progress lines become a bar.
  if (std::system("command -v script >/dev/null 2>&1") == 0) {
    const std::string cmd = "cd '" + P("").string() + "' && script -qec \"'" + Z_BIN_DIR +
                            "/zoza' -d data build-user-view\" /dev/null >tty.out 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    const std::string shown = Slurp(P("tty.out"));
    EXPECT_NE(shown.find("] 100% (5/5)"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Build User View: Processed"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Build User View: Completed Processing of 5 "), std::string::npos);
  }

  // The directory changes after the build: Maria's mail still shows the stored value, so her
  // signature's cacheable command ran no directory lookup...
  Import("directory", "maria.ldif", SampleMariaAs("Mariela"));
  std::string signed_mail = Sign("Maria Garcia <maria.garcia@acme.example>");
  EXPECT_NE(signed_mail.find("Maria Garcia"), std::string::npos);
  EXPECT_EQ(signed_mail.find("Mariela"), std::string::npos) << signed_mail;
  // ...while the excluded command of the same signature runs for every message.
  EXPECT_NE(signed_mail.find("www.acme.example"), std::string::npos);

  // A rebuild of her alone brings the new value.
  ASSERT_EQ(Build("Maria Garcia").code, 0);
  signed_mail = Sign("Maria Garcia <maria.garcia@acme.example>");
  EXPECT_NE(signed_mail.find("Mariela Garcia"), std::string::npos) << signed_mail;
}

TEST_F(UserViewCommand, OnlyTheStoredTextsOfCommandsCacheableNowAreAnswered) {
  Init("");
  Import("directory", "dir.ldif", Person("Pat", "Doe", "Doe & <Co>"));
  const auto config = [](const char* exclude) {
    return zoza::testing::SignConfigYaml(
        "Test", std::string("commands:\n"
                            "  - Key: Last\n"
                            "    Command: '<i>(!namelookup view=\"$Users\" key=\"(!username!)\" "
                            "field=\"LastName\"!)</i>'\n"
                            "    ExcludeCacheUser: \"") +
                    exclude + "\"\n");
  };
  Write("sig.html", "<p>[(!Last!)][(!last!)]</p>\n");
  Write("sig.txt", "[(!Last!)][(!last!)]\n");
  Import("config", "cfg.yaml", config("0"));
  ASSERT_EQ(Build().code, 0);
  Import("directory", "dir.ldif", Person("Pat", "Doe", "Doe"));  // the same entry, a new surname

  // "(!Last!)" is answered from the build, markup of the command kept and the directory's
  // characters escaped as a live value is; "(!last!)" is another text and runs.
  std::string signed_mail = Sign("Pat.Doe@acme.example");
  EXPECT_NE(signed_mail.find("[<i>Doe &amp; &lt;Co&gt;</i>][<i>Doe</i>]"), std::string::npos)
      << signed_mail;

  // Excluded since the build: the stored result is no longer used.
  Import("config", "cfg.yaml", config("1"));
  signed_mail = Sign("Pat.Doe@acme.example");
  EXPECT_NE(signed_mail.find("[<i>Doe</i>][<i>Doe</i>]"), std::string::npos) << signed_mail;
}

TEST_F(UserViewCommand, CtrlCStopsABuildBetweenTwoUsers) {
  Init("--sample");
  constexpr int kPeople = 2000;
  std::string ldif;
  for (int i = 0; i < kPeople; ++i) ldif += Person("P" + std::to_string(i), "Many", "Many");
  Import("directory", "many.ldif", ldif);

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const std::string zoza = std::string(Z_BIN_DIR) + "/zoza";
  const std::string data = P("data").string();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::execl(zoza.c_str(), zoza.c_str(), "-d", data.c_str(), "build-user-view", nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  FILE* lines = ::fdopen(out[0], "r");
  std::string output;
  char buf[4096];
  bool interrupted = false;
  while (std::fgets(buf, sizeof buf, lines) != nullptr) {
    output += buf;
    if (!interrupted && output.find("Build User View: Processed ") != std::string::npos) {
      ::kill(pid, SIGINT);
      interrupted = true;
    }
  }
  std::fclose(lines);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(interrupted) << output;
  ASSERT_TRUE(WIFEXITED(status)) << "killed by the signal instead of stopping";
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_NE(output.find("Build User View: QUIT DetectedProcessed "), std::string::npos) << output;
  EXPECT_EQ(output.find("Completed Processing"), std::string::npos);

  // The users done have whole documents; the build did not get through all of them.
  ASSERT_EQ(platform::PlatformInit(P("data")), NOERROR);
  int documents = 0;
  {
    platform::UniqueDb db;
    ASSERT_EQ(platform::NSFDbOpen("zoza.nsf", db.out()), NOERROR);
    std::vector<platform::NOTEID> ids;
    ASSERT_EQ(platform::NSFDbGetNoteIds(db.get(), platform::NOTE_CLASS_DOCUMENT, &ids), NOERROR);
    for (platform::NOTEID id : ids) {
      platform::UniqueNote note;
      ASSERT_EQ(platform::NSFNoteOpen(db.get(), id, 0, note.out()), NOERROR);
      if (platform::NSFItemGetTextString(note.get(), "Form") != "UserCheckLog") continue;
      ++documents;
      EXPECT_FALSE(platform::NSFItemGetTextString(note.get(), "lookup_Title").value_or("").empty());
      EXPECT_TRUE(platform::NSFItemIsPresent(note.get(), "TimeStamp"));
    }
  }
  platform::PlatformTerm();
  EXPECT_GT(documents, 0);
  EXPECT_LT(documents, kPeople);
}

}  // namespace
