// The resolver's caches: the query class every user of name resolution
// creates, which answers A and AAAA questions from the hosts file and any
// question from an answer cache before it asks the network; the cache object
// of one server set (hosts list and answer cache); the answer cache itself,
// whose entries are whole response messages living for the TTL of their
// first answer; and the network back-off that stops asking the network for a
// while when lookups keep failing. Sockets and network clients (part of
// DNSQueryUnit).
//
// Only a response that passed the answer checks for its own request, with
// RCODE 0 or 3, is ever stored; ages and expiry run on the DNS clock
// (DnsClockMs, monotonic), lifetimes are capped at one day.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/ObjectCollection.h"
#include "net/DnsQuery.h"
#include "system/SyncObjs.h"

namespace net {

// ---------------------------------------------------------------------------
// Cache items

class TDNSQueryCacheItem;

// Deleter of owned items: marks the item Released, then frees it.
struct TDNSQueryCacheItemRelease {
  void operator()(TDNSQueryCacheItem* Item) const noexcept;
};
using TDNSQueryCacheItemPtr = std::unique_ptr<TDNSQueryCacheItem, TDNSQueryCacheItemRelease>;

// One stored answer. Stored and Lifetime are day counts on the DNS clock
// (DnsNow); hosts-file items have Stored 0. Every path of the caches that
// frees an item sets Released first; an item destroyed without it writes
// "DNS Item <address> freed unexpectedly" and the call stack to the error log.
class TDNSQueryCacheItem : public core::TObject {
 public:
  QUILL_CLASS_NAME(TDNSQueryCacheItem)

  TDNSQueryCacheItem() = default;
  ~TDNSQueryCacheItem() override;

  // Copies Name, QType, Lifetime, Stored and Data (not Released).
  void Assign(const TDNSQueryCacheItem& Other);
  // A new item assigned from this one.
  TDNSQueryCacheItemPtr Clone() const;
  double ExpiresAt() const { return Stored + Lifetime; }
  // Stored + Lifetime < Now; Now 0 means DnsNow().
  bool IsExpired(double Now = 0) const;
  bool HasData() const { return !Data.empty(); }
  // Empties Name and Data.
  void ClearData();

  std::string Name;     // the name asked for
  int32_t QType = 0;    // the type asked for
  double Lifetime = 0;  // days
  double Stored = 0;    // DnsNow() when stored
  bool Released = false;
  std::string Data;  // a complete response message
};

// ---------------------------------------------------------------------------
// The answer cache

// Items keyed by MakeCacheKey, kept in the order they were added. Holds its
// lock for every operation; callers only ever get clones.
class TDNSCleverCache : public core::TObject {
 public:
  QUILL_CLASS_NAME(TDNSCleverCache)

  TDNSCleverCache();
  ~TDNSCleverCache() override;

  // The decimal type, ";" and the name in ASCII lower case.
  static std::string MakeCacheKey(int32_t QType, std::string_view Name);

  // A clone of the item stored under the key when it has data and has not
  // expired (on the DNS clock); nullptr otherwise. Expired items stay until
  // they are replaced, evicted or compacted away.
  TDNSQueryCacheItemPtr Get(int32_t QType, std::string_view Name);
  // Takes Item over. An item without data is freed at once. A present key's
  // old item is emptied (it stays in the list until compaction); a new key at
  // the limit (GetDnsCacheMaxItems) first evicts the oldest live item; when
  // the list holds more than twice the number of keys plus 100 items, the
  // emptied ones are compacted away.
  void Add(TDNSQueryCacheItemPtr Item);
  // Frees items from the front of the list up to and including the first
  // one that had data, whose key leaves the index.
  void EvictOldest();
  // Frees the emptied items; the live ones keep their order.
  void Compact();
  // Frees every item.
  void Clear();

  // Live keys / all items in the list (emptied ones included).
  int32_t KeyCount();
  int32_t ItemCount();

 private:
  sys::TCriticalSection lock_;
  core::THashObjectCollection index_{true};
  std::unique_ptr<core::TObjectCollection> items_;
};

// The cache limit: live keys per answer cache, 128 at start.
int32_t GetDnsCacheMaxItems();
void SetDnsCacheMaxItems(int32_t Count);

// ---------------------------------------------------------------------------
// The hosts file

// The items of a hosts file, in file order: an immutable list shared by
// reference, so a reader keeps the list it took while another thread
// replaces it.
using THostsList = std::vector<TDNSQueryCacheItemPtr>;

// The items of hosts-file Text, "127.0.0.1 localhost" appended as a last
// line: of each LF-terminated line the text from "#" on is dropped and the
// rest trimmed; the first token is the address (two or more colons: IPv6,
// type AAAA; otherwise IPv4, type A; a token that does not parse skips the
// line), each further blank-separated token a name (a name that is no valid
// DNS name is skipped). Each item holds a complete response (ID 0, flags
// 0x8100, the question and one answer of class IN with TTL 60).
THostsList ParseHostsText(std::string_view Text);
// ParseHostsText of the hosts file (DnsHostsPath(); a missing file reads as
// empty).
THostsList LoadHosts();

class TDNSQueryCache;

// The hosts list and answer cache of one server set.
class TDNSQueryCacheObject : public core::TObject {
 public:
  QUILL_CLASS_NAME(TDNSQueryCacheObject)

