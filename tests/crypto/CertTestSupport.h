// The fixture of the certificate-store tests: a store whose folder lies in
// the test's temporary folder, and small PEM helpers.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/TypesUnit.h"
#include "crypto/CertificateClassUnit.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

namespace certtest {

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    store_path = dir.path() + "/store/";
    store = core::MakeRef<crypto::TCertStore>();
    store->Initialize("store key", store_path);
  }

  core::Ref<crypto::TCertObject> NewObject(crypto::TCertInfoType Type = crypto::citNormal) {
    return core::MakeRef<crypto::TCertObject>(store.get(), Type);
  }
  core::Ref<crypto::TCertObjectList> NewList() {
    return core::MakeRef<crypto::TCertObjectList>(store.get());
  }

  quilltest::TempDir dir;
  std::string store_path;  // ends in "/"
  core::Ref<crypto::TCertStore> store;
};

// The text of a PKI file.
inline std::string Pem(const std::string& File) {
  return quilltest::ReadFileBytes(File);
}

// How often Needle occurs in Text.
inline int Occurrences(const std::string& Text, const std::string& Needle) {
  int count = 0;
  for (size_t at = Text.find(Needle); at != std::string::npos; at = Text.find(Needle, at + 1))
    ++count;
  return count;
}

}  // namespace certtest
