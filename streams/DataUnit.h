// The internal packer's unit: the archive formats and their reading
// (streams/ZipArchive.h), writing, folder packing and the queries
// (streams/PackFolder.h), and the traditional ZIP encryption of its entries
// (streams/ZipEncryption.h). Streams.
#pragma once

#include "streams/PackFolder.h"
#include "streams/ZipArchive.h"
#include "streams/ZipEncryption.h"
