// A reference for the sample paths: FFmpeg's libswresample doing the same conversion at the
// same rate (so it only converts and packs or unpacks), for benchmarks only. It owns its
// buffers and context; swapping formats between planar and interleaved is its pack/unpack.
#pragma once

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace AudioBench {

class SwresampleConversion {
public:
    SwresampleConversion(AVSampleFormat in, AVSampleFormat out, uint32_t channels, uint32_t frames)
        : frames_(int(frames))
    {
        AVChannelLayout layout;
        av_channel_layout_default(&layout, int(channels));
        if (swr_alloc_set_opts2(&context_, &layout, out, 48000, &layout, in, 48000, 0, nullptr) < 0 ||
            swr_init(context_) < 0) {
            swr_free(&context_);
            return;
        }
        Allocate(in, channels, frames, in_, inPointers_);
        Allocate(out, channels, frames, out_, outPointers_);
    }
    ~SwresampleConversion() { swr_free(&context_); }
    SwresampleConversion(const SwresampleConversion&) = delete;
    SwresampleConversion& operator=(const SwresampleConversion&) = delete;

    bool Ready() const { return context_ != nullptr; }
    void operator()()
    {
        swr_convert(context_, outPointers_.data(), frames_, const_cast<const uint8_t**>(inPointers_.data()), frames_);
        benchmark::DoNotOptimize(outPointers_[0]);
    }

private:
    static void Allocate(AVSampleFormat format, uint32_t channels, uint32_t frames,
                         std::vector<std::vector<uint8_t>>& buffers, std::vector<uint8_t*>& pointers)
    {
        const bool planar = av_sample_fmt_is_planar(format) != 0;
        const size_t width = size_t(av_get_bytes_per_sample(format));
        const uint32_t count = planar ? channels : 1;
        for (uint32_t i = 0; i < count; ++i)
            buffers.emplace_back(width * frames * (planar ? 1 : channels), uint8_t(0x5A + i));
        for (auto& b : buffers)
            pointers.push_back(b.data());
    }

    SwrContext* context_ = nullptr;
    int frames_;
    std::vector<std::vector<uint8_t>> in_, out_;
    std::vector<uint8_t*> inPointers_, outPointers_;
};

} // namespace AudioBench
