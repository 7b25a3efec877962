// A fake LDAP driver for what a real server cannot be made to answer (a
// failing page, a cookie starting with a zero byte) and for the LDIF
// reader's fuzz target: it records the changes handed to it as plain values,
// answers adds, changes and paged searches from a script, and counts the
// cookies and controls it handed out and got back. Used by tests/net and
// fuzz/ (no test framework inside).
#pragma once

#include <lber.h>
#include <ldap.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "net/LDAPUnit.h"

namespace ldaptest {

// One change as the fake saw it.
struct SeenMod {
  int Op = 0;  // mod_op, LDAP_MOD_BVALUES included
  std::string Type;
  std::vector<std::string> Values;  // bervals whole, C strings up to their zero
};

// Recorded before the scripted answer is given, so changes that the fake refuses are listed too.
struct SeenCall {
  std::string Operation;  // "add", "modify"
  std::string DN;
  std::vector<SeenMod> Mods;
};

// The changes of a null-terminated LDAPMod array.
inline std::vector<SeenMod> ReadMods(net::TLDAPMods Mods) {
  // Everything is copied, so the record stays valid after the caller frees its array. A null array
  // gives an empty list.
  std::vector<SeenMod> seen;
  for (LDAPMod** mod = Mods; mod != nullptr && *mod != nullptr; ++mod) {
    SeenMod item;
    item.Op = (*mod)->mod_op;
    item.Type = (*mod)->mod_type ? (*mod)->mod_type : "";
    // The flag tells which member of the union holds the values; reading the other one would take
    // berval pointers for text. Either list may be null, as in a delete of a whole attribute, and
    // then gives no values.
    if (item.Op & LDAP_MOD_BVALUES) {
      for (berval** value = (*mod)->mod_bvalues; value && *value; ++value)
        item.Values.emplace_back((*value)->bv_val, (*value)->bv_len);
    } else {
      for (char** value = (*mod)->mod_values; value && *value; ++value)
        item.Values.emplace_back(*value);
    }
    seen.push_back(std::move(item));
  }
  return seen;
}

// A test fills in Entries, Pages and the answers, runs the client code against the fake, then
// reads what was seen. The handles given out are addresses used as marks, not real libldap
// objects. The Live counters go up when an object is handed out and down when it is freed, so they
// are back at zero if the client returned everything.
class FakeDriver : public net::TLDAPDriver {
 public:
  // One scripted page of a paged search: the search's code and the cookie
  // of the page response (none when !HasCookie).
  struct Page {
    int32_t Code = 0;
    bool HasCookie = false;
    std::string Cookie;
  };

  // Entries the searches give (as one result): a DN and attributes with
  // their values, in order.
  struct Entry {
    std::string DN;
    std::vector<std::pair<std::string, std::vector<std::string>>> Attributes;
  };
  // Entry handles point at these elements, so the vector must not grow or shrink while a result is
  // being walked.
  std::vector<Entry> Entries;

  // What the adds and changes answer (by DN); 0 by default.
  std::function<int32_t(const std::string& DN)> AddResult = [](const std::string&) { return 0; };
  int32_t ModifyResult = 0;
  std::vector<Page> Pages;  // answered in order; past the end: code 1
  // Goes on counting past the end of Pages, so it equals the number of paged requests made. Set it
  // back to 0 to run the script again.
  size_t NextPage = 0;
  // Seen: every add and change, and the cookie each page control carried.
  std::vector<SeenCall> Calls;
  // One element per paged request. The first page, which has no cookie yet, gives an empty string,
  // and so does an empty cookie.
  std::vector<std::string> SentCookies;
  int PlainSearches = 0;
  // Objects handed out and not yet given back.
  int LiveCookies = 0, LiveControls = 0, LiveControlArrays = 0, LiveValues = 0, LiveWalks = 0;

  // The address of a static byte: not null, the same for all fakes, and just for passing around
  // and comparing.
  static net::PLDAP Connection() { return reinterpret_cast<net::PLDAP>(&connection_tag_); }

