// The AppleSMC user client through IOKit; built on macOS only.
#include "SMCTransport.h"

#include <IOKit/IOKitLib.h>
#include <sys/sysctl.h>

namespace {

// Owns the connection it is given and closes it on destruction, so no other code may close it.
class IOKitTransport : public SMCTransport {
  public:
    explicit IOKitTransport(io_connect_t connection) : connection_(connection) {}
    ~IOKitTransport() override { IOServiceClose(connection_); }

    SMCStatus exchange(int selector, const SMCParamBlock& request, SMCParamBlock& reply) override {
        // Goes in as the room available in reply and is overwritten by IOKit with the size
        // returned, so it must be set anew for each call.
        size_t replySize = sizeof(reply);
        return IOConnectCallStructMethod(connection_, static_cast<uint32_t>(selector), &request,
                                         sizeof(request), &reply, &replySize);
    }

    std::optional<std::string> model() const override { return std::nullopt; }

    // The user client reads no files.
    TransportDescription describe() const override { return {"iokit", "", "", std::nullopt, {}}; }

  private:
    io_connect_t connection_;
};

} // namespace

SMCStatus open_smc_transport(SMCConnection* conn) {
    io_iterator_t iterator = 0;
    // The call consumes the matching dictionary, so only the iterator is left to release.
    kern_return_t status =
        IOServiceGetMatchingServices(kIOMainPortDefault, IOServiceMatching("AppleSMC"), &iterator);
    if (status != kIOReturnSuccess)
        return status;
    // Only the first match is used; 0 means there was none.
    io_object_t service = IOIteratorNext(iterator);
    IOObjectRelease(iterator);
    if (service == 0)
        return kIOReturnNoDevice;
    io_connect_t connection = 0;
    status = IOServiceOpen(service, mach_task_self(), 0, &connection);
    // Released whether or not the open succeeded, since the connection does not depend on this
    // reference.
    IOObjectRelease(service);
    if (status == kIOReturnSuccess)
        *conn = new IOKitTransport(connection);
    return status;
}

std::optional<std::string> smc_hardware_model(SMCConnection) {
    char model[64] = {0};
    size_t size = sizeof(model);
    // Fails, giving no model, if the name does not fit the buffer.
    if (sysctlbyname("hw.model", model, &size, nullptr, 0) != 0)
        return std::nullopt;
    return std::string(model);
}
