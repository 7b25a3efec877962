// The string library: encodings, tokens and search, padding and formatting.
// Core types, strings and collections. Each role has its own header; include
// this one to get the whole unit.
#pragma once

#if __has_include("core/StringEncodings.h")
#include "core/StringEncodings.h"
#endif
#if __has_include("core/StringTokens.h")
#include "core/StringTokens.h"
#endif
#if __has_include("core/StringFormat.h")
#include "core/StringFormat.h"
#endif
