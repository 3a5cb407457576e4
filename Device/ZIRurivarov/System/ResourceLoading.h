// Whole-content loading of skins, string tables, descriptors and images, whichever kind of
// source they come from: a location that begins with "::" names a resource embedded in the
// program ("::app strings.xml" is the resource APP_STRINGS_XML of the caller's type), anything
// else is a file path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"
#include "Platform/Win32/Memory/GlobalMemory.h"

namespace HY {

// A movable global memory block and its size. Giving it new content frees the block it held.
class GlobalMemoryHolder {
public:
    GlobalMemoryHolder() = default;
    ~GlobalMemoryHolder() { Reset(); }
    GlobalMemoryHolder(const GlobalMemoryHolder&) = delete;
    GlobalMemoryHolder& operator=(const GlobalMemoryHolder&) = delete;

    void Set(HGLOBAL block, size_t size);
    void Reset() { Set(nullptr, 0); }
    HGLOBAL GetHandle() const { return block_; }
    size_t GetSize() const { return size_; }

private:
    HGLOBAL block_ = nullptr;
    size_t size_ = 0;
};

// The resource name a "::" location stands for: the rest upper-cased, "." and " " as "_".
WideString ResourceNameFromLocation(const WideString& location);
bool IsResourceLocation(const WideString& location);

// The program's own bytes of the resource (no copy). E_FAIL when it is missing or empty.
HRESULT LoadResourceToBuffer(const WideString& name, const WideString& type, const void*& data, uint32_t& size);
// 0 with the content, or E_FAIL with the vector as it was.
HRESULT ReadFileToBuffer(const WideString& location, const WideString& type, std::vector<char>& bytes);
// 0 with the content in a new block of exactly its size, or E_FAIL (including when the block
// cannot be allocated) with the holder as it was.
HRESULT ReadFileOrResourceToBuffer(const WideString& location, const WideString& type, GlobalMemoryHolder& holder);

} // namespace HY
