// Certificate objects: the settings line (golden text, round trips with and
// without the information), change tracking, the entry's files with their
// names and modes, protected keys and every private-key block form, status
// and validity beyond 2038, host names, CA files, definitions, and what
// happens once the store has gone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/StringTokens.h"
#include "crypto/CertificateClassUnit.h"
#include "tests/crypto/CertTestSupport.h"
#include "tests/support/Exceptions.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

namespace {

using certtest::Occurrences;
using certtest::Pem;
using crypto::TCertObject;
using quilltest::PathExists;
using quilltest::ReadFileBytes;
using quilltest::WriteFileBytes;

class CertObject : public certtest::StoreFixture {};

mode_t ModeOf(const std::string& Path) {
  struct stat st {};
  return stat(Path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST_F(CertObject, NewObjectGivesTheGoldenSettingsLine) {
  auto object = NewObject();
  const std::string line = object->SaveToString(false);
  EXPECT_EQ(line, "0&0&&0&&0&0&0&&0&&0&&&0&0&&&0&0&&0&");
  EXPECT_EQ(Occurrences(line, "&"), 22);
  EXPECT_FALSE(object->WasChanged());
}

TEST_F(CertObject, SettingsLineRoundTrip) {
  QUILL_TEST_PKI(pki);
  auto object = NewObject();
  object->SetID(42);
  object->SetDefault(true);
  object->SetIP("10.0.0.1\r\n10.0.0.2 & more\r\n");
  object->SetPort(8443);
  object->SetAutomaticEngine(crypto::cgeLetsEncrypt);
  object->SetVerify(true);
  object->AssignDataFromString(Pem(pki->ServerCert), true, false);
  object->AssignSecondaryDataFromString("key+text %41 &x", false, false);
  object->SetRelatedCAFile("ca file.pem");
  object->SetRelatedCAPath("cas/");
  object->SetLastCertificationAttemptTime(int64_t(1) << 40);
  object->SetLastCertificationResult(-5);
  object->SetLastCertificationDetails("failed: 100% & \"quoted\"");
  object->SetOwnerDomainName("example.org");
  object->SetOverrides(-7);
  object->SetLastCertificationAttemptCounter(3);

  for (bool with_info : {false, true}) {
    SCOPED_TRACE(with_info ? "with information" : "without information");
    const std::string line = object->SaveToString(with_info);
    auto copy = TCertObject::CreateFromString(store.get(), line);
    EXPECT_EQ(copy->SaveToString(with_info), line);
    EXPECT_FALSE(copy->WasChanged());
    EXPECT_EQ(copy->ID(), 42);
    EXPECT_EQ(copy->IP(), object->IP());
    EXPECT_EQ(copy->IPList()->Count(), 2);
    EXPECT_EQ(copy->Port(), 8443);
    EXPECT_TRUE(copy->Default());
    EXPECT_TRUE(copy->DataEncrypted());
    EXPECT_EQ(copy->GetPlainData(false), Pem(pki->ServerCert));
    EXPECT_EQ(copy->SecondaryData(), "key+text %41 &x");
    EXPECT_EQ(copy->LastCertificationDetails(), "failed: 100% & \"quoted\"");
    EXPECT_EQ(copy->LastCertificationAttemptTime(), int64_t(1) << 40);
    EXPECT_EQ(copy->LastCertificationResult(), -5);
    EXPECT_EQ(copy->Overrides(), -7);
    EXPECT_EQ(copy->LastCertificationAttemptCounter(), 3);
    EXPECT_EQ(copy->CertInfosLoaded(), with_info);
    if (with_info) {
      ASSERT_EQ(copy->CertInfos().size(), 1u);
      EXPECT_EQ(copy->CertInfos()[0], object->GetCertInfo());
    }
  }
}

TEST_F(CertObject, LoadFromStringFieldRules) {
  // Default holds only for ordinary certificates.
  for (auto [type, expected] : {std::pair{"0", true}, {"1", false}, {"2", false}, {"3", false}}) {
    auto object = NewObject();
    object->LoadFromString(std::string("1&") + type + "&&1&");
    EXPECT_EQ(object->Default(), expected) << "type " << type;
  }
  // Numbers that are not numbers, out of range or missing read as 0.
  auto object = NewObject();
  object->LoadFromString("x&1&&0&&70000&");
  EXPECT_EQ(object->ID(), 0);
  EXPECT_EQ(object->CertType(), crypto::citCA);
  EXPECT_EQ(object->Port(), 0);
  EXPECT_EQ(object->LastCertificationAttemptCounter(), 0);

  // Field 19 "0" keeps the cached information; "1" with an empty field 20
  // empties it and marks it current.
  QUILL_TEST_PKI(pki);
  auto cached = NewObject();
  cached->AssignDataFromString(Pem(pki->ServerCert), false, false);
  const std::string subject = cached->Subject();
  ASSERT_FALSE(subject.empty());
  cached->LoadFromString(cached->SaveToString(false));
  EXPECT_TRUE(cached->CertInfosLoaded());
  EXPECT_EQ(cached->CertInfos().size(), 1u);
  core::TAnsiStringArray fields;
  core::SplitToArray(cached->SaveToString(false), '&', fields);
  ASSERT_EQ(fields.size(), 22u);
  fields[19] = "1";  // information follows, and field 20 is empty
  cached->LoadFromString(core::JoinArray(fields, "&", false));
  EXPECT_TRUE(cached->CertInfosLoaded());
  EXPECT_TRUE(cached->CertInfos().empty());
  EXPECT_EQ(cached->Subject(), "");
}

TEST_F(CertObject, ChangeTracking) {
  auto object = NewObject();
  const struct {
    const char* What;
    std::function<void(TCertObject&)> Act;
    bool Changes;
  } cases[] = {
      {"same ID", [](TCertObject& o) { o.SetID(0); }, false},
      {"new ID", [](TCertObject& o) { o.SetID(5); }, true},
      {"same port", [](TCertObject& o) { o.SetPort(0); }, false},
      {"same details", [](TCertObject& o) { o.SetLastCertificationDetails(""); }, false},
      {"new details", [](TCertObject& o) { o.SetLastCertificationDetails("x"); }, true},
      {"writing IP", [](TCertObject& o) { o.SetIP("1.2.3.4\r\n"); }, false},
      {"writing Data", [](TCertObject& o) { o.SetData(""); }, true},
      {"assigning data", [](TCertObject& o) { o.AssignDataFromString("", false, false); }, true},
      {"empty file name",
       [](TCertObject& o) { o.AssignDataFromAbsoluteUTF8File("", false, false); }, false},
      {"loading a line", [](TCertObject& o) { o.LoadFromString("9&0&"); }, false},
      {"writing IPList", [](TCertObject& o) { o.SetIPList(nullptr); }, true},
  };
  for (const auto& c : cases) {
    object->SetUnchanged();
    c.Act(*object);
    EXPECT_EQ(object->WasChanged(), c.Changes) << c.What;
  }
}

TEST_F(CertObject, WritingTheHeldIPListKeepsIt) {
  auto object = NewObject();
  object->SetIP("10.1.1.1\r\n");
  core::TAnsiStringList* held = object->IPList();
  held->Add("10.2.2.2");
  object->SetUnchanged();
  object->SetIPList(std::unique_ptr<core::TAnsiStringList>(held));
  EXPECT_EQ(object->IPList(), held);
  EXPECT_EQ(object->IPList()->Count(), 2);
  EXPECT_TRUE(object->WasChanged());
  // A different list replaces it.
  auto other = std::make_unique<core::TAnsiStringList>();
  other->Add("10.3.3.3");
  object->SetIPList(std::move(other));
  EXPECT_EQ(object->IPList()->Count(), 1);
}

TEST_F(CertObject, SaveToFilesAndMarkDeleted) {
  auto request = NewObject(crypto::citCSR);
  request->SetID(42);
  request->AssignDataFromString("request text", true, false);
  request->AssignSecondaryDataFromString("key text", true, false);
  ASSERT_TRUE(request->HasData());
  ASSERT_TRUE(request->SaveToFiles());
  EXPECT_EQ(request->RelativeFileName(), "42.csr");
  EXPECT_EQ(request->AbsoluteFileName(), store_path + "42.csr");
  EXPECT_EQ(request->PKeyAbsoluteFileName(), store_path + "42.key");
  EXPECT_EQ(request->Data(), "");
  EXPECT_EQ(request->SecondaryData(), "");
  EXPECT_FALSE(request->HasData());
  for (const char* name : {"42.csr", "42.key"}) EXPECT_EQ(ModeOf(store_path + name), 0600u) << name;
  EXPECT_EQ(request->GetPlainData(false), "request text");
  EXPECT_EQ(request->GetPlainSecondaryData(), "key text");

  // A second save holds nothing in memory and keeps both files.
  const std::string stored = ReadFileBytes(store_path + "42.csr");
  ASSERT_TRUE(request->SaveToFiles());
  EXPECT_EQ(ReadFileBytes(store_path + "42.csr"), stored);
  EXPECT_EQ(request->GetPlainData(false), "request text");
  EXPECT_EQ(request->GetPlainSecondaryData(), "key text");

  request->MarkDeleted();
  EXPECT_FALSE(PathExists(store_path + "42.csr"));
  EXPECT_FALSE(PathExists(store_path + "42.key"));
  EXPECT_EQ(ReadFileBytes(store_path + "42.csr.del"), stored);
  EXPECT_TRUE(PathExists(store_path + "42.key.del"));

  // Type 7 has no extension: the file is named by the ID alone.
  auto odd = NewObject(static_cast<crypto::TCertInfoType>(7));
  odd->SetID(7);
  odd->AssignDataFromString("x", false, false);
  EXPECT_EQ(odd->GetFileExtension(), "");
  ASSERT_TRUE(odd->SaveToFiles());
  EXPECT_EQ(ReadFileBytes(store_path + "7"), "x");
}

TEST_F(CertObject, FailedSaveKeepsTheData) {
  // The store's folder cannot exist: a file stands in its place.
  WriteFileBytes(dir.file("blocked"), "");
  store->Initialize("store key", dir.file("blocked") + "/");
  auto request = NewObject(crypto::citCSR);
  request->AssignDataFromString("request", false, false);
  request->AssignSecondaryDataFromString("key", false, false);
  EXPECT_FALSE(request->SaveToFiles());
  EXPECT_EQ(request->Data(), "request");
  EXPECT_EQ(request->SecondaryData(), "key");
  EXPECT_TRUE(request->HasData());
}

TEST_F(CertObject, ProtectedPrivateKey) {
  QUILL_TEST_PKI(pki);
  const std::string cert = Pem(pki->ServerCert);
  const std::string key = Pem(pki->LeafKey);
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "data encrypted" : "plain data");
    auto object = NewObject();
    object->SetID(encrypted ? 2 : 1);
    object->AssignDataFromString("protect_private_key" + cert + key, encrypted, false);
    ASSERT_TRUE(object->SaveToFiles());
    const std::string file = ReadFileBytes(object->AbsoluteFileName());
    if (encrypted)
      EXPECT_EQ(store->Decrypt(file)[0], '\0');
    else
      EXPECT_EQ(file[0], '\0');
    EXPECT_EQ(file.find("PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(object->GetPlainData(false), cert + key);
    EXPECT_EQ(object->GetPlainData(true),
              cert + "\nPrivate key was removed. Exporting it was disabled on certificate import.");
    EXPECT_EQ(object->PublicData(), object->GetPlainData(true));
    EXPECT_NE(object->Subject().find("localhost"), std::string::npos) << object->Subject();
  }
}

TEST_F(CertObject, PublicOnlyStripsEveryPrivateKeyForm) {
  auto block = [](const std::string& label) {
    return "-----BEGIN " + label + "-----\nMIIBOgIBAAJBAK\n-----END " + label + "-----\n";
  };
  const std::string cert =
      "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n";
  const std::string note =
      "\nPrivate key was removed. Exporting it was disabled on certificate import.";
  for (const char* label : {"PRIVATE KEY", "RSA PRIVATE KEY", "EC PRIVATE KEY", "DSA PRIVATE KEY",
                            "ENCRYPTED PRIVATE KEY"}) {
    SCOPED_TRACE(label);
    const std::string text = block(label) + cert + block(label);
    auto marked = NewObject();
    marked->AssignDataFromString(std::string(1, '\0') + store->Encrypt(text), false, false);
    EXPECT_EQ(marked->GetPlainData(true), cert + note);
    EXPECT_EQ(marked->GetPlainData(false), text);
    // Without the mark the text is the owner's export, key included.
    auto unmarked = NewObject();
    unmarked->AssignDataFromString(text, false, false);
    EXPECT_EQ(unmarked->GetPlainData(true), text);
  }
  // A marked text without a key keeps its text and gets no note.
  auto keyless = NewObject();
  keyless->AssignDataFromString(std::string(1, '\0') + store->Encrypt(cert), false, false);
  EXPECT_EQ(keyless->GetPlainData(true), cert);
}

TEST_F(CertObject, StatusAndValidity) {
  QUILL_TEST_PKI(pki);
  const struct {
    const char* What;
    crypto::TCertInfoType Type;
    std::string Data;
    crypto::TCertGenerationEngine Engine;
    int32_t LastResult;
    crypto::TCertStatus Status;
  } cases[] = {
      {"ends in 3 days", crypto::citNormal, Pem(pki->ExpiresIn3DaysCert), crypto::cgeNone, 0,
       crypto::csWarning},
      {"ended yesterday", crypto::citNormal, Pem(pki->ExpiredCert), crypto::cgeNone, 0,
       crypto::csError},
      {"valid for long", crypto::citNormal, Pem(pki->ServerCert), crypto::cgeNone, 0, crypto::csOK},
      {"ends in 2050", crypto::citNormal, Pem(pki->GeneralizedTimeCert), crypto::cgeNone, 0,
       crypto::csOK},
      {"ends in 2049", crypto::citNormal, Pem(pki->UtcTimesCert), crypto::cgeNone, 0, crypto::csOK},
      {"no information", crypto::citNormal, "", crypto::cgeNone, 0, crypto::csError},
      {"failed automatic request", crypto::citCSR, "", crypto::cgeLetsEncrypt, 5, crypto::csError},
      {"good automatic request", crypto::citCSR, "", crypto::cgeLetsEncrypt, 0, crypto::csNeutral},
      {"manual request", crypto::citCSR, "", crypto::cgeNone, 5, crypto::csNeutral},
      {"CA", crypto::citCA, Pem(pki->ExpiredCert), crypto::cgeNone, 0, crypto::csNeutral},
  };
  for (const auto& c : cases) {
    auto object = NewObject(c.Type);
    object->AssignDataFromString(c.Data, false, false);
    object->SetAutomaticEngine(c.Engine);
    object->SetLastCertificationResult(c.LastResult);
    EXPECT_EQ(object->GetStatus(), c.Status) << c.What;
  }
  auto beyond = NewObject();
  beyond->AssignDataFromString(Pem(pki->GeneralizedTimeCert), false, false);
  EXPECT_FALSE(beyond->ExpiresWithin(365 * 20));
  EXPECT_TRUE(beyond->ExpiresWithin(365 * 30));
}

TEST_F(CertObject, InformationOfListsAndInfoObject) {
  QUILL_TEST_PKI(pki);
  auto crl = NewObject(crypto::citCRL);
  crl->AssignDataFromString(Pem(pki->IntermediateCrl), false, false);
  EXPECT_EQ(crl->GetCertInfo().SubjectHash, 1234);
  EXPECT_EQ(crl->InfoObject()->SubjectHash(), 1234);

  auto cert = NewObject();
  cert->AssignDataFromString(Pem(pki->ServerCert) + Pem(pki->IntermediateCert), false, false);
  EXPECT_EQ(cert->CertInfos().size(), 0u);
  core::Ref<crypto::ICertInfoObject> info = cert->InfoObject();
  EXPECT_EQ(cert->CertInfos().size(), 2u);
  EXPECT_EQ(info->Fingerprint(), cert->GetCertInfo().Fingerprint);
  EXPECT_EQ(cert->InfoObject().get(), info.get()) << "made once";
}

TEST_F(CertObject, DomainNames) {
  crypto::TCertInfo info;
  info.SubjectNameInfo.CN = " a.example ";
  info.SubjectNameInfo.SubjectAltName = "DNS:a.example DNS:b.example:443 email:x@y DNS: ";
  auto with_cn = TCertObject::DomainNamesFromInfo(info, true);
  ASSERT_EQ(with_cn->Count(), 2);
  EXPECT_EQ(with_cn->Get(0), "a.example");
  EXPECT_EQ(with_cn->Get(1), "b.example");
  info.SubjectNameInfo.SubjectAltName = "DNS:z.example";
  auto without_cn = TCertObject::DomainNamesFromInfo(info, false);
  ASSERT_EQ(without_cn->Count(), 1);
  EXPECT_EQ(without_cn->Get(0), "z.example");

  QUILL_TEST_PKI(pki);
  auto object = NewObject();
  object->AssignDataFromString(Pem(pki->ServerCert), false, false);
  auto names = object->GetDomainNames();
  EXPECT_GE(names->IndexOf("localhost"), 0);
}

TEST_F(CertObject, CAFileCertificates) {
  QUILL_TEST_PKI(pki);
  const std::string three =
      "bundle\r\n" + Pem(pki->RootCert) + Pem(pki->IntermediateCert) + Pem(pki->Intermediate2Cert);
  auto file = NewObject(crypto::citCAFile);
  file->AssignDataFromString(three, false, false);
  core::Ref<crypto::ICertObjectList> list = file->GetCAFileCertificates();
  auto* items = dynamic_cast<crypto::TCertObjectList*>(list.get());
  ASSERT_NE(items, nullptr);
  ASSERT_EQ(items->Count(), 3);
  const std::string subjects[] = {"Root", "Intermediate", "Intermediate"};
  for (int i = 0; i < 3; ++i) {
    TCertObject* item = items->GetItem(i);
    EXPECT_EQ(item->CertType(), crypto::citCA);
    const std::string data = item->GetPlainData(false);
    EXPECT_EQ(data.substr(data.size() - 2), "\r\n");
    EXPECT_NE(item->Subject().find(subjects[i]), std::string::npos) << item->Subject();
  }
  EXPECT_EQ(items->GetItem(0)->GetPlainData(false).rfind("bundle", 0), 0u)
      << "text in front stays with its certificate";
  // Other types give an empty list.
  auto plain = NewObject(crypto::citCA);
  plain->AssignDataFromString(three, false, false);
  EXPECT_EQ(dynamic_cast<crypto::TCertObjectList*>(plain->GetCAFileCertificates().get())->Count(),
            0);
}

TEST_F(CertObject, CreateFromDefinitionAndItsCAList) {
  QUILL_TEST_PKI(pki);
  WriteFileBytes(dir.file("server.pem"), Pem(pki->ServerChain));
  ASSERT_EQ(mkdir((store_path + "cas").c_str(), 0700), 0);
  WriteFileBytes(store_path + "cas/root.pem", Pem(pki->RootCert));
  WriteFileBytes(store_path + "cas/intermediate.pem", Pem(pki->IntermediateCert));
  WriteFileBytes(store_path + "bundle.pem", Pem(pki->RootCert) + Pem(pki->IntermediateCert));

  const struct {
    std::string Definition;
    std::string IP;
    bool Verify;
    std::string CAFile, CAPath;
    int CACount;  // objects of GetVerifyCAList
  } cases[] = {
      {"127.0.0.1 = server.pem ; 1 ; cas", "127.0.0.1", true, "", "cas", 2},
      {"=server.pem;0;bundle.pem", "", false, "bundle.pem", "", 1},
      {"=" + dir.file("server.pem") + ";x", "", false, "", "", 0},
      {"server.pem", "server.pem", false, "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Definition);
    auto object = TCertObject::CreateFromDefinition(store.get(), c.Definition, dir.path() + "/");
    EXPECT_EQ(object->IPList()->Count(), c.IP.empty() ? 0 : 1);
    if (!c.IP.empty()) {
      EXPECT_EQ(object->IPList()->Get(0), c.IP);
    }
    EXPECT_EQ(object->Verify(), c.Verify);
    EXPECT_EQ(object->RelatedCAFile(), c.CAFile);
    EXPECT_EQ(object->RelatedCAPath(), c.CAPath);
    if (c.IP != "server.pem") {
      EXPECT_TRUE(object->DataEncrypted());
      EXPECT_EQ(object->GetPlainData(false), Pem(pki->ServerChain));
    }
    core::Ref<crypto::ICertObjectList> held = object->GetVerifyCAList();
    auto* cas = dynamic_cast<crypto::TCertObjectList*>(held.get());
    ASSERT_NE(cas, nullptr);
    EXPECT_EQ(cas->Count(), c.CACount);
    for (int i = 0; i < cas->Count(); ++i)
      EXPECT_NE(cas->GetItem(i)->GetPlainData(false).find("BEGIN CERTIFICATE"), std::string::npos);
  }
}

TEST_F(CertObject, ClassHelpers) {
  for (int value : {0, 1, 0x1F, 0x20, 0xFF, -1}) {
    const crypto::TCertInfoSet set = TCertObject::IntToCertInfoSet(value);
    EXPECT_EQ(TCertObject::CertInfoSetToInt(set), value & 0x1F) << value;
  }
  EXPECT_EQ(TCertObject::CertInfoSetToInt({crypto::citCA, crypto::citCRL}), 0x12);

  WriteFileBytes(dir.file("a.csr"), "");
  WriteFileBytes(dir.file("a.key"), "");
  WriteFileBytes(dir.file("b.csr"), "");
  WriteFileBytes(dir.file("c.CSR"), "");
  WriteFileBytes(dir.file("c.key"), "");
  for (auto [name, expected] :
       {std::pair{"a.csr", true}, {"b.csr", false}, {"c.CSR", false}, {"a.key", false}}) {
    EXPECT_EQ(TCertObject::IsRequestWithKey(dir.file(name)), expected) << name;
  }
}

TEST_F(CertObject, OperationsAfterTheStoreHasGone) {
  auto object = NewObject();
  object->SetID(1);
  object->AssignDataFromString("secret", true, false);
  auto plain = NewObject();
  plain->AssignDataFromString("plain", false, false);
  store.reset();
  EXPECT_FALSE(object->CertStore());
  const std::string gone = "Exception: Certificate store is no longer available";
  EXPECT_EQ(quilltest::MessageOf([&] { object->GetPlainData(false); }), gone);
  EXPECT_EQ(quilltest::MessageOf([&] { object->AssignDataFromString("x", true, false); }), gone);
  EXPECT_EQ(quilltest::MessageOf([&] { object->SaveToFiles(); }), gone);
  EXPECT_EQ(quilltest::MessageOf([&] { object->GetCAFileCertificates(); }), gone);
  // What needs no store still works.
  EXPECT_EQ(plain->GetPlainData(false), "plain");
  EXPECT_EQ(object->SaveToString(false).substr(0, 4), "1&0&");
}

}  // namespace
