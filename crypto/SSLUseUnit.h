// The TLS layer's unit: library start-up, certificate information records
// and the key tools. Include this header to use any of its roles.
// Cryptography and TLS.
#pragma once

#include "crypto/SSLCertInfo.h"
#include "crypto/SSLKeyTools.h"
#include "crypto/SSLStartup.h"
