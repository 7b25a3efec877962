// The system's own stub resolver: a query object that asks name servers one
// question at a time over UDP (TCP after a truncated answer) and decodes the
// answer section into typed arrays read by index, the shared name-server sets
// it asks, and the unit's settings, log hook and test seams. Sockets and
// network clients (part of DNSQueryUnit).
//
// Threads: a TDnsQuery belongs to one thread at a time. Name-server sets
// (TDNSQueryProperties) are shared: their lock guards their fields, and no
// lock is held while the network is waited on. The process-wide settings
// below are set through setters and read without data races; nothing in the
// system sets them, so by default host names of sockets resolve through the
// operating system and this resolver serves the callers that ask it.
//
// Answers are checked before they count: UDP sockets are connected to the
// server, so only its datagrams arrive; a response counts only with QR set,
// the request's ID and the request's question; answers of another class or
// owner are recorded but not decoded (see TDnsMessageWalk).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/Object.h"
#include "net/ClientSocket.h"
#include "net/DnsWire.h"
#include "net/IP6AddressUnit.h"
#include "system/PerformanceLog.h"
#include "system/SyncObjs.h"

namespace net {

class TDNSQueryCacheObject;

// ---------------------------------------------------------------------------
// Unit routines and settings

// The name of a record type: "A", "NS", "CNAME", "SOA", "PTR", "MX", "TXT",
// "AAAA", "SRV", "NAPTR", "ALL"; "" for any other code.
std::string DnsTypeName(int32_t Code);

// The DNS log: receives one NUL-terminated line and answers a Boolean.
using TDnsLogCallback = bool (*)(const char* Text);
// Installs the log callback (nullptr uninstalls it). Safe at any time.
void SetDnsLogCallback(TDnsLogCallback Callback);
// Hands Text to the callback and returns its answer; false without one.
bool DnsLog(std::string_view Text);
// True while a callback is installed: log lines are built only then.
bool DnsLogEnabled();

// The bar of a log line: one asterisk per second of ElapsedMs (rounded, at
// most 100), padded with blanks to three characters.
std::string DnsElapsedBar(uint64_t ElapsedMs);

// The lock of the hosts-list loading and of FreeDnsCacheObject.
sys::TCriticalSection& DnsUnitLock();

// Test seams: the resolver configuration and hosts file the unit reads
// ("/etc/resolv.conf" and "/etc/hosts"; an empty text restores the default).
// Test programs point both at files of their own for their whole run.
void SetDnsSystemFiles(std::string ResolvConfPath, std::string HostsPath);
std::string DnsResolvConfPath();
std::string DnsHostsPath();

// The clock of cache ages and the network back-off: milliseconds of a
// monotonic clock. nullptr restores the default (the steady clock).
using TDnsClock = int64_t (*)();
void SetDnsClock(TDnsClock Clock);
int64_t DnsClockMs();
// The DNS clock as a day count (milliseconds / 86400000): the time base of
// cache items' Stored and Lifetime. Not a calendar date.
double DnsNow();

// ---------------------------------------------------------------------------
// Name-server sets

// One set of up to 16 name servers shared by any number of queries, with
// its tries, time-out, answer cache and the server that answered last.
// Every operation takes the set's lock; GetServer expects the caller to hold
// it (Lock/Unlock), the other getters take it themselves.
class TDNSQueryProperties : public core::TObject {
 public:
  QUILL_CLASS_NAME(TDNSQueryProperties)

  static constexpr int32_t MaxServers = 16;

  // No servers, CurrentServer 0, Retries 0, TimeOut 0, no cache object,
  // UseCache off: lookups fail without sending until SetServers.
  TDNSQueryProperties();
  ~TDNSQueryProperties() override;

  // Replaces the servers and settings; CurrentServer stays. Servers is a
  // ";"-separated list of at most 255 bytes (a server cut by that limit is
  // dropped), each entry an address, a host name, either with ":port", or
  // "[v6]:port"; entries are trimmed, empty ones skipped, and at most 16
  // kept. CacheObject (nullptr for none) becomes the set's cache.
  void SetServers(std::string_view Servers, int32_t TimeOut, int32_t Retries,
                  std::shared_ptr<TDNSQueryCacheObject> CacheObject, bool UseCache);
  // Server Index ("" outside 0..ServerCount-1); the caller holds the lock.
  std::string GetServer(int32_t Index) const;
  void SetCurrentServer(int32_t Index);
  // Empties the cache object's answer cache and hosts list, when there is one.
  void ClearCache();
  void Lock() { lock_.Enter(); }
  void Unlock() { lock_.Leave(); }

  int32_t ServerCount();
  int32_t CurrentServer();
  int32_t Retries();
  int32_t TimeOut();
  bool UseCache();
  std::shared_ptr<TDNSQueryCacheObject> CacheObject();

