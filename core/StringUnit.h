// The string library: encodings, tokens and search, padding and formatting.
// Core types, strings and collections. Each role has its own header; include
// this one to get the whole unit.
#pragma once

#include "core/StringEncodings.h"
#include "core/StringFormat.h"
#include "core/StringTokens.h"
