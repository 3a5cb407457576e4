// Direct pixel access: IPixelBuffer is what bitmaps, locked bitmap data and
// the glyph renderer's coverage buffers share; LPixelBuffer is a plain pixel
// array that owns its memory in a reference-counted foundation buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/Buffer.h"

namespace HY {

template <class T>
class IPixelBuffer {
public:
    virtual int32_t GetWidth() const = 0;
    virtual int32_t GetHeight() const = 0;
    // Bytes from one row to the next.
    virtual int32_t GetStride() const = 0;
    virtual const T* GetPixelAddress(int32_t x, int32_t y) const
    {
        return const_cast<IPixelBuffer*>(this)->GetPixelAddress(x, y);
    }
    virtual T* GetPixelAddress(int32_t x, int32_t y) = 0;

protected:
    ~IPixelBuffer() = default;
};

template <class T>
class LPixelBuffer : public IPixelBuffer<T>, public virtual LRefCountedObject {
public:
    // With source pixels: stride x height bytes copied from them. Without: a
    // zero-filled buffer, and a stride of 0 becomes the row's bytes rounded
    // up to a multiple of 16, so that every row starts on a 16-byte boundary.
    LPixelBuffer(int32_t width, int32_t height, int32_t stride, const void* source = nullptr)
        : width_(width), height_(height), stride_(stride)
    {
        if (width < 0 || height < 0 || stride < 0)
            ThrowError<std::invalid_argument>();
        if (source == nullptr && stride_ == 0)
            stride_ = static_cast<int32_t>((int64_t{width} * static_cast<int64_t>(sizeof(T)) + 15) / 16 * 16);
        const int64_t bytes = int64_t{stride_} * height;
        if (bytes > int64_t{0x7FFFFFFF})
            throw Exception<std::bad_alloc>("");
        LBufferT<1, 0>::Create(memory_, static_cast<uint32_t>(bytes), 0, source == nullptr);
        if (source != nullptr && bytes > 0)
            std::memcpy(memory_->GetData(), source, static_cast<size_t>(bytes));
    }

    int32_t GetWidth() const override { return width_; }
    int32_t GetHeight() const override { return height_; }
    int32_t GetStride() const override { return stride_; }
    using IPixelBuffer<T>::GetPixelAddress;
    // Null when the pixel's bytes would end past the buffer.
    T* GetPixelAddress(int32_t x, int32_t y) override
    {
        const int64_t offset = int64_t{y} * stride_ + int64_t{x} * static_cast<int64_t>(sizeof(T));
        if (offset < 0 || offset + static_cast<int64_t>(sizeof(T)) > int64_t{memory_->GetSize()})
            return nullptr;
        return reinterpret_cast<T*>(static_cast<char*>(memory_->GetData()) + offset);
    }
    void* GetData() const { return memory_->GetData(); }

private:
    int32_t width_;
    int32_t height_;
    int32_t stride_;
    RCPtr<LIBuffer> memory_;
};

} // namespace HY