 private:
  sys::TCriticalSection lock_;
  std::shared_ptr<TDNSQueryCacheObject> cache_object_;
  bool use_cache_ = false;
  int32_t retries_ = 0;
  int32_t time_out_ = 0;
  std::array<std::string, MaxServers> servers_;
  int32_t server_count_ = 0;
  int32_t current_server_ = 0;
};

using TDNSQueryPropertiesPtr = std::shared_ptr<TDNSQueryProperties>;

// The process-wide server sets, both unset at start. A caller gets its own
// reference, so a set stays alive while a lookup uses it even when it is
// replaced meanwhile.
TDNSQueryPropertiesPtr GlobalDnsProperties();
void SetGlobalDnsProperties(TDNSQueryPropertiesPtr Properties);
TDNSQueryPropertiesPtr AlternateDnsProperties();
void SetAlternateDnsProperties(TDNSQueryPropertiesPtr Properties);
// The set that users picking one take: AlternateDnsProperties when set,
// otherwise GlobalDnsProperties (nullptr when neither is).
TDNSQueryPropertiesPtr PickDnsProperties();

// ClearCache on GlobalDnsProperties and AlternateDnsProperties, where set.
void ClearDnsCaches();

// ---------------------------------------------------------------------------
// Asking servers (shared by the single query and the multi-request)

// One attempt at a name server: a socket of Transport connected at the
// system level to Server ("address", "name", either with ":port", or
// "[v6]:port"; DefaultPort without one), so only that server's datagrams
// arrive, with a time-out of TimeOutSeconds; then up to Retries calls of
// Exchange, stopping at the first true. A server named by a host name is
// found through the operating system, never through this resolver. Failures
// go to the DNS log ("Could not connect to DNS server %s", "Communication
// error with DNS server %s %s" with the last ErrorText). True when an
// exchange succeeded.
bool AskDnsServer(
    const std::string& Server, TSocketType Transport, uint16_t DefaultPort, int32_t TimeOutSeconds,
    int32_t Retries,
    const std::function<bool(TCustomWinSocket& Socket, std::string& ErrorText)>& Exchange);

// The server order of a server set: Retries and TimeOut are copied from
// Properties (under its lock), then Ask(Index) runs for the remembered
// server and then for the others in list order until one gives true, which
// becomes the remembered server. Without a set, or with one that holds no
// servers, Ask(-1) runs once.
bool AskDnsServersInOrder(const TDNSQueryPropertiesPtr& Properties, int32_t& Retries,
                          int32_t& TimeOut, const std::function<bool(int32_t Index)>& Ask);

// ---------------------------------------------------------------------------
// The query

// An IPv4 address as received: 4 bytes in network order.
using TDnsAddress = std::array<uint8_t, 4>;

// One question at a time to the servers of Properties (or, without a set,
// the first name server of the host's resolver configuration), the answer
// decoded into per-answer and per-type arrays. Lookups never raise; they
// answer true when a server gave a usable answer: callers check
// ResponseCode and the counts (a name error, RCODE 3, is true).
class TDnsQuery : public core::TObject {
 public:
  QUILL_CLASS_NAME(TDnsQuery)

  // Per-type limits: at most 51 addresses, IPv6 addresses and mail
  // exchangers, and 11 host names and texts together.
  static constexpr int32_t MaxAddresses = 51;
  static constexpr int32_t MaxHostnames = 11;

  // TimeOut 3 s, Retries 1, Port 53, Transport UDP, no server or properties.
  TDnsQuery();
  ~TDnsQuery() override;

  // ---- lookups

  // Asks for Name with type QType: builds the request (false without
  // sending when Name is no valid DNS name), asks the remembered server,
  // then the others in order. A server failure (RCODE 2), a refusal (5), an
  // answer that fails the checks, a time-out and, for type A, an answer
  // without records move on to the next server. Nested is true when the
  // caller runs its own timing. Response is cleared first.
  virtual bool Lookup(std::string_view Name, int32_t QType, bool Nested);
  virtual bool LookupMX(std::string_view Name);
  virtual bool LookupA(std::string_view Name);
  virtual bool LookupAAAA(std::string_view Name);
  // The PTR lookup of an address: IPv6 text gives its nibble name +
  // ".ip6.arpa", other text its labels reversed + ".in-addr.arpa".
  virtual bool LookupPTR(std::string_view Address);
  virtual bool LookupTXT(std::string_view Name);

  // ---- one exchange

