// The LDAP driver: every call of the LDAP client library (libldap and liblber)
// that the LDAP operations need, as the virtual operations of one driver
// object, and the process's one driver instance. Sockets and network clients
// (part of LDAPUnit).
//
// The library's handles are declared opaquely here: callers hand them from
// one operation to the next and never need <ldap.h>. Texts go to the library
// as zero-terminated byte strings (an empty text as an empty string); results
// are the library's, unchanged: the driver adds no error handling and raises
// nothing but std::bad_alloc.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/Object.h"

// The library's handle types, opaque outside the driver's source.
struct ldap;
struct ldapmsg;
struct berelement;
struct ldapcontrol;
struct berval;
struct ldapmod;
struct timeval;

namespace net {

using PLDAP = ::ldap*;                  // a connection
using PLDAPMessage = ::ldapmsg*;        // a result message or an entry in one
using PBerElement = ::berelement*;      // the state of an attribute walk
using PLDAPControl = ::ldapcontrol*;    // one control
using TLDAPControls = ::ldapcontrol**;  // a null-terminated array of controls
using PBerVal = ::berval*;              // a length (64-bit) and a data pointer
using TBerValArray = ::berval**;        // a null-terminated array of PBerVal
using TLDAPMods = ::ldapmod**;          // a null-terminated array of changes
using PTimeVal = ::timeval*;

// Names of attributes for the searches.
using LDAPAttrs = std::vector<std::string>;

// The trace hook: receives one line.
using TOnLog = std::function<void(const std::string& Text)>;

// The library's codes the driver answers itself.
inline constexpr int32_t LDAPAuthUnknown = -6;  // LDAP_AUTH_UNKNOWN: a bind method it does not know
// The bind method of BindNTLM's credentials record.
inline constexpr int32_t LDAPAuthNTLM = 0x1086;

// The abstract driver: one virtual operation per library call, in a fixed
// order. OnLog may be set and cleared at any time from any thread; the LDAP
// operations read it before each trace line.
class TLDAPDriver : public core::TObject {
 public:
  QUILL_CLASS_NAME(TLDAPDriver)

  // ---- connections
  // A connection to Host:Port (not yet contacted) or nullptr.
  virtual PLDAP Init(const std::string& Host, int32_t Port) = 0;
  // A connection for URI ("ldap://host:port", "ldaps://...") into
  // Connection; the library's result code.
  virtual int32_t Initialize(PLDAP& Connection, const std::string& URI) = 0;
  // A connection through a TLS-specific call of the library; none here.
  virtual PLDAP SSLInit(const std::string& Host, int32_t Port, int32_t Secure) = 0;
  // Sets or reads a library option (Connection nullptr: the defaults of new
  // connections); the result code.
  virtual int32_t SetOption(PLDAP Connection, int32_t Option, const void* Value) = 0;
  virtual int32_t GetOption(PLDAP Connection, int32_t Option, void* Value) = 0;

  // ---- binding
  // Bind: the message id (-1 on failure); BindS: the result code.
  virtual int32_t Bind(PLDAP Connection, const std::string& DN, const std::string& Credentials,
                       int32_t Method) = 0;
  virtual int32_t BindS(PLDAP Connection, const std::string& DN, const std::string& Credentials,
                        int32_t Method) = 0;
  // Both end and free the connection; the result code.
  virtual int32_t Unbind(PLDAP Connection) = 0;
  virtual int32_t UnbindS(PLDAP Connection) = 0;

  // ---- changes (the asynchronous forms give a message id, the S forms a code)
  virtual int32_t Add(PLDAP Connection, const std::string& DN, TLDAPMods Mods) = 0;
  virtual int32_t AddS(PLDAP Connection, const std::string& DN, TLDAPMods Mods) = 0;
  virtual int32_t Modify(PLDAP Connection, const std::string& DN, TLDAPMods Mods) = 0;
  virtual int32_t ModifyS(PLDAP Connection, const std::string& DN, TLDAPMods Mods) = 0;
  virtual int32_t Delete(PLDAP Connection, const std::string& DN) = 0;
  virtual int32_t DeleteS(PLDAP Connection, const std::string& DN) = 0;

