// The internal packer's unit: the traditional ZIP encryption of its entries
// (streams/ZipEncryption.h). Streams.
#pragma once

#include "streams/ZipEncryption.h"
