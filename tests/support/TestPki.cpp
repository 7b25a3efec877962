/*
 * Runs command-line tools as child processes with captured output and uses them to build a
 * throwaway certificate hierarchy on first demand. The public queries read one static state, whose
 * initialiser looks for the openssl tool, makes a temporary folder and lets the builder fill in
 * the paths. The build order matters: extension file and keys first, each issuer before what it
 * signs, certificates before the chains and revocation lists made from them. A failing step
 * throws, and the state then keeps the message instead of the PKI.
 */
#include "tests/support/TestPki.h"

#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "system/ChildStart.h"
#include "system/SafeCalls.h"
#include "tests/support/TempDir.h"

namespace quilltest {

// ---------------------------------------------------------------------------
// Running tools

namespace {

// A temporary file for one stream of a child, removed with the object.
class CaptureFile {
 public:
  CaptureFile() {
    std::string templ = (std::filesystem::temp_directory_path() / "quilltool-XXXXXX").string();
    // Close-on-exec keeps tools that run side by side from inheriting each other's capture files
    // through this descriptor.
    fd_ = mkostemp(templ.data(), O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("mkostemp failed");
    path_ = templ;
  }
  ~CaptureFile() {
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;
  int fd() const { return fd_; }
  // Opens the file again by name, so reading starts at the beginning wherever the writing through
  // fd_ has left its offset.
  std::string Read() const { return ReadFileBytes(path_); }

 private:
  int fd_ = -1;
  std::string path_;
};

// One started tool with its captured streams.
class StartedTool {
 public:
  // Starts the tool and returns without waiting, which lets several run at once. Args must not be
  // empty, as Args[0] is both the program and its own first argument. The capture files are
  // members and exist before this body runs, so their descriptors can be handed to the child here.
  StartedTool(const std::vector<std::string>& Args, const std::string& StdinFile) : name_(Args[0]) {
    int in = -1;
    if (!StdinFile.empty()) {
      in = open(StdinFile.c_str(), O_RDONLY | O_CLOEXEC);
      if (in < 0) throw std::runtime_error("cannot open " + StdinFile);
    }
    sys::TChildStartOptions options;
    options.Program = Args[0];
    options.Arguments = Args;
    options.StdIn =
        in >= 0 ? sys::TChildStdSetup{sys::chDup, in} : sys::TChildStdSetup{sys::chDevNull};
    options.StdOut = {sys::chDup, out_.fd()};
    options.StdErr = {sys::chDup, err_.fd()};
    started_ = sys::StartChild(options);
    // The parent's copy has no further use once StartChild has returned.
    if (in >= 0) close(in);
  }

  // Waits for the tool and gives what it did.
  ToolResult Wait() {
    // ExitCode starts at -1, so each early return below reports a failed run without setting
    // anything more.
    ToolResult result;
    if (started_.Pid < 0) return result;
    int status = 0;
    // Waiting comes before the look at ExecErrno, so that a child that could not execute the tool
    // is reaped as well. As the child is gone afterwards, Wait is for one call per object.
    if (sys::SafeWaitPid(started_.Pid, &status, 0) != started_.Pid) return result;
    if (started_.ExecErrno != 0) {
      result.Err = "cannot execute " + name_;
      return result;
    }
    // A tool ended by a signal keeps the -1, but what it wrote until then is still returned.
    if (WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
    result.Out = out_.Read();
    result.Err = err_.Read();
    return result;
  }

 private:
  std::string name_;
  CaptureFile out_, err_;
  sys::TChildStartResult started_;
};

}  // namespace

ToolResult RunTool(const std::vector<std::string>& Args, const std::string& StdinFile) {
  // Without this an empty list would reach Args[0] in the constructor; the default result counts
  // as a failure.
  if (Args.empty()) return {};
  return StartedTool(Args, StdinFile).Wait();
}

ToolResult RunOpenSSL(const std::vector<std::string>& Args, const std::string& StdinFile) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), Args.begin(), Args.end());
  return RunTool(argv, StdinFile);
}

bool HaveOpenSSLTool() {
  // The tool is tried once per program and the answer kept, so later calls start no process.
  static const bool have = RunOpenSSL({"version"}).Ok();
  return have;
}

// ---------------------------------------------------------------------------
// Building the PKI

namespace {

// One file serves both as the request configuration and as the source of extensions, picked by
// section name. The CN in the dn section only completes the configuration: the req calls pass
// -subj, which replaces it. The v3_ca section goes to the authorities; the others mark leaves with
// CA:false and differ in purpose and names.
constexpr const char* kExtensions = R"([ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = unused
[ v3_ca ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ server_localhost ]
basicConstraints = CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:localhost, IP:127.0.0.1
[ server_other ]
basicConstraints = CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:other.example
[ client ]
basicConstraints = CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = clientAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
)";

// The minimal configuration of "openssl ca" for revocations and CRLs.
std::string CaConfig(const std::string& dir, const std::string& name, const std::string& cert,
                     const std::string& key) {
  // The file names must agree with those CaFiles writes: for "root-ca" they are root-ca.index and
  // root-ca.crlnumber in dir.
  const std::string base = dir + "/" + name;
  return "[ ca ]\ndefault_ca = this_ca\n[ this_ca ]\n"
         "database = " +
         base +
         ".index\n"
         "crlnumber = " +
         base +
         ".crlnumber\n"
         "certificate = " +
         cert +
         "\n"
         "private_key = " +
         key +
         "\n"
         "default_md = sha256\n"
         "default_crl_days = 3650\n";
}

std::string Read(const std::string& path) {
  return ReadFileBytes(path);
}

}  // namespace

