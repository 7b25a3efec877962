/*
 * Points the library's DNS code at two files in a temporary folder between SetUp and TearDown,
 * keeping their paths in one function-local static that the accessors read.
 */
#include "tests/support/ResolverIsolation.h"

#include <memory>

#include "net/DnsQuery.h"
#include "tests/support/TempDir.h"

namespace quilltest {

namespace {

struct TIsolationFiles {
  std::unique_ptr<TempDir> Dir;
  std::string ResolvConf;
  std::string Hosts;
};

TIsolationFiles& Files() {
  static TIsolationFiles files;
  return files;
}

}  // namespace

void ResolverIsolation::SetUp() {
  auto& files = Files();
  files.Dir = std::make_unique<TempDir>();
  files.ResolvConf = files.Dir->file("resolv.conf");
  files.Hosts = files.Dir->file("hosts");
  WriteFileBytes(files.ResolvConf, "");
  WriteFileBytes(files.Hosts, "");
  net::SetDnsSystemFiles(files.ResolvConf, files.Hosts);
}

void ResolverIsolation::TearDown() {
  auto& files = Files();
  net::SetDnsSystemFiles("", "");
  // Goes last, after the resolver has been given other paths. ResolvConf() and Hosts() keep
  // returning the old ones.
  files.Dir.reset();
}

const std::string& ResolverIsolation::ResolvConf() {
  return Files().ResolvConf;
}

const std::string& ResolverIsolation::Hosts() {
  return Files().Hosts;
}

}  // namespace quilltest