  net::PLDAP Init(const std::string&, int32_t) override { return Connection(); }
  int32_t Initialize(net::PLDAP& C, const std::string&) override {
    C = Connection();
    return 0;
  }
  net::PLDAP SSLInit(const std::string&, int32_t, int32_t) override { return nullptr; }
  int32_t SetOption(net::PLDAP, int32_t, const void*) override { return 0; }
  // Reports success but leaves the caller's variable as it was.
  int32_t GetOption(net::PLDAP, int32_t, void*) override { return 0; }
  // The calls that only start an operation answer -1, which in libldap means that nothing was
  // sent; adds and changes are scripted through the blocking forms.
  int32_t Bind(net::PLDAP, const std::string&, const std::string&, int32_t) override { return -1; }
  int32_t BindS(net::PLDAP, const std::string&, const std::string&, int32_t) override { return 0; }
  int32_t Unbind(net::PLDAP) override { return 0; }
  int32_t UnbindS(net::PLDAP) override { return 0; }
  int32_t Add(net::PLDAP, const std::string&, net::TLDAPMods) override { return -1; }
  int32_t AddS(net::PLDAP, const std::string& DN, net::TLDAPMods Mods) override {
    Calls.push_back({"add", DN, ReadMods(Mods)});
    // The call is already in Calls at this point, so the function can look at it when choosing its
    // answer.
    return AddResult(DN);
  }
  int32_t Modify(net::PLDAP, const std::string&, net::TLDAPMods) override { return -1; }
  int32_t ModifyS(net::PLDAP, const std::string& DN, net::TLDAPMods Mods) override {
    Calls.push_back({"modify", DN, ReadMods(Mods)});
    return ModifyResult;
  }
  int32_t Delete(net::PLDAP, const std::string&) override { return -1; }
  int32_t DeleteS(net::PLDAP, const std::string&) override { return 0; }
  int32_t Search(net::PLDAP, const std::string&, int32_t, const std::string&, const net::LDAPAttrs&,
                 int32_t) override {
    return -1;
  }
  int32_t SearchS(net::PLDAP, const std::string&, int32_t, const std::string&,
                  const net::LDAPAttrs&, int32_t, net::PLDAPMessage& Result) override {
    ++PlainSearches;
    // Without entries the search still succeeds but gives a null result, so callers meet that
    // combination too.
    Result = Entries.empty() ? nullptr : ResultHandle();
    return 0;
  }
  int32_t RenameS(net::PLDAP, const std::string&, const std::string&, const std::string&, int32_t,
                  net::TLDAPControls, net::TLDAPControls) override {
    return 0;
  }
  int32_t SearchExt(net::PLDAP, const std::string&, int32_t, const std::string&,
                    const net::LDAPAttrs&, int32_t, net::TLDAPControls, net::TLDAPControls,
                    net::PTimeVal, int32_t, int32_t& MsgId) override {
    MsgId = -1;
    return -1;
  }
  int32_t SearchExtS(net::PLDAP, const std::string&, int32_t, const std::string&,
                     const net::LDAPAttrs&, int32_t, net::TLDAPControls ServerControls,
                     net::TLDAPControls, net::PTimeVal, int32_t,
                     net::PLDAPMessage& Result) override {
    // The control's value is read as the bare cookie. This works because CreatePageControl below
    // stores it that way, without the encoding a real page control has.
    if (ServerControls && ServerControls[0] && ServerControls[0]->ldctl_value.bv_val)
      SentCookies.emplace_back(ServerControls[0]->ldctl_value.bv_val,
                               ServerControls[0]->ldctl_value.bv_len);
    else
      SentCookies.emplace_back();
    Result = nullptr;
    // Kept in current_ because the cookie is asked for later, by ParsePageControl. With two pages
    // scripted, the third request finds NextPage at 2 and gets code 1 without a cookie.
    current_ = NextPage < Pages.size() ? Pages[NextPage] : Page{1, false, {}};
    ++NextPage;
    return current_.Code;
  }
  int32_t CountEntries(net::PLDAP, net::PLDAPMessage) override { return 0; }
  int32_t CountReferences(net::PLDAP, net::PLDAPMessage) override { return 0; }
  net::PLDAPMessage FirstEntry(net::PLDAP, net::PLDAPMessage Result) override {
    // A paged search leaves its result null, so it shows no entries here even when Entries is
    // filled.
    return Result == ResultHandle() && !Entries.empty() ? EntryHandle(0) : nullptr;
  }
  net::PLDAPMessage NextEntry(net::PLDAP, net::PLDAPMessage Entry) override {
    const size_t next = IndexOf(Entry) + 1;
    return next < Entries.size() ? EntryHandle(next) : nullptr;
  }
  // The walk's position is a size_t on the heap, passed off as the BerElement. It is made even for
  // an entry without attributes, so BerFree is due in that case as well.
  std::string FirstAttribute(net::PLDAP, net::PLDAPMessage Entry, net::PBerElement& Ber) override {
    ++LiveWalks;
    size_t* walk = new size_t(0);
    Ber = reinterpret_cast<net::PBerElement>(walk);
    return AttributeAt(Entry, *walk);
  }
  std::string NextAttribute(net::PLDAP, net::PLDAPMessage Entry, net::PBerElement Ber) override {
    size_t* walk = reinterpret_cast<size_t*>(Ber);
    return AttributeAt(Entry, ++*walk);
  }
  std::string GetDN(net::PLDAP, net::PLDAPMessage Entry) override {
    return Entries[IndexOf(Entry)].DN;
  }
  std::vector<std::string> GetValues(net::PLDAP, net::PLDAPMessage Entry,
                                     const std::string& Attribute) override {
    std::vector<std::string> values;
    // Going through c_str cuts a value at its first zero byte, as libldap's string form does: "a",
    // zero, "b" comes back as "a" here but as three bytes from GetValuesLen.
    for (const std::string& value : ValuesOf(Entry, Attribute)) values.emplace_back(value.c_str());
    return values;
  }
  net::TBerValArray GetValuesLen(net::PLDAP, net::PLDAPMessage Entry,
                                 const std::string& Attribute) override {
    const std::vector<std::string> values = ValuesOf(Entry, Attribute);
    // A missing attribute and one without values both give null. Nothing is handed out then, so
    // the counter stays as it is.
    if (values.empty()) return nullptr;
    ++LiveValues;
    berval** array = new berval*[values.size() + 1];
    for (size_t i = 0; i < values.size(); ++i) {
      array[i] = new berval{};
      array[i]->bv_len = values[i].size();
      array[i]->bv_val = new char[values[i].size() + 1];
      std::memcpy(array[i]->bv_val, values[i].data(), values[i].size());
    }
    array[values.size()] = nullptr;
    return array;
  }
  int32_t MsgFree(net::PLDAPMessage) override { return 0; }
  // Undoes GetValuesLen: each value's bytes, the berval, then the array, whose null end mark stops
  // the loop.
  void ValueFreeLen(net::TBerValArray Values) override {
    if (Values == nullptr) return;
    --LiveValues;
    for (berval** value = Values; *value != nullptr; ++value) {
      delete[](*value)->bv_val;
      delete *value;
    }
    delete[] Values;
  }
  void BerFree(net::PBerElement Ber, int32_t) override {
    if (Ber == nullptr) return;
    --LiveWalks;
    delete reinterpret_cast<size_t*>(Ber);
  }
  void BerValFree(net::PBerVal BerVal) override {
    if (BerVal == nullptr) return;
    --LiveCookies;
    delete[] BerVal->bv_val;
    delete BerVal;
  }
  int32_t GetResult(net::PLDAP, int32_t, int32_t, net::PTimeVal, net::PLDAPMessage& R) override {
    R = nullptr;
    return -1;
  }
  int32_t Result2Error(net::PLDAP, net::PLDAPMessage, int32_t) override { return 0; }
  std::string Err2String(int32_t Code) override { return "fake " + std::to_string(Code); }
  int32_t ParseResult(net::PLDAP, net::PLDAPMessage, net::TLDAPControls& Controls,
                      int32_t) override {
    ++LiveControlArrays;
    // An array holding just its end mark. The page's cookie does not travel in it but comes from
    // current_.
    Controls = new LDAPControl* [1] { nullptr };
    return 0;
  }
  int32_t CreatePageControl(net::PLDAP, uint32_t, net::PBerVal Cookie, int32_t,
                            net::PLDAPControl& Control) override {
    ++LiveControls;
    Control = new LDAPControl{};
    // Without a cookie the value stays null, which SearchExtS records as an empty string. The
    // bytes are copied, so the caller may free its cookie while the control lives.
    if (Cookie != nullptr) {
      Control->ldctl_value.bv_len = Cookie->bv_len;
      Control->ldctl_value.bv_val = new char[Cookie->bv_len + 1];
      std::memcpy(Control->ldctl_value.bv_val, Cookie->bv_val, Cookie->bv_len);
    }
    return 0;
  }
  int32_t ParsePageControl(net::PLDAP, net::TLDAPControls, uint32_t*,
                           net::PBerVal& Cookie) override {
    // Cookie is left untouched here. Otherwise the caller gets its own copy with the exact length,
    // so one that starts with zero arrives whole, and must return it through BerValFree.
    if (!current_.HasCookie) return LDAP_CONTROL_NOT_FOUND;
    ++LiveCookies;
    Cookie = new berval{};
    Cookie->bv_len = current_.Cookie.size();
    Cookie->bv_val = new char[current_.Cookie.size() + 1];
    std::memcpy(Cookie->bv_val, current_.Cookie.data(), current_.Cookie.size());
    return 0;
  }
  void ControlFree(net::PLDAPControl Control) override {
    if (Control == nullptr) return;
    --LiveControls;
    delete[] Control->ldctl_value.bv_val;
    delete Control;
  }
  void ControlsFree(net::TLDAPControls Controls) override {
    if (Controls == nullptr) return;
    --LiveControlArrays;
    // Frees the array alone, which is enough because ParseResult puts no controls in it. Page
    // controls go through ControlFree.
    delete[] Controls;
  }
  int32_t BindNTLM(net::PLDAP, const std::string&, const std::string&,
                   const std::string&) override {
    return net::LDAPAuthUnknown;
  }
  // Together with SupportsURI this points callers to Initialize; SSLInit above gives just a null
  // connection.
  bool SupportsSSLInit() override { return false; }
  bool SupportsURI() override { return true; }
  bool SupportsPaging() override { return true; }
  bool ReservedFlag(uint32_t) override { return false; }
  int32_t SetReferrals(net::PLDAP, bool) override { return 0; }