// Makes the files one step at a time inside pki.Dir, which must be set beforehand. Steps hand back
// the path of what they made, so that later ones can use it as input, and they throw on failure,
// which ends the whole build.
struct TestPkiBuilder {
  TestPki& pki;
  std::string problem;

  std::string Path(const std::string& name) const { return pki.Dir + "/" + name; }

  // Turns a failed run into an exception with the full command and the tool's own message, so the
  // callers need no checks of their own.
  void Tool(const std::vector<std::string>& args) {
    const ToolResult r = RunOpenSSL(args);
    if (!r.Ok()) {
      std::string line = "openssl";
      for (const auto& a : args) line += " " + a;
      throw std::runtime_error(line + " failed: " + r.Err);
    }
  }

  // Makes the RSA 2048 keys Names (in parallel: they are the slow part) and
  // gives their files.
  std::vector<std::string> Keys(const std::vector<std::string>& names) {
    // The paths come back in the order of names, which Build relies on when it takes them by
    // index. StartedTool can be neither copied nor moved because of its capture files, hence the
    // unique_ptr in the vector.
    std::vector<std::string> paths;
    std::vector<std::unique_ptr<StartedTool>> tools;
    for (const auto& name : names) {
      paths.push_back(Path(name + ".key"));
      tools.push_back(std::make_unique<StartedTool>(
          std::vector<std::string>{"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                                   "rsa_keygen_bits:2048", "-out", paths.back()},
          ""));
    }
    // All tools are already running here, so waiting for them in turn takes about as long as the
    // slowest one, not the sum.
    for (auto& tool : tools) {
      const ToolResult r = tool->Wait();
      if (!r.Ok()) throw std::runtime_error("openssl genpkey failed: " + r.Err);
    }
    return paths;
  }

  std::string SelfSigned(const std::string& name, const std::string& key,
                         const std::string& subject, const std::string& extensions) {
    // Both certificates made this way have serial 1. They do not clash, since a serial has to be
    // unique only within one issuer and each of them is its own.
    const std::string path = Path(name + ".pem");
    std::vector<std::string> args{
        "req",  "-x509",   "-new",        "-key", key,       "-subj",         subject, "-days",
        "3650", "-sha256", "-set_serial", "1",    "-config", Path("ext.cnf"), "-out",  path};
    if (!extensions.empty()) {
      args.push_back("-extensions");
      args.push_back(extensions);
    }
    Tool(args);
    return path;
  }

  std::string Signed(const std::string& name, const std::string& key, const std::string& subject,
                     const std::string& ca_cert, const std::string& ca_key,
                     const std::string& extensions, int serial) {
    // Takes two runs: a request that carries the subject and the public key, then the signing by
    // the CA. The extensions are given to the second run, because the request holds none of them.
    // Serials must differ under one issuer, as a revocation list names certificates by serial: the
    // intermediate signs 3 and 10 to 13, the root 2 and 20 to 23.
    const std::string csr = Path(name + ".csr");
    const std::string path = Path(name + ".pem");
    Tool({"req", "-new", "-key", key, "-subj", subject, "-config", Path("ext.cnf"), "-out", csr});
    Tool({"x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-set_serial",
          std::to_string(serial), "-days", "3650", "-sha256", "-extfile", Path("ext.cnf"),
          "-extensions", extensions, "-out", path});
    return path;
  }

  std::string Join(const std::string& name, const std::vector<std::string>& parts) {
    // The order of parts is kept, and it matters: TLS loaders take the first certificate of a
    // chain file as the leaf and those after it as its issuers.
    std::string text;
    for (const auto& p : parts) text += Read(p);
    const std::string path = Path(name);
    WriteFileBytes(path, text);
    return path;
  }

  // Lays out what "openssl ca" needs before it can run: an empty index, meaning nothing is revoked
  // yet, and the number of the first revocation list, in hexadecimal.
  void CaFiles(const std::string& name, const std::string& cert, const std::string& key) {
    WriteFileBytes(Path(name + ".cnf"), CaConfig(pki.Dir, name, cert, key));
    WriteFileBytes(Path(name + ".index"), "");
    WriteFileBytes(Path(name + ".crlnumber"), "01\n");
  }

  // A leaf with LeafKey signed by the root, with the validity times given as
  // ASN.1 time texts (or, when empty, now + the offset in seconds).
  std::string TimedLeaf(const std::string& name, const std::string& not_before,
                        const std::string& not_after, long before_offset, long after_offset,
                        long serial) {
    // Gives a raw key that the caller must own, or nullptr when the file cannot be opened or
    // parsed; the unique_ptr at each call takes it over.
    auto load_key = [](const std::string& path) {
      std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), BIO_free);
      return bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    };
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> root_key(load_key(pki.RootKey),
                                                                 EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> leaf_key(load_key(pki.LeafKey),
                                                                 EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> root_bio(BIO_new_file(pki.RootCert.c_str(), "r"),
                                                       BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> root(
        root_bio ? PEM_read_bio_X509(root_bio.get(), nullptr, nullptr, nullptr) : nullptr,
        X509_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!root_key || !leaf_key || !root || !cert) throw std::runtime_error("timed leaf: inputs");
    // A text wins over the offset. Its length selects the encoding: 960101000000Z has a two-digit
    // year and becomes a UTCTime, where 50 to 99 mean 19xx and 00 to 49 mean 20xx, so this is 1996
    // and 491231235959Z is the end of 2049. From 2050 on the year needs four digits, as in
    // 20500101000000Z, a GeneralizedTime.
    auto set_time = [](ASN1_TIME* t, const std::string& text, long offset) {
      if (!text.empty()) return ASN1_TIME_set_string_X509(t, text.c_str()) == 1;
      return X509_gmtime_adj(t, offset) != nullptr;
    };
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> before(ASN1_TIME_new(), ASN1_TIME_free);
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> after(ASN1_TIME_new(), ASN1_TIME_free);
    // This is the name inside cert, not a copy: entries added to it change the certificate, and it
    // must not be freed separately.
    X509_NAME* subject = X509_get_subject_name(cert.get());
    const std::string cn = "Quill Test " + name;
    // The first failing call stops the chain. Signing has to come last, since the signature covers
    // the fields set before it, and it returns the signature's length, hence the test for more
    // than 0 instead of 1. No extensions are added, so these leaves carry no subjectAltName.
    const bool ok = X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
                    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial) == 1 &&
                    set_time(before.get(), not_before, before_offset) &&
                    set_time(after.get(), not_after, after_offset) &&
                    X509_set1_notBefore(cert.get(), before.get()) == 1 &&
                    X509_set1_notAfter(cert.get(), after.get()) == 1 &&
                    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                                               reinterpret_cast<const unsigned char*>("Quill Test"),
                                               -1, -1, 0) == 1 &&
                    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                               reinterpret_cast<const unsigned char*>(cn.c_str()),
                                               -1, -1, 0) == 1 &&
                    X509_set_issuer_name(cert.get(), X509_get_subject_name(root.get())) == 1 &&
                    X509_set_pubkey(cert.get(), leaf_key.get()) == 1 &&
                    X509_sign(cert.get(), root_key.get(), EVP_sha256()) > 0;
    if (!ok) throw std::runtime_error("timed leaf " + name + ": OpenSSL refused");
    const std::string path = Path(name + ".pem");
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new_file(path.c_str(), "w"), BIO_free);
    if (!out || PEM_write_bio_X509(out.get(), cert.get()) != 1)
      throw std::runtime_error("cannot write " + path);
    return path;
  }

  void Build() {
    WriteFileBytes(Path("ext.cnf"), kExtensions);
    // The positions in this list are the indexes used just below; a new name belongs at the end.
    const std::vector<std::string> keys =
        Keys({"root", "intermediate", "intermediate2", "leaf", "selfsigned"});
    pki.RootKey = keys[0];
    pki.IntermediateKey = keys[1];
    pki.Intermediate2Key = keys[2];
    pki.LeafKey = keys[3];
    pki.SelfSignedKey = keys[4];

    pki.RootCert =
        SelfSigned("root", pki.RootKey, "/C=CZ/O=Quill Test/CN=Quill Test Root", "v3_ca");
    pki.IntermediateCert =
        Signed("intermediate", pki.IntermediateKey, "/C=CZ/O=Quill Test/CN=Quill Test Intermediate",
               pki.RootCert, pki.RootKey, "v3_ca", 2);
    pki.Intermediate2Cert = Signed("intermediate2", pki.Intermediate2Key,
                                   "/C=CZ/O=Quill Test/CN=Quill Test Intermediate 2",
                                   pki.IntermediateCert, pki.IntermediateKey, "v3_ca", 3);
    pki.ServerCert = Signed("server", pki.LeafKey, "/C=CZ/O=Quill Test/CN=localhost",
                            pki.IntermediateCert, pki.IntermediateKey, "server_localhost", 10);
    pki.OtherCert = Signed("other", pki.LeafKey, "/C=CZ/O=Quill Test/CN=other.example",
                           pki.IntermediateCert, pki.IntermediateKey, "server_other", 11);
    pki.ClientCert = Signed("client", pki.LeafKey, "/C=CZ/O=Quill Test/CN=Quill Test Client",
                            pki.IntermediateCert, pki.IntermediateKey, "client", 12);
    // Has the same extensions as ServerCert; what makes it revoked is only its entry in the
    // intermediate's list, made further down.
    pki.RevokedCert = Signed("revoked", pki.LeafKey, "/C=CZ/O=Quill Test/CN=revoked.localhost",
                             pki.IntermediateCert, pki.IntermediateKey, "server_localhost", 13);
    pki.DeepServerCert =
        Signed("deepserver", pki.LeafKey, "/C=CZ/O=Quill Test/CN=localhost", pki.Intermediate2Cert,
               pki.Intermediate2Key, "server_localhost", 14);
    // Carries the localhost names of a server leaf, so a client that expects localhost finds the
    // name in order and only the trust lacking.
    pki.SelfSignedCert =
        SelfSigned("selfsigned", pki.SelfSignedKey, "/C=CZ/O=Quill Outside/CN=Quill Self Signed",
                   "server_localhost");

    // The chains leave out the root, which the verifying side must have already.
    pki.ServerChain = Join("server-chain.pem", {pki.ServerCert, pki.IntermediateCert});
    pki.ServerKeyAndChain =
        Join("server-key-chain.pem", {pki.LeafKey, pki.ServerCert, pki.IntermediateCert});
    pki.OtherChain = Join("other-chain.pem", {pki.OtherCert, pki.IntermediateCert});
    pki.OtherKeyAndChain =
        Join("other-key-chain.pem", {pki.LeafKey, pki.OtherCert, pki.IntermediateCert});
    pki.ClientChain = Join("client-chain.pem", {pki.ClientCert, pki.IntermediateCert});
    pki.DeepServerChain = Join("deepserver-chain.pem",
                               {pki.DeepServerCert, pki.Intermediate2Cert, pki.IntermediateCert});

    CaFiles("root-ca", pki.RootCert, pki.RootKey);
    CaFiles("intermediate-ca", pki.IntermediateCert, pki.IntermediateKey);
    // The revocation is recorded in intermediate-ca.index, from which -gencrl makes the list, so
    // it must come first; otherwise the intermediate's list would be empty. The certificate was
    // signed with "openssl x509" and is not in the index, and "openssl ca" then adds an entry for
    // it. The root's index stays empty.
    Tool({"ca", "-config", Path("intermediate-ca.cnf"), "-revoke", pki.RevokedCert});
    pki.RootCrl = Path("root.crl");
    pki.IntermediateCrl = Path("intermediate.crl");
    Tool({"ca", "-config", Path("root-ca.cnf"), "-gencrl", "-out", pki.RootCrl});
    Tool({"ca", "-config", Path("intermediate-ca.cnf"), "-gencrl", "-out", pki.IntermediateCrl});

    pki.EncryptedKeyPassword = "quill test password";
    pki.EncryptedLeafKey = Path("leaf-encrypted.key");
    Tool({"pkey", "-in", pki.LeafKey, "-aes256", "-passout", "pass:" + pki.EncryptedKeyPassword,
          "-out", pki.EncryptedLeafKey});

    pki.UtcTimesCert = TimedLeaf("utc-times", "960101000000Z", "491231235959Z", 0, 0, 20);
    pki.GeneralizedTimeCert =
        TimedLeaf("generalized-time", "960101000000Z", "20500101000000Z", 0, 0, 21);
    // Offsets are seconds from the moment of the build: this one began ten days ago (-864000) and
    // ended one day ago (-86400). The next ends 259200 seconds after the build, so slightly less
    // than three days remain by the time a test looks.
    pki.ExpiredCert = TimedLeaf("expired", "", "", -10 * 86400L, -86400L, 22);
    pki.ExpiresIn3DaysCert = TimedLeaf("expires-in-3-days", "", "", -86400L, 3 * 86400L, 23);
  }
};

