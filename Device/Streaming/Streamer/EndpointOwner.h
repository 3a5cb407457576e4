// The callbacks a capture or ASIO endpoint makes to its owner (a capture pin or the control
// client). They come at DISPATCH_LEVEL with audio-path locks held: an owner never waits in
// them and never calls back into the manager's lists.
#pragma once

#include "Platform/Base/BaseTypes.h"

class ClientEndpoint;

// Event codes; any other value is the period's flags handed through (0x100: discontinuity).
constexpr ULONG EndpointEventOutputFailed = 1;
constexpr ULONG EndpointEventOverflow = 2;

class EndpointOwner {
public:
    // The current client buffer is complete. Runs under the endpoint lock.
    virtual void OnBufferComplete(ClientEndpoint* endpoint) = 0;
    virtual void OnConfigurationMismatch(ClientEndpoint* endpoint, ULONG configurationID) = 0;
    virtual void OnEvent(ClientEndpoint* endpoint, ULONG code) = 0;

protected:
    ~EndpointOwner() = default;
};
