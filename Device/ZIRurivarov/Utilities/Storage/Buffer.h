// Byte buffers and the allocator under every dynamically sized block of the
// framework. BufferT rounds its capacity to a granularity and keeps a block
// while the spare bytes stay within a slack, so arrays and strings reallocate
// rarely; LBufferT is the reference-counted form that strings share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"
#include "Platform/Base/BaseTypes.h"

namespace HY {

class IAllocator {
public:
    virtual void* Allocate(size_t bytes) = 0;
    virtual void* AllocateZeroed(size_t count, size_t elementSize) = 0;
    // Contents are kept up to the smaller of the old and new sizes.
    virtual void* Reallocate(void* block, size_t bytes) = 0;
    virtual void Free(void* block) = 0;

protected:
    ~IAllocator() = default;
};

// The C run-time heap. It has no state and no run-time construction, so static
// constructors anywhere may use it, and it is never destroyed.
class SystemAllocator final : public IAllocator {
public:
    constexpr SystemAllocator() noexcept = default;
    void* Allocate(size_t bytes) override { return std::malloc(bytes); }
    void* AllocateZeroed(size_t count, size_t elementSize) override { return std::calloc(count, elementSize); }
    void* Reallocate(void* block, size_t bytes) override { return std::realloc(block, bytes); }
    void Free(void* block) override { std::free(block); }
};

inline constinit SystemAllocator gSystemAllocator;

constexpr SystemAllocator& GetSystemAllocator() noexcept
{
    return gSystemAllocator;
}

class IBuffer {
public:
    virtual uint32_t GetSize() const = 0;
    // The contents are lost when the block changes.
    virtual uint32_t SetSize(uint32_t bytes) = 0;
    // The contents are kept up to the smaller size.
    virtual uint32_t Resize(uint32_t bytes) = 0;
    // A negative count runs to the end. S_OK, or E_INVALIDARG for a range past the size.
    virtual HRESULT Fill(int value, uint32_t offset, int32_t count) = 0;
    virtual HRESULT FillWords(int value, uint32_t offset, int32_t count) = 0;
    virtual uint32_t GetCapacity() const = 0;
    virtual void* GetData() const = 0;

protected:
    ~IBuffer() = default;
};

// Capacity is a multiple of Granularity; a smaller size keeps the block while
// the spare bytes stay within the larger of Granularity - 1 and Slack. Growing
// past the capacity reallocates to the rounded size, not geometrically. Ptr is
// the type of pointer the owner sees; the fourth argument has no effect.
template <uint32_t Granularity, uint32_t Slack, uint32_t Alignment = 8, class Ptr = char*,
          auto Allocator = &GetSystemAllocator>
class BufferT : public virtual IBuffer {
    static_assert(Granularity > 0);
    static_assert(std::is_pointer_v<Ptr>);

public:
    static constexpr uint32_t kKeep = std::max(Granularity - 1, Slack);

    BufferT() noexcept = default;
    BufferT(const BufferT&) = delete;
    BufferT& operator=(const BufferT&) = delete;
    virtual ~BufferT() { FreeBlock(); }

    uint32_t GetSize() const final { return size_; }
    uint32_t GetCapacity() const final { return capacity_; }
    void* GetData() const final { return data_; }
    Ptr Data() const noexcept { return data_; }

    uint32_t SetSize(uint32_t bytes) final
    {
        if (bytes == 0) {
            FreeBlock();
            return 0;
        }
        const uint32_t capacity = RoundUp(bytes);
        if (capacity != capacity_) {
            FreeBlock();
            data_ = static_cast<Ptr>(CheckedAllocate(capacity));
            capacity_ = capacity;
        }
        size_ = bytes;
        return bytes;
    }

    uint32_t Resize(uint32_t bytes) final
    {
        if (capacity_ == 0)
            return SetSize(bytes);
        if (capacity_ >= bytes && capacity_ - bytes <= kKeep) {
            size_ = bytes;
            return bytes;
        }
        const uint32_t capacity = RoundUp(bytes);
        if (capacity == 0) {
            FreeBlock();
            return 0;
        }
        void* block = Allocator().Reallocate(data_, capacity);
        if (block == nullptr) [[unlikely]]
            ThrowError<std::bad_alloc>();
        data_ = static_cast<Ptr>(block);
        capacity_ = capacity;
        size_ = bytes;
        return bytes;
    }

