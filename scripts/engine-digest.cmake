# Run by the build once fanwarden is linked: writes the engine's SHA-256 into the header that
# ventrix-install-engine is compiled with, so the helper installs that engine and no other file.
# Arguments: -DENGINE=path/to/fanwarden -DHEADER=path/to/EngineDigest.h
file(SHA256 "${ENGINE}" digest)
file(WRITE "${HEADER}" "// Written by the build (scripts/engine-digest.cmake) each time fanwarden is linked.\n"
                       "#pragma once\n\n"
                       "// The SHA-256 of the engine built with this helper.\n"
                       "constexpr const char* kEngineSha256 = \"${digest}\";\n")