  // Sends Request on the open socket and takes one answer (SendRequest,
  // ReceiveMessage, ProcessResponse); a truncated UDP answer is asked again
  // over TCP. False with ErrorText ("Timeout", "Could not write data to
  // socket, err=N", "Could not read data from socket") on failure.
  virtual bool QueryServer(std::string& ErrorText);
  // One message on the socket: a datagram over UDP; over TCP the message
  // with one two-byte length prefix. False unless all bytes went out.
  bool SendRequest(TCustomWinSocket& Socket);
  // One message from the socket into Data, within TimeOut seconds: a UDP
  // datagram, or over TCP the two-byte length and exactly that many bytes,
  // in as many reads as they take. False when nothing (or an empty
  // datagram) came in time.
  static bool ReceiveMessage(TCustomWinSocket& Socket, std::string& Data, int32_t TimeOut,
                             sys::TPerformanceAnalyzer* Analyzer);
  // One UDP datagram into Data within WaitMs: 1, 0 when none came in time,
  // -1 when the read failed (an empty datagram too).
  static int ReceiveDatagram(TCustomWinSocket& Socket, std::string& Data, int WaitMs);
  // A request ID from the kernel's random generator, uniform over 0..65534.
  static uint16_t NewRequestID();

  // ---- messages

  // The 12-byte header: flags = OpCode * 2048 + RD * 256, network order.
  virtual std::string BuildHeader(uint16_t ID, uint8_t OpCode, uint8_t RD, uint16_t QDCount,
                                  uint16_t ANCount, uint16_t NSCount, uint16_t ARCount);
  // The question entry: Name (AppendDnsName), QType, QClass. False, with
  // Buffer empty, for a name AppendDnsName refuses.
  virtual bool BuildQuestion(std::string& Buffer, std::string_view Name, int32_t QType,
                             int32_t QClass);
  // One resource record: owner Name, Type, Class, TTL, the length of RData
  // and RData. False, with Buffer empty, for a refused name or RData over
  // 65535 bytes.
  virtual bool BuildResourceRecord(std::string& Buffer, std::string_view Name, int32_t Type,
                                   int32_t Class, int32_t TTL, std::string_view RData);
  // ID := a random number 0..65534 from the kernel's generator; Request :=
  // header (flags 0x0100, QDCOUNT 1) + question (class IN). False (Request
  // empty, the reason in the DNS log) for an invalid name.
  bool BuildRequest(std::string_view Name, int32_t QType);

  // Parses Data (or, when Data is empty, Response) into the result fields,
  // which start clean. False for a message shorter than its header, with QR
  // clear, malformed in its structure (questions, answer headers, data past
  // its end), or, unless IgnoreID, with another ID or without the request's
  // question (name without regard to ASCII case, type and class). A
  // truncated answer gives true with no answers (Truncated set). An answer
  // whose data cannot be decoded keeps tag -1 and the parse goes on.
  bool ProcessResponse(bool IgnoreID, std::string_view Data = {});
  // The ID of Message when it is at least 12 bytes long and has QR set, else 0.
  static uint16_t GetResponseID(std::string_view Message);

  // A name at Offset of Message (0-based), compression followed; Offset
  // moves past it. False for a malformed name (see TDnsReader::Name).
  static bool ReadName(std::string_view Message, size_t& Offset, std::string& Name);
  // SRV / NAPTR record data that starts at Offset (0-based) of Message, up
  // to the message's end. False when it is malformed.
  static bool DecodeSRV(std::string_view Message, size_t Offset, TDnsSRV& Record);
  static bool DecodeNAPTR(std::string_view Message, size_t Offset, TDnsNAPTR& Record);

  // ---- results by index (0, "" or an all-zero address outside the range)

  std::string AnswerName(int32_t Index) const;
  int32_t AnswerType(int32_t Index) const;
  int32_t AnswerClass(int32_t Index) const;
  int32_t AnswerTTL(int32_t Index) const;
  // The answer's index in its per-type array, -1 when it has none.
  int32_t AnswerTag(int32_t Index) const;
  int32_t MXPreference(int32_t Index) const;
  std::string MXExchange(int32_t Index) const;
  TDnsAddress Address(int32_t Index) const;
  TIPv6Address IPv6Address(int32_t Index) const;
  // TXT texts, and the names of NS, CNAME, PTR, SOA, SRV (target), NAPTR
  // (replacement) and other answers.
  std::string Hostname(int32_t Index) const;
  // Address(Index) as dotted text, IPv6Address(Index) as IPv6 text.
  std::string AddressText(int32_t Index) const;
  std::string IPv6AddressText(int32_t Index) const;

  // ---- performance analysis

  // Replaces the analyzer by a new one started with FirstCheckpoint.
  void StartAnalyzer(std::string_view FirstCheckpoint);
  // The analyzer's report after Finish; "" without an analyzer.
  std::string GetAnalyzerReport();
  sys::TPerformanceAnalyzer* Analyzer() const { return analyzer_.get(); }

  // ---- settings and state