    HRESULT Fill(int value, uint32_t offset, int32_t count) final
    {
        if (count < 0) {
            if (offset > size_)
                return E_INVALIDARG;
            count = static_cast<int32_t>(size_ - offset);
        } else if (uint64_t{offset} + uint64_t(count) > size_) {
            return E_INVALIDARG;
        }
        if (count > 0)
            std::memset(Bytes() + offset, value & 0xFF, static_cast<size_t>(count));
        return S_OK;
    }

    HRESULT FillWords(int value, uint32_t offset, int32_t count) final
    {
        if (count < 0) {
            if (offset > size_)
                return E_INVALIDARG;
            count = static_cast<int32_t>((size_ - offset) / 2);
        } else if (uint64_t{offset} + 2 * uint64_t(count) > size_) {
            return E_INVALIDARG;
        }
        const auto word = static_cast<uint16_t>(value);
        // The offset is in bytes and need not be aligned to a 16-bit unit.
        for (int32_t i = 0; i < count; ++i)
            std::memcpy(Bytes() + offset + 2 * static_cast<uint32_t>(i), &word, 2);
        return S_OK;
    }

    // Takes a block of exactly `bytes`, unrounded, as the starting capacity of a
    // buffer constructed with a reserve; the size is 0.
    void ReserveExactly(uint32_t bytes)
    {
        FreeBlock();
        if (bytes == 0)
            return;
        data_ = static_cast<Ptr>(CheckedAllocate(bytes));
        capacity_ = bytes;
    }

private:
    static constexpr uint32_t RoundUp(uint32_t bytes)
    {
        return static_cast<uint32_t>((uint64_t{bytes} + Granularity - 1) / Granularity * Granularity);
    }
    static void* CheckedAllocate(uint32_t bytes)
    {
        void* block = Allocator().Allocate(bytes);
        if (block == nullptr) [[unlikely]]
            ThrowError<std::bad_alloc>();
        return block;
    }
    char* Bytes() const noexcept { return reinterpret_cast<char*>(data_); }
    void FreeBlock() noexcept
    {
        if (data_ != nullptr)
            Allocator().Free(data_);
        data_ = nullptr;
        size_ = 0;
        capacity_ = 0;
    }

    Ptr data_ = nullptr;
    uint32_t size_ = 0;
    uint32_t capacity_ = 0;
};

// A reference-counted byte buffer: the shared storage of strings.
class LIBuffer : public virtual IBuffer, public virtual LRefCountedObject {
public:
    // A new buffer of newSize zero bytes holding this buffer's bytes from offset on.
    virtual RCPtr<LIBuffer>& CreateResizedCopy(RCPtr<LIBuffer>& out, uint32_t newSize, uint32_t offset) const = 0;
};

template <uint32_t Granularity, uint32_t Slack, uint32_t Alignment = 8, class Ptr = char*,
          auto Allocator = &GetSystemAllocator>
class LBufferT : public BufferT<Granularity, Slack, Alignment, Ptr, Allocator>, public LIBuffer {
    using Storage = BufferT<Granularity, Slack, Alignment, Ptr, Allocator>;

public:
    // A reserve larger than the size is taken whole and kept by the resize to
    // the size as long as the spare bytes stay within the slack.
    LBufferT(uint32_t size, uint32_t reserve, bool zeroFill)
    {
        if (size < reserve)
            Storage::ReserveExactly(reserve);
        Storage::Resize(size);
        if (size > 0 && zeroFill)
            std::memset(Storage::GetData(), 0, size);
    }

    static RCPtr<LIBuffer>& Create(RCPtr<LIBuffer>& out, uint32_t size, uint32_t reserve, bool zeroFill)
    {
        out = RCPtr<LIBuffer>(new LBufferT(size, reserve, zeroFill));
        return out;
    }

    RCPtr<LIBuffer>& CreateResizedCopy(RCPtr<LIBuffer>& out, uint32_t newSize, uint32_t offset) const override
    {
        Create(out, newSize, 0, true);
        const uint32_t size = this->GetSize();
        if (offset < size) {
            const uint32_t count = std::min(newSize, size - offset);
            if (count > 0)
                std::memcpy(out->GetData(), static_cast<const char*>(this->GetData()) + offset, count);
        }
        return out;
    }

    ConstRCPtr<LRefCountedObject> CreateCopy() const override
    {
        const uint32_t size = this->GetSize();
        auto* copy = new LBufferT(size, 0, true);
        ConstRCPtr<LRefCountedObject> held(copy);
        if (size > 0)
            std::memcpy(copy->GetData(), this->GetData(), size);
        return held;
    }
};

} // namespace HY
