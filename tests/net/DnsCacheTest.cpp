// The caches: hosts file, answer cache with ageing, eviction and
// compaction, what may be stored, the network back-off, and the parallel
// multi-request.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DnsTestPeers.h"
#include "core/AnsiStringList.h"
#include "core/StringFormat.h"
#include "net/DNSQueryUnit.h"
#include "system/LoggerHelperUnit.h"

namespace net {
namespace {

using namespace dnstest;

// Checks what DNS lookups keep and for how long by scripting the server side and then looking at
// which requests still reach it. A lookup consults the hosts list first, then the answer cache of
// its properties object, and the network last; the fixture's two entry points differ in whether
// that last step is open to them. The properties object owns the cache, so a fresh one starts
// empty while several queries on one share its answers. Time-dependent tests switch to a fake
// clock before the first lookup and then move it by hand. The later tests work on the item cache
// directly, on the back-off after failures, on batched requests, and on several threads sharing
// one cache.
class DnsCache : public DnsTest {
 protected:
  // A cached lookup with Properties on a fresh query (or Out).
  bool Lookup(const TDNSQueryPropertiesPtr& Properties, const std::string& Name,
              int32_t Type = DnsTypeA, TDNSQueryCache* Out = nullptr) {
    return Ask(Properties, Name, Type, Out, false);
  }
  // Only the hosts list and the cache: no network.
  bool Cached(const TDNSQueryPropertiesPtr& Properties, const std::string& Name,
              int32_t Type = DnsTypeA, TDNSQueryCache* Out = nullptr) {
    return Ask(Properties, Name, Type, Out, true);
  }

