// The callbacks a render client stream makes to its owner (a render pin). They come at
// DISPATCH_LEVEL, mostly under the manager's list lock: an owner may hand the next buffer
// (SetBuffer, StartRenderStream) but never creates or destroys clients in them.
#pragma once

#include "Platform/Base/BaseTypes.h"

class ClientStream;

// The stream's data came too late and was dropped.
constexpr ULONG RenderEventLate = 1;

class RenderStreamOwner {
public:
    virtual void OnBufferConsumed(ClientStream* stream) = 0;
    virtual void OnConfigurationMismatch(ClientStream* stream, ULONG configurationID) = 0;
    virtual void OnEvent(ClientStream* stream, ULONG code) = 0;
    virtual void OnStateChanged(ULONG state) = 0;

protected:
    ~RenderStreamOwner() = default;
};