namespace {

// Holds one of three outcomes: pki set and no problem; tool_missing with a problem; or a problem
// alone, when the build failed.
struct PkiState {
  std::unique_ptr<TempDir> dir;  // removed at exit
  std::unique_ptr<TestPki> pki;
  bool tool_missing = false;
  std::string problem;
};

// The static is initialised once, even when several threads arrive together, and whichever public
// query comes first pays for the build. A failure is kept as well and not tried again.
PkiState& State() {
  static PkiState state = [] {
    PkiState s;
    if (!HaveOpenSSLTool()) {
      s.tool_missing = true;
      s.problem = "the openssl command-line tool is not installed";
      return s;
    }
    try {
      s.dir = std::make_unique<TempDir>();
      std::unique_ptr<TestPki> pki(new TestPki());
      pki->Dir = s.dir->path();
      TestPkiBuilder builder{*pki, {}};
      builder.Build();
      // Handed over only after Build has finished, so Get cannot give a half-filled PKI; an
      // exception on the way leaves s.pki null.
      s.pki = std::move(pki);
    } catch (const std::exception& e) {
      s.problem = std::string("the test PKI could not be built: ") + e.what();
    }
    return s;
  }();
  return state;
}

}  // namespace

// The object belongs to the static state and lives until exit; callers must not delete it.
const TestPki* TestPki::Get() {
  return State().pki.get();
}

bool TestPki::ToolMissing() {
  return State().tool_missing;
}

const std::string& TestPki::Problem() {
  return State().problem;
}

}  // namespace quilltest
