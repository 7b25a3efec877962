// The certificate store (encryption, lists, folder, the log lines of
// Initialize) and certificate lists (their text form, CA files and folders,
// ownership of their items).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/Base64.h"
#include "crypto/CertificateClassUnit.h"
#include "tests/crypto/CertTestSupport.h"
#include "tests/support/Exceptions.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

using certtest::Pem;
using crypto::TCertObject;
using crypto::TCertObjectList;
using quilltest::WriteFileBytes;

class CertStore : public certtest::StoreFixture {};
class CertObjectList : public certtest::StoreFixture {};

bool LogHas(const quilltest::LogCapture& Log, const std::string& Text) {
  for (const std::string& line : Log.Texts())
    if (line.find(Text) != std::string::npos) return true;
  return false;
}

TEST_F(CertStore, EncryptAndDecrypt) {
  const std::string inputs[] = {"a", std::string("\0\x01\xff\0", 4), std::string(1000, 'x'),
                                "-----BEGIN PRIVATE KEY-----\r\n"};
  for (const std::string& input : inputs) {
    const std::string coded = store->Encrypt(input);
    EXPECT_EQ(store->Decrypt(coded), input);
    // The outer layer decodes to the Blowfish routine's own Base64 text.
    const std::string inner = core::DecodeBase64(coded);
    EXPECT_EQ(inner.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(core::EncodeBase64(inner), coded);
  }
  EXPECT_EQ(store->Encrypt(""), "");
  EXPECT_EQ(store->Decrypt(""), "");
  // Another key gives other bytes of the same length.
  auto other = core::MakeRef<crypto::TCertStore>();
  other->Initialize("other key", store_path);
  const std::string wrong = other->Decrypt(store->Encrypt("secret text"));
  EXPECT_EQ(wrong.size(), 11u);
  EXPECT_NE(wrong, "secret text");
}

TEST_F(CertStore, ListsBackupAndRestore) {
  core::Ref<crypto::ICertObjectList> first = store->GetCAList();
  ASSERT_TRUE(first);
  EXPECT_EQ(dynamic_cast<TCertObjectList*>(first.get())->Count(), 0);
  EXPECT_NE(store->GetCAList().get(), first.get()) << "the empty list is not kept";
  EXPECT_NE(store->GetCRLList().get(), nullptr);

  core::Ref<crypto::ICertObjectList> cas = NewList(), crls = NewList();
  store->SetLists(cas, crls);
  EXPECT_EQ(store->GetCAList().get(), cas.get());
  EXPECT_EQ(store->GetCRLList().get(), crls.get());

  store->BackupLists();
  store->SetLists(nullptr, nullptr);
  EXPECT_NE(store->GetCAList().get(), cas.get());
  store->RestoreLists();
  EXPECT_EQ(store->GetCAList().get(), cas.get());
  EXPECT_EQ(store->GetCRLList().get(), crls.get());
  // A second restore finds empty backups.
  store->RestoreLists();
  EXPECT_NE(store->GetCAList().get(), cas.get());
}

TEST_F(CertStore, InitializeCreatesTheFolderAndLogsProblems) {
  quilltest::LogCapture log;
  const std::string deep = dir.path() + "/a/b/c/";
  store->Initialize("k", deep);
  EXPECT_EQ(store->CertStoragePath(), deep);
  struct stat st {};
  EXPECT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(log.Texts().empty());

  WriteFileBytes(dir.file("file"), "");
  store->Initialize("", dir.file("file") + "/sub/");
  EXPECT_TRUE(LogHas(log, "Certificate store: empty key, entries are not protected"));
  EXPECT_TRUE(LogHas(log, "Certificate store: cannot create folder " + dir.file("file") + "/sub/"));
  // The store goes on: the empty key still codes.
  EXPECT_EQ(store->Decrypt(store->Encrypt("x")), "x");
}

TEST_F(CertObjectList, TextFormRoundTrip) {
  auto list = NewList();
  EXPECT_EQ(list->SaveToString(true), "");
  list->LoadFromString("1&0&\r\n\r\n  \r\n2&4&a.crl&\n");
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(list->GetItem(0)->ID(), 1);
  EXPECT_EQ(list->GetItem(1)->CertType(), crypto::citCRL);
  EXPECT_EQ(list->GetItem(1)->RelativeFileName(), "a.crl");

  list->GetItem(0)->SetIP("10.0.0.1\r\n");
  list->GetItem(0)->AssignDataFromString("-----BEGIN CERTIFICATE-----\r\n", true, false);
  const std::string text = list->SaveToString(false);
  auto copy = NewList();
  copy->LoadFromString(text);
  copy->LoadFromString(text);  // items already there stay
  ASSERT_EQ(copy->Count(), 4);
  EXPECT_EQ(copy->SaveToString(false), text + text);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST_F(CertObjectList, LoadCAFilesFromFolderAndFile) {
  const std::string cas = dir.path() + "/cas/";
  ASSERT_EQ(mkdir(cas.c_str(), 0700), 0);
  for (const char* name : {"one.pem", "two.pem", "three.pem"}) WriteFileBytes(cas + name, name);
  ASSERT_EQ(mkdir((cas + "sub").c_str(), 0700), 0);
  ASSERT_EQ(symlink((cas + "sub").c_str(), (cas + "linked-folder").c_str()), 0);
  ASSERT_EQ(symlink((cas + "one.pem").c_str(), (cas + "a1b2c3d4.0").c_str()), 0);
  WriteFileBytes(dir.file("bundle.pem"), "bundle");

  auto list = NewList();
  list->LoadCAFiles(dir.file("bundle.pem"), cas, crypto::citCAFile, crypto::citCA);
  ASSERT_EQ(list->Count(), 5);
  std::vector<std::string> texts;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(list->GetItem(i)->CertType(), crypto::citCA);
    texts.push_back(list->GetItem(i)->GetPlainData(false));
  }
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"one.pem", "one.pem", "three.pem", "two.pem"}));
  EXPECT_EQ(list->GetItem(4)->CertType(), crypto::citCAFile);
  EXPECT_EQ(list->GetItem(4)->GetPlainData(false), "bundle");

  // A prefix selects by name; a missing CA file adds nothing.
  auto some = NewList();
  some->LoadCAFiles(dir.file("missing.pem"), cas + "t", crypto::citCAFile, crypto::citCA);
  EXPECT_EQ(some->Count(), 2);
}

