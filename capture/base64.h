// Base64 (RFC 4648 standard alphabet, padded, no line breaks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string base64(const uint8_t* bytes, size_t size);
