// The parallel multi-request: a list of names resolved together over one
// UDP socket, every question sent before any answer is read, answers matched
// to questions by their message IDs (all different within one request).
// Sockets and network clients (part of DNSQueryUnit).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/AnsiStringList.h"
#include "core/ObjectCollection.h"
#include "net/DnsCache.h"

namespace net {

// One name of a multi-request.
class TDNSQueryTask : public core::TObject {
 public:
  QUILL_CLASS_NAME(TDNSQueryTask)

  // The task's query has no cache object of its own and uses Properties.
  TDNSQueryTask(std::string_view Name, int32_t QType, TDNSQueryPropertiesPtr Properties);

  std::string Name;
  int32_t QType = 0;
  std::unique_ptr<TDNSQueryCache> Query;
  bool Success = false;    // an acceptable answer was parsed for it
  bool Cached = false;     // answered from the hosts list or the cache
  bool Truncated = false;  // answered truncated over UDP: asked again over TCP
  bool Pending = false;    // its request (with an ID of its own) goes out
};

// The tasks of one request; it owns them.
class TDNSQueryTaskList : public core::TObjectCollection {
 public:
  QUILL_CLASS_NAME(TDNSQueryTaskList)
  ~TDNSQueryTaskList() override { ClearAndFree(); }
  TDNSQueryTask* GetTask(int32_t Index) const {
    return static_cast<TDNSQueryTask*>(GetItem(Index));
  }
};

// Resolves many names at once. Belongs to one thread at a time; any number of
// calls one after another.
class TDNSMultiQuery : public core::TObject {
 public:
  QUILL_CLASS_NAME(TDNSMultiQuery)

  // TimeOut 3 s, Retries 1, Port 53, Properties := GlobalDnsProperties().
  TDNSMultiQuery();

  // One line per name, in the order of Names (the caller owns the list):
  // empty for a name without an answer, otherwise the records of type QType
  // in answer order joined by ";" (only the first unless AllAnswers): with
  // AsAddress their addresses as text, else their texts or names. Names
  // found in the hosts list or the cache are not asked; the others go out
  // together to the remembered server, then to the others in order, each
  // asked only for the names still unanswered. A server failure, a refusal
  // or an A answer without records leaves the name for the next server;
  // a truncated answer is asked again over TCP. Answers that passed the
  // checks are stored in the cache. Never raises.
  std::unique_ptr<core::TAnsiStringList> Resolve(const core::TAnsiStrings& Names, int32_t QType,
                                                 bool AsAddress, bool AllAnswers);
  // Resolve(Names, A, true, AllAnswers) / Resolve(Names, TXT, false, AllAnswers).
  std::unique_ptr<core::TAnsiStringList> ResolveA(const core::TAnsiStrings& Names, bool AllAnswers);
  std::unique_ptr<core::TAnsiStringList> ResolveTXT(const core::TAnsiStrings& Names,
                                                    bool AllAnswers);

  int32_t TimeOut() const { return time_out_; }
  void SetTimeOut(int32_t Seconds) { time_out_ = Seconds; }
  int32_t Retries() const { return retries_; }
  void SetRetries(int32_t Value) { retries_ = Value; }
  uint16_t Port() const { return port_; }
  void SetPort(uint16_t Value) { port_ = Value; }
  const TDNSQueryPropertiesPtr& Properties() const { return properties_; }
  void SetProperties(TDNSQueryPropertiesPtr Value) { properties_ = std::move(Value); }

 protected:
  // Cache and hosts first, then the network for the rest; true when every
  // task sent was answered.
  bool RunTasks(TDNSQueryTaskList& Tasks);
  // The server order of TDnsQuery over the unanswered tasks.
  bool QueryAllTasks(TDNSQueryTaskList& Tasks);
  // Up to Retries exchanges with server Index (-1: no server).
  bool SendToServer(TDNSQueryTaskList& Tasks, int32_t Index);
  // Sends every unanswered task's request and reads answers until all came
  // or TimeOut seconds passed. False ("Timeout", a send or receive error) when
  // any task is still without an acceptable answer.
  bool Exchange(TCustomWinSocket& Socket, TDNSQueryTaskList& Tasks, std::string& ErrorText,
                int32_t TimeOut);

 private:
  int32_t time_out_ = 3;
  int32_t retries_ = 1;
  uint16_t port_ = 53;
  TDNSQueryPropertiesPtr properties_;
};

}  // namespace net