 private:
  // With Out null the answer lands in a local query and is lost, leaving just the success flag.
  // Pass Out when the records, TTL or response code are to be read afterwards.
  bool Ask(const TDNSQueryPropertiesPtr& Properties, const std::string& Name, int32_t Type,
           TDNSQueryCache* Out, bool NoNetwork) {
    TDNSQueryCache local;
    TDNSQueryCache& query = Out ? *Out : local;
    query.SetProperties(Properties);
    return NoNetwork ? query.CachedLookup(Name, Type, true) : query.Lookup(Name, Type, false);
  }
};

// ---------------------------------------------------------------------------
// Hosts file

TEST_F(DnsCache, LocalhostComesFromTheHostsList) {
  TDNSQueryCache query;
  ASSERT_TRUE(Lookup(MakeProperties(""), "localhost", DnsTypeA, &query));
  EXPECT_EQ(query.AddressText(0), "127.0.0.1");
  EXPECT_EQ(query.AnswerTTL(0), 60);
  EXPECT_EQ(query.ResponseCode(), 0);
  EXPECT_EQ(query.ANCount(), 1);

  UseHostsFile("10.1.1.1 localhost\n");
  ASSERT_TRUE(Lookup(MakeProperties(""), "localhost", DnsTypeA, &query));
  EXPECT_EQ(query.AddressText(0), "10.1.1.1");
}

TEST_F(DnsCache, HostsFileLines) {
  const std::string text =
      "10.0.0.1\n"                                        // only an address
      "10.0.0.x bad.test\n"                               // no address
      "# 10.0.0.2 comment.test\n"                         // a comment
      "10.0.0.3 one.test two.test three.test # more\r\n"  // three names
      "fe80::5 six.test\n"                                // IPv6
      "\t10.0.0.4\tTab.test\n"                            // blanks of any kind
      "10.0.0.6 a..b valid.test\n";                       // an invalid name
  // Items come out in file order, one per name, with type 1 for IPv4 and 28 for IPv6. An invalid
  // name drops only itself, so valid.test survives beside a..b, and localhost is appended because
  // the text does not define it.
  const THostsList items = ParseHostsText(text);
  std::vector<std::string> names;
  for (const auto& item : items) names.push_back(item->Name + "/" + std::to_string(item->QType));
  EXPECT_EQ(names,
            (std::vector<std::string>{"one.test/1", "two.test/1", "three.test/1", "six.test/28",
                                      "Tab.test/1", "valid.test/1", "localhost/1"}));

  // The same text now goes through a real lookup, which shows that the parsed type and the exact
  // spelling of the name both take part in the match.
  UseHostsFile(text);
  const auto properties = MakeProperties("");
  struct Case {
    std::string name;
    int32_t type;
    bool found;
    std::string address;
  } cases[] = {
      {"two.test", DnsTypeA, true, "10.0.0.3"},
      {"three.test", DnsTypeA, true, "10.0.0.3"},
      {"six.test", DnsTypeAAAA, true, "fe80::5"},
      {"six.test", DnsTypeA, false, ""},
      {"Tab.test", DnsTypeA, true, "10.0.0.4"},
      {"tab.test", DnsTypeA, false, ""},  // case matters
      {"comment.test", DnsTypeA, false, ""},
      {"bad.test", DnsTypeA, false, ""},
  };
  for (const Case& c : cases) {
    TDNSQueryCache query;
    EXPECT_EQ(Cached(properties, c.name, c.type, &query), c.found) << c.name;
    if (!c.found) continue;
    // The address accessor depends on the record type, so the AAAA case has to be read through the
    // IPv6 one.
    EXPECT_EQ(c.type == DnsTypeA ? query.AddressText(0) : query.IPv6AddressText(0), c.address);
  }
}

// Hosts names match by exact case, unlike keys of the answer cache. ONE.test therefore misses the
// hosts entry for one.test and is sent to the server, whose different address shows where the
// answer came from.
TEST_F(DnsCache, HostsNameInOtherCaseGoesToTheNetwork) {
  UseHostsFile("10.0.0.3 one.test\n");
  ScriptedDns server("127.0.0.2", AnswerA("192.0.2.8"));
  ASSERT_TRUE(server.ok());
  const auto properties = MakeProperties(server.server());
  TDNSQueryCache query;
  ASSERT_TRUE(Lookup(properties, "one.test", DnsTypeA, &query));
  EXPECT_EQ(query.AddressText(0), "10.0.0.3");
  // The right address alone would not prove that the network stayed unused; the request count
  // does.
  EXPECT_EQ(server.udp_requests(), 0);
  ASSERT_TRUE(Lookup(properties, "ONE.test", DnsTypeA, &query));
  EXPECT_EQ(query.AddressText(0), "192.0.2.8");
  EXPECT_EQ(server.udp_requests(), 1);
}

TEST_F(DnsCache, ClearReadsTheHostsFileAgain) {
  UseHostsFile("10.0.0.1 first.test\n");
  const auto properties = MakeProperties("");
  // ClearDnsCaches takes no argument, so these properties are registered as the global ones before
  // the test relies on it to reach their cache.
  SetGlobalDnsProperties(properties);
  ASSERT_TRUE(Cached(properties, "first.test"));
  // The list is read by the first lookup and then kept, which is why replacing the file below has
  // no effect until the cache is cleared.
  EXPECT_TRUE(properties->CacheObject()->Loaded());
  UseHostsFile("10.0.0.2 second.test\n");
  EXPECT_FALSE(Cached(properties, "second.test"));  // not seen until a Clear
  ClearDnsCaches();
  EXPECT_FALSE(properties->CacheObject()->Loaded());
  EXPECT_TRUE(Cached(properties, "second.test"));
  EXPECT_FALSE(Cached(properties, "first.test"));
}

// ---------------------------------------------------------------------------
// Answer cache

TEST_F(DnsCache, StoredAnswersAgeWithTheClock) {
  // The clock must be faked before the answer is stored, so that its storage time and the later
  // age checks use the same clock.
  UseFakeClock();
  Dnsmasq server;
  START_DNSMASQ(server, dir_, "127.0.0.2", {"--host-record=a.test,192.0.2.1", "--local-ttl=300"});
  const auto properties = MakeProperties(server.server());
  TDNSQueryCache query;
  ASSERT_TRUE(Lookup(properties, "a.test", DnsTypeA, &query));
  EXPECT_EQ(query.AnswerTTL(0), 300);
  AdvanceSeconds(100);
  // A cached answer reports the time it has left, not its original TTL: stored with 300 seconds
  // and read 100 seconds later, it gives 200.
  ASSERT_TRUE(Cached(properties, "A.TEST", DnsTypeA, &query));  // one key for any case
  EXPECT_EQ(query.AnswerTTL(0), 200);
  EXPECT_EQ(query.AddressText(0), "192.0.2.1");
  // The answer is now 400 seconds old against a lifetime of 300, so a cache-only lookup finds
  // nothing.
  AdvanceSeconds(300);
  EXPECT_FALSE(Cached(properties, "a.test"));
}

TEST_F(DnsCache, NameErrorIsStoredForSixtySeconds) {
  UseFakeClock();
  Dnsmasq server;
  START_DNSMASQ(server, dir_, "127.0.0.2", {});
  const auto properties = MakeProperties(server.server());
  // A name error counts as a successful lookup: the call returns true and the outcome is in
  // response code 3.
  ASSERT_TRUE(Lookup(properties, "missing.test"));
  AdvanceSeconds(59);
  TDNSQueryCache query;
  ASSERT_TRUE(Cached(properties, "missing.test", DnsTypeA, &query));
  EXPECT_EQ(query.ResponseCode(), 3);
  // 59 + 2 = 61 seconds, just past the limit. The two probes at 59 and 61 bracket the 60-second
  // lifetime without depending on what happens at exactly 60.
  AdvanceSeconds(2);
  EXPECT_FALSE(Cached(properties, "missing.test"));
}

TEST_F(DnsCache, LifetimesAreCappedAtOneDay) {
  UseFakeClock();
  // The TTL is the largest positive 32-bit value, so an expiry after one day can only come from
  // the cap. The probes at 86399 and 86401 seconds bracket 86400.
  ScriptedDns server("127.0.0.2", AnswerA("192.0.2.5", 0x7FFFFFFF));
  ASSERT_TRUE(server.ok());
  const auto properties = MakeProperties(server.server());
  ASSERT_TRUE(Lookup(properties, "long.test"));
  AdvanceSeconds(86399);
  EXPECT_TRUE(Cached(properties, "long.test"));
  AdvanceSeconds(2);
  EXPECT_FALSE(Cached(properties, "long.test"));
}

// Only an answer that passed the checks for its own request, with RCODE 0
// or 3, is stored.
TEST_F(DnsCache, WhatIsNeverStored) {
  struct Case {
    std::string what;
    DnsScript script;
  } cases[] = {
      {"another ID",
       [](const std::string& request, bool) {
         // Pointer(12) is a DNS compression pointer to the question name, which starts right after
         // the 12-byte header. The record is thus a proper answer to the question, and the ID is
         // left as the reason to reject it.
         std::string m = Respond(request, 0, {Record(Pointer(12), 1, 60, IPv4Bytes("6.6.6.6"))});
         // Flipping the lowest bit of the ID's second byte gives a different ID whatever the
         // request used, so the mismatch does not depend on chance.
         m[1] = char(m[1] ^ 1);
         return std::vector<DnsReply>{{m}};
       }},
      {"server failure", [](const std::string& request,
                            bool) { return std::vector<DnsReply>{{Respond(request, 2)}}; }},
      {"refusal", [](const std::string& request,
                     bool) { return std::vector<DnsReply>{{Respond(request, 5)}}; }},
      {"no answer at all", [](const std::string&, bool) { return std::vector<DnsReply>{}; }},
  };
  for (const Case& c : cases) {
    ScriptedDns server("127.0.0.2", c.script);
    ASSERT_TRUE(server.ok());
    const auto properties = MakeProperties(server.server(), true, 1);
    EXPECT_FALSE(Lookup(properties, "x.test")) << c.what;
    // One request did arrive, so the empty cache below results from turning the reply down and not
    // from a lookup that never asked.
    EXPECT_EQ(server.udp_requests(), 1) << c.what;
    EXPECT_EQ(properties->CacheObject()->CleverCache().KeyCount(), 0) << c.what;
    EXPECT_FALSE(Cached(properties, "x.test")) << c.what;
  }
}

// A query object reused after an answered lookup: the next name's time-out
// must not store the earlier answer under the new name.
TEST_F(DnsCache, ReusedQueryStoresNothingAfterATimeOut) {
  // The server answers for first.test and leaves second.test without a reply, so the second lookup
  // on the same query object ends with no new response.
  ScriptedDns server("127.0.0.2", AnswerA("192.0.2.1", 60, "first"));
  ASSERT_TRUE(server.ok());
  const auto properties = MakeProperties(server.server(), true, 1);
  TDNSQueryCache query;
  query.SetProperties(properties);
  ASSERT_TRUE(query.LookupA("first.test"));
  EXPECT_FALSE(query.LookupA("second.test"));
  // The earlier response must be gone from the query once the new lookup fails; otherwise it could
  // be read, or stored, as the answer for second.test.
  EXPECT_EQ(query.Response(), "");
  EXPECT_EQ(query.ARecordCount(), 0);
  // The single key belongs to first.test, which was stored properly before the time-out.
  EXPECT_EQ(properties->CacheObject()->CleverCache().KeyCount(), 1);
  EXPECT_FALSE(Cached(properties, "second.test"));
  // Without UseCache nothing is stored at all.
  const auto uncached = MakeProperties(server.server(), false, 1);
  ASSERT_TRUE(Lookup(uncached, "first.test"));
  EXPECT_EQ(uncached->CacheObject()->CleverCache().KeyCount(), 0);
}

// CacheStore itself refuses what did not come checked from a server.
TEST_F(DnsCache, CacheStoreTakesOnlyCheckedResponses) {
  auto cache = CreateDnsCacheObject();
  // The query is built straight on a cache object and fed responses by hand, so CacheStore can be
  // tested without a server.
  TDNSQueryCache query(cache, true);
  ASSERT_TRUE(query.BuildRequest("x.test", DnsTypeA));
  const std::string answer =
      Respond(query.Request(), 0, {Record(Pointer(12), 1, 60, IPv4Bytes("192.0.2.1"))});
  // The same bytes are processed again further down with false as the first argument and are then
  // stored. That flag, not the content, is what keeps them out here.
  ASSERT_TRUE(query.ProcessResponse(true, answer));
  query.CacheStore("x.test", DnsTypeA);
  EXPECT_EQ(cache->CleverCache().KeyCount(), 0);
  // This response is accepted for processing, but its response code 2 keeps it out of the cache.
  ASSERT_TRUE(query.ProcessResponse(false, Respond(query.Request(), 2)));
  query.CacheStore("x.test", DnsTypeA);
  EXPECT_EQ(cache->CleverCache().KeyCount(), 0);
  ASSERT_TRUE(query.ProcessResponse(false, answer));
  query.CacheStore("x.test", DnsTypeA);
  EXPECT_EQ(cache->CleverCache().KeyCount(), 1);
  // The fetch uses another case than the store did, and still finds the item.
  ASSERT_TRUE(query.CacheFetch("X.test", DnsTypeA));
  EXPECT_EQ(query.AddressText(0), "192.0.2.1");
}

TDNSQueryCacheItemPtr Item(const std::string& Name) {
  TDNSQueryCacheItemPtr item(new TDNSQueryCacheItem);
  item->Name = Name;
  item->QType = DnsTypeA;
  item->Stored = DnsNow();
  item->Lifetime = 1;
  // The data is derived from the name so that a test can tell when a key returns another key's
  // item. It also has to be non-empty, because the cache drops items without data.
  item->Data = "data of " + Name;
  return item;
}

TEST_F(DnsCache, EvictionAtTheLimit) {
  SetDnsCacheMaxItems(2);
  TDNSCleverCache cache;
  // With room for two items, adding k3 pushes out k1, the oldest.
  for (const char* key : {"k1", "k2", "k3"}) cache.Add(Item(key));
  EXPECT_EQ(cache.Get(DnsTypeA, "k1"), nullptr);
  ASSERT_NE(cache.Get(DnsTypeA, "k2"), nullptr);
  ASSERT_NE(cache.Get(DnsTypeA, "k3"), nullptr);
  // k2 was both added and read before k3, so it is the next to go when k1 comes back.
  cache.Add(Item("k1"));
  EXPECT_EQ(cache.Get(DnsTypeA, "k2"), nullptr);
  EXPECT_NE(cache.Get(DnsTypeA, "k3"), nullptr);
  const auto k1 = cache.Get(DnsTypeA, "K1");
  ASSERT_NE(k1, nullptr);
  EXPECT_EQ(k1->Data, "data of k1");
  EXPECT_EQ(cache.KeyCount(), 2);
  // The key joins the numeric type and the lower-cased name, so one name can hold separate entries
  // per type while its spelling in any case leads to the same entry.
  EXPECT_EQ(TDNSCleverCache::MakeCacheKey(28, "Host.TEST"), "28;host.test");
}

TEST_F(DnsCache, CompactionOfReplacedItems) {
  TDNSCleverCache cache;
  for (int i = 1; i <= 150; ++i) {
    // Adding under an existing key replaces what Get returns but leaves the old item in the list
    // for a while. The item count therefore grows while the key count stays at 1.
    cache.Add(Item("same"));
    if (i == 102) {
      EXPECT_EQ(cache.ItemCount(), 102);
    }
    if (i == 103) {
      // With one live key the list may reach 102 items; the 103rd add triggers a compaction that
      // keeps just the live one.
      EXPECT_EQ(cache.ItemCount(), 1);
    }
  }
  EXPECT_EQ(cache.KeyCount(), 1);
  // After the compaction at 103 one item is left, and the adds 104 to 150 bring 47 more: 1 + 47 =
  // 48.
  EXPECT_EQ(cache.ItemCount(), 48);
  TDNSQueryCacheItemPtr empty(new TDNSQueryCacheItem);
  cache.Add(std::move(empty));  // no data: dropped
  EXPECT_EQ(cache.ItemCount(), 48);
  cache.Clear();
  EXPECT_EQ(cache.ItemCount(), 0);
  EXPECT_EQ(cache.Get(DnsTypeA, "same"), nullptr);
}

class CapturingLogger : public sys::TLoggerService {
 public:
  // The text arrives as a view, so it is copied into a string that outlives the call.
  QUILL_CLASS_NAME(CapturingLogger)
  void LogMessage(std::string_view Text, sys::TLoggingSeverity) override {
    lines.emplace_back(Text);
  }
  std::vector<std::string> lines;

