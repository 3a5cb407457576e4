// What the driver makes of a descriptor set, as JSON: the device, every audio
// configuration (streams, formats, channel names, rates with their buffer
// limits, feedback endpoint), the MIDI ports, and what was wrong with the set.
#pragma once

#include <nlohmann/json.hpp>

#include "Device/Streaming/Configuration/DriverConfig.h"

nlohmann::ordered_json DescribeDriverConfiguration(DriverConfig& config);