  // ---- searches
  // An empty Attributes asks for all user attributes.
  virtual int32_t Search(PLDAP Connection, const std::string& Base, int32_t Scope,
                         const std::string& Filter, const LDAPAttrs& Attributes,
                         int32_t AttrsOnly) = 0;
  virtual int32_t SearchS(PLDAP Connection, const std::string& Base, int32_t Scope,
                          const std::string& Filter, const LDAPAttrs& Attributes, int32_t AttrsOnly,
                          PLDAPMessage& Result) = 0;
  // Renames DN to NewRDN (under NewSuperior; "" keeps the parent); the code.
  virtual int32_t RenameS(PLDAP Connection, const std::string& DN, const std::string& NewRDN,
                          const std::string& NewSuperior, int32_t DeleteOldRDN,
                          TLDAPControls ServerControls, TLDAPControls ClientControls) = 0;
  virtual int32_t SearchExt(PLDAP Connection, const std::string& Base, int32_t Scope,
                            const std::string& Filter, const LDAPAttrs& Attributes,
                            int32_t AttrsOnly, TLDAPControls ServerControls,
                            TLDAPControls ClientControls, PTimeVal TimeOut, int32_t SizeLimit,
                            int32_t& MsgId) = 0;
  virtual int32_t SearchExtS(PLDAP Connection, const std::string& Base, int32_t Scope,
                             const std::string& Filter, const LDAPAttrs& Attributes,
                             int32_t AttrsOnly, TLDAPControls ServerControls,
                             TLDAPControls ClientControls, PTimeVal TimeOut, int32_t SizeLimit,
                             PLDAPMessage& Result) = 0;

  // ---- reading results
  virtual int32_t CountEntries(PLDAP Connection, PLDAPMessage Result) = 0;
  virtual int32_t CountReferences(PLDAP Connection, PLDAPMessage Result) = 0;
  // The first / next entry, nullptr at the end.
  virtual PLDAPMessage FirstEntry(PLDAP Connection, PLDAPMessage Result) = 0;
  virtual PLDAPMessage NextEntry(PLDAP Connection, PLDAPMessage Entry) = 0;
  // The entry's attribute names one by one, "" at the end; Ber is the walk's
  // state, freed with BerFree(Ber, 0) afterwards.
  virtual std::string FirstAttribute(PLDAP Connection, PLDAPMessage Entry, PBerElement& Ber) = 0;
  virtual std::string NextAttribute(PLDAP Connection, PLDAPMessage Entry, PBerElement Ber) = 0;
  // The entry's DN ("" when the library gives none).
  virtual std::string GetDN(PLDAP Connection, PLDAPMessage Entry) = 0;
  // The values of Attribute as C strings (each ends at its first zero byte);
  // empty when the entry has none.
  virtual std::vector<std::string> GetValues(PLDAP Connection, PLDAPMessage Entry,
                                             const std::string& Attribute) = 0;
  // The values of Attribute whole, the library's array (nullptr when none),
  // freed with ValueFreeLen.
  virtual TBerValArray GetValuesLen(PLDAP Connection, PLDAPMessage Entry,
                                    const std::string& Attribute) = 0;
  virtual int32_t MsgFree(PLDAPMessage Message) = 0;
  virtual void ValueFreeLen(TBerValArray Values) = 0;
  virtual void BerFree(PBerElement Ber, int32_t FreeBuffer) = 0;
  virtual void BerValFree(PBerVal BerVal) = 0;
  // Waits for the result of MsgId: the message type, 0 on time-out, -1 on
  // failure.
  virtual int32_t GetResult(PLDAP Connection, int32_t MsgId, int32_t All, PTimeVal TimeOut,
                            PLDAPMessage& Result) = 0;
  virtual int32_t Result2Error(PLDAP Connection, PLDAPMessage Result, int32_t FreeIt) = 0;
  // The library's text for Code.
  virtual std::string Err2String(int32_t Code) = 0;
  // The controls of Result (nullptr when none); the code of the parse.
  virtual int32_t ParseResult(PLDAP Connection, PLDAPMessage Result, TLDAPControls& ServerControls,
                              int32_t FreeIt) = 0;

