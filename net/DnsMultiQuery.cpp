/*
 * Resolves a batch of names by running tasks through stages that share their state in the task
 * flags. RunTasks first tries the hosts list and cache, then gives each remaining task a request
 * with its own ID. AskDnsServersInOrder then calls SendToServer for one server after another, and
 * Exchange sends the open requests and pairs the datagrams with tasks by ID. Settled tasks are
 * skipped in later exchanges, so a further server sees only what is left. Truncated tasks go to
 * TCP, and answers from the network are stored last.
 */
#include "net/DnsMultiQuery.h"

#include <arpa/inet.h>

#include <unordered_map>
#include <unordered_set>

#include "core/StringFormat.h"
#include "net/SocketAddressText.h"
#include "system/SafeCalls.h"

namespace net {

namespace {

// The number of distinct request IDs (0..65534).
constexpr size_t kRequestIDs = 65535;

// Whether a parsed answer settles its task: no server failure or refusal,
// and records for an A question.
bool AcceptableAnswer(const TDnsQuery& Query, int32_t QType) {
  // A name error (code 3) is acceptable, so a name that does not exist is not asked of further
  // servers. An empty NOERROR response is turned down for type A but accepted for types such as
  // AAAA or TXT.
  const int32_t code = Query.ResponseCode();
  if (code == DnsRcodeServerFailure || code == DnsRcodeRefused) return false;
  return !(code == DnsRcodeNoError && Query.ANCount() == 0 && QType == DnsTypeA);
}

// The entries of type QType in answer order, through each answer's tag.
std::string AnswerLine(const TDnsQuery& Query, int32_t QType, bool AsAddress, bool AllAnswers) {
  std::string line;
  for (int32_t i = 0; i < Query.ANCount(); ++i) {
    const int32_t tag = Query.AnswerTag(i);
    // The type test drops, for example, the CNAME that precedes the A records of an alias. A tag
    // of -1 marks an answer whose data was not decoded, so there is nothing to print for it.
    if (Query.AnswerType(i) != QType || tag < 0) continue;
    std::string entry;
    if (AsAddress) {
      entry = QType == DnsTypeAAAA ? Query.IPv6AddressText(tag) : Query.AddressText(tag);
    } else {
      entry = Query.Hostname(tag);
    }
    if (!line.empty()) line += ';';
    line += entry;
    if (!AllAnswers) break;
  }
  return line;
}

}  // namespace

TDNSQueryTask::TDNSQueryTask(std::string_view Name, int32_t QType,
                             TDNSQueryPropertiesPtr Properties)
    : Name(Name), QType(QType), Query(std::make_unique<TDNSQueryCache>()) {
  Query->SetProperties(std::move(Properties));
}

// The global set is picked up once, here. A later SetGlobalDnsProperties does not reach this
// object; SetProperties does.
TDNSMultiQuery::TDNSMultiQuery() : properties_(GlobalDnsProperties()) {}

std::unique_ptr<core::TAnsiStringList> TDNSMultiQuery::Resolve(const core::TAnsiStrings& Names,
                                                               int32_t QType, bool AsAddress,
                                                               bool AllAnswers) {
  auto lines = std::make_unique<core::TAnsiStringList>();
  try {
    // The list owns the tasks and lives inside the try block, so they are freed on success and on
    // an exception alike.
    TDNSQueryTaskList tasks;
    for (int32_t i = 0; i < Names.Count(); ++i) {
      auto* task = new TDNSQueryTask(Names.Strings(i), QType, properties_);
      task->Query->SetPort(port_);
      tasks.Add(task);
    }
    // The overall result is ignored because one unanswered name must not hide the others; the
    // Success flag of each task decides its line.
    RunTasks(tasks);
    for (int32_t i = 0; i < tasks.Count(); ++i) {
      const TDNSQueryTask* task = tasks.GetTask(i);
      // A failed task still adds a line, which keeps line i belonging to name i.
      lines->Add(task->Success ? AnswerLine(*task->Query, QType, AsAddress, AllAnswers) : "");
    }
  } catch (...) {
    while (lines->Count() < Names.Count()) lines->Add("");
  }
  return lines;
}

std::unique_ptr<core::TAnsiStringList> TDNSMultiQuery::ResolveA(const core::TAnsiStrings& Names,
                                                                bool AllAnswers) {
  return Resolve(Names, DnsTypeA, true, AllAnswers);
}

std::unique_ptr<core::TAnsiStringList> TDNSMultiQuery::ResolveTXT(const core::TAnsiStrings& Names,
                                                                  bool AllAnswers) {
  return Resolve(Names, DnsTypeTXT, false, AllAnswers);
}

bool TDNSMultiQuery::RunTasks(TDNSQueryTaskList& Tasks) {
  const uint64_t start = sys::GetTickCount64();
  std::unordered_set<uint16_t> ids;
  bool pending = false;
  bool all_cached = true;
  for (int32_t i = 0; i < Tasks.Count(); ++i) {
    TDNSQueryTask* task = Tasks.GetTask(i);
    // With NoNetwork true this reads only the hosts list and the cache.
    if (task->Query->CachedLookup(task->Name, task->QType, true)) {
      task->Cached = task->Success = true;
      continue;
    }
    all_cached = false;
    // Every request of one multi-request carries its own ID.
    while (ids.size() < kRequestIDs && task->Query->BuildRequest(task->Name, task->QType)) {
      // BuildRequest draws a new ID on each pass, so the loop repeats until the ID is unused in
      // this batch. An invalid name ends the loop with the task not pending. Once all 65535 IDs
      // are taken, further tasks get no request, as no unused ID could be found.
      if (ids.insert(task->Query->ID()).second) {
        task->Pending = pending = true;
        break;
      }
    }
  }

  bool result = true;
  if (pending) result = QueryAllTasks(Tasks);
  // Answers cut short over UDP are asked again over TCP, one by one.
  for (int32_t i = 0; i < Tasks.Count(); ++i) {
    TDNSQueryTask* task = Tasks.GetTask(i);
    if (!task->Truncated || task->Success) continue;
    // The query still holds the request built above, so TCP asks the same question under the same
    // ID. The response must then pass the same acceptance test as a UDP one.
    task->Success = task->Query->QueryOverTCP(task->QType) && task->Query->ResponseChecked() &&
                    !task->Query->Truncated() && AcceptableAnswer(*task->Query, task->QType);
  }

  if (DnsLogEnabled() && !all_cached) {
    const uint64_t elapsed = sys::GetTickCount64() - start;
    std::string text = core::SafeFormat(
        "%s multirequest (%u)-> res=%u, %u ms",
        {DnsElapsedBar(elapsed), Tasks.Count(), result ? 1 : 0, uint32_t(elapsed)});
    for (int32_t i = 0; i < Tasks.Count(); ++i) {
      const TDNSQueryTask* task = Tasks.GetTask(i);
      text += "\r\n    ";
      text += core::SafeFormat(
          "%s(%s)-> res=%u, responsecode=%u, ancount=%u, length=%u, cache=%u",
          {task->Name, DnsTypeName(task->QType), task->Success ? 1 : 0, task->Query->ResponseCode(),
           task->Query->ANCount(), uint32_t(task->Query->Response().size()), task->Cached ? 1 : 0});
    }
    DnsLog(text);
  }

  for (int32_t i = 0; i < Tasks.Count(); ++i) {
    TDNSQueryTask* task = Tasks.GetTask(i);
    // This runs after the TCP pass so that answers obtained there are stored too. Cached ones are
    // left out because they came from the store itself.
    if (task->Success && !task->Cached) task->Query->StoreAnswer(task->Name, task->QType);
  }
  return result;
}

bool TDNSMultiQuery::QueryAllTasks(TDNSQueryTaskList& Tasks) {
  // Both numbers are passed by reference and overwritten with those of the server set when there
  // is one. SendToServer therefore works with the set's values, not with earlier SetTimeOut or
  // SetRetries calls.
  return AskDnsServersInOrder(properties_, retries_, time_out_,
                              [&](int32_t Index) { return SendToServer(Tasks, Index); });
}

bool TDNSMultiQuery::SendToServer(TDNSQueryTaskList& Tasks, int32_t Index) {
  std::string server;
  if (properties_) {
    // GetServer takes no lock itself, so the set is locked while the string is copied.
    properties_->Lock();
    server = properties_->GetServer(Index);
    properties_->Unlock();
  }
  return AskDnsServer(server, stUDP, port_, time_out_, retries_,
                      [&](TCustomWinSocket& Socket, std::string& ErrorText) {
                        return Exchange(Socket, Tasks, ErrorText, time_out_);
                      });
}

bool TDNSMultiQuery::Exchange(TCustomWinSocket& Socket, TDNSQueryTaskList& Tasks,
                              std::string& ErrorText, int32_t TimeOut) {
  ErrorText.clear();
  std::unordered_map<uint16_t, TDNSQueryTask*> waiting;
  for (int32_t i = 0; i < Tasks.Count(); ++i) {
    TDNSQueryTask* task = Tasks.GetTask(i);
    // This test lets a repeated exchange send only what is open. A repeat keeps the old ID, so a
    // late answer to an earlier send still matches.
    if (!task->Pending || task->Success || task->Truncated) continue;
    waiting[task->Query->ID()] = task;
    if (!task->Query->SendRequest(Socket)) {
      ErrorText = core::SafeFormat("Could not write data to socket, err=%d", {errno});
      return false;
    }
  }
  const uint64_t start = sys::GetTickCount64();
  // One limit covers the whole batch, not each answer: with 3 seconds and 1200 ms gone, the next
  // read waits at most 1800 ms.
  const uint64_t limit = TimeOut > 0 ? uint64_t(TimeOut) * 1000 : 0;
  bool failed = false;
  std::string datagram;
  while (!waiting.empty()) {
    const uint64_t elapsed = sys::GetTickCount64() - start;
    const int received =
        elapsed >= limit ? 0 : TDnsQuery::ReceiveDatagram(Socket, datagram, int(limit - elapsed));
    if (received <= 0) {
      ErrorText = received == 0 ? "Timeout" : "Could not read data from socket";
      return false;
    }
    // GetResponseID returns 0 for such a datagram, and 0 is also a valid request ID, so it must be
    // dropped before the search.
    if (datagram.size() < DnsHeaderSize || (uint8_t(datagram[2]) & 0x80) == 0) continue;
    const auto found = waiting.find(TDnsQuery::GetResponseID(datagram));
    if (found == waiting.end()) continue;
    TDNSQueryTask* task = found->second;
    // The task leaves the map before parsing, so a duplicate datagram finds no task and is
    // skipped. A bad response is not waited for again in this exchange.
    waiting.erase(found);
    if (!task->Query->ProcessResponse(false, datagram)) {
      failed = true;
    } else if (task->Query->Truncated()) {
      // Truncation does not count as a failure here, since RunTasks asks again over TCP.
      task->Truncated = true;
    } else if (!AcceptableAnswer(*task->Query, task->QType)) {
      // Left for the next try or server; nothing of it is stored.
      failed = true;
    } else {
      task->Success = true;
    }
  }
  if (failed && ErrorText.empty()) ErrorText = "Invalid response";
  return !failed;
}

}  // namespace net
