/*
 * Answers DNS lookups from the hosts file first, then from an in-memory cache, and only then from
 * the network. TDNSQueryCache::Lookup adds timing around CachedLookup, which tries the three
 * sources in that order and stores a successful network answer. Hosts entries and cached answers
 * are both kept as complete DNS messages, so LoadCachedItem can replay either through the normal
 * response parser. The cache object is held by shared_ptr and may serve several queries, while the
 * back-off state is global to the process.
 */
#include "net/DnsCache.h"

#include <arpa/inet.h>

#include <cmath>
#include <limits>

#include "core/StringFormat.h"
#include "core/TypesUnit.h"
#include "system/ErrorLogUnit.h"
#include "system/ExceptionText.h"
#include "system/SafeCalls.h"
#include "system/WholeFile.h"

namespace net {

namespace {

// Stored and Lifetime are counted in days, so a TTL of 300 seconds becomes 300 / 86400, about
// 0.00347.
constexpr double kSecondsPerDay = 86400.0;
// The lifetime of a response without answers, and the cap of any lifetime.
constexpr uint32_t kNoAnswerLifetime = 60;
constexpr uint32_t kMaxLifetime = 86400;
// The TTL of hosts-file answers.
constexpr int32_t kHostsTTL = 60;

// Atomic because Add reads it under the lock of its own cache, while the setter takes no lock.
std::atomic<int32_t> g_cache_max_items{128};

// The back-off state: the DNS clock at the run's first failure (kNoFailure
// when there is none) and whether network lookups are switched off.
constexpr int64_t kNoFailure = std::numeric_limits<int64_t>::min();
std::atomic<int64_t> g_first_failure{kNoFailure};
std::atomic<bool> g_suspended{false};
constexpr int64_t kSuspendAfterMs = 15000;
constexpr int64_t kReopenAfterMs = 25000;

// Frees an item the cache owned.
void ReleaseItem(TDNSQueryCacheItem* Item) {
  if (!Item) return;
  // Must be set before the delete, since the destructor logs an error for an item that does not
  // carry this mark.
  Item->Released = true;
  core::DisposeAndNil(Item);
}

bool IsHostsBlank(char Ch) {
  // The cast keeps bytes from 0x80 up from turning negative where char is signed, which would make
  // them count as blanks.
  return uint8_t(Ch) <= 32;
}

std::string AsciiLowerCase(std::string_view Text) {
  std::string lower(Text);
  for (char& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch + ('a' - 'A'));
  return lower;
}

// One hosts-file answer: the complete response for Name with one record.
std::string HostsResponse(TDnsQuery& Builder, std::string_view Name, int32_t QType,
                          std::string_view Address) {
  std::string question, record;
  // An empty result tells ParseHostsLine that the name or record could not be encoded.
  if (!Builder.BuildQuestion(question, Name, QType, DnsClassIN) ||
      !Builder.BuildResourceRecord(record, Name, QType, DnsClassIN, kHostsTTL, Address))
    return {};
  std::string message = Builder.BuildHeader(0, 0, 1, 1, 1, 0, 0);
  message[2] = char(uint8_t(message[2]) | 0x80);  // QR: a response
  return message + question + record;
}

// The items of one hosts line.
void ParseHostsLine(TDnsQuery& Builder, std::string_view Line, THostsList& Items) {
  // Without a '#', find returns npos and substr keeps the whole line.
  Line = Line.substr(0, Line.find('#'));
  const std::string line = core::TrimFast(std::string(Line));
  size_t pos = 0;
  while (pos < line.size() && !IsHostsBlank(line[pos])) ++pos;
  if (pos >= line.size()) return;  // an address and no name
  const std::string address = line.substr(0, pos);
  int32_t type = DnsTypeA;
  std::string bytes;
  if (IsIPv6Text(address)) {
    in6_addr v6{};
    // A malformed address drops the whole line, names included.
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return;
    type = DnsTypeAAAA;
    bytes.assign(reinterpret_cast<const char*>(&v6), sizeof(v6));
  } else {
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) != 1) return;
    bytes.assign(reinterpret_cast<const char*>(&v4), sizeof(v4));
  }
  while (pos < line.size()) {
    while (pos < line.size() && IsHostsBlank(line[pos])) ++pos;
    const size_t start = pos;
    while (pos < line.size() && !IsHostsBlank(line[pos])) ++pos;
    if (pos == start) break;
    const std::string_view name = std::string_view(line).substr(start, pos - start);
    std::string data = HostsResponse(Builder, name, type, bytes);
    // Skips just this name; the others on the line are still taken.
    if (data.empty()) continue;
    TDNSQueryCacheItemPtr item(new TDNSQueryCacheItem);
    item->Name = std::string(name);
    item->QType = type;
    item->Data = std::move(data);
    Items.push_back(std::move(item));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Cache items

void TDNSQueryCacheItemRelease::operator()(TDNSQueryCacheItem* Item) const noexcept {
  // Lets clones and items not yet handed to a cache be freed through the smart pointer without the
  // "freed unexpectedly" report.
  ReleaseItem(Item);
}

TDNSQueryCacheItem::~TDNSQueryCacheItem() {
  if (Released) return;
  // An exception leaving a destructor would end the process, and building or writing the report
  // can throw.
  try {
    std::string text = "DNS Item " + core::PtrToStr(this) + " freed unexpectedly";
    const std::string stack = sys::GetCallStackText(0);
    if (!stack.empty()) text += "\n" + stack;
    sys::LogError(text);
  } catch (...) {
  }
}

// Released is left out on purpose: it belongs to one object's own lifetime and must not travel to
// a copy.
void TDNSQueryCacheItem::Assign(const TDNSQueryCacheItem& Other) {
  Name = Other.Name;
  QType = Other.QType;
  Lifetime = Other.Lifetime;
  Stored = Other.Stored;
  Data = Other.Data;
}

TDNSQueryCacheItemPtr TDNSQueryCacheItem::Clone() const {
  TDNSQueryCacheItemPtr copy(new TDNSQueryCacheItem);
  copy->Assign(*this);
  return copy;
}

// A Now of 0 means the current DNS clock. The comparison is strict, so an item is still valid at
// the exact moment its lifetime ends.
bool TDNSQueryCacheItem::IsExpired(double Now) const {
  return Stored + Lifetime < (Now == 0 ? DnsNow() : Now);
}

void TDNSQueryCacheItem::ClearData() {
  Name.clear();
  Data.clear();
}

// ---------------------------------------------------------------------------
// The answer cache

int32_t GetDnsCacheMaxItems() {
  return g_cache_max_items.load();
}

void SetDnsCacheMaxItems(int32_t Count) {
  g_cache_max_items.store(Count);
}

TDNSCleverCache::TDNSCleverCache() : items_(std::make_unique<core::TObjectCollection>()) {}

TDNSCleverCache::~TDNSCleverCache() {
  Clear();
}

// The type is part of the key, so A and AAAA answers for one name are kept apart. Type 1 and
// "Example.COM" give "1;example.com".
std::string TDNSCleverCache::MakeCacheKey(int32_t QType, std::string_view Name) {
  return std::to_string(QType) + ";" + AsciiLowerCase(Name);
}

TDNSQueryCacheItemPtr TDNSCleverCache::Get(int32_t QType, std::string_view Name) {
  const std::string key = MakeCacheKey(QType, Name);
  std::lock_guard guard(lock_);
  const auto* item = static_cast<TDNSQueryCacheItem*>(index_.Get(key));
  if (!item || !item->HasData() || item->IsExpired(0)) return nullptr;
  // The caller gets a copy because the stored item may be evicted or emptied as soon as the lock
  // is released.
  return item->Clone();
}

void TDNSCleverCache::Add(TDNSQueryCacheItemPtr Item) {
  if (!Item || !Item->HasData()) return;
  const std::string key = MakeCacheKey(Item->QType, Item->Name);
  // EvictOldest and Compact take lock_ again while it is held here, so it has to be a recursive
  // lock.
  std::lock_guard guard(lock_);
  if (auto* old = static_cast<TDNSQueryCacheItem*>(index_.Get(key))) {
    // The replaced item stays in items_ as an empty shell, which avoids searching the list for it.
    // EvictOldest or Compact frees it later.
    old->ClearData();
    index_.Delete(key);
  } else if (index_.Count() >= GetDnsCacheMaxItems()) {
    EvictOldest();
  }
  // Ownership passes to items_ here; index_ merely points at the same object, so a key must leave
  // index_ before its item is freed.
  TDNSQueryCacheItem* item = Item.release();
  items_->Add(item);
  index_.Add(key, item);
  // Bounds the number of empty shells. With 128 keys, compaction runs once the list holds more
  // than 2 * 128 + 100 = 356 items.
  if (items_->Count() > 2 * index_.Count() + 100) Compact();
}

// Frees from the front of the list until one item with data has gone, discarding empty shells on
// the way. A replaced name is added again at the end, so it counts as new.
void TDNSCleverCache::EvictOldest() {
  std::lock_guard guard(lock_);
  while (items_->Count() > 0) {
    auto* item = static_cast<TDNSQueryCacheItem*>(items_->GetItem(0));
    const bool had_data = item->HasData();
    // The key is built from the item's own name, so this has to come before the release. A shell
    // is skipped, as its key may already belong to a newer item.
    if (had_data) index_.Delete(MakeCacheKey(item->QType, item->Name));
    items_->Delete(0);
    ReleaseItem(item);
    if (had_data) break;
  }
}

// Moves the items with data to a new list in the same order, which keeps eviction oldest first.
// The objects themselves do not move, so the pointers in index_ stay valid.
void TDNSCleverCache::Compact() {
  std::lock_guard guard(lock_);
  auto fresh = std::make_unique<core::TObjectCollection>();
  fresh->SetCapacity(items_->Count() / 2 + 1);
  for (int32_t i = 0; i < items_->Count(); ++i) {
    auto* item = static_cast<TDNSQueryCacheItem*>(items_->GetItem(i));
    if (item->HasData()) {
      fresh->Add(item);
    } else {
      ReleaseItem(item);
    }
  }
  items_ = std::move(fresh);
}

void TDNSCleverCache::Clear() {
  std::lock_guard guard(lock_);
  index_.Clear();
  for (int32_t i = 0; i < items_->Count(); ++i)
    ReleaseItem(static_cast<TDNSQueryCacheItem*>(items_->GetItem(i)));
  items_->Clear();
}

int32_t TDNSCleverCache::KeyCount() {
  std::lock_guard guard(lock_);
  return index_.Count();
}

int32_t TDNSCleverCache::ItemCount() {
  std::lock_guard guard(lock_);
  return items_->Count();
}

// ---------------------------------------------------------------------------
// The hosts file

THostsList ParseHostsText(std::string_view Text) {
  THostsList items;
  TDnsQuery builder;
  // The added line makes localhost resolve even with an empty file. It comes last because
  // LookupHosts takes the first match, so an entry in the file wins. The leading line break closes
  // a last line that has none.
  const std::string text = std::string(Text) + "\n127.0.0.1 localhost";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ParseHostsLine(builder, std::string_view(text).substr(start, end - start), items);
    start = end + 1;
  }
  return items;
}

THostsList LoadHosts() {
  std::string text;
  // An unreadable file counts as empty text, which still yields the localhost entry.
  try {
    text = sys::LoadFileToString(DnsHostsPath());
  } catch (...) {
  }
  return ParseHostsText(text);
}

TDNSQueryCacheObject::TDNSQueryCacheObject() = default;
TDNSQueryCacheObject::~TDNSQueryCacheObject() = default;

void TDNSQueryCacheObject::Clear() {
  clever_cache_.Clear();
  std::lock_guard guard(hosts_mutex_);
  // Lookups already walking the list hold their own shared_ptr, so it lives until they finish.
  hosts_.reset();
  ++hosts_generation_;
}

bool TDNSQueryCacheObject::Loaded() {
  std::lock_guard guard(hosts_mutex_);
  return hosts_ != nullptr;
}

// DnsUnitLock lets one thread at a time read the file, while hosts_mutex_ is held only briefly, so
// Clear need not wait for the reading. Take the two locks in this order, unit lock first.
std::shared_ptr<const THostsList> TDNSQueryCacheObject::HostsItems() {
  {
    std::lock_guard guard(hosts_mutex_);
    if (hosts_) return hosts_;
  }
  std::lock_guard unit(DnsUnitLock());
  uint64_t generation = 0;
  {
    std::lock_guard guard(hosts_mutex_);
    // Another thread may have loaded the list while this one waited for the unit lock.
    if (hosts_) return hosts_;
    generation = hosts_generation_;
  }
  std::shared_ptr<const THostsList> list;
  try {
    list = std::make_shared<const THostsList>(LoadHosts());
  } catch (...) {
    list = std::make_shared<const THostsList>();
  }
  std::lock_guard guard(hosts_mutex_);
  // A Clear while the file was read asks for a fresh reading next time.
  if (generation == hosts_generation_) hosts_ = list;
  return list;
}

bool TDNSQueryCacheObject::LookupHosts(std::string_view Name, TDNSQueryCache& Query,
                                       int32_t QType) {
  const std::shared_ptr<const THostsList> list = HostsItems();
  for (const auto& item : *list) {
    if (item->QType == QType && item->Name == Name) {
      // A time of 0 turns ageing off, so hosts answers keep their full TTL.
      Query.LoadCachedItem(*item, 0);
      return true;
    }
  }
  return false;
}

std::shared_ptr<TDNSQueryCacheObject> CreateDnsCacheObject() {
  return std::make_shared<TDNSQueryCacheObject>();
}

bool FreeDnsCacheObject(std::shared_ptr<TDNSQueryCacheObject>& CacheObject) {
  std::lock_guard guard(DnsUnitLock());
  try {
    // Drops this reference only; queries that share the object keep it alive.
    CacheObject.reset();
    return true;
  } catch (...) {
    return false;
  }
}

// ---------------------------------------------------------------------------
// The network back-off

void RecordLookupResult(bool Success) {
  if (Success) {
    g_first_failure.store(kNoFailure);
    g_suspended.store(false);
    return;
  }
  const int64_t now = DnsClockMs();
  int64_t first = g_first_failure.load();
  // When several threads fail at once, one sets the start time. A thread that loses the exchange
  // finds the winner's time in first.
  if (first == kNoFailure && g_first_failure.compare_exchange_strong(first, now)) first = now;
  const int64_t elapsed = now - first;
  // With the first failure at 0 ms, one at 10000 changes nothing, one at 20000 suspends lookups,
  // and one at 26000 reopens them and forgets the run, so the next failure starts a new one.
  if (elapsed <= kSuspendAfterMs) return;
  if (elapsed <= kReopenAfterMs) {
    g_suspended.store(true);
    return;
  }
  g_suspended.store(false);
  g_first_failure.store(kNoFailure);
}

bool NetworkAllowed() {
  return !g_suspended.load();
}

// ---------------------------------------------------------------------------
// The cached query

TDNSQueryCache::TDNSQueryCache(std::shared_ptr<TDNSQueryCacheObject> CacheObject, bool Attach)
    : cache_object_(Attach ? std::move(CacheObject) : nullptr) {}

void TDNSQueryCache::SetCacheObject(std::shared_ptr<TDNSQueryCacheObject> CacheObject) {
  cache_object_ = std::move(CacheObject);
}

// Nested calls are not timed. Exceptions end here and are reported as a failed lookup.
bool TDNSQueryCache::Lookup(std::string_view Name, int32_t QType, bool Nested) {
  try {
    const bool timing = !Nested && sys::IsPerformanceLogLevel(0);
    const uint64_t start = timing ? sys::GetTickCount64() : 0;
    if (timing) StartAnalyzer("initial cache");
    const bool result = CachedLookup(Name, QType, false);
    if (timing) {
      const uint32_t elapsed = uint32_t(sys::GetTickCount64() - start);
      if (sys::IsSlowerThanThreshold(elapsed)) {
        sys::LogPerformance(
            elapsed,
            core::SafeFormat("DNS - %s(%s) [%s]", {Name, DnsTypeName(QType), GetAnalyzerReport()}),
            false);
      }
    }
    return result;
  } catch (...) {
    return false;
  }
}

bool TDNSQueryCache::CachedLookup(std::string_view Name, int32_t QType, bool NoNetwork) {
  try {
    ClearLookupState();
    Checkpoint("cache_processing");
    std::shared_ptr<TDNSQueryCacheObject> hosts;
    if (const TDNSQueryPropertiesPtr properties = Properties()) {
      properties->Lock();
      // Copied under the lock so the object outlives a change of the properties. The hosts file is
      // consulted even when UseCache is off; that setting only decides whether the answer cache is
      // attached.
      hosts = properties->CacheObject();
      if (properties->UseCache()) cache_object_ = hosts;
      properties->Unlock();
    }
    if ((QType == DnsTypeA || QType == DnsTypeAAAA) && hosts &&
        hosts->LookupHosts(Name, *this, QType))
      return true;
    if (cache_object_ && CacheFetch(Name, QType)) {
      // A cache hit also ends a failure run and lifts a suspension; a hosts answer leaves the
      // back-off alone.
      RecordLookupResult(true);
      return true;
    }
    if (NoNetwork) return false;
    if (!NetworkAllowed()) {
      // A refused lookup must count as a failure, because these calls are what carry the run past
      // the reopening time. The call that reopens still returns false, and the next one may use
      // the network.
      RecordLookupResult(false);
      return false;
    }
    // The qualified name calls the base version directly; a plain Lookup would come back into this
    // class.
    const bool result = TDnsQuery::Lookup(Name, QType, true);
    // Judged by whether a server answered, not by result, so the back-off follows the state of the
    // network and not that of the name.
    RecordLookupResult(ServerAnswered());
    if (result) StoreAnswer(Name, QType);
    return result;
  } catch (...) {
    return false;
  }
}

void TDNSQueryCache::StoreAnswer(std::string_view Name, int32_t QType) {
  if (cache_object_) CacheStore(Name, QType);
}

bool TDNSQueryCache::CacheFetch(std::string_view Name, int32_t QType) {
  return CacheAccess(Name, QType, true);
}

void TDNSQueryCache::CacheStore(std::string_view Name, int32_t QType) {
  CacheAccess(Name, QType, false);
}

bool TDNSQueryCache::CacheAccess(std::string_view Name, int32_t QType, bool Get) {
  if (!cache_object_) return false;
  if (Get) {
    Checkpoint("FCache getItem");
    const TDNSQueryCacheItemPtr item = cache_object_->CleverCache().Get(QType, Name);
    if (!item) return false;
    LoadCachedItem(*item, DnsNow());
    return true;
  }
  Checkpoint("FCache SetItem");
  if (!ResponseChecked()) return false;
  // A name error may be stored as well as a success; other response codes are not kept.
  if (ResponseCode() != DnsRcodeNoError && ResponseCode() != DnsRcodeNameError) return false;
  TDNSQueryCacheItemPtr item(new TDNSQueryCacheItem);
  item->Name = std::string(Name);
  item->QType = QType;
  item->Stored = DnsNow();
  const uint32_t ttl = ANCount() > 0 ? uint32_t(AnswerTTL(0)) : kNoAnswerLifetime;
  // The first answer's TTL sets the lifetime of the whole response. A TTL of 172800 is cut to
  // 86400, giving 1.0 day.
  item->Lifetime = double(std::min(ttl, kMaxLifetime)) / kSecondsPerDay;
  item->Data = Response();
  cache_object_->CleverCache().Add(std::move(item));
  return true;
}

// Parses the stored message again and then lowers each answer's TTL by the time spent in the
// cache. A TTL of 300 stored 100 seconds ago is reported as 200.
void TDNSQueryCache::LoadCachedItem(const TDNSQueryCacheItem& Item, double Now) {
  if (Item.Data.empty()) return;
  ProcessResponse(true, Item.Data);
  // The age in whole seconds, from milliseconds so that day fractions do not
  // round 100 s down to 99.
  const int64_t age_ms =
      Now == 0 ? 0 : int64_t(std::llround((Now - Item.Stored) * kSecondsPerDay * 1000.0));
  // A clock that was set back would give a negative age, which is taken as 0 so that TTLs never
  // grow.
  const int64_t age = age_ms > 0 ? age_ms / 1000 : 0;
  for (int32_t i = 0; i < ANCount(); ++i) {
    const int64_t ttl = AnswerTTL(i);
    // Records with a shorter TTL than the first one can run out earlier, and theirs stops at 0.
    SetAnswerTTL(i, ttl > age ? int32_t(ttl - age) : 0);
  }
}

}  // namespace net
