// Feeds arbitrary bytes to the property-list reader. Whatever it accepts must be written
// without error and read back; after that first round trip the document must stay the same
// (the first one may drop keys that never got a value).
#include "Device/ZIRurivarov/Settings/XNode.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

std::string WriteOrAbort(const XNode& root)
{
    int32_t status = 0;
    std::string document = root.ToDocument(0, status);
    if (status != 0) std::abort(); // the writer refused a tree the reader built
    return document;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto root = XNode::Parse(text, "fuzz", nullptr);
    if (!root) return 0;
    root->Find("a.b[2].c", XNode::kFindCreate);
    root->Find("a.b[1]", XNode::kFindRemove);

    const std::string first = WriteOrAbort(*root);
    auto again = XNode::Parse(first, "fuzz", nullptr);
    if (!again) std::abort(); // the writer produced an unreadable document
    const std::string second = WriteOrAbort(*again);
    auto third = XNode::Parse(second, "fuzz", nullptr);
    if (!third || WriteOrAbort(*third) != second) std::abort(); // something changed on the way
    return 0;
}