  // ---- paging controls
  virtual int32_t CreatePageControl(PLDAP Connection, uint32_t PageSize, PBerVal Cookie,
                                    int32_t IsCritical, PLDAPControl& Control) = 0;
  // The page response among Controls: its count (Count may be nullptr) and
  // its cookie, a new berval freed with BerValFree.
  virtual int32_t ParsePageControl(PLDAP Connection, TLDAPControls Controls, uint32_t* Count,
                                   PBerVal& Cookie) = 0;
  virtual void ControlFree(PLDAPControl Control) = 0;
  virtual void ControlsFree(TLDAPControls Controls) = 0;

  // ---- the rest
  // A bind with a user, domain and password record.
  virtual int32_t BindNTLM(PLDAP Connection, const std::string& User, const std::string& Domain,
                           const std::string& Password) = 0;
  // How secure connections and paged searches are made.
  virtual bool SupportsSSLInit() = 0;
  virtual bool SupportsURI() = 0;
  virtual bool SupportsPaging() = 0;
  virtual bool ReservedFlag(uint32_t Value) = 0;
  // Whether the library follows referrals; the code.
  virtual int32_t SetReferrals(PLDAP Connection, bool On) = 0;

  // ---- the trace hook
  void SetOnLog(TOnLog Hook);
  // True while a hook is set: trace texts are built only then.
  bool HasOnLog() const;
  // Hands Text to the hook, when one is set (outside the hook's lock).
  void Log(const std::string& Text) const;

 private:
  mutable std::mutex log_lock_;
  std::shared_ptr<const TOnLog> on_log_;  // under log_lock_
};

// The driver over libldap: each operation is one call of the library.
// SSLInit gives nullptr (secure connections are opened through ldaps URIs);
// BindNTLM answers LDAPAuthUnknown without handing the password to the
// library, which knows no such bind method; the capability answers are
// False, True, True and ReservedFlag False.
class TLinuxOpenLDAPDriver : public TLDAPDriver {
 public:
  QUILL_CLASS_NAME(TLinuxOpenLDAPDriver)

