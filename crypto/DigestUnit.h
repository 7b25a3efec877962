// The digest unit: MD5 routines with saved contexts and HMAC-MD5
// (crypto/MD5Digests.h), SHA-1, SHA-256 and SHA-512 routines with HMAC
// (crypto/SHADigests.h), and Digest authentication (crypto/DigestAuth.h).
// Cryptography.
#pragma once

#include "crypto/DigestAuth.h"
#include "crypto/MD5Digests.h"
#include "crypto/SHADigests.h"
