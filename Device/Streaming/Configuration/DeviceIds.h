// USB identifiers of the ZQ5100. Its descriptor set (Tests/Fixtures/zq5100-uac1.hex)
// and the simulated device carry these; the driver's defaults before it has read
// the device's descriptors use them too.
#pragma once

#include "Platform/Base/BaseTypes.h"

constexpr USHORT ZQ5100_VENDOR_ID = 0x2B7A;
constexpr USHORT ZQ5100_PRODUCT_ID = 0x8001;