 private:
  net::PLDAPMessage ResultHandle() { return reinterpret_cast<net::PLDAPMessage>(&result_tag_); }
  net::PLDAPMessage EntryHandle(size_t Index) {
    return reinterpret_cast<net::PLDAPMessage>(&Entries[Index]);
  }
  size_t IndexOf(net::PLDAPMessage Handle) {
    // Plain pointer arithmetic without a range check: the handle must come from EntryHandle of
    // this same fake. The third entry's address less the start of the array gives 2.
    return size_t(reinterpret_cast<const Entry*>(Handle) - Entries.data());
  }
  std::string AttributeAt(net::PLDAPMessage Entry, size_t Index) {
    const auto& attributes = Entries[IndexOf(Entry)].Attributes;
    // An empty name ends the attribute walk, so an attribute scripted with an empty name would cut
    // it short.
    return Index < attributes.size() ? attributes[Index].first : std::string();
  }
  std::vector<std::string> ValuesOf(net::PLDAPMessage Entry, const std::string& Attribute) {
    for (const auto& [name, values] : Entries[IndexOf(Entry)].Attributes)
      if (name == Attribute) return values;
    return {};
  }

  static inline char connection_tag_ = 0;
  char result_tag_ = 0;
  // The page last answered by SearchExtS. Before the first paged search it has no cookie, so
  // ParsePageControl reports that none was found.
  Page current_;
};

}  // namespace ldaptest
