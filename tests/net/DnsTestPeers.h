// Peers and fixtures of the resolver tests: DNS messages built byte by byte
// (independent of the code under test), a scripted name server on UDP and
// TCP at a 127.0.0.x address for what a real server will not send, the real
// dnsmasq from Debian on 127.0.0.2 or 127.0.0.3, a fake DNS clock, and a
// fixture that puts the resolver's process-wide settings back after each
// test.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackServer.h"
#include "net/DNSQueryUnit.h"
#include "net/IP6AddressUnit.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/ResolverIsolation.h"
#include "tests/support/TempDir.h"

namespace dnstest {

// ---------------------------------------------------------------------------
// Messages

inline std::string U16(uint16_t Value) {
  return {char(Value >> 8), char(Value & 0xFF)};
}

inline std::string U32(uint32_t Value) {
  return U16(uint16_t(Value >> 16)) + U16(uint16_t(Value & 0xFFFF));
}

// A dotted name as labels and a zero byte.
inline std::string WireName(const std::string& Dotted) {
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

// A compression pointer to Offset.
inline std::string Pointer(uint16_t Offset) {
  return U16(uint16_t(0xC000 | Offset));
}

inline std::string Header(uint16_t Id, uint16_t Flags, uint16_t QD, uint16_t AN, uint16_t NS = 0,
                          uint16_t AR = 0) {
  return U16(Id) + U16(Flags) + U16(QD) + U16(AN) + U16(NS) + U16(AR);
}

inline std::string Question(const std::string& Name, uint16_t Type, uint16_t Class = 1) {
  return WireName(Name) + U16(Type) + U16(Class);
}

// A resource record with an owner already in wire form.
inline std::string Record(const std::string& OwnerWire, uint16_t Type, uint32_t TTL,
                          const std::string& Data, uint16_t Class = 1) {
  return OwnerWire + U16(Type) + U16(Class) + U32(TTL) + U16(uint16_t(Data.size())) + Data;
}

inline std::string IPv4Bytes(const std::string& Text) {
  in_addr address{};
  inet_pton(AF_INET, Text.c_str(), &address);
  return std::string(reinterpret_cast<const char*>(&address), 4);
}

inline std::string IPv6Bytes(const std::string& Text) {
  in6_addr address{};
  inet_pton(AF_INET6, Text.c_str(), &address);
  return std::string(reinterpret_cast<const char*>(&address), 16);
}

// One character-string.
inline std::string CharString(const std::string& Text) {
  return char(Text.size()) + Text;
}

inline uint16_t IdOf(const std::string& Message) {
  return Message.size() < 2 ? 0 : uint16_t((uint8_t(Message[0]) << 8) | uint8_t(Message[1]));
}

// The answer to Request (one question): its ID and question, the flags QR,
// RD and RA with Rcode, and Records as the answer section (owners usually
// Pointer(12), the question's name).
inline std::string Respond(const std::string& Request, uint16_t Rcode,
                           const std::vector<std::string>& Records = {}, uint16_t ExtraFlags = 0) {
  std::string message =
      Header(IdOf(Request), uint16_t(0x8180 | ExtraFlags | Rcode), 1, uint16_t(Records.size()));
  message += Request.substr(12);
  for (const std::string& record : Records) message += record;
  return message;
}

// ---------------------------------------------------------------------------
// A scripted name server

struct DnsReply {
  std::string data;
  bool from_other_port = false;  // UDP: sent from another socket's port
  bool one_byte_pieces = false;  // TCP: one byte per send
  int delay_ms = 0;
};

using DnsScript = std::function<std::vector<DnsReply>(const std::string& Request, bool Tcp)>;

// Answers on UDP and TCP (one port) at Address with what Script returns for
// each request; over TCP each reply gets its two-byte length. With a batch
// size set, UDP requests are collected until that many came (or 500 ms
// passed) and answered in reverse order.
class ScriptedDns {
 public:
  ScriptedDns(std::string Address, DnsScript Script, size_t Batch = 1)
      : address_(std::move(Address)), script_(std::move(Script)), batch_(Batch) {
    for (int attempt = 0; attempt < 20 && !ok_; ++attempt) ok_ = Bind();
    if (ok_) thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedDns() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }

  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  std::string server() const { return address_ + ":" + std::to_string(port_); }
  int udp_requests() const { return udp_requests_.load(); }
  int tcp_requests() const { return tcp_requests_.load(); }
  std::vector<std::string> requests() {
    std::lock_guard guard(mutex_);
    return requests_;
  }

 private:
  bool Bind() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, address_.c_str(), &address.sin_addr);
    udp_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    other_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    tcp_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    socklen_t length = sizeof(address);
    if (::bind(udp_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(udp_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return false;
    port_ = ntohs(address.sin_port);
    const int one = 1;
    ::setsockopt(tcp_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // Room for thousands of queued requests (a multi-request sends them all
    // at once); beyond the system's limit only where that may be raised.
    const int room = 4 << 20;
    if (::setsockopt(udp_.get(), SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof(room)) != 0)
      ::setsockopt(udp_.get(), SOL_SOCKET, SO_RCVBUF, &room, sizeof(room));
    if (::bind(tcp_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(tcp_.get(), 8) != 0)
      return false;
    address.sin_port = 0;
    return ::bind(other_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }

  void Record(const std::string& Request) {
    std::lock_guard guard(mutex_);
    requests_.push_back(Request);
  }

  void Run() {
    std::vector<std::pair<std::string, sockaddr_in>> held;
    auto held_since = std::chrono::steady_clock::now();
    while (!stopping_) {
      pollfd records[2] = {{udp_.get(), POLLIN, 0}, {tcp_.get(), POLLIN, 0}};
      if (::poll(records, 2, 10) > 0) {
        if (records[0].revents & POLLIN) {
          char buffer[65536];
          sockaddr_in from{};
          socklen_t length = sizeof(from);
          const ssize_t n = ::recvfrom(udp_.get(), buffer, sizeof(buffer), 0,
                                       reinterpret_cast<sockaddr*>(&from), &length);
          if (n >= 0) {
            ++udp_requests_;
            Record(std::string(buffer, size_t(n)));
            if (held.empty()) held_since = std::chrono::steady_clock::now();
            held.emplace_back(std::string(buffer, size_t(n)), from);
          }
        }
        if (records[1].revents & POLLIN) ServeTcp();
      }
      const bool waited =
          std::chrono::steady_clock::now() - held_since > std::chrono::milliseconds(500);
      if (!held.empty() && (held.size() >= batch_ || waited)) {
        for (auto it = held.rbegin(); it != held.rend(); ++it) AnswerUdp(it->first, it->second);
        held.clear();
      }
    }
  }

  void AnswerUdp(const std::string& Request, const sockaddr_in& From) {
    for (const DnsReply& reply : script_(Request, false)) {
      if (reply.delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(reply.delay_ms));
      const int fd = reply.from_other_port ? other_.get() : udp_.get();
      ::sendto(fd, reply.data.data(), reply.data.size(), 0,
               reinterpret_cast<const sockaddr*>(&From), sizeof(From));
    }
  }

  void ServeTcp() {
    nettest::Fd client(::accept4(tcp_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (client.get() < 0) return;
    const std::string prefix = nettest::ReadBytes(client.get(), 2, 2000);
    if (prefix.size() != 2) return;
    const std::string request = nettest::ReadBytes(client.get(), IdOf(prefix), 2000);
    ++tcp_requests_;
    Record(request);
    for (const DnsReply& reply : script_(request, true)) {
      const std::string framed = U16(uint16_t(reply.data.size())) + reply.data;
      if (!reply.one_byte_pieces) {
        nettest::SendBytes(client.get(), framed);
        continue;
      }
      for (char ch : framed) {
        if (!nettest::SendBytes(client.get(), std::string(1, ch))) return;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    }
    nettest::ReadBytes(client.get(), 1, 1000);  // until the client closes
  }

  std::string address_;
  DnsScript script_;
  size_t batch_;
  nettest::Fd udp_, other_, tcp_;
  uint16_t port_ = 0;
  bool ok_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<int> udp_requests_{0};
  std::atomic<int> tcp_requests_{0};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Answers every A question with Address and TTL; with Only given, only the
// requests holding that text (others get no answer).
inline DnsScript AnswerA(const std::string& Address, uint32_t TTL = 300,
                         const std::string& Only = "") {
  return [Address, TTL, Only](const std::string& Request, bool) {
    if (!Only.empty() && Request.find(Only) == std::string::npos) return std::vector<DnsReply>{};
    return std::vector<DnsReply>{
        {Respond(Request, 0, {Record(Pointer(12), 1, TTL, IPv4Bytes(Address))})}};
  };
}

// ---------------------------------------------------------------------------
// dnsmasq

// One dnsmasq for one test: authoritative for names ending in ".test"
// (NXDOMAIN and NODATA instead of REFUSED), nothing forwarded.
class Dnsmasq {
 public:
  // Starts it on Address with Options (record options such as
  // "--host-record=a.test,192.0.2.1") and HostsText as an extra hosts file;
  // "" or the reason it did not come up.
  std::string Start(const quilltest::TempDir& Dir, const std::string& Address,
                    const std::vector<std::string>& Options, const std::string& HostsText = "") {
    address_ = Address;
    const std::string hosts = Dir.file("hosts-" + Address);
    quilltest::WriteFileBytes(hosts, HostsText);
    quilltest::PeerOptions options;
    options.program = "dnsmasq";
    options.package = "dnsmasq-base";
    options.address = Address;
    options.protocol = quilltest::PeerProtocol::Udp;
    options.args = {"--keep-in-foreground",
                    "--log-facility=-",
                    "--conf-file=/dev/null",
                    "--pid-file={dir}/dnsmasq-" + Address + ".pid",
                    "--user=root",
                    "--bind-interfaces",
                    "--listen-address=" + Address,
                    "--port={port}",
                    "--no-resolv",
                    "--no-hosts",
                    "--local=/test/",
                    "--addn-hosts=" + hosts};
    options.args.insert(options.args.end(), Options.begin(), Options.end());
    options.ready = [Address](uint16_t Port) { return Answers(Address, Port); };
    return peer_.Start(options, Dir.path());
  }

  uint16_t port() const { return peer_.port(); }
  std::string server() const { return address_ + ":" + std::to_string(peer_.port()); }

  // True when a DNS server answers a query on Address:Port within 200 ms.
  static bool Answers(const std::string& Address, uint16_t Port) {
    nettest::Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(Port);
    inet_pton(AF_INET, Address.c_str(), &to.sin_addr);
    const std::string query = Header(0x4242, 0x0100, 1, 0) + Question("probe.test", 1);
    ::sendto(fd.get(), query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    pollfd record{fd.get(), POLLIN, 0};
    return ::poll(&record, 1, 200) > 0;
  }

 private:
  quilltest::PeerProcess peer_;
  std::string address_;
};

// Starts Server (a Dnsmasq) or skips the test.
#define START_DNSMASQ(Server, ...)                                \
  do {                                                            \
    const std::string dnsmasq_why_ = (Server).Start(__VA_ARGS__); \
    if (!dnsmasq_why_.empty()) GTEST_SKIP() << dnsmasq_why_;      \
  } while (0)

// ---------------------------------------------------------------------------
// Clock, files and settings

// The fake DNS clock: milliseconds set by the test.
inline std::atomic<int64_t>& FakeNowMs() {
  static std::atomic<int64_t> now{1000000};
  return now;
}
inline int64_t FakeClock() {
  return FakeNowMs().load();
}
inline void UseFakeClock(int64_t StartMs = 1000000) {
  FakeNowMs().store(StartMs);
  net::SetDnsClock(&FakeClock);
}
inline void AdvanceSeconds(int64_t Seconds) {
  FakeNowMs().fetch_add(Seconds * 1000);
}

// A server set of Servers with a time-out of Seconds, one try each, and a
// new cache object (its answer cache used with UseCache).
inline net::TDNSQueryPropertiesPtr MakeProperties(const std::string& Servers, bool UseCache = true,
                                                  int32_t Seconds = 2, int32_t Retries = 1) {
  auto properties = std::make_shared<net::TDNSQueryProperties>();
  properties->SetServers(Servers, Seconds, Retries, net::CreateDnsCacheObject(), UseCache);
  return properties;
}

// Puts every process-wide setting of the resolver back after each test.
class DnsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    net::SetGlobalDnsProperties(nullptr);
    net::SetAlternateDnsProperties(nullptr);
    net::SetIPv6DnsServers("");
    net::SetDnsLogCallback(nullptr);
    net::SetDnsCacheMaxItems(128);
    net::SetDnsClock(nullptr);
    net::RecordLookupResult(true);
    net::SetDnsSystemFiles(quilltest::ResolverIsolation::ResolvConf(),
                           quilltest::ResolverIsolation::Hosts());
  }

  // Points the hosts file at a file of Text for this test.
  void UseHostsFile(const std::string& Text) {
    const std::string path = dir_.file("hosts");
    quilltest::WriteFileBytes(path, Text);
    net::SetDnsSystemFiles(quilltest::ResolverIsolation::ResolvConf(), path);
  }

  quilltest::TempDir dir_;
};

}  // namespace dnstest
