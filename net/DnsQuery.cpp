/*
 * Sends DNS questions to a set of servers and decodes the responses into result lists. Lookup
 * clears the old state, and BuildRequest keeps the ID, name key and type that ProcessResponse
 * later compares with the response. In between, AskDnsServersInOrder picks the servers,
 * AskDnsServer connects a socket, and QueryServer sends and receives on it. The answer lists run
 * in parallel by answer index, and a tag links each decoded answer to its entry in a list of
 * addresses, exchanges or host names. Process-wide settings share one mutex, while each server set
 * has its own lock.
 */
#include "net/DnsQuery.h"

#include <arpa/inet.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>

#include "core/StringFormat.h"
#include "net/DnsCache.h"
#include "net/IPHelper.h"
#include "net/SocketAddressText.h"
#include "system/SafeCalls.h"

namespace net {

namespace {

// The process-wide settings of the unit, replaced through the setters.
struct TDnsSettings {
  // Guards the four fields below; ReadSetting, WriteSetting and PickDnsProperties take it.
  std::mutex Mutex;
  TDNSQueryPropertiesPtr Global;
  TDNSQueryPropertiesPtr Alternate;
  std::string ResolvConf = "/etc/resolv.conf";
  std::string Hosts = "/etc/hosts";
};

// The static local is built on first use, so the settings can be used even while other globals are
// still being initialized.
TDnsSettings& Settings() {
  static TDnsSettings settings;
  return settings;
}

// Hands out a copy made under the lock, never a reference to the guarded field, so a caller can go
// on using its value while another thread replaces the setting.
template <class T>
T ReadSetting(T TDnsSettings::*Field) {
  auto& settings = Settings();
  std::lock_guard guard(settings.Mutex);
  return settings.*Field;
}

// The value replaced is dropped after the lock is left.
template <class T>
void WriteSetting(T TDnsSettings::*Field, T Value) {
  auto& settings = Settings();
  std::unique_lock guard(settings.Mutex);
  T old = std::exchange(settings.*Field, std::move(Value));
  // Locals are destroyed in reverse order, so without this call the old value would be destroyed
  // while the mutex is still held, and a destructor that reads a setting would block.
  guard.unlock();
}

// Null means no logging. It is atomic, so a log call does not need the settings mutex.
std::atomic<TDnsLogCallback> g_log_callback{nullptr};
// Null selects the steady clock.
std::atomic<TDnsClock> g_clock{nullptr};

// Changes to the wall clock do not move this count. Its start is arbitrary, so only differences
// between two readings have a meaning.
int64_t SteadyClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Gives the result accessors their common rule: an index out of range, such as the tag -1, yields
// zero or an empty value instead of an error.
template <class T>
T At(const std::vector<T>& Items, int32_t Index) {
  if (Index < 0 || size_t(Index) >= Items.size()) return T{};
  return Items[size_t(Index)];
}

}  // namespace

// ---------------------------------------------------------------------------
// Unit routines and settings

std::string DnsTypeName(int32_t Code) {
  // An unlisted type gives an empty name, so a log line then shows empty parentheses after the
  // host name.
  switch (Code) {
    case DnsTypeA:
      return "A";
    case DnsTypeNS:
      return "NS";
    case DnsTypeCNAME:
      return "CNAME";
    case DnsTypeSOA:
      return "SOA";
    case DnsTypePTR:
      return "PTR";
    case DnsTypeMX:
      return "MX";
    case DnsTypeTXT:
      return "TXT";
    case DnsTypeAAAA:
      return "AAAA";
    case DnsTypeSRV:
      return "SRV";
    case DnsTypeNAPTR:
      return "NAPTR";
    case DnsTypeALL:
      return "ALL";
    default:
      return {};
  }
}

void SetDnsLogCallback(TDnsLogCallback Callback) {
  g_log_callback.store(Callback);
}

bool DnsLog(std::string_view Text) {
  // The pointer is loaded once, so a callback removed between the test and the call cannot turn
  // the call into one through null.
  const TDnsLogCallback callback = g_log_callback.load();
  if (!callback) return false;
  // A string_view need not end in a zero byte, which the callback's C string requires.
  const std::string text(Text);
  return callback(text.c_str());
}

bool DnsLogEnabled() {
  return g_log_callback.load() != nullptr;
}

std::string DnsElapsedBar(uint64_t ElapsedMs) {
  // One star stands for a second, rounded to the nearest and capped at 100; shorter bars are
  // padded to three characters. For example, 1500 ms gives two stars and a blank, and 499 ms gives
  // three blanks.
  const uint64_t seconds = std::min<uint64_t>((ElapsedMs + 500) / 1000, 100);
  std::string bar(size_t(seconds), '*');
  if (bar.size() < 3) bar.append(3 - bar.size(), ' ');
  return bar;
}

sys::TCriticalSection& DnsUnitLock() {
  // The lock is built on first use and shared by the whole process.
  static sys::TCriticalSection lock;
  return lock;
}

void SetDnsSystemFiles(std::string ResolvConfPath, std::string HostsPath) {
  // An empty path restores the default. The two paths are written under separate locks, so a
  // reader in between can see the new one beside the old one.
  WriteSetting(&TDnsSettings::ResolvConf, ResolvConfPath.empty() ? std::string("/etc/resolv.conf")
                                                                 : std::move(ResolvConfPath));
  WriteSetting(&TDnsSettings::Hosts,
               HostsPath.empty() ? std::string("/etc/hosts") : std::move(HostsPath));
}

std::string DnsResolvConfPath() {
  return ReadSetting(&TDnsSettings::ResolvConf);
}

std::string DnsHostsPath() {
  return ReadSetting(&TDnsSettings::Hosts);
}

void SetDnsClock(TDnsClock Clock) {
  g_clock.store(Clock);
}

int64_t DnsClockMs() {
  const TDnsClock clock = g_clock.load();
  return clock ? clock() : SteadyClockMs();
}

double DnsNow() {
  // A day has 86400000 ms, so twelve hours on the clock count as 0.5.
  return double(DnsClockMs()) / 86400000.0;
}

TDNSQueryPropertiesPtr GlobalDnsProperties() {
  return ReadSetting(&TDnsSettings::Global);
}

void SetGlobalDnsProperties(TDNSQueryPropertiesPtr Properties) {
  WriteSetting(&TDnsSettings::Global, std::move(Properties));
}

TDNSQueryPropertiesPtr AlternateDnsProperties() {
  return ReadSetting(&TDnsSettings::Alternate);
}

void SetAlternateDnsProperties(TDNSQueryPropertiesPtr Properties) {
  WriteSetting(&TDnsSettings::Alternate, std::move(Properties));
}

TDNSQueryPropertiesPtr PickDnsProperties() {
  // Both pointers are looked at under one lock, so the choice cannot mix the states before and
  // after a setter call. The alternate set wins when there is one.
  auto& settings = Settings();
  std::lock_guard guard(settings.Mutex);
  return settings.Alternate ? settings.Alternate : settings.Global;
}

void ClearDnsCaches() {
  // The pointers are copied out first, so clearing runs without the settings mutex.
  if (const auto global = GlobalDnsProperties()) global->ClearCache();
  if (const auto alternate = AlternateDnsProperties()) alternate->ClearCache();
}

bool AskDnsServer(const std::string& Server, TSocketType Transport, uint16_t DefaultPort,
                  int32_t TimeOutSeconds, int32_t Retries,
                  const std::function<bool(TCustomWinSocket&, std::string&)>& Exchange) {
  TCustomWinSocket socket;
  socket.SetSocketType(Transport);
  socket.SetSystemConnect(true);
  socket.SetIPv6Allowed(true);
  // Seconds become milliseconds, so 3 gives 3000; zero or a negative value becomes 1 ms.
  socket.SetTimeOut(TimeOutSeconds > 0 ? TimeOutSeconds * 1000 : 1);
  std::string address, host;
  uint16_t port = DefaultPort;
  ParseHostAddress(Server, DefaultPort, address, host, port, false);
  if (!host.empty()) {
    // A server named by a host name is found through the operating system,
    // never through this resolver, which may need that very server.
    const uint32_t ip = ResolveHostV4(host, true);
    // The address stays empty when the host lookup gives 0, and the test below then makes no
    // connection attempt.
    address.clear();
    if (ip != 0) {
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &ip, text, sizeof(text));
      address = text;
    }
  }
  bool ok = false;
  std::string error_text;
  if (!address.empty() && socket.Connect("", address, port) == 0) {
    // Retries counts attempts, not repeats: 1 means a single exchange, and 0 means none and a
    // false result. The attempts share one connected socket.
    for (int32_t i = 0; i < Retries && !ok; ++i) ok = Exchange(socket, error_text);
  } else if (DnsLogEnabled()) {
    DnsLog(core::SafeFormat("Could not connect to DNS server %s", {Server}));
  }
  if (!ok && DnsLogEnabled())
    DnsLog(core::SafeFormat("Communication error with DNS server %s %s", {Server, error_text}));
  return ok;
}

