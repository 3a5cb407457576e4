/*
 * Checks the raw byte buffers: how BufferT rounds its capacity and when it keeps a larger block,
 * which ranges Fill and FillWords accept, and how the counted LBufferT is created, copied and
 * shared. The first template argument is the step to which capacities are rounded up, the second
 * the slack, the number of unused bytes a buffer may keep when it shrinks. CheckResizes runs a
 * list of steps on one buffer, so each expected capacity depends on the steps before it.
 */
#include "Device/ZIRurivarov/Utilities/Storage/Buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace HY;

struct Step {
    uint32_t resizeTo;
    uint32_t capacity;
};

// Each step resizes and checks the capacity; bytes written before a step stay
// in place up to the smaller size.
template <class Buffer>
void CheckResizes(std::initializer_list<Step> steps)
{
    Buffer buffer;
    uint32_t previous = 0;
    for (const Step step : steps) {
        SCOPED_TRACE(testing::Message() << "Resize(" << step.resizeTo << ")");
        // Neighbouring bytes differ and the first is 1, so shifted or zeroed contents show up in
        // the comparison after the resize.
        for (uint32_t i = 0; i < previous; ++i)
            static_cast<uint8_t*>(buffer.GetData())[i] = static_cast<uint8_t>(i * 7 + 1);
        EXPECT_EQ(buffer.Resize(step.resizeTo), step.resizeTo);
        EXPECT_EQ(buffer.GetSize(), step.resizeTo);
        EXPECT_EQ(buffer.GetCapacity(), step.capacity);
        // The pointer follows the capacity, not the size: a buffer resized to 0 within its slack
        // still has a block.
        EXPECT_EQ(buffer.GetData() == nullptr, step.capacity == 0);
        for (uint32_t i = 0; i < std::min(previous, step.resizeTo); ++i)
            ASSERT_EQ(static_cast<uint8_t*>(buffer.GetData())[i], static_cast<uint8_t>(i * 7 + 1));
        previous = step.resizeTo;
    }
}

TEST(Buffer, ResizeKeepsTheBlockWithinTheSlack)
{
    CheckResizes<BufferT<1, 128>>({{100, 100}, {50, 100}, {300, 300}, {100, 100}, {0, 100}});
    CheckResizes<BufferT<4, 0>>({{5, 8}, {8, 8}, {6, 8}, {4, 4}, {9, 12}});
    // The slack is measured from the requested size, not the rounded one. From 2048 to 1 leaves
    // 2047 unused, above 1024, so the block shrinks to 1024; from 1024 to 0 leaves exactly 1024,
    // which is kept.
    CheckResizes<BufferT<1024, 1024>>({{1024, 1024}, {0, 1024}, {1025, 2048}, {1, 1024}, {0, 1024}});
    CheckResizes<BufferT<8192, 6400>>({{4, 8192}, {0, 0}});
    CheckResizes<BufferT<400, 6400>>({{1, 400}, {401, 800}, {0, 800}});
}

TEST(Buffer, SetSizeKeepsContentsOnlyWhileTheRoundedSizeStays)
{
    BufferT<4, 0> buffer;
    EXPECT_EQ(buffer.SetSize(7), 7u);
    EXPECT_EQ(buffer.GetCapacity(), 8u);
    std::memcpy(buffer.GetData(), "abcdefg", 7);
    EXPECT_EQ(buffer.SetSize(5), 5u); // still 8 bytes: the same block and contents
    EXPECT_EQ(std::memcmp(buffer.GetData(), "abcde", 5), 0);
    // Nine rounds up to 12, a different block size, so the contents are no longer promised and
    // none are compared.
    EXPECT_EQ(buffer.SetSize(9), 9u);
    EXPECT_EQ(buffer.GetCapacity(), 12u);
    EXPECT_EQ(buffer.SetSize(0), 0u);
    EXPECT_EQ(buffer.GetCapacity(), 0u);
    EXPECT_EQ(buffer.GetData(), nullptr);
}

