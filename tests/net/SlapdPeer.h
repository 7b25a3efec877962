// The real LDAP server of the LDAP tests and benchmark: Debian's slapd on
// 127.0.0.1, configured in a folder of the test (never the machine's own
// instance), with plain LDAP and ldaps (the test PKI's server certificate)
// on two free ports, and two databases: dc=example,dc=com (seeded with
// slapadd before the start) and an empty suffix that holds everything else.
// The rootdn of the first and its password may write to both; anonymous
// clients read.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/PeerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

namespace ldaptest {

inline const std::string kSuffix = "dc=example,dc=com";
inline const std::string kAdminDN = "cn=admin,dc=example,dc=com";
inline const std::string kAdminPassword = "admin-secret";

// Keeps libldap (and the ldap-utils tools the tests start) off the
// machine's LDAP configuration files and LDAP* variables. Called before the
// process's first LDAP call.
inline void IsolateLDAPClientConfig() {
  ::setenv("LDAPNOINIT", "1", 1);
}

// True when a TCP connection to 127.0.0.1:Port succeeds.
inline bool LoopbackPortAnswers(uint16_t Port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(Port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

// The LDIF of the suffix entry, which every seed begins with.
inline std::string SuffixEntry() {
  return "dn: " + kSuffix +
         "\nobjectClass: dcObject\nobjectClass: organization\ndc: example\no: Example\n\n";
}

class Slapd {
 public:
  // Loads Seed (LDIF for dc=example,dc=com; SuffixEntry() when empty) with
  // slapadd, then starts slapd in Dir and waits until both ports answer.
  // "" or the reason it did not come up.
  std::string Start(const std::string& Dir, const std::string& Seed = "") {
    IsolateLDAPClientConfig();
    const quilltest::TestPki* pki = quilltest::TestPki::Get();
    if (pki == nullptr) return "no test PKI: " + quilltest::TestPki::Problem();
    const std::string slapadd = quilltest::FindProgram("slapadd");
    if (slapadd.empty() || quilltest::FindProgram("slapd").empty())
      return "slapd is not installed (Debian package slapd)";
    dir_ = Dir;
    ca_file_ = pki->RootCert;
    const std::string conf = Dir + "/slapd.conf";
    quilltest::WriteFileBytes(conf, Config(*pki));
    for (const char* db : {"/db-example", "/db-root"})
      std::filesystem::create_directories(Dir + db);
    const std::string seed_file = Dir + "/seed.ldif";
    quilltest::WriteFileBytes(seed_file, Seed.empty() ? SuffixEntry() : Seed);
    const quilltest::ToolResult added =
        quilltest::RunTool({slapadd, "-q", "-f", conf, "-b", kSuffix, "-l", seed_file});
    if (!added.Ok()) return "slapadd failed: " + added.Err + added.Out;

    std::string why;
    for (int attempt = 0; attempt < 4; ++attempt) {
      secure_port_ = quilltest::FreePort("127.0.0.1");
      quilltest::PeerOptions options;
      options.program = "slapd";
      options.package = "slapd";
      options.args = {
          "-d", "0",
          "-h", "ldap://127.0.0.1:{port}/ ldaps://127.0.0.1:" + std::to_string(secure_port_) + "/",
          "-f", conf};
      options.attempts = 2;
      const uint16_t secure = secure_port_;
      options.ready = [secure](uint16_t Port) {
        return LoopbackPortAnswers(Port) && LoopbackPortAnswers(secure);
      };
      why = peer_.Start(options, Dir);
      if (why.empty()) return "";
    }
    return why;
  }

  bool running() const { return peer_.running(); }
  uint16_t port() const { return peer_.port(); }
  uint16_t secure_port() const { return secure_port_; }
  std::string url() const { return "ldap://127.0.0.1:" + std::to_string(port()); }
  std::string secure_url() const { return "ldaps://127.0.0.1:" + std::to_string(secure_port_); }
  // The test CA that signed the server's certificate.
  const std::string& ca_file() const { return ca_file_; }

  // Runs an ldap-utils tool ("ldapsearch", "ldapadd" ...) against the plain
  // port, bound as the admin, with Args after the connection options.
  quilltest::ToolResult Tool(const std::string& Program,
                             const std::vector<std::string>& Args) const {
    std::vector<std::string> argv = {Program, "-x",     "-H", url(),
                                     "-D",    kAdminDN, "-w", kAdminPassword};
    argv.insert(argv.end(), Args.begin(), Args.end());
    return quilltest::RunTool(argv);
  }

 private:
  std::string Config(const quilltest::TestPki& Pki) const {
    return "include /etc/ldap/schema/core.schema\n"
           "include /etc/ldap/schema/cosine.schema\n"
           "include /etc/ldap/schema/inetorgperson.schema\n"
           "pidfile " +
           dir_ + "/slapd.pid\nargsfile " + dir_ +
           "/slapd.args\n"
           "modulepath /usr/lib/ldap\n"
           "moduleload back_mdb\n"
           // slapd's default of 500 entries would cut the large searches
           // short for every bind but the rootdn.
           "sizelimit unlimited\n"
           "TLSCACertificateFile " +
           Pki.RootCert + "\nTLSCertificateFile " + Pki.ServerChain + "\nTLSCertificateKeyFile " +
           Pki.LeafKey +
           "\n"
           "access to * by dn.exact=\"" +
           kAdminDN +
           "\" write by * read\n"
           "database mdb\n"
           "maxsize 1073741824\n"
           "suffix \"" +
           kSuffix + "\"\nrootdn \"" + kAdminDN + "\"\nrootpw " + kAdminPassword + "\ndirectory " +
           dir_ +
           "/db-example\n"
           "database mdb\n"
           "maxsize 104857600\n"
           "suffix \"\"\n"
           "directory " +
           dir_ + "/db-root\n";
  }

  quilltest::PeerProcess peer_;
  std::string dir_;
  std::string ca_file_;
  uint16_t secure_port_ = 0;
};

}  // namespace ldaptest
