#pragma once

#include "SMCTransport.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A transport over a kernel driver that offers no access to SMC keys by name: the keys the engine
// needs are made up from the driver's files, and the exchange block is answered as a real SMC
// answers it. Every key the transport does not make up is absent, and every other write refused.
class SynthesisedKeyTransport : public SMCTransport {
  public:
    SMCStatus exchange(int selector, const SMCParamBlock& request, SMCParamBlock& reply) final;

  protected:
    struct Key {
        const char* type;
        std::vector<uint8_t> bytes;
    };

    explicit SynthesisedKeyTransport(int fanCount) : fanCount_(fanCount) {}

    virtual std::optional<Key> readKey(const std::string& key) const = 0;
    // True when the driver took the write.
    virtual bool writeKey(const std::string& key, const SMCParamBlock& request) = 0;

    // The fan of a key "F<digit><suffix>", or -1 when the key is not one or the fan does not exist.
    int fanIndex(const std::string& key, const char* suffix) const;

    const int fanCount_;
};