  PLDAP Init(const std::string& Host, int32_t Port) override;
  int32_t Initialize(PLDAP& Connection, const std::string& URI) override;
  PLDAP SSLInit(const std::string& Host, int32_t Port, int32_t Secure) override;
  int32_t SetOption(PLDAP Connection, int32_t Option, const void* Value) override;
  int32_t GetOption(PLDAP Connection, int32_t Option, void* Value) override;
  int32_t Bind(PLDAP Connection, const std::string& DN, const std::string& Credentials,
               int32_t Method) override;
  int32_t BindS(PLDAP Connection, const std::string& DN, const std::string& Credentials,
                int32_t Method) override;
  int32_t Unbind(PLDAP Connection) override;
  int32_t UnbindS(PLDAP Connection) override;
  int32_t Add(PLDAP Connection, const std::string& DN, TLDAPMods Mods) override;
  int32_t AddS(PLDAP Connection, const std::string& DN, TLDAPMods Mods) override;
  int32_t Modify(PLDAP Connection, const std::string& DN, TLDAPMods Mods) override;
  int32_t ModifyS(PLDAP Connection, const std::string& DN, TLDAPMods Mods) override;
  int32_t Delete(PLDAP Connection, const std::string& DN) override;
  int32_t DeleteS(PLDAP Connection, const std::string& DN) override;
  int32_t Search(PLDAP Connection, const std::string& Base, int32_t Scope,
                 const std::string& Filter, const LDAPAttrs& Attributes,
                 int32_t AttrsOnly) override;
  int32_t SearchS(PLDAP Connection, const std::string& Base, int32_t Scope,
                  const std::string& Filter, const LDAPAttrs& Attributes, int32_t AttrsOnly,
                  PLDAPMessage& Result) override;
  int32_t RenameS(PLDAP Connection, const std::string& DN, const std::string& NewRDN,
                  const std::string& NewSuperior, int32_t DeleteOldRDN,
                  TLDAPControls ServerControls, TLDAPControls ClientControls) override;
  int32_t SearchExt(PLDAP Connection, const std::string& Base, int32_t Scope,
                    const std::string& Filter, const LDAPAttrs& Attributes, int32_t AttrsOnly,
                    TLDAPControls ServerControls, TLDAPControls ClientControls, PTimeVal TimeOut,
                    int32_t SizeLimit, int32_t& MsgId) override;
  int32_t SearchExtS(PLDAP Connection, const std::string& Base, int32_t Scope,
                     const std::string& Filter, const LDAPAttrs& Attributes, int32_t AttrsOnly,
                     TLDAPControls ServerControls, TLDAPControls ClientControls, PTimeVal TimeOut,
                     int32_t SizeLimit, PLDAPMessage& Result) override;
  int32_t CountEntries(PLDAP Connection, PLDAPMessage Result) override;
  int32_t CountReferences(PLDAP Connection, PLDAPMessage Result) override;
  PLDAPMessage FirstEntry(PLDAP Connection, PLDAPMessage Result) override;
  PLDAPMessage NextEntry(PLDAP Connection, PLDAPMessage Entry) override;
  std::string FirstAttribute(PLDAP Connection, PLDAPMessage Entry, PBerElement& Ber) override;
  std::string NextAttribute(PLDAP Connection, PLDAPMessage Entry, PBerElement Ber) override;
  std::string GetDN(PLDAP Connection, PLDAPMessage Entry) override;
  std::vector<std::string> GetValues(PLDAP Connection, PLDAPMessage Entry,
                                     const std::string& Attribute) override;
  TBerValArray GetValuesLen(PLDAP Connection, PLDAPMessage Entry,
                            const std::string& Attribute) override;
  int32_t MsgFree(PLDAPMessage Message) override;
  void ValueFreeLen(TBerValArray Values) override;
  void BerFree(PBerElement Ber, int32_t FreeBuffer) override;
  void BerValFree(PBerVal BerVal) override;
  int32_t GetResult(PLDAP Connection, int32_t MsgId, int32_t All, PTimeVal TimeOut,
                    PLDAPMessage& Result) override;
  int32_t Result2Error(PLDAP Connection, PLDAPMessage Result, int32_t FreeIt) override;
  std::string Err2String(int32_t Code) override;
  int32_t ParseResult(PLDAP Connection, PLDAPMessage Result, TLDAPControls& ServerControls,
                      int32_t FreeIt) override;
  int32_t CreatePageControl(PLDAP Connection, uint32_t PageSize, PBerVal Cookie, int32_t IsCritical,
                            PLDAPControl& Control) override;
  int32_t ParsePageControl(PLDAP Connection, TLDAPControls Controls, uint32_t* Count,
                           PBerVal& Cookie) override;
  void ControlFree(PLDAPControl Control) override;
  void ControlsFree(TLDAPControls Controls) override;
  int32_t BindNTLM(PLDAP Connection, const std::string& User, const std::string& Domain,
                   const std::string& Password) override;
  bool SupportsSSLInit() override { return false; }
  bool SupportsURI() override { return true; }
  bool SupportsPaging() override { return true; }
  bool ReservedFlag(uint32_t) override { return false; }
  int32_t SetReferrals(PLDAP Connection, bool On) override;
};

// ---------------------------------------------------------------------------
// The driver instance

// Creates the process's driver (a TLinuxOpenLDAPDriver) when there is none;
// true when one exists afterwards. Safe from any thread.
bool CreateLDAPDriver();
// Frees the driver, when there is one. Operations running meanwhile keep it
// alive until they return.
void FreeLDAPDriver();
// The driver, or nullptr before CreateLDAPDriver; a reference of the
// caller's own, so the driver outlives a FreeLDAPDriver meanwhile.
std::shared_ptr<TLDAPDriver> LDAPDriver();
// Test seam: makes Driver the instance (nullptr: none) and gives back the
// previous one.
std::shared_ptr<TLDAPDriver> ReplaceLDAPDriver(std::shared_ptr<TLDAPDriver> Driver);

// The library's null-terminated array of C strings for Attributes: one entry
// per name and a final nullptr (an empty list: the nullptr alone). The
// pointers point into Attributes, which must outlive the array.
std::vector<char*> LDAPAttrArray(const LDAPAttrs& Attributes);

}  // namespace net
