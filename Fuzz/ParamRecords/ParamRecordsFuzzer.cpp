// Feeds arbitrary bytes, as one list record, to everything that takes the
// parameter lists apart: the descriptor of every element (as a connection
// report is read), the range conversion, the text of a reported values list
// and its counted copy, and the device-control library's own readers of range,
// descriptor and values lists. Checks that every walk ends inside the record
// (the sanitizers), that results are the documented ones, and that a list the
// library refuses changes no parameter.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Device/DeviceControl/Tessarc/TessarcLibrary.h"
#include "Device/DeviceControl/Tessarc/TessarcResults.h"
#include "Device/ZIRurivarov/ObjectBase/Wrapper.h"
#include "Device/ZIRurivarov/Utilities/Storage/ParamValue.h"
#include "Device/ZIRurivarov/Utilities/Storage/ValueRecord.h"

using namespace HY;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void Quiet(const char*) {}

// The library with one unit plugged in, made once for the whole run.
Tessarc::TessarcLibrary& Library(VariantBase& device)
{
    static Tessarc::TessarcLibrary* library = [] {
        auto* made = new Tessarc::TessarcLibrary();
        made->PlugDevice("F1", false);
        return made;
    }();
    device.Set("ZQ5100 F1");
    return *library;
}

double Rate(Tessarc::TessarcLibrary& library, const VariantBase& device)
{
    Tessarc::ParamDescriptor descriptor{4, VariantBase()};
    VariantBase value;
    Check(library.GetValue(&device, &descriptor, &value) == Tessarc::kOk);
    return value.ToDouble();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t inputSize)
{
    ValueRecord::SetMalformedRecordSink(&Quiet);
    if (inputSize > 0x10000)
        return 0;
    // The input is the payload of an array record of exactly its size, so
    // that the walks of its elements are what the input decides.
    std::vector<uint8_t> record(12 + inputSize);
    ValueRecord::WriteHeader(record.data(), static_cast<uint32_t>(record.size()), VariantKind::Array);
    if (inputSize > 0)
        std::memcpy(record.data() + 12, input, inputSize);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[record.size()]);
    std::memcpy(exact.get(), record.data(), record.size());
    const auto size = static_cast<uint32_t>(record.size());

    ParamDescriptorsT<VariantBase> descriptors;
    Check(descriptors.SetFromAADIValue(exact.get(), size) == S_OK);
    const uint32_t count = descriptors.GetElementCount();
    Check(count <= inputSize / 12);
    for (uint32_t i = 0; i <= count; ++i) {
        VariantBase first;
        VariantBase third;
        int32_t id = 0;
        const int32_t result = descriptors.GetDescriptor(i, first, id, third);
        Check(result == 0 || result == -4 || result == -7);
        Check(result != -4 || i == count);
        Check(result == 0 || (id == -1 && first.IsEmpty()));
    }

    VariantFast fast;
    Check(fast.SetFromAADIValue(exact.get(), size) == S_OK);
    const Array<ParamRange> ranges = ReadParamRanges(fast);
    Check(ranges.GetCount() == fast.GetElementCount());
    const ParamRangesT<VariantBase> rangeList = MakeParamRangeList(ranges);
    Check(rangeList.GetElementCount() == ranges.GetCount());

    ParamValuesT<VariantBase> values;
    values.SetFromAADIValue(exact.get(), size);
    RCPtr<LWrapper<ParamValuesEx, LRefCountedObject>> wrapped(new LWrapper<ParamValuesEx, LRefCountedObject>(values));
    (void)wrapped->ParamValuesEx::ToString();

    VariantBase device;
    Tessarc::TessarcLibrary& library = Library(device);
    const double rate = Rate(library, device);
    const int32_t set = library.SetValues(&device, &values);
    Check(set <= 0);
    if (set == Tessarc::kMalformedRecord)
        Check(Rate(library, device) == rate);
    VariantBase out;
    for (const int32_t result : {library.RequestRanges(&device, &values), library.RequestValues(&device, &values),
                                 library.GetRanges(&device, &values, &out), library.GetValues(&device, &values, &out)})
        Check(result <= 0);
    return 0;
}
