// The cipher unit: the TCipher framework with its modes, password keys,
// streams and self test (crypto/CipherFramework.h), and the 29 algorithm
// classes with the Blowfish string protection (crypto/CipherClasses.h).
// Cryptography.
#pragma once

#include "crypto/CipherClasses.h"
#include "crypto/CipherFramework.h"
