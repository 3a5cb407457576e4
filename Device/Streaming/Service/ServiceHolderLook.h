// The look at who holds the service's connections, taken off the accepting
// thread in turns of a bounded time: what one look began with.
#pragma once

#include <cstdint>
#include <vector>
#include <sys/types.h>

#include "Device/Streaming/Service/DriverService.h"

struct DriverService::HolderSnapshot {
    std::vector<uint64_t> Serials;
    std::vector<ino_t> Sockets;
    std::vector<pid_t> Parties;
    std::vector<pid_t> Programs; // the processes that connected, each once
};
