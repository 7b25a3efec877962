// The resolver against c-ares: parsing the same response bytes (51
// addresses; compressed MX records), one uncached A lookup from dnsmasq on
// loopback, 200 names at once, and a cache hit. dnsmasq runs on 127.0.0.2
// for the network figures; without it those are skipped.
#include <ares.h>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/select.h>

#include <memory>
#include <string>
#include <vector>

#include "core/AnsiStringList.h"
#include "net/DNSQueryUnit.h"
#include "tests/net/DnsTestPeers.h"
#include "tests/support/TempDir.h"

namespace {

using dnstest::Pointer;
using dnstest::Record;
using dnstest::Respond;
using dnstest::U16;

// The parsing benchmarks run both libraries over the two replies prepared here, with no network
// involved. The remaining ones send queries to a dnsmasq process that the first of them starts and
// the others share; if it did not start, each is skipped with the reason. On the c-ares side a
// query is only begun by ares_query, and Wait then has to drive the channel until the callbacks
// have counted the answers.
struct Messages {
  net::TDnsQuery a_query;
  net::TDnsQuery mx_query;
  std::string a51;
  std::string mx;
  Messages() {
    a_query.BuildRequest("many.example.com", net::DnsTypeA);
    std::vector<std::string> records;
    for (int i = 0; i < 51; ++i)
      records.push_back(Record(Pointer(12), 1, 300, {10, 0, char(i / 256), char(i % 256)}));
    a51 = Respond(a_query.Request(), 0, records);
    mx_query.BuildRequest("example.com", net::DnsTypeMX);
    records.clear();
    // The exchange is a label of length 3, "mx0" to "mx7", followed by a pointer to example.com.
    // The fixed length byte holds only while i has one digit. Preferences go from 0 to 70 in steps
    // of 10.
    for (int i = 0; i < 8; ++i)
      records.push_back(Record(Pointer(12), 15, 300,
                               U16(uint16_t(10 * i)) + "\x03mx" + std::to_string(i) + Pointer(12)));
    mx = Respond(mx_query.Request(), 0, records);
  }
};

Messages& Fixture() {
  static Messages messages;
  return messages;
}

void BM_ProcessResponse51Addresses(benchmark::State& state) {
  auto& f = Fixture();
  for (auto _ : state) {
    const bool ok = f.a_query.ProcessResponse(false, f.a51);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_ProcessResponse51Addresses);

void BM_CaresParse51Addresses(benchmark::State& state) {
  auto& f = Fixture();
  for (auto _ : state) {
    hostent* host = nullptr;
    ares_addrttl ttls[64];
    // On entry the capacity of ttls, on return the number of addresses stored, so it has to be set
    // again for each call.
    int count = 64;
    ares_parse_a_reply(reinterpret_cast<const unsigned char*>(f.a51.data()), int(f.a51.size()),
                       &host, ttls, &count);
    benchmark::DoNotOptimize(count);
    if (host) ares_free_hostent(host);
  }
}
BENCHMARK(BM_CaresParse51Addresses);

void BM_ProcessResponseMX(benchmark::State& state) {
  auto& f = Fixture();
  for (auto _ : state) {
    const bool ok = f.mx_query.ProcessResponse(false, f.mx);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_ProcessResponseMX);

void BM_CaresParseMX(benchmark::State& state) {
  auto& f = Fixture();
  for (auto _ : state) {
    ares_mx_reply* reply = nullptr;
    ares_parse_mx_reply(reinterpret_cast<const unsigned char*>(f.mx.data()), int(f.mx.size()),
                        &reply);
    benchmark::DoNotOptimize(reply);
    if (reply) ares_free_data(reply);
  }
}
BENCHMARK(BM_CaresParseMX);

// ---------------------------------------------------------------------------
// Against dnsmasq

constexpr int kNames = 200;

// Starts dnsmasq with the names the benchmarks look up; why stays empty on success and otherwise
// holds the reason. The directory is declared before the process so that it is destroyed after it.
struct Server {
  quilltest::TempDir dir;
  dnstest::Dnsmasq dnsmasq;
  std::string why;
  Server() {
    std::string hosts = "192.0.2.1 a.test\n";
    for (int i = 0; i < kNames; ++i)
      hosts += "10.7." + std::to_string(i / 256) + "." + std::to_string(i % 256) + " n" +
               std::to_string(i) + ".test\n";
    const std::string empty = dir.file("empty");
    quilltest::WriteFileBytes(empty, "");
    net::SetDnsSystemFiles(empty, empty);  // nothing from the host's configuration
    why = dnsmasq.Start(dir, "127.0.0.2", {"--local-ttl=300"}, hosts);
  }
  std::string server() const { return dnsmasq.server(); }
};

// Started on the first call and kept until the program ends. A failed start is not tried again.
Server& Dnsmasq() {
  static Server server;
  return server;
}

struct Cares {
  ares_channel channel = nullptr;
  explicit Cares(const std::string& Servers) {
    ares_library_init(ARES_LIB_INIT_ALL);
    ares_options options{};
    options.timeout = 2000;
    options.tries = 1;
    // The mask tells c-ares which fields of options were filled in; the others keep their
    // defaults.
    ares_init_options(&channel, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES);
    ares_set_servers_ports_csv(channel, Servers.c_str());
  }
  ~Cares() { ares_destroy(channel); }
  // Runs the channel until ares_fds reports no descriptors, meaning no query is pending. The sets
  // are rebuilt in every round because select overwrites them.
  void Wait() {
    for (;;) {
      fd_set read_fds, write_fds;
      FD_ZERO(&read_fds);
      FD_ZERO(&write_fds);
      const int n = ares_fds(channel, &read_fds, &write_fds);
      if (n == 0) return;
      timeval tv{};
      timeval* wait = ares_timeout(channel, nullptr, &tv);
      select(n, &read_fds, &write_fds, nullptr, wait);
      // Also called when select merely timed out: this is where c-ares notices expired queries.
      // Without it a lost reply would keep the loop running for good.
      ares_process(channel, &read_fds, &write_fds);
    }
  }
};

// Arg points to a counter in the benchmark's loop body, so Wait must return before that variable
// goes out of scope. Failed queries end without being counted.
void CountAnswer(void* Arg, int Status, int, unsigned char*, int) {
  if (Status == ARES_SUCCESS) ++*static_cast<int*>(Arg);
}

// The return leaves the benchmark itself, so this belongs at the top of a void function, before
// anything that needs the server.
#define NEED_DNSMASQ(state)                       \
  if (!Dnsmasq().why.empty()) {                   \
    (state).SkipWithError(Dnsmasq().why.c_str()); \
    return;                                       \
  }

void BM_LookupUncached(benchmark::State& state) {
  NEED_DNSMASQ(state);
  auto properties = std::make_shared<net::TDNSQueryProperties>();
  // No cache object is passed here, unlike in BM_CacheHit, so every lookup has to go to the
  // server.
  properties->SetServers(Dnsmasq().server(), 2, 1, nullptr, false);
  net::TDNSQueryCache query;
  query.SetProperties(properties);
  for (auto _ : state) {
    if (!query.LookupA("a.test")) state.SkipWithError("lookup failed");
  }
}
BENCHMARK(BM_LookupUncached);

void BM_CaresQuery(benchmark::State& state) {
  NEED_DNSMASQ(state);
  Cares cares(Dnsmasq().server());
  for (auto _ : state) {
    int answered = 0;
    // The two numbers are class IN and type A.
    ares_query(cares.channel, "a.test", 1, 1, CountAnswer, &answered);
    cares.Wait();
    if (answered != 1) state.SkipWithError("query failed");
  }
}
BENCHMARK(BM_CaresQuery);

void BM_ResolveA200Names(benchmark::State& state) {
  NEED_DNSMASQ(state);
  auto properties = std::make_shared<net::TDNSQueryProperties>();
  properties->SetServers(Dnsmasq().server(), 2, 1, nullptr, false);
  net::TDNSMultiQuery multi;
  multi.SetProperties(properties);
  core::TAnsiStringList names;
  for (int i = 0; i < kNames; ++i) names.Add("n" + std::to_string(i) + ".test");
  for (auto _ : state) {
    const auto lines = multi.ResolveA(names, false);
    if (lines->Strings(kNames - 1).empty()) state.SkipWithError("multi-request failed");
  }
  state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(BM_ResolveA200Names);

void BM_Cares200Names(benchmark::State& state) {
  NEED_DNSMASQ(state);
  Cares cares(Dnsmasq().server());
  std::vector<std::string> names;
  for (int i = 0; i < kNames; ++i) names.push_back("n" + std::to_string(i) + ".test");
  for (auto _ : state) {
    int answered = 0;
    // All 200 queries are begun before the one Wait, so they overlap; waiting after each would add
    // up 200 round trips.
    for (const std::string& name : names)
      ares_query(cares.channel, name.c_str(), 1, 1, CountAnswer, &answered);
    cares.Wait();
    if (answered != kNames) state.SkipWithError("queries failed");
  }
  state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(BM_Cares200Names);

void BM_CacheHit(benchmark::State& state) {
  NEED_DNSMASQ(state);
  auto properties = std::make_shared<net::TDNSQueryProperties>();
  properties->SetServers(Dnsmasq().server(), 2, 1, net::CreateDnsCacheObject(), true);
  net::TDNSQueryCache query;
  query.SetProperties(properties);
  // Fills the cache before timing starts. If it fails, the error also keeps the loop below from
  // running.
  if (!query.LookupA("a.test")) state.SkipWithError("lookup failed");
  for (auto _ : state) {
    const bool ok = query.CachedLookup("a.test", net::DnsTypeA, true);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_CacheHit);

}  // namespace

BENCHMARK_MAIN();
