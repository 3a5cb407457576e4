// Reports reach a client as objects of the client's own variant classes: the
// control panel's (HY) or the ASIO driver's (AADI). Both have the same layout
// and operations, but each client calls them as its own type, so the library
// builds what it hands over in that type.
#pragma once

#include <cstdint>
#include <vector>

namespace Tessarc {

enum class ClientForm { Panel, AsioDriver };

// The callback as the library calls it: context, device, parameter-values list.
using RawNotificationCallback = void (*)(void* context, const void* device, void* values);

// The form of the client that handed over `device` (a variant object of its own).
ClientForm ClientFormOf(const void* device);

// Calls `callback` with the device and the list rebuilt from their records as
// objects of the client's classes; they live for the duration of the call.
void DeliverInClientForm(ClientForm form, RawNotificationCallback callback, void* context,
                         const std::vector<uint8_t>& deviceRecord, const std::vector<uint8_t>& listRecord);

} // namespace Tessarc
