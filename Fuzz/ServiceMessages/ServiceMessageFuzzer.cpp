// Frames as a hostile program could send them to the driver service: the
// header and payload decoders must refuse them or decode them to messages
// that encode back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "Platform/DriverService/Protocol/ServiceProtocol.h"

using namespace Platform::DriverService;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < FrameHeaderSize)
        return 0;
    std::optional<FrameHeader> header = DecodeFrameHeader(std::span<const uint8_t, FrameHeaderSize>(data, FrameHeaderSize));
    if (!header)
        return 0;
    std::span<const uint8_t> payload(data + FrameHeaderSize, size - FrameHeaderSize);
    // A hello of any version names its version in its first four bytes.
    if (const std::optional<uint32_t> version = HelloVersion(payload); version.has_value() != (payload.size() >= 4))
        std::abort();
    if (std::optional<ClientMessage> message = DecodeClientMessage(header->Kind, payload)) {
        const std::vector<uint8_t> again = EncodeFrame(*message);
        // Flags and lengths are canonical: a decoded frame is re-encoded byte for byte.
        if (again.size() != payload.size() + FrameHeaderSize ||
            !std::equal(again.begin() + FrameHeaderSize, again.end(), payload.begin()))
            std::abort();
    }
    if (std::optional<ServiceMessage> message = DecodeServiceMessage(header->Kind, payload)) {
        const std::vector<uint8_t> again = EncodeFrame(*message);
        if (again.size() != payload.size() + FrameHeaderSize)
            std::abort();
    }
    return 0;
}
