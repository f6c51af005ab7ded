// 64-bit FNV-1a digest as 16 lowercase hexadecimal digits.
#pragma once

#include <cstdint>
#include <string>

std::string fnv1a64Hex(const void* data, uint64_t size);