  TDNSQueryCacheObject();
  ~TDNSQueryCacheObject() override;

  // Empties the answer cache and forgets the hosts list, which is read again
  // on its next use.
  void Clear();
  // Loads the first hosts item whose name equals Name byte for byte (letter
  // case matters) and whose type is QType into Query: one answer, TTL 60,
  // ResponseCode 0. The list is read on first use (under DnsUnitLock).
  bool LookupHosts(std::string_view Name, TDNSQueryCache& Query, int32_t QType);
  // True once the hosts list has been read (and not cleared since).
  bool Loaded();
  // The hosts list, read first when it is not loaded.
  std::shared_ptr<const THostsList> HostsItems();
  TDNSCleverCache& CleverCache() { return clever_cache_; }

 private:
  std::mutex hosts_mutex_;
  std::shared_ptr<const THostsList> hosts_;  // under hosts_mutex_
  uint64_t hosts_generation_ = 0;            // under hosts_mutex_; Clear counts
  TDNSCleverCache clever_cache_;
};

// A new cache object; nullptr never.
std::shared_ptr<TDNSQueryCacheObject> CreateDnsCacheObject();
// Drops the caller's reference while holding DnsUnitLock (the object goes
// when no server set or query holds it any more); true, or false when
// freeing raised.
bool FreeDnsCacheObject(std::shared_ptr<TDNSQueryCacheObject>& CacheObject);

// ---------------------------------------------------------------------------
// The network back-off

// Records the outcome of a network lookup: a success (a server gave a
// response that passed the checks) opens the network at once. Failures
// (time-outs, connect and send failures, lookups refused while suspended)
// switch network lookups off once a failure is recorded 15 seconds or more
// after the run's first one, and on again once one is recorded more than 25
// seconds after it. Process-wide, on the DNS clock.
void RecordLookupResult(bool Success);
// False while network lookups are switched off.
bool NetworkAllowed();

// ---------------------------------------------------------------------------
// The query class of every name-resolving user

class TDNSQueryCache : public TDnsQuery {
 public:
  QUILL_CLASS_NAME(TDNSQueryCache)

  // The TDnsQuery defaults; CacheObject is used only when Attach is true.
  // Users give it no cache object and set Properties: the set's cache object
  // then serves (its hosts list always, its answer cache with UseCache).
  explicit TDNSQueryCache(std::shared_ptr<TDNSQueryCacheObject> CacheObject = nullptr,
                          bool Attach = false);

  // CachedLookup with its own timing when Nested is false.
  bool Lookup(std::string_view Name, int32_t QType, bool Nested) override;
  // The hosts list (A and AAAA), then the answer cache, then, unless
  // NoNetwork and while NetworkAllowed, the network; a network answer that
  // passed the checks is stored. Records the back-off outcome of network
  // lookups and cache hits.
  bool CachedLookup(std::string_view Name, int32_t QType, bool NoNetwork);
  // With a cache object: CacheStore.
  void StoreAnswer(std::string_view Name, int32_t QType);
  // Loads the stored answer of Name and QType, when there is one.
  bool CacheFetch(std::string_view Name, int32_t QType);
  // Stores Response under Name and QType, when it passed the checks for
  // this query's request and its code is 0 or 3, for the first answer's TTL
  // (60 s without answers; at most one day).
  void CacheStore(std::string_view Name, int32_t QType);
  void SetCacheObject(std::shared_ptr<TDNSQueryCacheObject> CacheObject);
  const std::shared_ptr<TDNSQueryCacheObject>& CacheObject() const { return cache_object_; }
  // Response := Item's data, parsed (IDs ignored) with each answer's TTL
  // reduced by the item's age at Now (0 for hosts items: no age).
  void LoadCachedItem(const TDNSQueryCacheItem& Item, double Now);

 private:
  // The two directions of one cache access.
  bool CacheAccess(std::string_view Name, int32_t QType, bool Get);

  std::shared_ptr<TDNSQueryCacheObject> cache_object_;
};

}  // namespace net
