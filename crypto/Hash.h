// The hash unit: the THash class framework with its shared bit and text
// routines (crypto/HashFramework.h) and the hash algorithm classes
// (crypto/HashClasses.h). Cryptography.
#pragma once

#include "crypto/HashClasses.h"
#include "crypto/HashFramework.h"
