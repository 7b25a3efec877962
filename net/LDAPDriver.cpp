// The driver keeps the library's older calls (ldap_init, ldap_bind_s,
// ldap_search_s ...), which libldap declares only on request.
#define LDAP_DEPRECATED 1

#include "net/LDAPDriver.h"

#include <lber.h>
#include <ldap.h>

namespace net {

// BindNTLM answers with the driver's own constant; the build stops if it ever differs from the
// library's value, so callers can compare with either.
static_assert(LDAPAuthUnknown == LDAP_AUTH_UNKNOWN);

namespace {

// Many library prototypes take char* for text they only read, hence the cast. The pointer is
// borrowed: it holds only while S lives unchanged.
char* Text(const std::string& S) {
  return const_cast<char*>(S.c_str());
}

// Copies a string the library allocated and releases it with ldap_memfree, so callers own nothing.
// Null becomes "", which is how the attribute walk reports its end.
std::string TakeLibraryText(char* Text) {
  if (Text == nullptr) return {};
  std::string text(Text);
  ldap_memfree(Text);
  return text;
}

std::mutex& DriverLock() {
  static std::mutex lock;
  return lock;
}

// Hands out a reference to the shared slot itself, so a caller must hold DriverLock for as long as
// it uses that reference.
std::shared_ptr<TLDAPDriver>& DriverInstance() {
  static std::shared_ptr<TLDAPDriver> instance;  // under DriverLock
  return instance;
}

}  // namespace

// Builds the null-terminated array the search calls expect. The entries point into Attributes,
// which must outlive the array and stay unchanged. An empty list gives an array with just the
// null, which in LDAP asks for all user attributes.
std::vector<char*> LDAPAttrArray(const LDAPAttrs& Attributes) {
  std::vector<char*> array;
  array.reserve(Attributes.size() + 1);
  for (const std::string& name : Attributes) array.push_back(Text(name));
  array.push_back(nullptr);
  return array;
}

// ---------------------------------------------------------------------------
// The trace hook

void TLDAPDriver::SetOnLog(TOnLog Hook) {
  // An empty function is stored as null, so HasOnLog and Log need to test the pointer only.
  auto hook = Hook ? std::make_shared<const TOnLog>(std::move(Hook)) : nullptr;
  std::lock_guard<std::mutex> hold(log_lock_);
  on_log_ = std::move(hook);
}

bool TLDAPDriver::HasOnLog() const {
  std::lock_guard<std::mutex> hold(log_lock_);
  return on_log_ != nullptr;
}

void TLDAPDriver::Log(const std::string& Text) const {
  // The hook is copied under the lock but called outside it, so it may itself call Log or SetOnLog
  // without deadlock. The copy also keeps it alive if another thread replaces it meanwhile; a
  // replaced hook can therefore still be running after SetOnLog has returned.
  std::shared_ptr<const TOnLog> hook;
  {
    std::lock_guard<std::mutex> hold(log_lock_);
    hook = on_log_;
  }
  if (hook) (*hook)(Text);
}

// ---------------------------------------------------------------------------
// TLinuxOpenLDAPDriver

PLDAP TLinuxOpenLDAPDriver::Init(const std::string& Host, int32_t Port) {
  // Only creates the handle; the connection is opened by the first operation, so an unreachable
  // host shows up there and not here.
  return ldap_init(Host.c_str(), Port);
}

// Like Init, this does not connect yet. The scheme of the URI selects the transport, for example
// "ldaps" for TLS.
int32_t TLinuxOpenLDAPDriver::Initialize(PLDAP& Connection, const std::string& URI) {
  return ldap_initialize(&Connection, URI.c_str());
}

// Answers null for any arguments, so a caller must be ready for no handle. With this library TLS
// from the start is chosen by an "ldaps" URI in Initialize.
PLDAP TLinuxOpenLDAPDriver::SSLInit(const std::string&, int32_t, int32_t) {
  return nullptr;
}

// What Value points to depends on Option: the protocol version takes the address of an int,
// whereas on/off options take LDAP_OPT_ON or LDAP_OPT_OFF itself.
int32_t TLinuxOpenLDAPDriver::SetOption(PLDAP Connection, int32_t Option, const void* Value) {
  return ldap_set_option(Connection, Option, Value);
}

// Value must point to storage of the type that Option calls for. String options hand back memory
// from the library, which the caller has to release.
int32_t TLinuxOpenLDAPDriver::GetOption(PLDAP Connection, int32_t Option, void* Value) {
  return ldap_get_option(Connection, Option, Value);
}

// Starts the bind and answers a message id, or -1 on failure. The outcome is fetched with
// GetResult and read with Result2Error; BindS waits and answers the result code directly.
int32_t TLinuxOpenLDAPDriver::Bind(PLDAP Connection, const std::string& DN,
                                   const std::string& Credentials, int32_t Method) {
  return ldap_bind(Connection, DN.c_str(), Credentials.c_str(), Method);
}

int32_t TLinuxOpenLDAPDriver::BindS(PLDAP Connection, const std::string& DN,
                                    const std::string& Credentials, int32_t Method) {
  return ldap_bind_s(Connection, DN.c_str(), Credentials.c_str(), Method);
}

// Ends the session and frees the handle, so Connection must not be used afterwards, not even for
// UnbindS.
int32_t TLinuxOpenLDAPDriver::Unbind(PLDAP Connection) {
  return ldap_unbind(Connection);
}

int32_t TLinuxOpenLDAPDriver::UnbindS(PLDAP Connection) {
  return ldap_unbind_s(Connection);
}

// Add, Modify, Delete and Search answer a message id or -1, while their variants ending in S wait
// and answer an LDAP result code. The two kinds of number must not be mixed: 0 from AddS means
// success. Mods is a null-terminated array that stays the caller's.
int32_t TLinuxOpenLDAPDriver::Add(PLDAP Connection, const std::string& DN, TLDAPMods Mods) {
  return ldap_add(Connection, DN.c_str(), Mods);
}

int32_t TLinuxOpenLDAPDriver::AddS(PLDAP Connection, const std::string& DN, TLDAPMods Mods) {
  return ldap_add_s(Connection, DN.c_str(), Mods);
}

int32_t TLinuxOpenLDAPDriver::Modify(PLDAP Connection, const std::string& DN, TLDAPMods Mods) {
  return ldap_modify(Connection, DN.c_str(), Mods);
}

int32_t TLinuxOpenLDAPDriver::ModifyS(PLDAP Connection, const std::string& DN, TLDAPMods Mods) {
  return ldap_modify_s(Connection, DN.c_str(), Mods);
}

int32_t TLinuxOpenLDAPDriver::Delete(PLDAP Connection, const std::string& DN) {
  return ldap_delete(Connection, DN.c_str());
}

int32_t TLinuxOpenLDAPDriver::DeleteS(PLDAP Connection, const std::string& DN) {
  return ldap_delete_s(Connection, DN.c_str());
}

int32_t TLinuxOpenLDAPDriver::Search(PLDAP Connection, const std::string& Base, int32_t Scope,
                                     const std::string& Filter, const LDAPAttrs& Attributes,
                                     int32_t AttrsOnly) {
  // The array is needed only during the call, since the library encodes the request before
  // returning.
  std::vector<char*> attrs = LDAPAttrArray(Attributes);
  return ldap_search(Connection, Base.c_str(), Scope, Filter.c_str(), attrs.data(), AttrsOnly);
}

// Result can be set even when the code reports an error, for instance with partial entries after a
// size limit, so the caller passes it to MsgFree in both cases.
int32_t TLinuxOpenLDAPDriver::SearchS(PLDAP Connection, const std::string& Base, int32_t Scope,
                                      const std::string& Filter, const LDAPAttrs& Attributes,
                                      int32_t AttrsOnly, PLDAPMessage& Result) {
  std::vector<char*> attrs = LDAPAttrArray(Attributes);
  return ldap_search_s(Connection, Base.c_str(), Scope, Filter.c_str(), attrs.data(), AttrsOnly,
                       &Result);
}

int32_t TLinuxOpenLDAPDriver::RenameS(PLDAP Connection, const std::string& DN,
                                      const std::string& NewRDN, const std::string& NewSuperior,
                                      int32_t DeleteOldRDN, TLDAPControls ServerControls,
                                      TLDAPControls ClientControls) {
  // An empty new superior is no new superior: the library would send ""
  // (the root) and move the entry there.
  return ldap_rename_s(Connection, DN.c_str(), NewRDN.c_str(),
                       NewSuperior.empty() ? nullptr : NewSuperior.c_str(), DeleteOldRDN,
                       ServerControls, ClientControls);
}

// Unlike Search, this answers a result code and delivers the message id through MsgId.
int32_t TLinuxOpenLDAPDriver::SearchExt(PLDAP Connection, const std::string& Base, int32_t Scope,
                                        const std::string& Filter, const LDAPAttrs& Attributes,
                                        int32_t AttrsOnly, TLDAPControls ServerControls,
                                        TLDAPControls ClientControls, PTimeVal TimeOut,
                                        int32_t SizeLimit, int32_t& MsgId) {
  std::vector<char*> attrs = LDAPAttrArray(Attributes);
  // Starts at 0 so MsgId gets a defined value even if the library fails before writing one.
  int msg_id = 0;
  const int32_t code =
      ldap_search_ext(Connection, Base.c_str(), Scope, Filter.c_str(), attrs.data(), AttrsOnly,
                      ServerControls, ClientControls, TimeOut, SizeLimit, &msg_id);
  MsgId = msg_id;
  return code;
}

// The waiting form of SearchExt: TimeOut also limits the local wait, and Result is released with
// MsgFree as after SearchS.
int32_t TLinuxOpenLDAPDriver::SearchExtS(PLDAP Connection, const std::string& Base, int32_t Scope,
                                         const std::string& Filter, const LDAPAttrs& Attributes,
                                         int32_t AttrsOnly, TLDAPControls ServerControls,
                                         TLDAPControls ClientControls, PTimeVal TimeOut,
                                         int32_t SizeLimit, PLDAPMessage& Result) {
  std::vector<char*> attrs = LDAPAttrArray(Attributes);
  return ldap_search_ext_s(Connection, Base.c_str(), Scope, Filter.c_str(), attrs.data(), AttrsOnly,
                           ServerControls, ClientControls, TimeOut, SizeLimit, &Result);
}

// Counts entries only; search references in the same result are counted by CountReferences.
int32_t TLinuxOpenLDAPDriver::CountEntries(PLDAP Connection, PLDAPMessage Result) {
  return ldap_count_entries(Connection, Result);
}

int32_t TLinuxOpenLDAPDriver::CountReferences(PLDAP Connection, PLDAPMessage Result) {
  return ldap_count_references(Connection, Result);
}

// The entry is part of Result and not a copy: it is not freed by itself and becomes invalid when
// MsgFree releases Result. NextEntry continues from it until null.
PLDAPMessage TLinuxOpenLDAPDriver::FirstEntry(PLDAP Connection, PLDAPMessage Result) {
  return ldap_first_entry(Connection, Result);
}

PLDAPMessage TLinuxOpenLDAPDriver::NextEntry(PLDAP Connection, PLDAPMessage Entry) {
  return ldap_next_entry(Connection, Entry);
}

// Begins a walk over the attribute names and sets Ber to its position. Pass the same Ber to
// NextAttribute until "" comes back, then release it with BerFree and a FreeBuffer of 0, because
// the buffer belongs to the entry.
std::string TLinuxOpenLDAPDriver::FirstAttribute(PLDAP Connection, PLDAPMessage Entry,
                                                 PBerElement& Ber) {
  return TakeLibraryText(ldap_first_attribute(Connection, Entry, &Ber));
}

std::string TLinuxOpenLDAPDriver::NextAttribute(PLDAP Connection, PLDAPMessage Entry,
                                                PBerElement Ber) {
  return TakeLibraryText(ldap_next_attribute(Connection, Entry, Ber));
}

std::string TLinuxOpenLDAPDriver::GetDN(PLDAP Connection, PLDAPMessage Entry) {
  return TakeLibraryText(ldap_get_dn(Connection, Entry));
}

// Reads each value as a C string, so a value with the bytes 41 00 42 arrives as "A"; GetValuesLen
// keeps the length and suits binary attributes. An absent attribute and a failed call both give an
// empty list.
std::vector<std::string> TLinuxOpenLDAPDriver::GetValues(PLDAP Connection, PLDAPMessage Entry,
                                                         const std::string& Attribute) {
  std::vector<std::string> values;
  char** array = ldap_get_values(Connection, Entry, Attribute.c_str());
  if (array == nullptr) return values;
  for (char** value = array; *value != nullptr; ++value) values.emplace_back(*value);
  ldap_value_free(array);
  return values;
}

// The array belongs to the caller, who releases it with ValueFreeLen; null when there are no
// values.
TBerValArray TLinuxOpenLDAPDriver::GetValuesLen(PLDAP Connection, PLDAPMessage Entry,
                                                const std::string& Attribute) {
  return ldap_get_values_len(Connection, Entry, Attribute.c_str());
}

int32_t TLinuxOpenLDAPDriver::MsgFree(PLDAPMessage Message) {
  return ldap_msgfree(Message);
}

void TLinuxOpenLDAPDriver::ValueFreeLen(TBerValArray Values) {
  ldap_value_free_len(Values);
}

void TLinuxOpenLDAPDriver::BerFree(PBerElement Ber, int32_t FreeBuffer) {
  ber_free(Ber, FreeBuffer);
}

void TLinuxOpenLDAPDriver::BerValFree(PBerVal BerVal) {
  ber_bvfree(BerVal);
}

// Answers the type of the message received, 0 when TimeOut runs out and -1 on error. A null
// TimeOut waits without limit, one of zero only polls. A delivered Result needs MsgFree.
int32_t TLinuxOpenLDAPDriver::GetResult(PLDAP Connection, int32_t MsgId, int32_t All,
                                        PTimeVal TimeOut, PLDAPMessage& Result) {
  return ldap_result(Connection, MsgId, All, TimeOut, &Result);
}

// A non-zero FreeIt releases Result in this call, after which it must not go to MsgFree again.
int32_t TLinuxOpenLDAPDriver::Result2Error(PLDAP Connection, PLDAPMessage Result, int32_t FreeIt) {
  return ldap_result2error(Connection, Result, FreeIt);
}

std::string TLinuxOpenLDAPDriver::Err2String(int32_t Code) {
  // This text is owned by the library and is copied without being freed, unlike the strings given
  // to TakeLibraryText.
  const char* text = ldap_err2string(Code);
  return text == nullptr ? std::string() : std::string(text);
}

// The nulls skip the operation's result code, matched DN, message and referrals. The code answered
// here tells whether parsing worked; the server's own verdict comes from Result2Error.
// ServerControls is released with ControlsFree, and a non-zero FreeIt releases Result as well.
int32_t TLinuxOpenLDAPDriver::ParseResult(PLDAP Connection, PLDAPMessage Result,
                                          TLDAPControls& ServerControls, int32_t FreeIt) {
  return ldap_parse_result(Connection, Result, nullptr, nullptr, nullptr, nullptr, &ServerControls,
                           FreeIt);
}

// Cookie is null for the first page and the one from ParsePageControl for each later page. The
// caller releases Control with ControlFree.
int32_t TLinuxOpenLDAPDriver::CreatePageControl(PLDAP Connection, uint32_t PageSize, PBerVal Cookie,
                                                int32_t IsCritical, PLDAPControl& Control) {
  return ldap_create_page_control(Connection, ber_int_t(PageSize), Cookie, IsCritical, &Control);
}

// An empty cookie marks the last page; the caller releases Cookie with BerValFree. Count is the
// server's estimate of the total and may be 0 when it gives none.
int32_t TLinuxOpenLDAPDriver::ParsePageControl(PLDAP Connection, TLDAPControls Controls,
                                               uint32_t* Count, PBerVal& Cookie) {
  ber_int_t count = 0;
  const int32_t code =
      ldap_parse_page_control(Connection, Controls, Count ? &count : nullptr, &Cookie);
  // Written on failure too, as 0 unless the library stored a number.
  if (Count) *Count = uint32_t(count);
  return code;
}

void TLinuxOpenLDAPDriver::ControlFree(PLDAPControl Control) {
  ldap_control_free(Control);
}

void TLinuxOpenLDAPDriver::ControlsFree(TLDAPControls Controls) {
  ldap_controls_free(Controls);
}

int32_t TLinuxOpenLDAPDriver::BindNTLM(PLDAP, const std::string&, const std::string&,
                                       const std::string&) {
  // The library has no bind method for the user, domain and password record:
  // it would answer LDAP_AUTH_UNKNOWN. Answered here, so the password is
  // never handed to a call that does not know what to do with it.
  return LDAPAuthUnknown;
}

int32_t TLinuxOpenLDAPDriver::SetReferrals(PLDAP Connection, bool On) {
  // The library takes these two constants as the value itself, not as the address of a flag.
  return ldap_set_option(Connection, LDAP_OPT_REFERRALS, On ? LDAP_OPT_ON : LDAP_OPT_OFF);
}

// ---------------------------------------------------------------------------
// The driver instance

bool CreateLDAPDriver() {
  // Held over test and creation, so two threads cannot both create a driver. An existing instance
  // is kept, including one installed by ReplaceLDAPDriver.
  std::lock_guard<std::mutex> hold(DriverLock());
  if (!DriverInstance())
    DriverInstance() = std::shared_ptr<TLDAPDriver>(core::New<TLinuxOpenLDAPDriver>());
  return DriverInstance() != nullptr;
}

void FreeLDAPDriver() {
  // Declared before the guard and so destroyed after it: a driver whose last owner is this
  // variable is deleted with the lock already released. Threads that still hold a pointer keep the
  // driver alive.
  std::shared_ptr<TLDAPDriver> old;
  std::lock_guard<std::mutex> hold(DriverLock());
  old.swap(DriverInstance());
}

// The returned copy shares ownership, so it stays usable after FreeLDAPDriver. It is null before
// CreateLDAPDriver and after FreeLDAPDriver.
std::shared_ptr<TLDAPDriver> LDAPDriver() {
  std::lock_guard<std::mutex> hold(DriverLock());
  return DriverInstance();
}

std::shared_ptr<TLDAPDriver> ReplaceLDAPDriver(std::shared_ptr<TLDAPDriver> Driver) {
  std::lock_guard<std::mutex> hold(DriverLock());
  // After the swap Driver holds the previous instance, which the caller can put back later.
  // Passing null empties the slot.
  Driver.swap(DriverInstance());
  return Driver;
}

}  // namespace net
