// The certificate name and information objects: empty start, the copies to
// and from the records, and the lifetime of a name object held by a caller.
#include <gtest/gtest.h>

#include "crypto/CertificateClassUnit.h"

namespace {

using core::Ref;
using crypto::ICertInfoObject;
using crypto::ICertNameObject;
using crypto::TCertInfoObject;

TEST(CertInfoObjects, NewObjectReadsEmpty) {
  Ref<TCertInfoObject> info = core::MakeRef<TCertInfoObject>();
  crypto::TCertInfo record;
  record.Bits = 99;
  record.SubjectNameInfo.CN = "old";
  info->AssignToCertInfo(record);
  EXPECT_EQ(record, crypto::TCertInfo());
  ASSERT_TRUE(info->SubjectNameInfo());
  ASSERT_TRUE(info->IssuerNameInfo());
  EXPECT_NE(info->SubjectNameInfo().get(), info->IssuerNameInfo().get());
  EXPECT_EQ(info->IssuerNameInfo()->Email(), "");
}

TEST(CertInfoObjects, RecordRoundTrip) {
  crypto::TCertInfo record;
  record.Subject = "/CN=s";
  record.Issuer = "/CN=i";
  record.SubjectNameInfo = {"o", "ou", "c", "cn", "DNS:a ", "loc", "st", "mail"};
  record.IssuerNameInfo = {"io", "iou", "ic", "icn", "", "iloc", "ist", "imail"};
  record.IssuerHash = 0xFFFFFFFF;
  record.SubjectHash = 1234;
  record.Fingerprint = "AA:BB";
  record.Bits = 2048;
  record.notAfterUnixTime = 4102444800;
  record.notBeforeUnixTime = 820454400;
  record.Flags = 5;
  Ref<TCertInfoObject> info = core::MakeRef<TCertInfoObject>();
  info->AssignFromCertInfo(record);
  EXPECT_EQ(info->notAfterUnixTime(), 4102444800);
  EXPECT_EQ(info->SubjectNameInfo()->SubjectAltName(), "DNS:a ");
  EXPECT_EQ(info->IssuerNameInfo()->State(), "ist");
  crypto::TCertInfo back;
  info->AssignToCertInfo(back);
  EXPECT_EQ(back, record);

  // Writes through the interfaces land in the record.
  Ref<ICertInfoObject> intf = core::Supports<ICertInfoObject>(info.get());
  ASSERT_TRUE(intf);
  intf->SetNotBeforeUnixTime(-5);
  intf->SubjectNameInfo()->SetCN("changed");
  info->AssignToCertInfo(back);
  EXPECT_EQ(back.notBeforeUnixTime, -5);
  EXPECT_EQ(back.SubjectNameInfo.CN, "changed");
  EXPECT_FALSE(core::Supports<ICertNameObject>(info.get()));
}

TEST(CertInfoObjects, NameObjectOutlivesTheInformationObject) {
  Ref<ICertNameObject> name;
  {
    Ref<TCertInfoObject> info = core::MakeRef<TCertInfoObject>();
    info->SubjectNameInfo()->SetO("kept");
    name = info->SubjectNameInfo();
  }
  EXPECT_EQ(name->RefCount(), 1);
  EXPECT_EQ(name->O(), "kept");
}

}  // namespace
