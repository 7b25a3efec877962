/*
 * Keeps one certificate, request, revocation list or CA file together with its settings, moves it
 * between memory, a settings line and files in the store's folder, and answers questions about its
 * contents. The text lives in data_ until SaveToFiles writes it out and clears the string; from
 * then on GetPlainData reads it from the file. Certificate facts are parsed on first need, kept in
 * cert_infos_ and read again after new data is assigned. The store is held weakly and supplies
 * encryption, the storage folder and the shared CA and revocation lists, so work that needs it
 * raises an exception once it has gone.
 */
#include "crypto/CertObjects.h"

#include <sys/stat.h>

#include <ctime>
#include <string_view>

#include "core/Numbers.h"
#include "core/StringEdits.h"
#include "core/StringEncodings.h"
#include "core/StringFormat.h"
#include "core/StringTokens.h"
#include "crypto/CertObjectList.h"
#include "mail/MimeURL.h"
#include "system/FileMoveCopy.h"
#include "system/FileNames.h"
#include "system/SystemPaths.h"
#include "system/WholeFile.h"

namespace crypto {

namespace {

// Text that begins with this word, in upper or lower case, asks for its private key to be withheld
// from public reads. SaveToFiles cuts the word off and puts a zero byte before the encrypted rest
// instead.
constexpr std::string_view kProtectPrefix = "PROTECT_PRIVATE_KEY";
constexpr std::string_view kKeyRemovedNote =
    "Private key was removed. Exporting it was disabled on certificate import.";

// The PEM labels of private keys; none is a part of another's markers.
constexpr std::string_view kPrivateKeyLabels[] = {
    "PRIVATE KEY", "RSA PRIVATE KEY", "EC PRIVATE KEY", "DSA PRIVATE KEY", "ENCRYPTED PRIVATE KEY",
};

// Field Index of a settings line, trimmed.
std::string Field(const std::string& Line, int Index) {
  return core::GetToken(Line, Index, '&');
}

std::string Flag(bool Value) {
  return Value ? "1" : "0";
}

// S without bytes 0 to 32 at both ends.
std::string TrimControls(std::string_view S) {
  // The casts below matter where char is signed: bytes from 128 up would be negative, count as 32
  // or less, and be trimmed away.
  size_t begin = 0, end = S.size();
  while (begin < end && static_cast<unsigned char>(S[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(S[end - 1]) <= 32) --end;
  return std::string(S.substr(begin, end - begin));
}

// Removes every complete block of every private-key label from Text, each
// from its begin line through the character after its end line, until none
// is left (a removal may join the pieces around it into a new marker); true
// when one was removed.
bool StripPrivateKeyBlocks(std::string& Text) {
  bool removed = false;
  // Each removal shortens Text and a pass without a removal ends the loop, so it always finishes.
  for (bool again = true; again;) {
    again = false;
    for (std::string_view label : kPrivateKeyLabels) {
      const std::string begin_line = "-----BEGIN " + std::string(label) + "-----";
      const std::string end_line = "-----END " + std::string(label) + "-----";
      for (size_t begin = Text.find(begin_line); begin != std::string::npos;
           begin = Text.find(begin_line, begin)) {
        const size_t end = Text.find(end_line, begin + begin_line.size());
        // A begin line without its end line is left in place; the search goes on with the next
        // label.
        if (end == std::string::npos) break;
        // The extra character is normally the line feed after the end line. The minimum covers an
        // end line that closes the text, where no such character follows.
        const size_t stop = std::min(Text.size(), end + end_line.size() + 1);
        Text.erase(begin, stop - begin);
        removed = again = true;
      }
    }
  }
  return removed;
}

bool StartsWithIgnoringCase(std::string_view Text, std::string_view Prefix) {
  if (Text.size() < Prefix.size()) return false;
  for (size_t i = 0; i < Prefix.size(); ++i) {
    char a = Text[i], b = Prefix[i];
    // Only the letters a to z are folded, independent of the locale: 'p' (112) becomes 'P' (80).
    if (a >= 'a' && a <= 'z') a = char(a - 32);
    if (b >= 'a' && b <= 'z') b = char(b - 32);
    if (a != b) return false;
  }
  return true;
}

// Stores Value into Field and marks the change when it differs.
template <class T>
void Change(T& Field, T Value, bool& Changed) {
  if (Field == Value) return;
  Field = std::move(Value);
  Changed = true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

TCertObject::TCertObject(ICertStore* Store, TCertInfoType CertType)
    : cert_type_(CertType), ip_list_(std::make_unique<core::TAnsiStringList>()) {
  if (Store == nullptr) throw core::Exception("Certificate store must be given");
  // Only a weak reference is kept, so an object does not keep its store alive.
  store_.reset(Store->GetWeakRef());
}

TCertObject::~TCertObject() = default;

void* TCertObject::GetInterface(const core::TGUID& IID) {
  if (void* p = InterfaceOf<ICertObject>(IID)) return p;
  return TRetainable::GetInterface(IID);
}

core::Ref<TCertObject> TCertObject::CreateFromString(ICertStore* Store, const std::string& Line) {
  // The type is needed before the object exists, so it is read here and once more by
  // LoadFromString. The cast keeps the low eight bits: 257 becomes 1.
  const auto type = static_cast<TCertInfoType>(uint8_t(core::StrToIntVal(Field(Line, 1))));
  core::Ref<TCertObject> object = core::MakeRef<TCertObject>(Store, type);
  object->LoadFromString(Line);
  return object;
}

core::Ref<TCertObject> TCertObject::CreateFromDefinition(ICertStore* Store,
                                                         const std::string& Definition,
                                                         const std::string& BasePath) {
  core::Ref<TCertObject> object = core::MakeRef<TCertObject>(Store, citNormal);
  const size_t equals = Definition.find('=');
  // Without "=", equals is npos, the largest size_t; the minimum then takes the whole definition
  // as the address.
  const std::string ip =
      core::TrimBlanks(std::string_view(Definition).substr(0, std::min(equals, Definition.size())));
  const std::string rest = equals == std::string::npos ? "" : Definition.substr(equals + 1);
  if (!ip.empty()) object->ip_list_->Add(ip);
  object->AssignDataFromAnsiFile(BasePath, core::GetToken(rest, 0, ';'), true, false);
  object->verify_ = core::StrToIntVal(core::GetToken(rest, 1, ';')) == 1;
  const std::string ca = core::GetToken(rest, 2, ';');
  if (!ca.empty()) {
    // Whether the CA is a folder or a file is decided by what exists on disk at this moment. The
    // name is kept as written, not resolved, so a relative one continues to follow the store's
    // folder.
    if (sys::DirectoryExistsEx(object->ResolveFileName(ca), true))
      object->related_ca_path_ = ca;
    else
      object->related_ca_file_ = ca;
  }
  return object;
}

core::Ref<ICertStore> TCertObject::CertStore() const {
  core::Ref<core::IRetainable> target = store_->GetTarget();
  return core::Supports<ICertStore>(target.get());
}

core::Ref<ICertStore> TCertObject::RequireStore() const {
  // The strong reference returned keeps the store alive while the caller works with it.
  core::Ref<ICertStore> store = CertStore();
  if (!store) throw core::Exception(kCertStoreGone);
  return store;
}

// ---------------------------------------------------------------------------
// Settings line

std::string TCertObject::SaveToString(bool IncludeInfo) {
  std::string info;
  if (IncludeInfo) {
    // The facts may have to be parsed first, which can read the entry's file and need the store
    // for decryption.
    if (!cert_infos_loaded_) LoadCertInfos();
    std::string joined;
    // The facts are encoded twice: each entry by itself, so that the "&" between entries is
    // unambiguous, then the joined text, so that those "&" do not end the field. LoadFromString
    // undoes the two layers in reverse order.
    for (const TCertInfo& entry : cert_infos_)
      joined += mail::URLEncode(CertInfoToText(entry)) + "&";
    info = mail::URLEncode(joined);
  }
  // The position in this array is the field number that LoadFromString reads, from 0 for the id to
  // 21 for the attempt counter. Inserting or moving a field would make stored lines load into the
  // wrong members; a new one belongs at the end. Texts are URL-encoded so that an "&" inside a
  // value does not split it. The numeric owner_domain_ is not part of the line, only the owner's
  // name is.
  const std::string fields[] = {
      core::Int64ToStr(id_),
      core::IntegerToStr(cert_type_),
      mail::URLEncode(relative_file_name_),
      Flag(default_),
      mail::URLEncode(ip_list_->Text()),
      core::IntegerToStr(port_),
      core::IntegerToStr(automatic_engine_),
      Flag(verify_),
      mail::URLEncode(data_),
      Flag(data_encrypted_),
      mail::URLEncode(secondary_data_),
      Flag(secondary_data_encrypted_),
      mail::URLEncode(related_ca_file_),
      mail::URLEncode(related_ca_path_),
      core::Int64ToStr(attempt_time_),
      core::IntegerToStr(certification_result_),
      mail::URLEncode(certification_details_),
      mail::URLEncode(owner_domain_name_),
      core::Int64ToStr(overrides_),
      Flag(IncludeInfo),
      info,
      core::IntegerToStr(attempt_counter_),
  };
  std::string line;
  for (const std::string& field : fields) {
    line += field;
    line += '&';
  }
  return line;
}

// Writes the members directly instead of through the setters, so loading does not mark the object
// as changed.
void TCertObject::LoadFromString(const std::string& Line) {
  auto text = [&](int Index) { return mail::URLDecode(Field(Line, Index)); };
  auto flag = [&](int Index) { return Field(Line, Index) == "1"; };
  id_ = core::StrToInt64Val(Field(Line, 0));
  cert_type_ = static_cast<TCertInfoType>(uint8_t(core::StrToIntVal(Field(Line, 1))));
  relative_file_name_ = text(2);
  // Only a normal certificate can be the default; for the other types a stored "1" is read as
  // false.
  default_ = cert_type_ == citNormal && flag(3);
  ip_list_->Clear();
  ip_list_->SetTextStr(text(4));
  port_ = core::StrToWordVal(Field(Line, 5));
  automatic_engine_ =
      static_cast<TCertGenerationEngine>(uint8_t(core::StrToIntVal(Field(Line, 6))));
  verify_ = flag(7);
  data_ = text(8);
  data_encrypted_ = flag(9);
  secondary_data_ = text(10);
  secondary_data_encrypted_ = flag(11);
  related_ca_file_ = text(12);
  related_ca_path_ = text(13);
  attempt_time_ = core::StrToInt64Val(Field(Line, 14));
  certification_result_ = core::StrToIntVal(Field(Line, 15));
  certification_details_ = text(16);
  owner_domain_name_ = text(17);
  overrides_ = core::StrToInt64Val(Field(Line, 18));
  // Facts stored with the line are taken over as loaded, which spares reading and parsing the
  // certificate. With flag 0 the object's present facts stay as they are.
  if (flag(19)) {
    core::TAnsiStringArray parts;
    // The text ends with "&"; the empty piece after it is dropped and makes no entry.
    core::SplitToArray(text(20), '&', parts, true);
    TCertInfoArray infos;
    for (const std::string& part : parts) {
      TCertInfo info;
      CertInfoFromText(info, mail::URLDecode(part));
      infos.push_back(std::move(info));
    }
    cert_infos_ = std::move(infos);
    cert_infos_loaded_ = true;
  }
  attempt_counter_ = core::StrToIntVal(Field(Line, 21));
}

// ---------------------------------------------------------------------------
// Files and data

std::string TCertObject::GetFileExtension() const {
  switch (cert_type_) {
    case citCSR:
      return ".csr";
    case citCRL:
      return ".crl";
    case citNormal:
    case citCA:
    case citCAFile:
      return ".pem";
  }
  // Reached when the type holds a number outside the cases above, which is possible because
  // LoadFromString casts it from text.
  return "";
}

std::string TCertObject::ResolveFileName(const std::string& FileName) const {
  if (FileName.empty()) return "";
  if (sys::IsAbsolutePath(FileName)) return FileName;
  // The two parts are joined with nothing between them, so the storage path has to bring its own
  // trailing "/". An absolute or empty name is answered above without needing the store.
  return RequireStore()->CertStoragePath() + FileName;
}

std::string TCertObject::AbsoluteFileName() const {
  return ResolveFileName(relative_file_name_);
}

std::string TCertObject::PKeyAbsoluteFileName() const {
  const std::string name = AbsoluteFileName();
  // The key lies beside the entry under the same base name: "12.csr" gives "12.key".
  return name.empty() ? "" : sys::ChangeFileExtEx(name, ".key", true);
}

// Peels off the layers in the reverse of the order in which SaveToFiles puts them on: first the
// encryption noted in data_encrypted_, then the inner one announced by a leading zero byte.
// PublicOnly has an effect only on text with that zero byte; other text comes back whole.
std::string TCertObject::GetPlainData(bool PublicOnly) {
  std::string text = data_.empty() ? sys::LoadFileToString(AbsoluteFileName(), false, true) : data_;
  // The flag holds for the file as well, because SaveToFiles writes data_ in the form it has in
  // memory.
  if (data_encrypted_) text = RequireStore()->Decrypt(text);
  if (!text.empty() && text[0] == '\0') {
    text = RequireStore()->Decrypt(text.substr(1));
    if (PublicOnly && StripPrivateKeyBlocks(text)) {
      // The note is added only when a key was really taken out.
      text += '\n';
      text += kKeyRemovedNote;
    }
  }
  return text;
}

// The private key of a request, from memory or from the ".key" file. There is no zero-byte layer
// here, as SaveToFiles marks only the main data.
std::string TCertObject::GetPlainSecondaryData() {
  std::string text = secondary_data_.empty()
                         ? sys::LoadFileToString(PKeyAbsoluteFileName(), false, true)
                         : secondary_data_;
  if (secondary_data_encrypted_) text = RequireStore()->Decrypt(text);
  return text;
}

bool TCertObject::HasData() const {
  // Asks about the strings in memory, not the files: after a successful SaveToFiles the answer is
  // false. A request also needs its key to count as complete.
  return !data_.empty() && (cert_type_ != citCSR || !secondary_data_.empty());
}

bool TCertObject::WriteEntryFile(const std::string& Value, const std::string& FileName) {
  // After an earlier save the text lives only in the file: an empty string
  // never replaces it.
  if (Value.empty() && sys::FileExistsEx(FileName, true)) return true;
  // Mode 0600 lets only the owning user read and write the file, which may hold a private key.
  return sys::SaveStringToFile(Value, FileName, false, false, true, true, 0600);
}

bool TCertObject::SaveToFiles() {
  // The id must have its final value before this call, since it becomes the file name: id 12 gives
  // "12.pem" for a normal certificate and "12.csr" for a request.
  relative_file_name_ = core::Int64ToStr(id_) + GetFileExtension();
  if (!data_.empty()) {
    const std::string plain = data_encrypted_ ? RequireStore()->Decrypt(data_) : data_;
    if (StartsWithIgnoringCase(plain, kProtectPrefix)) {
      core::Ref<ICertStore> store = RequireStore();
      // The result is a zero byte followed by the encrypted text without the prefix word,
      // encrypted once more as a whole if data_ was encrypted before. A second call does not wrap
      // it again, because the decrypted text then starts with the zero byte and not with the word.
      std::string marked(1, '\0');
      marked += store->Encrypt(plain.substr(kProtectPrefix.size()));
      data_ = data_encrypted_ ? store->Encrypt(marked) : marked;
    }
  }
  if (!WriteEntryFile(data_, AbsoluteFileName())) return false;
  // Cleared only after the write succeeded, so a failed save keeps the text in memory. If the
  // key's write below fails, the call can be repeated: data_ is empty by then and WriteEntryFile
  // accepts the file already there.
  data_.clear();
  if (cert_type_ != citCSR) return true;
  if (!WriteEntryFile(secondary_data_, PKeyAbsoluteFileName())) return false;
  secondary_data_.clear();
  return true;
}

// Renames instead of erasing: "12.pem" becomes "12.pem.del", and for a request "12.key" becomes
// "12.key.del" too. An entry that has no file name yet is left alone.
void TCertObject::MarkDeleted() {
  const std::string name = AbsoluteFileName();
  if (name.empty()) return;
  sys::MoveFileEx(name, name + ".del", true, true, true);
  if (cert_type_ == citCSR) {
    const std::string key = PKeyAbsoluteFileName();
    sys::MoveFileEx(key, key + ".del", true, true, true);
  }
}

void TCertObject::AssignDataFromString(const std::string& Value, bool Encrypt,
                                       bool AlreadyEncrypted) {
  if (Encrypt) {
    // AlreadyEncrypted counts only together with Encrypt. It stores Value as it is, which avoids a
    // second layer and the need for the store.
    data_ = AlreadyEncrypted ? Value : RequireStore()->Encrypt(Value);
    data_encrypted_ = true;
  } else {
    data_ = Value;
  }
  // The next question about the certificate parses the new text instead of answering from the old
  // facts.
  cert_infos_loaded_ = false;
  was_changed_ = true;
}

void TCertObject::AssignDataFromAbsoluteUTF8File(const std::string& FileName, bool Encrypt,
                                                 bool AlreadyEncrypted) {
  if (FileName.empty()) {
    data_.clear();
    return;
  }
  AssignDataFromString(sys::LoadFileToString(FileName, false, true), Encrypt, AlreadyEncrypted);
}

void TCertObject::AssignDataFromAbsoluteAnsiFile(const std::string& FileName, bool Encrypt,
                                                 bool AlreadyEncrypted) {
  // Only the file name is converted; the contents are loaded as they are.
  AssignDataFromAbsoluteUTF8File(core::UTF8ToAnsi(FileName), Encrypt, AlreadyEncrypted);
}

void TCertObject::AssignDataFromAnsiFile(const std::string& BasePath, const std::string& FileName,
                                         bool Encrypt, bool AlreadyEncrypted) {
  // An empty name stays empty rather than turning into BasePath, so that it reaches the branch
  // that clears the data. BasePath needs its trailing "/", as nothing is put between the two.
  const std::string name =
      FileName.empty() || sys::IsAbsolutePath(FileName) ? FileName : BasePath + FileName;
  AssignDataFromAbsoluteAnsiFile(name, Encrypt, AlreadyEncrypted);
}

void TCertObject::AssignSecondaryDataFromString(const std::string& Value, bool Encrypt,
                                                bool AlreadyEncrypted) {
  if (Encrypt) {
    secondary_data_ = AlreadyEncrypted ? Value : RequireStore()->Encrypt(Value);
    secondary_data_encrypted_ = true;
  } else {
    secondary_data_ = Value;
  }
  // The parsed facts stay valid here, because they are read from the main data alone.
  was_changed_ = true;
}

void TCertObject::AssignSecondaryDataFromAbsoluteUTF8File(const std::string& FileName, bool Encrypt,
                                                          bool AlreadyEncrypted) {
  if (FileName.empty()) {
    secondary_data_.clear();
    return;
  }
  AssignSecondaryDataFromString(sys::LoadFileToString(FileName, false, true), Encrypt,
                                AlreadyEncrypted);
}

void TCertObject::AssignSecondaryDataFromAbsoluteAnsiFile(const std::string& FileName, bool Encrypt,
                                                          bool AlreadyEncrypted) {
  AssignSecondaryDataFromAbsoluteUTF8File(core::UTF8ToAnsi(FileName), Encrypt, AlreadyEncrypted);
}

// ---------------------------------------------------------------------------
// Certificate information

void TCertObject::LoadCertInfos() {
  const std::string text = GetPlainData(true);
  if (cert_type_ == citCRL) {
    // A revocation list is not parsed: it gets exactly one entry with a fixed subject hash, so
    // GetCertInfo has something to return.
    cert_infos_.resize(1);
    cert_infos_[0].SubjectHash = 1234;
  } else {
    cert_infos_ = ReadCertInfoList(text, cert_type_, true);
  }
  cert_infos_loaded_ = true;
}

TCertInfo TCertObject::GetCertInfo() {
  if (!cert_infos_loaded_) LoadCertInfos();
  // When nothing could be read the caller gets a default record, not an error, and a copy in
  // either case.
  return cert_infos_.empty() ? TCertInfo{} : cert_infos_[0];
}

core::Ref<ICertInfoObject> TCertObject::InfoObject() {
  // Built on the first call and handed out again while it is set, so callers share one object and
  // see the values others write into it.
  if (!info_object_) {
    core::Ref<TCertInfoObject> made = core::MakeRef<TCertInfoObject>();
    made->AssignFromCertInfo(GetCertInfo());
    info_object_ = std::move(made);
  }
  return core::Ref<ICertInfoObject>(info_object_.get());
}

bool TCertObject::ExpiresWithin(int32_t Days) {
  const int64_t now = int64_t(std::time(nullptr));
  // The widening to 64 bits comes before the multiplication: 24856 days are 2147558400 seconds,
  // more than an int32_t holds. Days = 0 asks whether the certificate has already expired.
  return GetCertInfo().notAfterUnixTime < now + int64_t(Days) * 86400;
}

TCertStatus TCertObject::GetStatus() {
  switch (cert_type_) {
    case citNormal:
      // Expiry is tested first because an expired certificate also expires within 7 days and would
      // otherwise only be a warning.
      if (ExpiresWithin(0)) return csError;
      return ExpiresWithin(7) ? csWarning : csOK;
    case citCSR:
      // A request is an error only if the automatic engine handles it and its last attempt left a
      // result other than 0.
      return automatic_engine_ == cgeLetsEncrypt && certification_result_ != 0 ? csError
                                                                               : csNeutral;
    default:
      return csNeutral;
  }
}

std::unique_ptr<core::TAnsiStringList> TCertObject::DomainNamesFromInfo(const TCertInfo& Info,
                                                                        bool IncludeCN) {
  auto names = std::make_unique<core::TAnsiStringList>();
  // With sorting on and duplicates ignored, a common name that appears again among the alternative
  // names is listed once.
  names->SetDuplicates(core::dupIgnore);
  names->SetSorted(true);
  if (IncludeCN) {
    const std::string cn = core::TrimBlanks(Info.SubjectNameInfo.CN);
    if (!cn.empty()) names->Add(cn);
  }
  core::TAnsiStringArray parts;
  core::SplitToArray(Info.SubjectNameInfo.SubjectAltName, ' ', parts, true);
  for (const std::string& part : parts) {
    if (!core::StartsStr("DNS:", part)) continue;
    const std::string name = core::TrimBlanks(core::GetToken(part.substr(4), 0, ':'));
    if (!name.empty()) names->Add(name);
  }
  return names;
}

std::unique_ptr<core::TAnsiStringList> TCertObject::GetDomainNames() {
  return DomainNamesFromInfo(GetCertInfo(), true);
}

bool TCertObject::IsRequestWithKey(const std::string& FileName) {
  return sys::ExtractFileExtEx(FileName, true) == ".csr" &&
         sys::FileExistsEx(sys::ChangeFileExtEx(FileName, ".key", true), true);
}

int32_t TCertObject::CertInfoSetToInt(TCertInfoSet Value) {
  // Both conversions keep the five low bits and drop the rest: 37 (binary 100101) becomes 5.
  return Value.Bits & 0x1F;
}

TCertInfoSet TCertObject::IntToCertInfoSet(int32_t Value) {
  TCertInfoSet set;
  set.Bits = uint8_t(Value & 0x1F);
  return set;
}

// ---------------------------------------------------------------------------
// CA files and lists

core::Ref<ICertObjectList> TCertObject::GetCAFileCertificates() {
  core::Ref<ICertStore> store = RequireStore();
  core::Ref<TCertObjectList> list = core::MakeRef<TCertObjectList>(store.get());
  // Other types give an empty list, not null, so callers can walk the result either way.
  if (cert_type_ != citCAFile) return list;
  const std::string text = GetPlainData(true);
  // One dash on each side is enough to match inside the full line "-----END CERTIFICATE-----".
  constexpr std::string_view marker = "-END CERTIFICATE-";
  size_t position = 0;
  for (;;) {
    const size_t found = text.find(marker, position);
    if (found == std::string::npos) break;
    const size_t line_feed = text.find('\n', found + marker.size());
    // A piece runs from the end of the previous one through the line of the end marker, so remarks
    // standing before a certificate travel with it. Text after the last marker is not put into the
    // list. If the final line has no line feed, the piece goes to the end of the text and the next
    // search ends the loop.
    const size_t stop = line_feed == std::string::npos ? text.size() : line_feed + 1;
    core::Ref<TCertObject> item = core::MakeRef<TCertObject>(store.get(), citCA);
    item->AssignDataFromString(
        TrimControls(std::string_view(text).substr(position, stop - position)) + "\r\n", false,
        false);
    list->Add(item.Detach());
    position = stop;
  }
  return list;
}

core::Ref<ICertObjectList> TCertObject::CertificateToList(TCertObject* Cert) {
  if (Cert == nullptr) return nullptr;
  if (Cert->cert_type_ == citCAFile) return Cert->GetCAFileCertificates();
  core::Ref<TCertObjectList> list = core::MakeRef<TCertObjectList>(Cert->RequireStore().get());
  // The list releases one reference per item when it goes. This one is taken for it, so that the
  // caller's own reference is not used up.
  Cert->Retain();
  list->Add(Cert);
  return list;
}

core::Ref<ICertObjectList> TCertObject::GetVerifyCAList() {
  // An entry without a CA of its own verifies peers with the store's common list.
  if (related_ca_file_.empty() && related_ca_path_.empty()) return RequireStore()->GetCAList();
  core::Ref<TCertObjectList> list = core::MakeRef<TCertObjectList>(RequireStore().get());
  const std::string file = ResolveFileName(related_ca_file_);
  std::string path = ResolveFileName(related_ca_path_);
  // A folder named without its trailing "/" would be the prefix of its own
  // name and match no certificate inside it.
  if (!path.empty() && path.back() != '/' && sys::DirectoryExistsEx(path, true)) path += '/';
  // The related file becomes one entry for the whole bundle, each match of the path an entry for a
  // single CA.
  list->LoadCAFiles(file, path, citCAFile, citCA);
  return list;
}

core::Ref<ICertObjectList> TCertObject::GetCRLList() {
  return RequireStore()->GetCRLList();
}

// ---------------------------------------------------------------------------
// Accessors

void TCertObject::SetIPList(std::unique_ptr<core::TAnsiStringList> Value) {
  if (Value.get() == ip_list_.get()) {
    // The caller handed back the list it got from IPList: it stays ours.
    (void)Value.release();
  } else {
    // Null is replaced by an empty list, so ip_list_ always points to a list; the other methods
    // use it without a test.
    ip_list_ = Value ? std::move(Value) : std::make_unique<core::TAnsiStringList>();
  }
  // Marked without a comparison, since a list handed back may have been edited in place and its
  // old contents are no longer known.
  was_changed_ = true;
}

void TCertObject::SetIP(const std::string& Value) {
  ip_list_->SetTextStr(Value);
}

// Like the setters below, this marks the object as changed only if the value differs; setting the
// same value again leaves the mark as it was.
void TCertObject::SetCertType(TCertInfoType Value) {
  Change(cert_type_, Value, was_changed_);
}
// The file keeps its present name until the next SaveToFiles, which builds the name from the new
// id.
void TCertObject::SetID(int64_t Value) {
  Change(id_, Value, was_changed_);
}
void TCertObject::SetRelatedCAFile(std::string Value) {
  Change(related_ca_file_, std::move(Value), was_changed_);
}
void TCertObject::SetRelatedCAPath(std::string Value) {
  Change(related_ca_path_, std::move(Value), was_changed_);
}
void TCertObject::SetPort(uint16_t Value) {
  Change(port_, Value, was_changed_);
}
void TCertObject::SetDefault(bool Value) {
  Change(default_, Value, was_changed_);
}
void TCertObject::SetAutomaticEngine(TCertGenerationEngine Value) {
  Change(automatic_engine_, Value, was_changed_);
}
void TCertObject::SetVerify(bool Value) {
  Change(verify_, Value, was_changed_);
}
void TCertObject::SetOverrides(int64_t Value) {
  Change(overrides_, Value, was_changed_);
}
void TCertObject::SetLastCertificationAttemptCounter(int32_t Value) {
  Change(attempt_counter_, Value, was_changed_);
}
void TCertObject::SetLastCertificationAttemptTime(int64_t Value) {
  Change(attempt_time_, Value, was_changed_);
}
void TCertObject::SetLastCertificationDetails(std::string Value) {
  Change(certification_details_, std::move(Value), was_changed_);
}
void TCertObject::SetLastCertificationResult(int32_t Value) {
  Change(certification_result_, Value, was_changed_);
}
void TCertObject::SetOwnerDomain(int64_t Value) {
  Change(owner_domain_, Value, was_changed_);
}
void TCertObject::SetOwnerDomainName(std::string Value) {
  Change(owner_domain_name_, std::move(Value), was_changed_);
}

}  // namespace crypto