TEST_F(CertObjectList, OwnershipOfItems) {
  auto entry = NewObject();
  {
    core::Ref<crypto::ICertObjectList> list = TCertObject::CertificateToList(entry.get());
    auto* items = dynamic_cast<TCertObjectList*>(list.get());
    ASSERT_EQ(items->Count(), 1);
    EXPECT_EQ(items->GetItem(0), entry.get());
    EXPECT_EQ(entry->RefCount(), 2);
  }
  EXPECT_EQ(entry->RefCount(), 1) << "the list released its reference";

  std::unique_ptr<core::TWeakRef> watch;
  {
    auto list = NewList();
    list->LoadFromString("1&0&");
    watch.reset(list->GetItem(0)->GetWeakRef());
    EXPECT_TRUE(watch->GetTarget());
  }
  EXPECT_FALSE(watch->GetTarget()) << "destroying the list released its items";
}

TEST_F(CertObjectList, StoreGone) {
  auto list = NewList();
  EXPECT_EQ(list->CertStore().get(), static_cast<crypto::ICertStore*>(store.get()));
  store.reset();
  EXPECT_FALSE(list->CertStore());
  EXPECT_EQ(quilltest::MessageOf([&] { list->LoadFromString("1&0&"); }),
            "Exception: Certificate store is no longer available");
  list->LoadFromString("\r\n");  // nothing to make, nothing needed
  EXPECT_EQ(list->Count(), 0);
}

}  // namespace