 protected:
  ~CapturingLogger() override = default;
};

TEST_F(DnsCache, ItemFreedOutsideTheCacheIsLogged) {
  auto logger = core::MakeRef<CapturingLogger>();
  sys::TLoggerService::RegisterService(logger.get());
  TDNSQueryCacheItem* stray = new TDNSQueryCacheItem;
  // The address is taken while the object still exists, since the log line is compared with it
  // after the delete.
  const std::string address = core::PtrToStr(stray);
  delete stray;
  Item("released").reset();  // through the owning pointer: no line
  // Unregistering comes before the assertions: a failed ASSERT leaves the test at once and would
  // otherwise keep this logger registered for later tests.
  sys::TLoggerService::UnregisterService(logger.get());
  ASSERT_EQ(logger->lines.size(), 1u);
  EXPECT_EQ(logger->lines[0].rfind("DNS Item " + address + " freed unexpectedly", 0), 0u);
}

// ---------------------------------------------------------------------------
// Network back-off

TEST_F(DnsCache, BackOffWindows) {
  UseFakeClock();
  // Answers with another ID: no response passes the checks, at once.
  ScriptedDns bad("127.0.0.2", [](const std::string& request, bool) {
    std::string m = Respond(request, 0);
    m[1] = char(m[1] ^ 1);
    return std::vector<DnsReply>{{m}};
  });
  ScriptedDns nxdomain("127.0.0.2", [](const std::string& request, bool) {
    return std::vector<DnsReply>{{Respond(request, 3)}};
  });
  ScriptedDns nodata("127.0.0.2", [](const std::string& request, bool) {
    return std::vector<DnsReply>{{Respond(request, 0)}};
  });
  ASSERT_TRUE(bad.ok() && nxdomain.ok() && nodata.ok());
  // Caching is off, so an unanswered name cannot be served from memory and each lookup has to ask
  // the network or be held back.
  const auto failing = MakeProperties(bad.server(), false, 1);

  // Failures at 0 and 10 leave the network open; the one at 16 has gone on long enough to close
  // it. The lookup at 26 is still held back but leaves the network open again, so 27 sends. That
  // failure begins a new run, otherwise one counted from 0 would close the network at once.
  const struct Step {
    int64_t at;          // seconds after the first failure
    bool sent;           // the lookup reached the network
    bool allowed_after;  // NetworkAllowed afterwards
  } steps[] = {
      {0, true, true},    {10, true, true},  {16, true, false},
      {20, false, false}, {26, false, true}, {27, true, true},
  };
  int64_t now = 0;
  int sent = 0;
  for (const Step& step : steps) {
    AdvanceSeconds(step.at - now);
    now = step.at;
    EXPECT_FALSE(Lookup(failing, "x.test")) << step.at;
    if (step.sent) ++sent;
    EXPECT_EQ(bad.udp_requests(), sent) << step.at;
    EXPECT_EQ(NetworkAllowed(), step.allowed_after) << step.at;
    if (step.at == 20) {
      EXPECT_TRUE(Lookup(failing, "localhost"));  // the hosts list answers
    }
  }

  // Any response that passed the checks is a success: a name error, NODATA
  // for A (a false lookup) and a plain answer reopen the network at once.
  for (const auto* server : {&nxdomain, &nodata}) {
    // This failure belongs to a fresh run, and a second one 16 seconds later closes the network,
    // which is the state the explicit success below has to undo.
    EXPECT_FALSE(Lookup(failing, "x.test"));
    AdvanceSeconds(16);
    EXPECT_FALSE(Lookup(failing, "x.test"));
    ASSERT_FALSE(NetworkAllowed());
    RecordLookupResult(true);  // back to open, then fail again from scratch
    EXPECT_FALSE(Lookup(failing, "x.test"));
    AdvanceSeconds(10);
    // The return value is ignored because it differs between the two servers: true for the name
    // error, false for the empty answer. Both must still count as a network success.
    Lookup(MakeProperties(server->server(), false, 1), "x.test");
    AdvanceSeconds(10);
    // This failure comes 20 seconds after the first one. Without the success in between, that
    // would exceed the 16 seconds that closed the network earlier.
    EXPECT_FALSE(Lookup(failing, "x.test"));
    EXPECT_TRUE(NetworkAllowed());  // the run started again after the success
  }
}

// ---------------------------------------------------------------------------
// Multi-request

TEST_F(DnsCache, MultiRequestAsksOnlyForNamesNotCached) {
  ScriptedDns server(
      "127.0.0.2",
      [](const std::string& request, bool) {
        // Labels travel as plain text inside a request, so a substring search is enough to tell
        // which name is being asked.
        const std::string address = request.find("one") != std::string::npos   ? "10.0.0.1"
                                    : request.find("two") != std::string::npos ? "10.0.0.2"
                                                                               : "10.0.0.3";
        return std::vector<DnsReply>{
            {Respond(request, 0, {Record(Pointer(12), 1, 60, IPv4Bytes(address))})}};
      },
      2);  // two datagrams collected, answered in reverse order
  ASSERT_TRUE(server.ok());
  const auto properties = MakeProperties(server.server());
  // Puts two.test in the cache first, so the batch below has one name it need not ask for.
  ASSERT_TRUE(Lookup(properties, "two.test"));  // waits out the batch of two
  ASSERT_EQ(server.udp_requests(), 1);

  TDNSMultiQuery multi;
  multi.SetProperties(properties);
  core::TAnsiStringList names;
  for (const char* name : {"one.test", "two.test", "three.test"}) names.Add(name);
  // The replies arrive in reverse order, yet each line must stand at the index of its name. This
  // fails if answers are matched by arrival instead of by request.
  const auto lines = multi.ResolveA(names, false);
  ASSERT_EQ(lines->Count(), 3);
  EXPECT_EQ(lines->Strings(0), "10.0.0.1");
  EXPECT_EQ(lines->Strings(1), "10.0.0.2");
  EXPECT_EQ(lines->Strings(2), "10.0.0.3");
  // One request from the first lookup plus one each for one.test and three.test make three;
  // two.test came from the cache.
  EXPECT_EQ(server.udp_requests(), 3);
  EXPECT_TRUE(Cached(properties, "three.test"));  // answers are stored
}

TEST_F(DnsCache, MultiRequestAnswerLines) {
  Dnsmasq server;
  START_DNSMASQ(
      server, dir_, "127.0.0.2",
      {"--host-record=a.test,192.0.2.1", "--host-record=two.test,192.0.2.11",
       "--cname=alias.test,a.test", "--txt-record=t.test,hello", "--txt-record=t.test,world"},
      "192.0.2.12 two.test\n");
  TDNSMultiQuery multi;
  multi.SetProperties(MakeProperties(server.server(), false));
  core::TAnsiStringList names;
  for (const char* name : {"two.test", "alias.test", "missing.test", "bad..name"}) names.Add(name);
  // The flag selects how much of an answer goes into a line: false gives the first address, true
  // gives all of them joined by semicolons.
  const auto first = multi.ResolveA(names, false);
  const auto all = multi.ResolveA(names, true);
  ASSERT_EQ(first->Count(), 4);
  ASSERT_EQ(all->Count(), 4);
  // The server may return the two addresses in either order, so either one is accepted as the
  // first.
  EXPECT_TRUE(first->Strings(0) == "192.0.2.11" || first->Strings(0) == "192.0.2.12")
      << first->Strings(0);
  std::string both = all->Strings(0);
  // Sorting the characters of both strings makes the comparison independent of the order of the
  // addresses.
  std::sort(both.begin(), both.end());
  std::string expected = "192.0.2.11;192.0.2.12";
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(both, expected) << all->Strings(0);
  EXPECT_EQ(first->Strings(1), "192.0.2.1");  // the CNAME before it does not count
  EXPECT_EQ(all->Strings(1), "192.0.2.1");
  // A name that does not exist and a malformed one both keep an empty line, so the line numbers
  // still match the input.
  EXPECT_EQ(first->Strings(2), "");
  EXPECT_EQ(first->Strings(3), "");

  core::TAnsiStringList texts;
  texts.Add("t.test");
  const auto txt = multi.ResolveTXT(texts, true);
  std::string line = txt->Strings(0);
  EXPECT_TRUE(line == "hello;world" || line == "world;hello") << line;
}

TEST_F(DnsCache, MultiRequestMovesOnFromFailingServers) {
  Dnsmasq good;
  START_DNSMASQ(good, dir_, "127.0.0.3",
                {"--host-record=a.test,192.0.2.1", "--host-record=b.test,192.0.2.2",
                 "--host-record=six.test,2001:db8::6",
                 // dnsmasq's own answers carry a time to live of 0 by default:
                 // stored, they would expire at the next second
                 "--local-ttl=300"});
  for (uint16_t code : {2, 5, 0}) {  // SERVFAIL, REFUSED, an empty A answer
    ScriptedDns failing("127.0.0.2", [code](const std::string& request, bool) {
      return std::vector<DnsReply>{{Respond(request, code)}};
    });
    ASSERT_TRUE(failing.ok());
    // New properties in each pass start with an empty cache and the failing server first, so no
    // pass benefits from the one before.
    const auto properties = MakeProperties(failing.server() + ";" + good.server());
    TDNSMultiQuery multi;
    multi.SetProperties(properties);
    core::TAnsiStringList names;
    names.Add("a.test");
    names.Add("b.test");
    const auto lines = multi.ResolveA(names, false);
    EXPECT_EQ(lines->Strings(0), "192.0.2.1") << code;
    EXPECT_EQ(lines->Strings(1), "192.0.2.2") << code;
    // Each of the two names was tried once on the failing server before moving on, and the switch
    // to index 1, the good server, then remains in effect.
    EXPECT_EQ(failing.udp_requests(), 2) << code;
    EXPECT_EQ(properties->CurrentServer(), 1) << code;
    TDNSQueryCache query;
    // The stored entry must be the good server's. In the last pass both servers reply with code 0,
    // so it is the true result that tells them apart: an empty A answer makes a lookup false.
    ASSERT_TRUE(Cached(properties, "a.test", DnsTypeA, &query)) << code;
    EXPECT_EQ(query.ResponseCode(), 0) << code;
  }
}

TEST_F(DnsCache, MultiRequestTruncatedAnswerGoesOverTcp) {
  std::string hosts;
  // An A record takes at least 16 bytes, so 60 of them need 960, far beyond the classic 512-byte
  // limit of a UDP answer.
  for (int i = 1; i <= 60; ++i) hosts += "10.0.2." + std::to_string(i) + " big.test\n";
  Dnsmasq server;
  START_DNSMASQ(server, dir_, "127.0.0.2", {"--host-record=a.test,192.0.2.1"}, hosts);
  TDNSMultiQuery multi;
  multi.SetProperties(MakeProperties(server.server(), false));
  core::TAnsiStringList names;
  names.Add("big.test");
  names.Add("a.test");
  const auto lines = multi.ResolveA(names, true);
  // Fifty semicolons separate 51 addresses. A 512-byte answer could hold about 30, so this many
  // shows that the longer TCP answer was used.
  EXPECT_EQ(std::count(lines->Strings(0).begin(), lines->Strings(0).end(), ';'), 50);
  EXPECT_EQ(lines->Strings(1), "192.0.2.1");
}

// Every request of one multi-request has an ID of its own: 2000 names
// would hold a clash of random IDs almost surely.
TEST_F(DnsCache, MultiRequestIDsAreAllDifferent) {
  ScriptedDns silent("127.0.0.2", [](const std::string&, bool) { return std::vector<DnsReply>{}; });
  ASSERT_TRUE(silent.ok());
  TDNSMultiQuery multi;
  multi.SetProperties(MakeProperties(silent.server(), false, 1));
  core::TAnsiStringList names;
  for (int i = 0; i < 2000; ++i) names.Add("n" + std::to_string(i) + ".test");
  const auto lines = multi.ResolveA(names, false);
  EXPECT_EQ(lines->Count(), 2000);
  // Names without a reply still get their line, left empty.
  EXPECT_EQ(lines->Strings(0), "");
  const auto requests = silent.requests();
  // UDP may drop datagrams in such a burst, so not all 2000 are required. With 1000 random 16-bit
  // IDs about 1000 * 999 / 2 / 65536 = 7.6 clashing pairs would be expected, so the check still
  // means something.
  ASSERT_GE(requests.size(), 1000u);
  std::set<uint16_t> ids;
  for (const std::string& request : requests) ids.insert(IdOf(request));
  EXPECT_EQ(ids.size(), requests.size());
}

// ---------------------------------------------------------------------------
// Threads

class DnsCacheThreaded : public DnsCache {};

TEST_F(DnsCacheThreaded, LookupsShareOneCache) {
  Dnsmasq server;
  START_DNSMASQ(
      server, dir_, "127.0.0.2",
      {"--host-record=t0.test,10.9.0.0", "--host-record=t1.test,10.9.0.1",
       "--host-record=t2.test,10.9.0.2", "--host-record=t3.test,10.9.0.3", "--local-ttl=300"});
  // Four names compete for three places, so the cache cannot hold them all and keeps evicting.
  SetDnsCacheMaxItems(3);  // evictions while the threads run
  const auto properties = MakeProperties(server.server());
  std::atomic<int> wrong{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // The offset by t makes the threads start on different names, so stores, hits and
        // evictions of different keys overlap.
        const int n = (t + i) % 4;
        TDNSQueryCache query;
        // Each lookup has its own query object; what the threads share is the properties and the
        // cache behind them.
        query.SetProperties(properties);
        if (!query.LookupA("t" + std::to_string(n) + ".test") ||
            query.AddressText(0) != "10.9.0." + std::to_string(n))
          ++wrong;
      }
    });
  }
  std::thread clearer([&] {
    while (!stop) {
      properties->ClearCache();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // The workers are joined before stop is set, so the clearing goes on for as long as lookups are
  // running.
  for (auto& thread : threads) thread.join();
  stop = true;
  clearer.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(DnsCacheThreaded, CacheUse) {
  SetDnsCacheMaxItems(8);
  TDNSCleverCache cache;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // Twelve keys against a limit of eight force evictions. The threads start at keys 0, 7, 2
        // and 9 and walk through overlapping ranges.
        const std::string key = "k" + std::to_string((t * 7 + i) % 12);
        cache.Add(Item(key));
        // Another thread may evict the key between Add and Get, so a null result is no error. An
        // item that is returned must carry its own key's data and stay readable while others
        // replace or evict it.
        if (const auto item = cache.Get(DnsTypeA, key); item && item->Data != "data of " + key)
          ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(cache.KeyCount(), 8);
}

}  // namespace
}  // namespace net
