#include "Device/ZIRurivarov/System/ResourceLoading.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string>

#include "Platform/Resources/Resources.h"
#include "Platform/Win32/Files/PathMapping.h"

namespace HY {
namespace {

// One source's content, read into memory that `allocate` provides once the size is known.
// The allocator answers null when it cannot; nothing is handed over then.
template <class Allocate>
HRESULT ReadWhole(const WideString& location, const WideString& type, Allocate allocate)
{
    if (IsResourceLocation(location)) {
        const void* data = nullptr;
        uint32_t size = 0;
        const HRESULT result = LoadResourceToBuffer(ResourceNameFromLocation(location), type, data, size);
        if (result != S_OK)
            return result;
        void* target = allocate(size);
        if (target == nullptr)
            return E_FAIL;
        std::memcpy(target, data, size);
        return S_OK;
    }

    const std::optional<std::string> path =
        Platform::Win32::ToLinuxPath(std::u16string_view(location.GetBuffer(), location.GetLength()));
    if (!path || location.IsEmpty())
        return E_FAIL;
    // Any failure of the test (a folder without access, a loop of links) is a failure to read,
    // answered like a missing file rather than thrown at the caller. Only a regular file is
    // read: a FIFO or device named like one could block the read for ever.
    std::error_code error;
    if (!std::filesystem::is_regular_file(*path, error) || error)
        return E_FAIL;
    std::ifstream in(*path, std::ios::binary | std::ios::ate);
    if (!in)
        return E_FAIL;
    const std::streamoff end = in.tellg();
    if (end < 0 || static_cast<uint64_t>(end) > UINT32_MAX)
        return E_FAIL;
    in.seekg(0);
    void* target = allocate(static_cast<size_t>(end));
    if (target == nullptr)
        return E_FAIL;
    in.read(static_cast<char*>(target), end);
    return in.fail() ? E_FAIL : S_OK;
}

} // namespace

void GlobalMemoryHolder::Set(HGLOBAL block, size_t size)
{
    if (block_ != nullptr && block_ != block) {
        GlobalUnlock(block_);
        GlobalFree(block_);
    }
    block_ = block;
    size_ = size;
}

bool IsResourceLocation(const WideString& location)
{
    return location.StartsWith(WideString(u"::"));
}

WideString ResourceNameFromLocation(const WideString& location)
{
    std::u16string name(location.GetBuffer(), location.GetLength());
    if (name.starts_with(u"::"))
        name.erase(0, 2);
    for (char16_t& c : name) {
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
        else if (c == u'.' || c == u' ')
            c = u'_';
    }
    return WideString(name.c_str());
}

HRESULT LoadResourceToBuffer(const WideString& name, const WideString& type, const void*& data, uint32_t& size)
{
    // The program's own resources: one table for every module of the process.
    HRSRC resource = FindResourceW(nullptr, name.GetBuffer(), type.GetBuffer());
    if (resource == nullptr)
        return E_FAIL;
    const DWORD length = SizeofResource(nullptr, resource);
    if (length == 0)
        return E_FAIL;
    HGLOBAL loaded = LoadResource(nullptr, resource);
    if (loaded == nullptr)
        return E_FAIL;
    const void* locked = LockResource(loaded);
    if (locked == nullptr)
        return E_FAIL;
    data = locked;
    size = length;
    return S_OK;
}

HRESULT ReadFileToBuffer(const WideString& location, const WideString& type, std::vector<char>& bytes)
{
    std::vector<char> content;
    const HRESULT result = ReadWhole(location, type, [&](size_t size) -> void* {
        try {
            content.resize(size);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        // A valid address even for an empty content.
        return size == 0 ? static_cast<void*>(&content) : content.data();
    });
    if (result == S_OK)
        bytes.swap(content);
    return result;
}

HRESULT ReadFileOrResourceToBuffer(const WideString& location, const WideString& type, GlobalMemoryHolder& holder)
{
    HGLOBAL block = nullptr;
    size_t blockSize = 0;
    const HRESULT result = ReadWhole(location, type, [&](size_t size) -> void* {
        block = GlobalAlloc(GMEM_MOVEABLE, size);
        blockSize = size;
        return block != nullptr ? GlobalLock(block) : nullptr;
    });
    if (block != nullptr)
        GlobalUnlock(block);
    if (result != S_OK) {
        if (block != nullptr)
            GlobalFree(block);
        return E_FAIL;
    }
    holder.Set(block, blockSize);
    return S_OK;
}

} // namespace HY
