/*
 * Renders an indented JSON document by joining strings, where JsonLine would give one line.
 * build_description takes the transport's own account, or an empty record whose transport is
 * "none" when there is no connection, so the same keys appear either way. The helpers above it
 * render optional texts and file entries.
 */
#include "Describe.h"

#include "Output.h"
#include "transport/SMCTransport.h"

#include <unistd.h>

namespace {

// The quotes belong to the result, so an absent text becomes a bare null while an empty one stays
// a quoted empty string.
std::string text_or_null(const std::optional<std::string>& text) {
    return text ? "\"" + escape_engine_text(*text) + "\"" : "null";
}

std::string file_object(const DescribedFile& file) {
    return "{\"path\": \"" + escape_engine_text(file.path) + "\", \"value\": " + text_or_null(file.value) +
           ", \"mode\": \"" + file.mode + "\", \"writable\": " + (file.writable ? "true" : "false") + "}";
}

} // namespace

std::string build_description(SMCStatus openStatus, SMCConnection conn) {
    // The pointer is tested as well as the status because describe() is called through it.
    const bool connected = openStatus == kIOReturnSuccess && conn != nullptr;
    const TransportDescription description =
        connected ? conn->describe() : TransportDescription{"none", "", "", std::nullopt, {}};

    std::string out = "{\n";
    out += std::string("  \"smc_connected\": ") + (connected ? "true" : "false") + ",\n";
    out += "  \"smc_status_code\": " + std::to_string(openStatus) + ",\n";
    out += "  \"euid\": " + std::to_string(static_cast<long long>(geteuid())) + ",\n";
    out += "  \"transport\": \"" + escape_engine_text(description.transport) + "\",\n";
    out += "  \"layout\": \"" + escape_engine_text(description.layout) + "\",\n";
    out += "  \"folder\": \"" + escape_engine_text(description.folder) + "\",\n";
    out += "  \"model\": " + text_or_null(description.model) + ",\n";
    out += "  \"files\": [\n";
    for (size_t i = 0; i < description.files.size(); ++i)
        out += "    " + file_object(description.files[i]) + (i + 1 < description.files.size() ? ",\n" : "\n");
    out += "  ]\n}\n";
    return out;
}
