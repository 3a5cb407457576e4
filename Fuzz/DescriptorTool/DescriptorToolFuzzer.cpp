// Feeds arbitrary bytes to zq5100-descriptors' readers as the tool meets them. Byte 0 chooses:
// bit 0 the set is hex text (else raw bytes), bits 1-2 the MIDI port naming, bit 3 no spy
// ports. The rest up to the first zero byte is the set, the rest after it the string-table
// file. The set is split into its descriptors, the configuration the driver selects is read
// with the strings of the table, and described as the tool prints it. Checks that the split
// covers no more than the input, that the chosen configuration exists, and that every string
// descriptor made from the table is whole and within USB's 255 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string_view>

#include "Device/Streaming/Configuration/DriverConfig.h"
#include "Device/Streaming/DescriptorTool/ConfigurationJson.h"
#include "Device/Streaming/DescriptorTool/DescriptorFile.h"
#include "Platform/Kernel/Kernel.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

std::map<UCHAR, std::u16string> strings;

std::vector<uint8_t> FetchFromTable(void*, UCHAR index)
{
    const auto found = strings.find(index);
    return found == strings.end() ? std::vector<uint8_t>{} : MakeStringDescriptor(found->second);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t zero = rest.find('\0');
    const std::string_view setText = rest.substr(0, zero);
    const std::string_view tableText = zero == std::string_view::npos ? std::string_view() : rest.substr(zero + 1);

    std::string error;
    std::vector<uint8_t> bytes(setText.begin(), setText.end());
    if (flags & 1) {
        auto parsed = ParseHexBytes(setText, error);
        if (!parsed) {
            Check(!error.empty());
            return 0;
        }
        Check(parsed->size() <= setText.size());
        bytes = std::move(*parsed);
    }
    strings.clear();
    if (auto table = ParseStringTable(tableText, error)) {
        strings = std::move(*table);
        for (const auto& [index, text] : strings) {
            Check(index != 0);
            const std::vector<uint8_t> descriptor = MakeStringDescriptor(text);
            Check(descriptor.size() >= 2 && descriptor.size() <= 255 && descriptor[0] == descriptor.size() &&
                  descriptor[1] == 3);
        }
    } else {
        Check(!error.empty());
    }

    const DescriptorSet set = SplitDescriptorSet(bytes);
    size_t total = set.Device.size();
    for (const auto& block : set.Configurations)
        total += block.size();
    Check(total <= bytes.size());
    Check(set.Configurations.size() <= kMaxUsbConfigurations);
    const size_t index = DriverConfigurationIndex(set);
    Check(set.Configurations.empty() ? index == 0 : index < set.Configurations.size());
    const std::vector<uint8_t> none;
    const std::vector<uint8_t>& block = set.Configurations.empty() ? none : set.Configurations[index];

    Platform::Kernel::DebugLogCapture capture;
    DriverConfig config;
    config.Initialize(set.Device, block, FetchFromTable, nullptr, (flags >> 1) & 3, (flags & 8) == 0, 0, nullptr);
    const std::string json = DescribeDriverConfiguration(config).dump();
    TerminalText(json);
    return 0;
}
