// The certificate store's classes. Include this header to use any of its
// roles: the name and information objects that describe a certificate, the
// certificate objects (with what they do in TLS contexts), their lists and
// the store. Cryptography and TLS.
#pragma once

#include "crypto/CertInfoObjects.h"
#include "crypto/CertObjectList.h"
#include "crypto/CertObjects.h"
#include "crypto/CertStore.h"
