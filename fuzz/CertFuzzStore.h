// The certificate store of the certificate fuzz targets: one store for the
// whole run, its folder a new private temporary folder (nothing is written
// into it).
#pragma once

#include <stdlib.h>

#include <string>

#include "crypto/CertificateClassUnit.h"

namespace certfuzz {

inline crypto::TCertStore* Store() {
  static crypto::TCertStore* store = [] {
    char folder[] = "/tmp/quill-cert-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr) abort();
    crypto::TCertStore* made = core::New<crypto::TCertStore>();
    made->Initialize("fuzz key", std::string(folder) + "/");
    return made;
  }();
  return store;
}

}  // namespace certfuzz
