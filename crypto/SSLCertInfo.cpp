/*
 * Turns PEM text or a PEM file into X509 objects, copies their names, hashes, fingerprint, key
 * size and validity into plain records, and writes those records as one-line text and back.
 * ReadCertInfoList drives the reading: it holds one BIO, takes the next object from ReadPEMObject
 * and hands it to ReadCertInfo until a null ends the loop. A signing request travels the same path
 * as a temporary certificate, so both calls must get the same InfoType. OrderCertificateChain uses
 * these readers to link PEM blocks by their name texts. The text writers and parsers rely on one
 * fixed field order and must change together.
 */
#include "crypto/SSLCertInfo.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>

#include "core/Numbers.h"
#include "core/StringFormat.h"
#include "core/StringTokens.h"
#include "crypto/RSAKeyUnit.h"
#include "crypto/SSLStartup.h"
#include "mail/MimeURL.h"

namespace crypto {

namespace {

// The library's one-line form of a name ("/C=CZ/O=X/CN=y"), trimmed.
std::string OneLine(const X509_NAME* Name) {
  if (Name == nullptr) return {};
  char buffer[2048];
  // A name that does not fit the buffer is cut short, not refused.
  if (X509_NAME_oneline(Name, buffer, 2047) == nullptr) return {};
  return core::TrimFast(buffer);
}

// The first entry of Nid in Name, as its bytes (at most 2047).
std::string NameEntry(const X509_NAME* Name, int Nid) {
  char buffer[2048];
  // The length comes from the call and not from a terminator, so a zero byte inside the entry is
  // kept. A missing entry gives -1 and thus an empty string.
  const int length = X509_NAME_get_text_by_NID(Name, Nid, buffer, sizeof buffer);
  return length > 0 ? std::string(buffer, size_t(length)) : std::string();
}

// The text of one general name: the string of a DNS, e-mail or URI name,
// the address text of an IP address; "" for any other type.
std::string GeneralNameText(const GENERAL_NAME* Name) {
  switch (Name->type) {
    case GEN_DNS:
    case GEN_EMAIL:
    case GEN_URI: {
      const ASN1_IA5STRING* s = Name->d.ia5;
      // An ASN.1 string carries its own length and need not end in a zero byte, so both pointer
      // and length are used.
      return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                         size_t(ASN1_STRING_length(s)));
    }
    case GEN_IPADD: {
      const ASN1_OCTET_STRING* s = Name->d.iPAddress;
      const int length = ASN1_STRING_length(s);
      char text[INET6_ADDRSTRLEN] = {};
      const int family = length == 4 ? AF_INET : length == 16 ? AF_INET6 : 0;
      if (family == 0 || inet_ntop(family, ASN1_STRING_get0_data(s), text, sizeof text) == nullptr)
        return {};
      return text;
    }
    default:
      return {};
  }
}

// The temporary certificate that shows a signing request: the request's
// subject and key, signed with a throw-away key, and its DNS names as an
// issuer-name entry "subjectAltName".
X509Ptr RequestCertificate(X509_REQ* Request) {
  EVPKeyPtr key(EVP_RSA_gen(512));
  if (!key) return nullptr;
  // X509_REQ_to_X509 puts the request's subject into both the subject and the issuer name. The
  // issuer can therefore take the extra entry below while the subject stays as requested.
  X509Ptr cert(X509_REQ_to_X509(Request, 365, key.get()));
  if (!cert) return nullptr;
  // The requested extensions are not carried into the certificate by the conversion, so the DNS
  // names are fetched from the request itself.
  X509ExtensionStackPtr extensions(X509_REQ_get_extensions(Request));
  if (extensions && sk_X509_EXTENSION_num(extensions.get()) > 0) {
    GeneralNamesPtr names(static_cast<GENERAL_NAMES*>(
        X509V3_get_d2i(extensions.get(), NID_subject_alt_name, nullptr, nullptr)));
    const std::string text = names ? GeneralNamesToText(names.get(), GEN_DNS, "DNS:") : "";
    // The library takes the length as an int, so a text that would overflow it is left out and the
    // certificate is returned without the entry.
    if (!text.empty() && text.size() < size_t(INT_MAX)) {
      // The certificate lends its issuer name read-only, so a copy is extended and set back.
      // X509_set_issuer_name copies once more, and the holder frees this one.
      X509NamePtr issuer(X509_NAME_dup(X509_get_issuer_name(cert.get())));
      if (issuer && X509_NAME_add_entry_by_txt(issuer.get(), "subjectAltName", MBSTRING_UTF8,
                                               reinterpret_cast<const unsigned char*>(text.data()),
                                               int(text.size()), -1, 0) == 1)
        X509_set_issuer_name(cert.get(), issuer.get());
    }
  }
  return cert;
}

// Text split at "&", each part trimmed.
std::vector<std::string> AmpersandFields(std::string_view Text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t end = Text.find('&', start);
    // For the last part end is npos, and substr cuts the oversized count down to what is left.
    // "a&b&" gives "a", "b" and an empty part, which does no harm because the parts are read by
    // index.
    fields.push_back(core::TrimFast(std::string(Text.substr(start, end - start))));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return fields;
}

const std::string& FieldAt(const std::vector<std::string>& Fields, size_t Index) {
  // A reference is returned, so the empty string for an index past the end must outlive the call.
  static const std::string empty;
  return Index < Fields.size() ? Fields[Index] : empty;
}

std::string Decoded(const std::vector<std::string>& Fields, size_t Index) {
  // Decoding comes after splitting, so an encoded "&" inside a value does not end its field.
  return mail::URLDecode(FieldAt(Fields, Index));
}

// A validity time of the text form; a negative one comes from a 32-bit
// writer and a date after 2038.
int64_t TimeField(const std::vector<std::string>& Fields, size_t Index) {
  const int64_t value = core::StrToInt64OrZero(FieldAt(Fields, Index));
  // The time 2208988800 (2040-01-01) wraps to -2085978496 in 32 bits, and adding 4294967296
  // restores it. Values below INT32_MIN cannot have come from 32 bits and stay as they are.
  return value < 0 && value >= INT32_MIN ? value + (int64_t(1) << 32) : value;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t Year, int Month, int Day) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end of its year.
  Year -= Month <= 2 ? 1 : 0;
  // An era is 400 years, after which the calendar repeats. Taking off 399 first makes the division
  // round down for negative years.
  const int64_t era = (Year >= 0 ? Year : Year - 399) / 400;
  const int64_t year_of_era = Year - era * 400;
  // The factor 153/5 spreads the 31 and 30 day months counted from March: for 1 April it gives
  // (153 + 2) / 5 = 31, the days of March.
  const int64_t day_of_year = (153 * (Month > 2 ? Month - 3 : Month + 9) + 2) / 5 + Day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // For 1970-01-01 the year is 1969, the era 4, the year of the era 369 and the day of the year
  // 306, so 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

void AppendField(std::string& Text, std::string_view Value) {
  // Value goes in as it is, so a caller whose text may hold "&" must encode it first.
  Text += Value;
  Text += '&';
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading

X509Ptr ReadPEMObject(const std::string& Data, bool FromMemory, BioPtr* Bio,
                      TCertInfoType InfoType) {
  // Without a caller's holder the BIO lives for this call only, and the next call starts at the
  // first object again.
  BioPtr local;
  BioPtr& bio = Bio != nullptr ? *Bio : local;
  // A BIO that is already open keeps its read position, and Data and FromMemory are then not
  // looked at.
  if (!bio) {
    if (FromMemory) {
      bio = MemoryBio(Data);
    } else if (Data.find('\0') == std::string::npos) {
      // c_str() would end at an embedded zero byte and name another file, so such names open
      // nothing.
      bio.reset(BIO_new_file(Data.c_str(), "r"));
    }
  }
  X509Ptr cert;
  if (bio) {
    switch (InfoType) {
      case citNormal:
      case citCA:
        // The PEM reader skips blocks of other types, so a private key ahead of the certificate
        // does no harm. With a null callback the library would ask for a password on the terminal.
        cert.reset(PEM_read_bio_X509(bio.get(), nullptr, NoPasswordCallback, nullptr));
        break;
      case citCSR: {
        X509ReqPtr request(PEM_read_bio_X509_REQ(bio.get(), nullptr, NoPasswordCallback, nullptr));
        if (request && Bio != nullptr) cert = RequestCertificate(request.get());
        break;
      }
      case citCRL: {
        // A revocation list is read past but never given out.
        X509CrlPtr list(PEM_read_bio_X509_CRL(bio.get(), nullptr, NoPasswordCallback, nullptr));
        break;
      }
      default:
        break;
    }
  }
  // The end of the data leaves "no start line" in the queue.
  ClearOpenSSLErrors();
  return cert;
}

TNameInfo ReadNameInfo(const X509_NAME* Name) {
  TNameInfo info;
  if (Name == nullptr) return info;
  info.O = NameEntry(Name, NID_organizationName);
  info.OU = NameEntry(Name, NID_organizationalUnitName);
  info.C = NameEntry(Name, NID_countryName);
  info.CN = NameEntry(Name, NID_commonName);
  // This finds the entry that RequestCertificate adds to the issuer name. For a certificate
  // ReadCertInfo takes the names from the extension instead.
  info.SubjectAltName = NameEntry(Name, NID_subject_alt_name);
  info.Locality = NameEntry(Name, NID_localityName);
  info.State = NameEntry(Name, NID_stateOrProvinceName);
  info.Email = NameEntry(Name, NID_pkcs9_emailAddress);
  return info;
}

void ReadCertInfo(const X509* Cert, TCertInfo& Info, TCertInfoType InfoType) {
  if (Cert == nullptr) return;
  const X509_NAME* subject = X509_get_subject_name(Cert);
  const X509_NAME* issuer = X509_get_issuer_name(Cert);
  Info.Subject = OneLine(subject);
  Info.Issuer = OneLine(issuer);
  if (InfoType == citCSR) {
    // The temporary certificate's issuer is the request's subject with the
    // request's DNS names added.
    Info.SubjectNameInfo = ReadNameInfo(issuer);
  } else {
    Info.SubjectNameInfo = ReadNameInfo(subject);
    Info.IssuerNameInfo = ReadNameInfo(issuer);
  }
  GeneralNamesPtr names(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(Cert, NID_subject_alt_name, nullptr, nullptr)));
  // This has to follow ReadNameInfo, which replaces the whole record. An extension without DNS
  // names empties the field, while a missing extension leaves it alone, and so keeps the names of
  // a request.
  if (names) Info.SubjectNameInfo.SubjectAltName = GeneralNamesToText(names.get(), GEN_DNS, "DNS:");
  // The hash is 32 bits wide, so it is never negative here. For a request it covers the added
  // subjectAltName entry too, unlike the subject hash.
  Info.IssuerHash = int64_t(X509_NAME_hash_ex(issuer, nullptr, nullptr, nullptr));
  Info.SubjectHash = int64_t(X509_NAME_hash_ex(subject, nullptr, nullptr, nullptr));
  Info.Fingerprint = CertificateFingerprint(Cert, false);
  Info.notBeforeUnixTime = CertificateNotBefore(Cert);
  Info.notAfterUnixTime = CertificateNotAfter(Cert);
  const EVP_PKEY* key = X509_get0_pubkey(Cert);
  // The key still belongs to the certificate and is not freed. A key the library cannot decode
  // gives 0 bits.
  Info.Bits = key != nullptr ? EVP_PKEY_get_bits(key) : 0;
  ClearOpenSSLErrors();
}

TCertInfoArray ReadCertInfoList(const std::string& Data, TCertInfoType InfoType, bool FromMemory) {
  TCertInfoArray infos;
  LoadSSLLibrary();
  BioPtr bio;
  // Passing the same BIO makes each call go on behind the last block; with a fresh one the first
  // certificate would come back forever. A block that fails to read also gives null and ends the
  // list there.
  while (X509Ptr cert = ReadPEMObject(Data, FromMemory, &bio, InfoType)) {
    infos.emplace_back();
    ReadCertInfo(cert.get(), infos.back(), InfoType);
  }
  return infos;
}

bool ReadFirstCertInfo(const std::string& Data, TCertInfo& Info, TCertInfoType InfoType,
                       bool FromMemory) {
  Info = TCertInfo();
  // The list reader supplies the BIO without which a signing request gives no certificate. It
  // reads all objects, though one is kept.
  TCertInfoArray infos = ReadCertInfoList(Data, InfoType, FromMemory);
  if (infos.empty()) return false;
  Info = std::move(infos.front());
  return true;
}

// ---------------------------------------------------------------------------
// Names, fingerprints and times

std::string GeneralNamesToText(const GENERAL_NAMES* Names, int32_t NameType,
                               std::string_view Prefix) {
  std::string text;
  if (Names == nullptr) return text;
  for (int i = 0; i < sk_GENERAL_NAME_num(Names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(Names, i);
    if (name == nullptr || name->type != NameType) continue;
    const std::string value = GeneralNameText(name);
    // A name without text leaves no bare prefix behind.
    if (value.empty()) continue;
    text += Prefix;
    text += value;
    // The space follows the last name too: "DNS:a.example DNS:b.example ".
    text += ' ';
  }
  return text;
}

std::string CertificateFingerprint(const X509* Cert, bool UseSHA256) {
  if (Cert == nullptr) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(Cert, UseSHA256 ? EVP_sha256() : EVP_sha1(), digest, &length) != 1) {
    ClearOpenSSLErrors();
    return {};
  }
  std::string text;
  // SHA-1 gives 20 bytes and so 20 * 2 + 19 = 59 characters, SHA-256 gives 95.
  for (unsigned int i = 0; i < length; ++i) {
    if (i != 0) text += ':';
    text += core::HexDigitChar(digest[i] >> 4);
    // The whole byte is passed, counting on HexDigitChar to use its low four bits: 0xAF becomes
    // "AF".
    text += core::HexDigitChar(digest[i]);
  }
  return text;
}

int64_t ASN1TimeToUnix(const ASN1_TIME* Time) {
  if (Time == nullptr) return 0;  // ASN1_TIME_to_tm would give the current time
  struct tm fields {};
  if (ASN1_TIME_to_tm(Time, &fields) != 1) {
    ClearOpenSSLErrors();
    return 0;
  }
  // The fields are in UTC, and mktime would read them as local time, so the seconds are worked out
  // here. tm_year counts from 1900 and tm_mon from 0; "700101000100Z" gives day 0 and 60 seconds.
  return DaysFromCivil(int64_t(fields.tm_year) + 1900, fields.tm_mon + 1, fields.tm_mday) * 86400 +
         fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec;
}

int64_t CertificateNotBefore(const X509* Cert) {
  return Cert != nullptr ? ASN1TimeToUnix(X509_get0_notBefore(Cert)) : 0;
}

int64_t CertificateNotAfter(const X509* Cert) {
  return Cert != nullptr ? ASN1TimeToUnix(X509_get0_notAfter(Cert)) : 0;
}

std::string OneLineNameToText(std::string_view OneLine) {
  // Line breaks stand in for the slashes so that trimming can take off the leading one:
  // "/C=CZ/O=X" becomes "C=CZ", a line break and "O=X", and then "C=CZ, O=X" with no comma in
  // front.
  std::string text = core::StringReplaceEx(OneLine, "/", "\r\n", 1);
  text = core::TrimFast(std::move(text));
  return core::StringReplaceEx(text, "\r\n", ", ", 1);
}

bool WriteCertificateFile(X509* Cert, const std::string& FileName) {
  if (Cert == nullptr || FileName.empty() || FileName.find('\0') != std::string::npos) return false;
  // Mode "w" empties an existing file as it opens, so its old content is gone even when the write
  // fails.
  BioPtr bio(BIO_new_file(FileName.c_str(), "w"));
  const bool written = bio && PEM_write_bio_X509(bio.get(), Cert) > 0;
  bio.reset();  // flushes
  ClearOpenSSLErrors();
  return written;
}

// ---------------------------------------------------------------------------
// Chain order

std::string OrderCertificateChain(const std::string& Text) {
  const size_t first = Text.find("BEGIN CERTIFICATE");
  // The first and last marker being the same one means a single block, which needs no ordering.
  if (first == std::string::npos || Text.rfind("BEGIN CERTIFICATE") == first) return Text;

  std::vector<std::string> pems;
  int32_t pos = 0;
  for (;;) {
    int32_t next = 0;
    const std::string body = GetPEMBody(Text, "BEGIN CERTIFICATE", "END CERTIFICATE", pos, &next);
    if (body.empty()) break;
    // A block without its end line swallowed the next one.
    if (body.find("BEGIN CERTIFICATE") != std::string::npos) return Text;
    pems.push_back("-----BEGIN CERTIFICATE-----\r\n" + body + "\r\n-----END CERTIFICATE-----\r\n");
    pos = next;
  }
  // A block the walk did not reach (behind an empty one) would be lost.
  if (pems.size() < 2 ||
      Text.find("BEGIN CERTIFICATE", size_t(std::max<int32_t>(pos, 1)) - 1) != std::string::npos)
    return Text;

  // From here infos[i] describes pems[i], and the two must keep the same indexes.
  TCertInfoArray infos(pems.size());
  for (size_t i = 0; i < pems.size(); ++i) {
    if (!ReadFirstCertInfo(pems[i], infos[i], citNormal, true)) return Text;
    infos[i].Flags = 0;
  }
  size_t last = infos.size();
  for (size_t i = 0; i < infos.size(); ++i) {
    if (infos[i].Issuer == infos[i].Subject) {
      last = i;
      break;
    }
  }
  if (last == infos.size()) return Text;
  // A flag of 1 means placed. Without it the root, being its own issuer, would be found again in
  // every round.
  infos[last].Flags = 1;
  std::string chain = pems[last];
  size_t placed = 1;
  for (;;) {
    size_t found = infos.size();
    for (size_t i = 0; i < infos.size(); ++i) {
      // The walk goes from the root down, looking for a certificate issued by the one placed last.
      // The link is an equal one-line name.
      if (infos[i].Flags != 1 && infos[i].Issuer == infos[last].Subject) {
        found = i;
        break;
      }
    }
    if (found == infos.size()) break;
    infos[found].Flags = 1;
    chain = pems[found] + chain;
    last = found;
    ++placed;
  }
  // The walk follows a single line. With two leaves under one issuer just one is placed, the count
  // falls short and Text comes back unchanged.
  return placed == infos.size() ? chain : Text;
}

// ---------------------------------------------------------------------------
// Text forms

std::string NameInfoToText(const TNameInfo& Info) {
  std::string text;
  // Email comes before State here, unlike in the structure. NameInfoFromText walks the same list,
  // so a change to one needs the same change in the other.
  for (const std::string* field : {&Info.O, &Info.OU, &Info.C, &Info.CN, &Info.SubjectAltName,
                                   &Info.Locality, &Info.Email, &Info.State})
    AppendField(text, mail::URLEncode(*field));
  return text;
}

void NameInfoFromText(TNameInfo& Info, std::string_view Text) {
  const std::vector<std::string> fields = AmpersandFields(Text);
  size_t i = 0;
  for (std::string* field : {&Info.O, &Info.OU, &Info.C, &Info.CN, &Info.SubjectAltName,
                             &Info.Locality, &Info.Email, &Info.State})
    *field = Decoded(fields, i++);
}

std::string CertInfoToText(const TCertInfo& Info) {
  std::string text;
  AppendField(text, mail::URLEncode(Info.Subject));
  AppendField(text, mail::URLEncode(Info.Issuer));
  AppendField(text, mail::URLEncode(Info.Fingerprint));
  AppendField(text, std::to_string(Info.IssuerHash));
  AppendField(text, std::to_string(Info.SubjectHash));
  AppendField(text, std::to_string(Info.Bits));
  AppendField(text, std::to_string(Info.notAfterUnixTime));
  AppendField(text, std::to_string(Info.notBeforeUnixTime));
  AppendField(text, std::to_string(Info.Flags));
  // The name text has separators of its own, so it is encoded again to pass as one field: an O of
  // "A&B" is "A%26B" inside and "A%2526B" here.
  AppendField(text, mail::URLEncode(NameInfoToText(Info.SubjectNameInfo)));
  AppendField(text, mail::URLEncode(NameInfoToText(Info.IssuerNameInfo)));
  return text;
}

void CertInfoFromText(TCertInfo& Info, std::string_view Text) {
  const std::vector<std::string> fields = AmpersandFields(Text);
  Info.Subject = Decoded(fields, 0);
  Info.Issuer = Decoded(fields, 1);
  Info.Fingerprint = Decoded(fields, 2);
  Info.IssuerHash = core::StrToNativeIntOrZero(FieldAt(fields, 3));
  Info.SubjectHash = core::StrToNativeIntOrZero(FieldAt(fields, 4));
  Info.Bits = core::StrToLongIntOrZero(FieldAt(fields, 5));
  // The end of validity comes before its start in the text, as CertInfoToText writes it.
  Info.notAfterUnixTime = TimeField(fields, 6);
  Info.notBeforeUnixTime = TimeField(fields, 7);
  Info.Flags = core::StrToLongIntOrZero(FieldAt(fields, 8));
  // Decoded takes off the outer encoding and so uncovers the inner separators; NameInfoFromText
  // splits at them and decodes each part.
  NameInfoFromText(Info.SubjectNameInfo, Decoded(fields, 9));
  NameInfoFromText(Info.IssuerNameInfo, Decoded(fields, 10));
}

}  // namespace crypto
