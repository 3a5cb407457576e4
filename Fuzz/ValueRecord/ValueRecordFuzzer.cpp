// Feeds arbitrary bytes, as the device-control library delivers value records,
// to the record reader of every variant, then walks what was read: element
// counts, every element down through nested arrays, the text forms and the
// order. Checks that nothing reads outside the record (the sanitizers), that
// every walk ends, that a record the reader accepted serializes and reads back
// to an equal value, that the three implementations agree on the elements, and
// that an array kept as its record block writes what its node tree writes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Device/ZIRurivarov/Utilities/Storage/ValueRecord.h"
#include "Device/ZIRurivarov/Utilities/Storage/VariantBase.h"
#include "Device/ZIRurivarov/Utilities/Storage/VariantEx.h"
#include "Device/ZIRurivarov/Utilities/Storage/VariantFast.h"

using namespace HY;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Malformed records are expected here; their reports would only slow the run.
void Quiet(const char*) {}

std::vector<uint8_t> Serialized(const IVariant& value)
{
    std::vector<uint8_t> out(value.GetSerializedSize());
    const int32_t written = value.Serialize(out.data(), static_cast<uint32_t>(out.size()));
    Check(written == static_cast<int32_t>(out.size()) || (written == E_FAIL && value.GetType() >= 12));
    return written < 0 ? std::vector<uint8_t>{} : out;
}

// Reads every element of every nested array, as the panel's views do.
template <class V>
void Walk(const V& value)
{
    const uint32_t count = value.GetElementCount();
    Check(count == 0 || value.IsArray());
    for (uint32_t i = 0; i < count; ++i) {
        V element;
        // VariantFast reports a missing child (an empty element) as E_INVALIDARG.
        const int32_t got = value.GetAt(i, element);
        Check(got == S_OK || (got == E_INVALIDARG && element.IsEmpty()));
        Walk(element);
    }
    V past;
    Check(value.GetAt(count, past) != S_OK && past.IsEmpty());
    (void)value.ToInt64();
    (void)value.ToDouble();
    Check(!value.IsLess(value));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t inputSize)
{
    ValueRecord::SetMalformedRecordSink(&Quiet);
    if (inputSize < 1 || inputSize > 0x100000)
        return 0;
    // The first byte chooses the form. Below 0x80 the rest is the record as it
    // stands. From 0x80 on the rest is a record's value: a header of the exact
    // size is put before it (bit 0 the encoding, bits 1-5 the kind), so that
    // most inputs reach the value readers and the array walks, and a record
    // ends exactly where its block does.
    const uint8_t mode = input[0];
    std::vector<uint8_t> bytes;
    if (mode >= 0x80) {
        const auto recordSize = static_cast<uint32_t>(inputSize - 1 + 12);
        const uint32_t header[3] = {recordSize, mode & 1u, (mode >> 1) & 0x1Fu};
        bytes.resize(12);
        std::memcpy(bytes.data(), header, 12);
    }
    bytes.insert(bytes.end(), input + 1, input + inputSize);
    // An exact-size copy, so that any read past the record is caught.
    const size_t size = bytes.size();
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size > 0 ? size : 1]);
    if (size > 0)
        std::memcpy(copy.get(), bytes.data(), size);
    const uint8_t* data = copy.get();
    const auto available = static_cast<uint32_t>(size);

    VariantBase plain;
    const int32_t result = plain.SetFromAADIValue(data, available);
    Check(result == S_OK || result == E_FAIL);
    Walk(plain);

    VariantEx ex;
    Check(ex.SetFromAADIValue(data, available) == result);
    Check(Serialized(ex) == Serialized(plain));
    Walk(ex);
    (void)ex.ToNarrowString();

    VariantFast fast;
    Check(fast.SetFromAADIValue(data, available) == result);
    Check(fast.GetElementCount() == plain.GetElementCount());
    Walk(fast);
    (void)fast.ToNarrowString();

    if (result == S_OK) {
        // What was accepted survives its own record.
        const std::vector<uint8_t> record = Serialized(plain);
        VariantBase back;
        Check(back.SetFromAADIValue(record.data(), static_cast<uint32_t>(record.size())) == S_OK);
        Check(Serialized(back) == record);

        // The node tree writes its elements in the framework's own form; that
        // form reads back to the same tree.
        const std::vector<uint8_t> fastRecord = Serialized(fast);
        VariantFast fastBack;
        Check(fastBack.SetFromAADIValue(fastRecord.data(), static_cast<uint32_t>(fastRecord.size())) == S_OK ||
              fastRecord.empty());
        Check(fastRecord.empty() || Serialized(fastBack) == fastRecord);

        // An array kept as its record block writes what the node tree of the same
        // records writes (MakeUnique makes that tree from the children).
        VariantFast tree = fast;
        tree.MakeUnique();
        Check(Serialized(tree) == fastRecord);
    }
    return 0;
}
