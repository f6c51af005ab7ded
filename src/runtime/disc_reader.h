// Disc-image reader: presents a disc image of any supported container as one linear,
// read-only byte range. Containers are chosen by the file's first bytes: CISO, GCZ, WIA and
// RVZ; NFS and WBFS are refused by name; anything else is a plain ISO/GCM image.
//
// Threads: a Reader is not safe for concurrent use. Calls on one Reader must be serialised
// by the caller (the Disc record's mutex does that); different Readers are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace disc {

struct Reader;

// Opens the image at `path`. Returns null and sets `error` to one line of text on failure
// (not found, unsupported container, damaged header...).
Reader* openImage(const char* path, std::string& error);

// Size of the decoded disc in bytes.
uint64_t imageSize(const Reader* reader);

// Container name: "ISO", "CISO", "GCZ", "WIA" or "RVZ".
const char* containerName(const Reader* reader);

// Reads exactly `len` bytes at disc offset `offset` into `dst`. Returns false (and sets
// the text readerError returns) when any byte lies past the image end or the data cannot
// be read or decoded; `dst` may then hold part of the data. A read of 0 bytes at an offset
// up to the image size succeeds.
bool readAt(Reader* reader, uint64_t offset, void* dst, size_t len);

// Text of the most recent failed readAt on this reader ("" if none).
const char* readerError(const Reader* reader);

// Closes the image and frees the reader. Null is ignored.
void closeImage(Reader* reader);

}  // namespace disc