TEST(Buffer, FillChecksTheRangeAgainstTheSize)
{
    struct Case {
        bool words;
        uint32_t size;
        uint32_t offset;
        // Counts bytes for Fill and words for FillWords; -1 fills up to the end. Four words from
        // offset 1 need 8 bytes and just fit in 9, while from offset 2 they do not. With -1 from
        // offset 4, five bytes remain, so two words are written and the odd last byte stays. An
        // offset equal to the size is valid and fills nothing.
        int32_t count;
        HRESULT result;
        std::vector<uint8_t> expected; // all bytes afterwards (buffer starts as 0x11)
    };
    const Case cases[] = {
        {false, 10, 2, -1, S_OK, {0x11, 0x11, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {false, 10, 11, -1, E_INVALIDARG, std::vector<uint8_t>(10, 0x11)},
        {false, 10, 8, 3, E_INVALIDARG, std::vector<uint8_t>(10, 0x11)},
        {false, 10, 10, -1, S_OK, std::vector<uint8_t>(10, 0x11)},
        {false, 4, 1, 2, S_OK, {0x11, 0xFF, 0xFF, 0x11}},
        {true, 9, 4, -1, S_OK, {0x11, 0x11, 0x11, 0x11, 0xFF, 0xEE, 0xFF, 0xEE, 0x11}},
        {true, 9, 1, 4, S_OK, {0x11, 0xFF, 0xEE, 0xFF, 0xEE, 0xFF, 0xEE, 0xFF, 0xEE}},
        {true, 9, 2, 4, E_INVALIDARG, std::vector<uint8_t>(9, 0x11)},
        {true, 9, 10, -1, E_INVALIDARG, std::vector<uint8_t>(9, 0x11)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.words ? "FillWords(" : "Fill(") << c.offset << ", " << c.count
                                        << ") of " << c.size);
        BufferT<1, 0> buffer;
        buffer.SetSize(c.size);
        std::memset(buffer.GetData(), 0x11, c.size);
        // Both values are wider than what is stored: 0x12EEFF is cut to the word 0xEEFF, written
        // low byte first as FF EE, and 0x3FF to the byte 0xFF.
        const HRESULT result = c.words ? buffer.FillWords(0x12EEFF, c.offset, c.count)
                                       : buffer.Fill(0x3FF, c.offset, c.count);
        EXPECT_EQ(result, c.result);
        const auto* bytes = static_cast<const uint8_t*>(buffer.GetData());
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + c.size), c.expected);
    }
}

using StringBuffer = LBufferT<1, 128>;
using ExactBuffer = LBufferT<1, 0>;

TEST(LBuffer, ReserveSurvivesOnlyWithinTheSlack)
{
    RCPtr<LIBuffer> buffer;
    StringBuffer::Create(buffer, 10, 100, true);
    EXPECT_EQ(buffer->GetSize(), 10u);
    EXPECT_EQ(buffer->GetCapacity(), 100u);
    EXPECT_EQ(std::vector<char>(static_cast<char*>(buffer->GetData()), static_cast<char*>(buffer->GetData()) + 10),
              std::vector<char>(10, 0));
    EXPECT_EQ(buffer->GetRefCount(), 1);

    // The reserve is dropped altogether when it exceeds the size by more than the slack: 200 - 10
    // = 190 is above 128, whereas 100 - 10 = 90 was kept. With no slack even one spare byte is too
    // many.
    StringBuffer::Create(buffer, 10, 200, false);
    EXPECT_EQ(buffer->GetCapacity(), 10u);
    ExactBuffer::Create(buffer, 10, 11, true);
    EXPECT_EQ(buffer->GetCapacity(), 10u);
    ExactBuffer::Create(buffer, 0, 0, true);
    EXPECT_EQ(buffer->GetData(), nullptr);
}

TEST(LBuffer, ResizedCopyTakesTheBytesFromTheOffset)
{
    RCPtr<LIBuffer> source;
    ExactBuffer::Create(source, 6, 0, false);
    std::memcpy(source->GetData(), "abcdef", 6);

    struct Case {
        uint32_t newSize;
        uint32_t offset;
        std::vector<char> expected;
    };
    // Bytes past the end of the source read as zero: four bytes from offset 3 of "abcdef" give
    // "def" and a zero. An offset at or beyond the end is not an error and gives zeros only.
    for (const Case& c : {Case{4, 3, {'d', 'e', 'f', 0}}, Case{2, 1, {'b', 'c'}}, Case{3, 6, {0, 0, 0}},
                          Case{2, 9, {0, 0}}, Case{0, 0, {}}}) {
        RCPtr<LIBuffer> copy;
        EXPECT_EQ(&source->CreateResizedCopy(copy, c.newSize, c.offset), &copy);
        ASSERT_EQ(copy->GetSize(), c.newSize);
        const auto* bytes = static_cast<const char*>(copy->GetData());
        EXPECT_EQ(std::vector<char>(bytes, bytes + c.newSize), c.expected);
        EXPECT_EQ(copy->GetRefCount(), 1);
    }
}

// A buffer being written is private: another holder gets its own copy.
TEST(LBuffer, UnshareableBufferIsCopiedForAFurtherHolder)
{
    RCPtr<LIBuffer> writer;
    StringBuffer::Create(writer, 3, 0, false);
    std::memcpy(writer->GetData(), "xyz", 3);
    writer->SetUnshareable(true);

    ConstRCPtr<LIBuffer> reader(writer);
    ASSERT_NE(reader.Get(), writer.Get());
    EXPECT_EQ(reader->GetSize(), 3u);
    EXPECT_EQ(std::memcmp(reader->GetData(), "xyz", 3), 0);
    // The copy does not inherit the unshareable mark, so further holders can share it.
    EXPECT_TRUE(reader->IsShareable());
    EXPECT_EQ(writer->GetRefCount(), 1);
    EXPECT_EQ(reader->GetRefCount(), 1);
}

} // namespace
