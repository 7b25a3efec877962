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
#include "tests/support/PeerProcess.h"
#include "tests/support/TempDir.h"

namespace {

std::string U16(uint16_t Value) {
  return {char(Value >> 8), char(Value & 0xFF)};
}

std::string Name(const std::string& Dotted) {
  std::string wire;
  size_t start = 0;
  while (start < Dotted.size()) {
    size_t dot = Dotted.find('.', start);
    if (dot == std::string::npos) dot = Dotted.size();
    wire += char(dot - start);
    wire += Dotted.substr(start, dot - start);
    start = dot + 1;
  }
  return wire + '\0';
}

std::string Rr(uint16_t Type, const std::string& Data) {
  return U16(0xC00C) + U16(Type) + U16(1) + U16(0) + U16(300) + U16(uint16_t(Data.size())) + Data;
}

// A response to the request of Query (its ID and question) with Records.
std::string Response(const net::TDnsQuery& Query, const std::vector<std::string>& Records) {
  std::string message = Query.Request();
  message[2] = char(0x81);
  message[3] = char(0x80);
  message[7] = char(Records.size());
  for (const std::string& record : Records) message += record;
  return message;
}

struct Messages {
  net::TDnsQuery a_query;
  net::TDnsQuery mx_query;
  std::string a51;
  std::string mx;
  Messages() {
    a_query.BuildRequest("many.example.com", net::DnsTypeA);
    std::vector<std::string> records;
    for (int i = 0; i < 51; ++i) records.push_back(Rr(1, {10, 0, char(i / 256), char(i % 256)}));
    a51 = Response(a_query, records);
    mx_query.BuildRequest("example.com", net::DnsTypeMX);
    records.clear();
    for (int i = 0; i < 8; ++i)
      records.push_back(Rr(15, U16(uint16_t(10 * i)) + "\x03mx" + std::to_string(i) + U16(0xC00C)));
    mx = Response(mx_query, records);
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

struct Server {
  quilltest::TempDir dir;
  quilltest::PeerProcess dnsmasq;
  std::string why;
  std::string server;
  Server() {
    const std::string hosts = dir.file("hosts");
    std::string text = "192.0.2.1 a.test\n";
    for (int i = 0; i < kNames; ++i)
      text += "10.7." + std::to_string(i / 256) + "." + std::to_string(i % 256) + " n" +
              std::to_string(i) + ".test\n";
    {
      FILE* out = fopen(hosts.c_str(), "w");
      fwrite(text.data(), 1, text.size(), out);
      fclose(out);
    }
    const std::string empty = dir.file("empty");
    fclose(fopen(empty.c_str(), "w"));
    net::SetDnsSystemFiles(empty, empty);  // nothing from the host's configuration
    quilltest::PeerOptions options;
    options.program = "dnsmasq";
    options.package = "dnsmasq-base";
    options.address = "127.0.0.2";
    options.protocol = quilltest::PeerProtocol::Udp;
    options.args = {"--keep-in-foreground",
                    "--log-facility=-",
                    "--conf-file=/dev/null",
                    "--pid-file={dir}/dnsmasq.pid",
                    "--user=root",
                    "--bind-interfaces",
                    "--listen-address=127.0.0.2",
                    "--port={port}",
                    "--no-resolv",
                    "--no-hosts",
                    "--local=/test/",
                    "--local-ttl=300",
                    "--addn-hosts=" + hosts};
    why = dnsmasq.Start(options, dir.path());
    server = "127.0.0.2:" + std::to_string(dnsmasq.port());
  }
};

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
    ares_init_options(&channel, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES);
    ares_set_servers_ports_csv(channel, Servers.c_str());
  }
  ~Cares() { ares_destroy(channel); }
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
      ares_process(channel, &read_fds, &write_fds);
    }
  }
};

void CountAnswer(void* Arg, int Status, int, unsigned char*, int) {
  if (Status == ARES_SUCCESS) ++*static_cast<int*>(Arg);
}

#define NEED_DNSMASQ(state)                       \
  if (!Dnsmasq().why.empty()) {                   \
    (state).SkipWithError(Dnsmasq().why.c_str()); \
    return;                                       \
  }

void BM_LookupUncached(benchmark::State& state) {
  NEED_DNSMASQ(state);
  auto properties = std::make_shared<net::TDNSQueryProperties>();
  properties->SetServers(Dnsmasq().server, 2, 1, nullptr, false);
  net::TDNSQueryCache query;
  query.SetProperties(properties);
  for (auto _ : state) {
    if (!query.LookupA("a.test")) state.SkipWithError("lookup failed");
  }
}
BENCHMARK(BM_LookupUncached);

void BM_CaresQuery(benchmark::State& state) {
  NEED_DNSMASQ(state);
  Cares cares(Dnsmasq().server);
  for (auto _ : state) {
    int answered = 0;
    ares_query(cares.channel, "a.test", 1, 1, CountAnswer, &answered);
    cares.Wait();
    if (answered != 1) state.SkipWithError("query failed");
  }
}
BENCHMARK(BM_CaresQuery);

void BM_ResolveA200Names(benchmark::State& state) {
  NEED_DNSMASQ(state);
  auto properties = std::make_shared<net::TDNSQueryProperties>();
  properties->SetServers(Dnsmasq().server, 2, 1, nullptr, false);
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
  Cares cares(Dnsmasq().server);
  std::vector<std::string> names;
  for (int i = 0; i < kNames; ++i) names.push_back("n" + std::to_string(i) + ".test");
  for (auto _ : state) {
    int answered = 0;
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
  properties->SetServers(Dnsmasq().server, 2, 1, net::CreateDnsCacheObject(), true);
  net::TDNSQueryCache query;
  query.SetProperties(properties);
  if (!query.LookupA("a.test")) state.SkipWithError("lookup failed");
  for (auto _ : state) {
    const bool ok = query.CachedLookup("a.test", net::DnsTypeA, true);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_CacheHit);

}  // namespace

BENCHMARK_MAIN();
