// SHA-256 of a byte block as 64 lower-case hex digits (test helper for
// comparing stream contents with digests recorded by the fixture script).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string sha256Hex(const std::uint8_t* data, std::size_t size);
