// The TLS layer's unit: library start-up, contexts, sessions, certificate
// information records and the key tools. Include this header to use any of
// its roles. Cryptography and TLS.
#pragma once

#include "crypto/SSLCertInfo.h"
#include "crypto/SSLContexts.h"
#include "crypto/SSLKeyTools.h"
#include "crypto/SSLSessions.h"
#include "crypto/SSLStartup.h"