bool AskDnsServersInOrder(const TDNSQueryPropertiesPtr& Properties, int32_t& Retries,
                          int32_t& TimeOut, const std::function<bool(int32_t Index)>& Ask) {
  int32_t last = -1;
  int32_t current = 0;
  // The caller's Retries and TimeOut are overwritten before the first Ask, since the callbacks
  // read them. The set is locked around the getters so that the values belong to one
  // configuration, and it is unlocked before the slow network work.
  if (Properties) {
    Properties->Lock();
    Retries = Properties->Retries();
    TimeOut = Properties->TimeOut();
    last = Properties->ServerCount() - 1;
    current = Properties->CurrentServer();
    Properties->Unlock();
  }
  // Without a set, or with an empty one, Ask runs once with -1 and its callback decides which
  // server that means.
  if (!Properties || last == -1) return Ask(-1);
  // A remembered server past the end of a list that shrank is no server.
  if (current < 0 || current > last) current = 0;
  // The remembered server goes first. With three servers and current 1 the order is 1, 0, 2, and
  // if 2 answers it is remembered for the next lookup.
  if (Ask(current)) return true;
  for (int32_t i = 0; i <= last; ++i) {
    if (i == current) continue;
    if (Ask(i)) {
      Properties->SetCurrentServer(i);
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Name-server sets

TDNSQueryProperties::TDNSQueryProperties() = default;
TDNSQueryProperties::~TDNSQueryProperties() = default;

// Replaces the whole configuration under the lock. The remembered server index is left as it is,
// which is why AskDnsServersInOrder checks its range.
void TDNSQueryProperties::SetServers(std::string_view Servers, int32_t TimeOut, int32_t Retries,
                                     std::shared_ptr<TDNSQueryCacheObject> CacheObject,
                                     bool UseCache) {
  // Declared before the guard, so it is destroyed after the guard: the old cache object, if this
  // was its last reference, is freed outside the lock.
  std::shared_ptr<TDNSQueryCacheObject> replaced;
  std::lock_guard guard(lock_);
  replaced = std::exchange(cache_object_, std::move(CacheObject));
  use_cache_ = UseCache;
  retries_ = Retries;
  time_out_ = TimeOut;
  // The added semicolon ends the last server too, so the loop below needs no special case for it.
  // It counts towards the 255 characters.
  std::string list = core::TrimFast(std::string(Servers)) + ";";
  if (list.size() > 255) {
    // A server that the limit cuts in the middle is no server.
    list.resize(255);
    // After the cut, the list is shortened to its last complete entry. If no semicolon is left,
    // nothing remains.
    const size_t last = list.rfind(';');
    list.resize(last == std::string::npos ? 0 : last + 1);
  }
  server_count_ = 0;
  for (auto& server : servers_) server.clear();
  size_t start = 0;
  // Servers beyond MaxServers are ignored. Empty entries take no slot, so "a;; b" gives two
  // servers, a at index 0 and b at index 1.
  while (start < list.size() && server_count_ < MaxServers) {
    const size_t semicolon = list.find(';', start);
    if (semicolon == std::string::npos) break;
    std::string token = core::TrimFast(list.substr(start, semicolon - start));
    start = semicolon + 1;
    if (!token.empty()) servers_[size_t(server_count_++)] = std::move(token);
  }
}

std::string TDNSQueryProperties::GetServer(int32_t Index) const {
  // No lock is taken here, so the caller holds Lock around the call. An index out of range gives
  // an empty string.
  if (Index < 0 || Index >= server_count_) return {};
  return servers_[size_t(Index)];
}

void TDNSQueryProperties::SetCurrentServer(int32_t Index) {
  std::lock_guard guard(lock_);
  current_server_ = Index;
}

void TDNSQueryProperties::ClearCache() {
  // CacheObject copies the pointer under the lock, which keeps the object alive while Clear runs
  // without that lock.
  std::shared_ptr<TDNSQueryCacheObject> cache = CacheObject();
  if (cache) cache->Clear();
}

// Like the getters below, this locks for a single read. Values that must fit together need one
// Lock around all the calls.
int32_t TDNSQueryProperties::ServerCount() {
  std::lock_guard guard(lock_);
  return server_count_;
}

int32_t TDNSQueryProperties::CurrentServer() {
  std::lock_guard guard(lock_);
  return current_server_;
}

int32_t TDNSQueryProperties::Retries() {
  std::lock_guard guard(lock_);
  return retries_;
}

int32_t TDNSQueryProperties::TimeOut() {
  std::lock_guard guard(lock_);
  return time_out_;
}

bool TDNSQueryProperties::UseCache() {
  std::lock_guard guard(lock_);
  return use_cache_;
}

std::shared_ptr<TDNSQueryCacheObject> TDNSQueryProperties::CacheObject() {
  std::lock_guard guard(lock_);
  return cache_object_;
}

// ---------------------------------------------------------------------------
// The query: life and lookups

TDnsQuery::TDnsQuery() = default;
TDnsQuery::~TDnsQuery() = default;

bool TDnsQuery::Lookup(std::string_view Name, int32_t QType, bool Nested) {
  try {
    // Clearing comes first, so a lookup that fails early leaves no answers of the previous one
    // behind.
    ClearLookupState();
    if (!BuildRequest(Name, QType)) return false;
    const bool logging = DnsLogEnabled();
    // A nested lookup adds a checkpoint to the running analysis and leaves timing and report to
    // the outer one.
    const bool timing = !Nested && sys::IsPerformanceLogLevel(0);
    const uint64_t start = (logging || timing) ? sys::GetTickCount64() : 0;
    if (sys::IsPerformanceLogLevel(0)) {
      if (!Nested) {
        StartAnalyzer("initial lookup");
      } else {
        Checkpoint("initial lookup");
      }
    }
    const bool result = QueryAllServers(QType);
    const uint64_t elapsed = (logging || timing) ? sys::GetTickCount64() - start : 0;
    if (timing && sys::IsSlowerThanThreshold(uint32_t(elapsed))) {
      sys::LogPerformance(
          uint32_t(elapsed),
          core::SafeFormat("DNS - %s(%s) [%s]", {Name, DnsTypeName(QType), GetAnalyzerReport()}),
          false);
    }
    if (logging) {
      DnsLog(core::SafeFormat(
          "%s %s(%s)-> res=%u, responsecode=%u, ancount=%u, length=%u, %u ms",
          {DnsElapsedBar(elapsed), Name, DnsTypeName(QType), result ? 1 : 0, response_code_,
           an_count_, uint32_t(response_.size()), uint32_t(elapsed)}));
    }
    return result;
  } catch (...) {
    // An exception from any step counts as a failed lookup, so callers need to test only the
    // result.
    return false;
  }
}

// Lookup is virtual, so in TDNSQueryCache this shortcut and those below go through the hosts list
// and the cache first.
bool TDnsQuery::LookupMX(std::string_view Name) {
  return Lookup(Name, DnsTypeMX, false);
}

bool TDnsQuery::LookupA(std::string_view Name) {
  return Lookup(Name, DnsTypeA, false);
}

bool TDnsQuery::LookupAAAA(std::string_view Name) {
  return Lookup(Name, DnsTypeAAAA, false);
}

bool TDnsQuery::LookupPTR(std::string_view Address) {
  // The reversed address needs the zone of its family, so the same text decides both the suffix
  // and the name.
  const std::string name =
      ReverseAddress(Address) + (IsIPv6Text(Address) ? ".ip6.arpa" : ".in-addr.arpa");
  return Lookup(name, DnsTypePTR, false);
}

bool TDnsQuery::LookupTXT(std::string_view Name) {
  return Lookup(Name, DnsTypeTXT, false);
}

void TDnsQuery::ClearLookupState() {
  response_.clear();
  ClearResults();
  // This flag is reset here and not in ClearResults, because ProcessResponse calls that for every
  // message. Once a server has given a checked response, the flag thus stays set for the rest of
  // the lookup.
  server_answered_ = false;
}

// ---------------------------------------------------------------------------
// Server order and exchanges

bool TDnsQuery::QueryAllServers(int32_t QType) {
  return AskDnsServersInOrder(properties_, retries_, time_out_,
                              [&](int32_t Index) { return QueryOneServer(Index, QType); });
}

bool TDnsQuery::QueryOneServer(int32_t Index, int32_t QType) {
  const int32_t highest = properties_ ? properties_->ServerCount() - 1 : -1;
  if (analyzer_)
    Checkpoint(core::SafeFormat("queryserver_%d_%d_%d", {retries_, time_out_, highest}));
  if (properties_) {
    properties_->Lock();
    // An index outside the list leaves server_ unchanged.
    if (Index >= 0 && Index < properties_->ServerCount()) server_ = properties_->GetServer(Index);
    properties_->Unlock();
  } else {
    const std::string servers = GetDnsServers();
    // Without a server set the first server of the system list is used. If there is no semicolon,
    // substr takes the whole text.
    server_ = servers.substr(0, servers.find(';'));
  }

  const bool ok = AskDnsServer(server_, transport_, port_, time_out_, retries_,
                               [this](TCustomWinSocket& Socket, std::string& ErrorText) {
                                 // The socket is local to AskDnsServer, so the pointer is set for
                                 // this exchange and cleared before the socket goes out of scope.
                                 socket_ = &Socket;
                                 const bool answered = QueryServer(ErrorText);
                                 socket_ = nullptr;
                                 return answered;
                               });
  // A checked response can still be a reason to try the next server: a server failure, a refusal,
  // or an A answer without records. The parsed results stay readable in that case. A name error,
  // or an empty AAAA answer, ends the search.
  bool result = ok;
  if (result && (response_code_ == DnsRcodeServerFailure || response_code_ == DnsRcodeRefused))
    result = false;
  if (result && response_code_ == DnsRcodeNoError && an_count_ == 0 && QType == DnsTypeA)
    result = false;
  return result;
}

bool TDnsQuery::QueryServer(std::string& ErrorText) {
  Checkpoint("socketdataavailable");
  if (!socket_) {
    ErrorText = "Could not write data to socket, err=0";
    return false;
  }
  if (!SendRequest(*socket_)) {
    ErrorText = core::SafeFormat("Could not write data to socket, err=%d", {errno});
    return false;
  }
  if (!socket_->WaitForData(time_out_ * 1000)) {
    ErrorText = "Timeout";
    return false;
  }
  // Leftovers of an earlier server or attempt must not be parsed as this one's response.
  response_.clear();
  if (!ReceiveMessage(*socket_, response_, time_out_, analyzer_.get())) {
    ErrorText = "Could not read data from socket";
    return false;
  }
  Checkpoint("processresponse");
  // Called without data, ProcessResponse parses response_, which ReceiveMessage has just filled.
  if (!ProcessResponse(false)) {
    ErrorText = "Invalid response";
    return false;
  }
  // A truncated response holds no usable answers, so the question is asked again over TCP, going
  // through the server order once more. The transport test stops a truncated TCP response from
  // starting this again.
  if (truncated_ && transport_ == stUDP) {
    socket_->Close();
    return QueryOverTCP(question_type_);
  }
  return true;
}

bool TDnsQuery::QueryOverTCP(int32_t QType) {
  // The TCP round runs through QueryOneServer, which overwrites the socket pointer and the server
  // name. Both are put back afterwards because the UDP exchange around this call still uses them.
  TCustomWinSocket* const udp_socket = socket_;
  const std::string udp_server = server_;
  transport_ = stTCP;
  const bool result = QueryAllServers(QType);
  transport_ = stUDP;
  socket_ = udp_socket;
  server_ = udp_server;
  return result;
}

bool TDnsQuery::SendRequest(TCustomWinSocket& Socket) {
  // The request is empty after BuildRequest turned down a name, so nothing is sent for it.
  if (request_.empty()) return false;
  if (Socket.SocketType() == stTCP) {
    std::string framed;
    framed.reserve(request_.size() + 2);
    // TCP is a byte stream, so DNS puts a two-byte length before each message; a 300-byte request
    // starts with 01 2C. Prefix and message go out in one call.
    AppendDnsWord(framed, uint16_t(request_.size()));
    framed += request_;
    return Socket.SendAll(framed.data(), int64_t(framed.size()));
  }
  // A datagram is sent whole or not at all, so any other count is a failure.
  return Socket.SendBuf(request_) == int64_t(request_.size());
}

bool TDnsQuery::ReceiveMessage(TCustomWinSocket& Socket, std::string& Data, int32_t TimeOut,
                               sys::TPerformanceAnalyzer* Analyzer) {
  Data.clear();
  const int wait_ms = TimeOut > 0 ? TimeOut * 1000 : 0;
  if (Socket.SocketType() == stUDP) {
    if (Analyzer) Analyzer->Checkpoint("acceptdata");
    return ReceiveDatagram(Socket, Data, wait_ms) == 1;
  }
  // One deadline covers both the length prefix and the body, so a server that sends byte by byte
  // cannot stretch the wait.
  const uint64_t deadline = sys::GetTickCount64() + uint64_t(wait_ms);
  // Exactly Count bytes, in as many reads as they take, before the deadline.
  const auto receive_exactly = [&](char* Buffer, int32_t Count) {
    int32_t got = 0;
    while (got < Count) {
      const uint64_t now = sys::GetTickCount64();
      // Testing before the subtraction matters: the values are unsigned, and a passed deadline
      // would wrap to a huge wait.
      if (now >= deadline) return false;
      int32_t received = 0;
      if (!TCustomWinSocket::ReceiveAll(Buffer + got, Count - got, Socket, int(deadline - now),
                                        &received))
        return false;
      got += received;
    }
    return true;
  };
  char prefix[2];
  if (!receive_exactly(prefix, 2)) return false;
  // The high byte comes first: 01 2C means 300 bytes. Both casts keep bytes above 127 from turning
  // negative.
  const int32_t length = (uint8_t(prefix[0]) << 8) | uint8_t(prefix[1]);
  if (length == 0) return false;
  Data.resize(size_t(length));
  if (!receive_exactly(Data.data(), length)) {
    // Part of a message is not handed to the caller.
    Data.clear();
    return false;
  }
  return true;
}

int TDnsQuery::ReceiveDatagram(TCustomWinSocket& Socket, std::string& Data, int WaitMs) {
  Data.clear();
  // One read takes the whole datagram, however large.
  thread_local std::string buffer;
  // The buffer belongs to the thread and is reused, so the 64 KB are not allocated for each
  // datagram.
  buffer.resize(65536);
  // A datagram already queued is taken without a wait first. The resolver's
  // sockets are its own (no other thread closes them) and connected to
  // their server, so reading the descriptor directly is what ReceiveBuf
  // would do.
  const int fd = Socket.GetHandle();
  if (fd == -1) return -1;
  int64_t received = sys::SafeRecv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
  // Only an empty queue leads to a wait. Other errors fall through to -1, while 0 is kept for a
  // time-out, which Exchange reports differently.
  if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    if (!Socket.WaitForData(WaitMs)) return 0;
    received = Socket.ReceiveBuf(buffer.data(), int32_t(buffer.size()));
  }
  // An empty datagram counts as a failed read as well.
  if (received <= 0) return -1;
  Data.assign(buffer.data(), size_t(received));
  return 1;
}

// ---------------------------------------------------------------------------
// Messages

std::string TDnsQuery::BuildHeader(uint16_t ID, uint8_t OpCode, uint8_t RD, uint16_t QDCount,
                                   uint16_t ANCount, uint16_t NSCount, uint16_t ARCount) {
  std::string buffer;
  buffer.reserve(DnsHeaderSize);
  AppendDnsWord(buffer, ID);
  // The operation code starts at bit 11 and RD is bit 8, so code 0 with RD 1 gives 0x0100, a
  // standard query that asks for recursion.
  AppendDnsWord(buffer, uint16_t(OpCode * 2048 + RD * 256));
  AppendDnsWord(buffer, QDCount);
  AppendDnsWord(buffer, ANCount);
  AppendDnsWord(buffer, NSCount);
  AppendDnsWord(buffer, ARCount);
  return buffer;
}

bool TDnsQuery::BuildQuestion(std::string& Buffer, std::string_view Name, int32_t QType,
                              int32_t QClass) {
  Buffer.clear();
  std::string why;
  if (!AppendDnsName(Buffer, Name, &why)) {
    if (DnsLogEnabled())
      DnsLog(core::SafeFormat("Invalid DNS name %s: %s", {std::string(Name), why}));
    return false;
  }
  AppendDnsWord(Buffer, uint16_t(QType));
  AppendDnsWord(Buffer, uint16_t(QClass));
  return true;
}

bool TDnsQuery::BuildResourceRecord(std::string& Buffer, std::string_view Name, int32_t Type,
                                    int32_t Class, int32_t TTL, std::string_view RData) {
  Buffer.clear();
  // The record's length field has 16 bits; longer data would be written with a wrapped length.
  if (RData.size() > 65535) return false;
  std::string why;
  if (!AppendDnsName(Buffer, Name, &why)) {
    if (DnsLogEnabled())
      DnsLog(core::SafeFormat("Invalid DNS name %s: %s", {std::string(Name), why}));
    return false;
  }
  AppendDnsWord(Buffer, uint16_t(Type));
  AppendDnsWord(Buffer, uint16_t(Class));
  AppendDnsDWord(Buffer, uint32_t(TTL));
  AppendDnsWord(Buffer, uint16_t(RData.size()));
  Buffer.append(RData);
  return true;
}

uint16_t TDnsQuery::NewRequestID() {
  // Drawn from the kernel's generator a batch at a time; 65535 is never used.
  thread_local std::string pool;
  thread_local size_t used = 0;
  for (;;) {
    // A batch of 256 bytes yields 128 IDs. The pool is per thread, so drawing needs no lock.
    if (used + 2 > pool.size()) {
      pool = core::RandomBytes(256);
      used = 0;
    }
    const uint16_t id = uint16_t((uint8_t(pool[used]) << 8) | uint8_t(pool[used + 1]));
    used += 2;
    if (id != 0xFFFF) return id;
  }
}

bool TDnsQuery::BuildRequest(std::string_view Name, int32_t QType) {
  // Request and key are emptied before the name is checked. After a failure SendRequest therefore
  // refuses to send, and ProcessResponse cannot match a response to an older question.
  request_.clear();
  id_ = NewRequestID();
  std::string question;
  request_key_.clear();
  if (!BuildQuestion(question, Name, QType, DnsClassIN)) return false;
  request_ = BuildHeader(id_, 0, 1, 1, 0, 0, 0) + question;
  // The key is kept in the form the message walk also produces, so the question in a response can
  // be compared directly.
  request_key_ = DnsNameKey(Name);
  request_type_ = uint16_t(QType);
  return true;
}

uint16_t TDnsQuery::GetResponseID(std::string_view Message) {
  // Zero means "not a response" here but can also be a real ID, so a caller that must tell them
  // apart checks size and QR bit first.
  if (Message.size() < DnsHeaderSize || (uint8_t(Message[2]) & 0x80) == 0) return 0;
  return uint16_t((uint8_t(Message[0]) << 8) | uint8_t(Message[1]));
}

// The message itself and the request data are kept, because ProcessResponse calls this after
// filling response_ and still needs the ID and key for its checks.
void TDnsQuery::ClearResults() {
  response_id_ = 0;
  response_code_ = 0;
  response_op_code_ = 0;
  authoritative_answer_ = truncated_ = recursion_available_ = false;
  qd_count_ = an_count_ = ns_count_ = ar_count_ = 0;
  question_type_ = question_class_ = 0;
  question_name_offset_ = 0;
  ClearAnswers();
  response_checked_ = false;
}

void TDnsQuery::ClearAnswers() {
  // The count is reset together with the lists, so a loop up to ANCount() finds no answers after a
  // failed parse.
  an_count_ = 0;
  answer_name_offsets_.clear();
  answer_types_.clear();
  answer_classes_.clear();
  answer_ttls_.clear();
  answer_tags_.clear();
  mx_preferences_.clear();
  mx_exchanges_.clear();
  addresses_.clear();
  ipv6_addresses_.clear();
  hostnames_.clear();
}

bool TDnsQuery::ProcessResponse(bool IgnoreID, std::string_view Data) {
  try {
    // Passed data is copied into response_, because the name offsets saved below refer to that
    // string and are read again later.
    if (!Data.empty()) response_.assign(Data);
    ClearResults();
    const std::string_view message = response_;
    if (message.size() < DnsHeaderSize) return false;
    TDnsMessageWalk walk(message, false);
    const TDnsHeader& header = walk.Header();
    if (!header.QR()) return false;
    // Stored before the comparison, so the ID that came in can be read even when the response is
    // turned down.
    response_id_ = header.ID;
    // Messages loaded from the cache carry the ID of an earlier request, or 0 from the hosts file,
    // so they are parsed with IgnoreID.
    if (!IgnoreID && header.ID != id_) return false;
    response_code_ = header.ResponseCode();
    response_op_code_ = header.OpCode();
    authoritative_answer_ = (header.Flags & DnsFlagAA) != 0;
    truncated_ = (header.Flags & DnsFlagTC) != 0;
    recursion_available_ = (header.Flags & DnsFlagRA) != 0;
    qd_count_ = header.QDCount;
    an_count_ = header.ANCount;
    ns_count_ = header.NSCount;
    ar_count_ = header.ARCount;
    // The header fields stay readable after a bad message; only the answers are dropped.
    if (!walk.Valid()) {
      ClearAnswers();
      return false;
    }
    if (walk.HasQuestion()) {
      question_name_offset_ = walk.Question().NameOffset;
      question_type_ = walk.Question().Type;
      question_class_ = walk.Question().Class;
    }
    // A server's answer must be to this request's question.
    if (!IgnoreID &&
        (!walk.HasQuestion() || request_key_.empty() || walk.Question().Key != request_key_ ||
         walk.Question().Type != request_type_ || walk.Question().Class != DnsClassIN)) {
      ClearAnswers();
      return false;
    }
    if (truncated_) {
      // Answers of a truncated message are not read, since the set may be incomplete. The parse
      // still succeeds, and the caller sees Truncated() and turns to TCP.
      an_count_ = 0;
    } else {
      answer_name_offsets_.reserve(size_t(an_count_));
      TDnsAnswerEntry answer;
      while (walk.NextAnswer(answer)) {
        answer_name_offsets_.push_back(uint32_t(answer.NameOffset));
        answer_types_.push_back(answer.Type);
        answer_classes_.push_back(answer.Class);
        // A TTL with its top bit set counts as 0 (RFC 2181 section 8).
        answer_ttls_.push_back((answer.TTL & 0x80000000u) ? 0 : int32_t(answer.TTL));
        // Each answer adds one entry to every parallel list, so an index fits them all. The tag
        // stays -1 unless DecodeAnswer stores data for it.
        answer_tags_.push_back(-1);
        if (answer.Accepted) DecodeAnswer(message, answer);
      }
      // One malformed answer discards them all, so no partial set is ever reported.
      if (walk.Failed()) {
        ClearAnswers();
        return false;
      }
    }
    if (!IgnoreID) {
      // Only a response checked against this request sets these flags. A cached message leaves
      // them unset, so it cannot pass for a fresh server answer.
      response_checked_ = true;
      server_answered_ = true;
    }
    return true;
  } catch (...) {
    ClearAnswers();
    return false;
  }
}

void TDnsQuery::DecodeAnswer(std::string_view Message, const TDnsAnswerEntry& Answer) {
  // The reference stays valid because nothing here adds to answer_tags_. Each early return leaves
  // the tag at -1. For the answers CNAME, A, A the tags become 0, 0, 1, since host names and
  // addresses are numbered separately.
  int32_t& tag = answer_tags_.back();
  const size_t offset = Answer.DataOffset;
  const size_t length = Answer.DataLength;
  const auto add_hostname = [&](std::string Name) {
    tag = int32_t(hostnames_.size());
    hostnames_.push_back(std::move(Name));
  };
  switch (Answer.Type) {
    case DnsTypeA: {
      // The length test keeps the copy below within the record's data. Addresses past MaxAddresses
      // keep their answer entry but get no tag.
      if (addresses_.size() >= size_t(MaxAddresses) || length != 4) return;
      TDnsAddress address{};
      for (size_t i = 0; i < 4; ++i) address[i] = uint8_t(Message[offset + i]);
      tag = int32_t(addresses_.size());
      addresses_.push_back(address);
      return;
    }
    case DnsTypeAAAA: {
      if (ipv6_addresses_.size() >= size_t(MaxAddresses) || length != 16) return;
      TIPv6Address address{};
      for (size_t i = 0; i < 16; ++i) address[i] = uint8_t(Message[offset + i]);
      tag = int32_t(ipv6_addresses_.size());
      ipv6_addresses_.push_back(address);
      return;
    }
    case DnsTypeMX: {
      if (mx_exchanges_.size() >= size_t(MaxAddresses)) return;
      // The reader gets the whole message, not just the data, because a compressed name can point
      // back to earlier bytes.
      TDnsReader data(Message, offset, offset + length);
      const uint16_t preference = data.Word();
      std::string exchange;
      if (!data.Name(exchange)) return;
      tag = int32_t(mx_exchanges_.size());
      // Both lists grow together, and only after the name was decoded, so one tag serves
      // preference and exchange.
      mx_preferences_.push_back(preference);
      mx_exchanges_.push_back(std::move(exchange));
      return;
    }
    default:
      break;
  }
  // The types below share one list and one limit; the cases above have returned by now.
  if (hostnames_.size() >= size_t(MaxHostnames)) return;
  switch (Answer.Type) {
    case DnsTypeTXT: {
      std::string text;
      if (DecodeTXTData(Message, offset, length, text)) add_hostname(std::move(text));
      return;
    }
    case DnsTypeSRV: {
      TDnsSRV record;
      // Only the target is kept. DecodeSRV gives the full record.
      if (DecodeSRVData(Message, offset, length, record)) add_hostname(std::move(record.Target));
      return;
    }
    case DnsTypeNAPTR: {
      TDnsNAPTR record;
      if (DecodeNAPTRData(Message, offset, length, record))
        add_hostname(std::move(record.Replacement));
      return;
    }
    default: {
      // Other types, such as NS, CNAME and PTR, are read as a name at the start of the data. If
      // that fails, the answer stays without a tag.
      TDnsReader data(Message, offset, offset + length);
      std::string name;
      if (data.Name(name)) add_hostname(std::move(name));
      return;
    }
  }
}

bool TDnsQuery::ReadName(std::string_view Message, size_t& Offset, std::string& Name) {
  TDnsReader reader(Message, Offset);
  if (!reader.Name(Name)) return false;
  // The offset moves past the name only on success, so a failed read leaves the caller's position
  // unchanged.
  Offset = reader.Offset();
  return true;
}

bool TDnsQuery::DecodeSRV(std::string_view Message, size_t Offset, TDnsSRV& Record) {
  // The caller knows only where the data starts, so npos is passed in place of a length.
  return DecodeSRVData(Message, Offset, std::string_view::npos, Record);
}

bool TDnsQuery::DecodeNAPTR(std::string_view Message, size_t Offset, TDnsNAPTR& Record) {
  return DecodeNAPTRData(Message, Offset, std::string_view::npos, Record);
}

// ---------------------------------------------------------------------------
// Results

std::string TDnsQuery::AnswerName(int32_t Index) const {
  std::string name;
  if (Index < 0 || size_t(Index) >= answer_name_offsets_.size()) return name;
  // Names are decoded on demand from the offset saved during parsing, which works as long as
  // response_ still holds that message.
  TDnsReader reader(response_, answer_name_offsets_[size_t(Index)]);
  reader.Name(name);
  return name;
}

std::string TDnsQuery::QuestionName() const {
  std::string name;
  if (qd_count_ == 0) return name;
  TDnsReader reader(response_, question_name_offset_);
  reader.Name(name);
  return name;
}

int32_t TDnsQuery::AnswerType(int32_t Index) const {
  return At(answer_types_, Index);
}

int32_t TDnsQuery::AnswerClass(int32_t Index) const {
  return At(answer_classes_, Index);
}

int32_t TDnsQuery::AnswerTTL(int32_t Index) const {
  return At(answer_ttls_, Index);
}

int32_t TDnsQuery::AnswerTag(int32_t Index) const {
  // An index out of range gives 0, which is also a real tag, so callers keep the index below
  // ANCount().
  if (Index < 0 || size_t(Index) >= answer_tags_.size()) return 0;
  return answer_tags_[size_t(Index)];
}

void TDnsQuery::SetAnswerTTL(int32_t Index, int32_t TTL) {
  // Changes only the parsed value; the bytes in response_ keep the original TTL.
  if (Index >= 0 && size_t(Index) < answer_ttls_.size()) answer_ttls_[size_t(Index)] = TTL;
}

// The index for this and the accessors below is a position in the decoded list, which is the
// answer's tag and not the answer's own index.
int32_t TDnsQuery::MXPreference(int32_t Index) const {
  return At(mx_preferences_, Index);
}

std::string TDnsQuery::MXExchange(int32_t Index) const {
  return At(mx_exchanges_, Index);
}

TDnsAddress TDnsQuery::Address(int32_t Index) const {
  return At(addresses_, Index);
}

TIPv6Address TDnsQuery::IPv6Address(int32_t Index) const {
  return At(ipv6_addresses_, Index);
}

std::string TDnsQuery::Hostname(int32_t Index) const {
  return At(hostnames_, Index);
}

std::string TDnsQuery::AddressText(int32_t Index) const {
  const TDnsAddress address = Address(Index);
  // The address bytes are already in network order, so they go to inet_ntop unchanged.
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, address.data(), text, sizeof(text));
  return text;
}

std::string TDnsQuery::IPv6AddressText(int32_t Index) const {
  const TIPv6Address address = IPv6Address(Index);
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, address.data(), text, sizeof(text));
  return text;
}

// ---------------------------------------------------------------------------
// Performance analysis

void TDnsQuery::StartAnalyzer(std::string_view FirstCheckpoint) {
  // A new analysis replaces the one before it, so a report covers a single outer lookup.
  analyzer_ = std::make_unique<sys::TPerformanceAnalyzer>(FirstCheckpoint);
}

std::string TDnsQuery::GetAnalyzerReport() {
  if (!analyzer_) return {};
  // The analysis is closed before its report is taken.
  analyzer_->Finish();
  return analyzer_->GetReport(0);
}

void TDnsQuery::Checkpoint(std::string_view Name) {
  // Without a running analysis this does nothing, so the query code can call it unconditionally.
  if (analyzer_) analyzer_->Checkpoint(Name);
}

}  // namespace net