  int32_t TimeOut() const { return time_out_; }
  void SetTimeOut(int32_t Seconds) { time_out_ = Seconds; }
  int32_t Retries() const { return retries_; }
  void SetRetries(int32_t Value) { retries_ = Value; }
  uint16_t Port() const { return port_; }
  void SetPort(uint16_t Value) { port_ = Value; }
  const std::string& Server() const { return server_; }
  void SetServer(std::string Value) { server_ = std::move(Value); }
  TSocketType Transport() const { return transport_; }
  void SetTransport(TSocketType Value) { transport_ = Value; }
  const TDNSQueryPropertiesPtr& Properties() const { return properties_; }
  void SetProperties(TDNSQueryPropertiesPtr Value) { properties_ = std::move(Value); }

  uint16_t ID() const { return id_; }
  const std::string& Request() const { return request_; }
  const std::string& Response() const { return response_; }
  int32_t ResponseID() const { return response_id_; }
  int32_t ResponseCode() const { return response_code_; }
  int32_t ResponseOpCode() const { return response_op_code_; }
  bool AuthoritativeAnswer() const { return authoritative_answer_; }
  bool Truncated() const { return truncated_; }
  bool RecursionAvailable() const { return recursion_available_; }
  int32_t QDCount() const { return qd_count_; }
  int32_t ANCount() const { return an_count_; }
  int32_t NSCount() const { return ns_count_; }
  int32_t ARCount() const { return ar_count_; }
  int32_t QuestionType() const { return question_type_; }
  int32_t QuestionClass() const { return question_class_; }
  std::string QuestionName() const;
  int32_t MXRecordCount() const { return int32_t(mx_exchanges_.size()); }
  int32_t ARecordCount() const { return int32_t(addresses_.size()); }
  int32_t HostnameRecordCount() const { return int32_t(hostnames_.size()); }
  int32_t AAAARecordCount() const { return int32_t(ipv6_addresses_.size()); }

  // True when Response is a server's response that passed the checks for
  // this query's request (QR, ID, question): only such a message may be
  // stored.
  bool ResponseChecked() const { return response_checked_; }
  // True when, during the last lookup, some server gave a response that
  // passed the checks (whatever its code): the network answered.
  bool ServerAnswered() const { return server_answered_; }

 protected:
  // The server order: the remembered server, then the others in list order.
  bool QueryAllServers(int32_t QType);
  // One server: Index into the properties' list, or -1 for Server as set
  // (without properties: the first server of GetDnsServers).
  bool QueryOneServer(int32_t Index, int32_t QType);
  // A checkpoint on the running analyzer, if any.
  void Checkpoint(std::string_view Name);
  // The result fields and Response emptied, for a new lookup.
  void ClearLookupState();
  // Asks the servers again over TCP (the retry after a truncated answer).
  bool QueryOverTCP(int32_t QType);
  // Replaces the TTL of answer Index (cache ageing).
  void SetAnswerTTL(int32_t Index, int32_t TTL);

  friend class TDNSMultiQuery;

 private:
  void ClearResults();
  void ClearAnswers();
  void DecodeAnswer(std::string_view Message, const TDnsAnswerEntry& Answer);

  int32_t time_out_ = 3;
  int32_t retries_ = 1;
  TCustomWinSocket* socket_ = nullptr;  // only during one server attempt
  uint16_t port_ = 53;
  std::string server_;
  uint16_t id_ = 0;
  TSocketType transport_ = stUDP;
  std::string request_;
  std::string response_;
  int32_t response_id_ = 0;
  int32_t response_code_ = 0;
  int32_t response_op_code_ = 0;
  bool authoritative_answer_ = false;
  bool truncated_ = false;
  bool recursion_available_ = false;
  int32_t qd_count_ = 0, an_count_ = 0, ns_count_ = 0, ar_count_ = 0;
  int32_t question_type_ = 0, question_class_ = 0;
  size_t question_name_offset_ = 0;  // in response_, when qd_count_ > 0
  std::string request_key_;          // the key of the request's name
  uint16_t request_type_ = 0;
  // Owner names are read from response_ when asked for.
  std::vector<uint32_t> answer_name_offsets_;
  std::vector<int32_t> answer_types_, answer_classes_, answer_ttls_, answer_tags_;
  std::vector<int32_t> mx_preferences_;
  std::vector<std::string> mx_exchanges_;
  std::vector<TDnsAddress> addresses_;
  std::vector<TIPv6Address> ipv6_addresses_;
  std::vector<std::string> hostnames_;
  std::unique_ptr<sys::TPerformanceAnalyzer> analyzer_;
  TDNSQueryPropertiesPtr properties_;
  bool response_checked_ = false;
  bool server_answered_ = false;
};

}  // namespace net
