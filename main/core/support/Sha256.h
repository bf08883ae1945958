#pragma once

#include <string>
#include <string_view>

// The SHA-256 digest of `bytes` (FIPS 180-4) as 64 lowercase hexadecimal digits, as sha256sum and
// CMake print it. Here rather than from a library because the install helper, which installs only
// the engine whose digest it was built with, links nothing beyond the standard library.
std::string sha256Hex(std::string_view bytes);
