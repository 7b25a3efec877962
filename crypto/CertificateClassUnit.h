// The certificate store's classes. Include this header to use any of its
// roles: the name and information objects that describe a certificate.
// Cryptography and TLS.
#pragma once

#include "crypto/CertInfoObjects.h"
