// Loading a synthetic application descriptor of about 100 KB (the size of the panel's own) and
// ones 10 and 100 times its size (SyntheticDescriptor.h), against nlohmann's parse of the same
// bytes in the same run. A load includes reading the file and releasing everything it built.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "Benchmarks/Common/AlternatingBaseline.h"
#include "Benchmarks/Common/SyntheticDescriptor.h"
#include "Device/ZIRurivarov/SkinStorage/JsonDescriptorReader.h"

namespace {

namespace fs = std::filesystem;

// One folder per size, written once and removed at exit.
struct Fixture {
    fs::path folder;
    std::string bytes;

    explicit Fixture(int scale)
    {
        folder = fs::temp_directory_path() /
                 ("zq-json-bench-" + std::to_string(getpid()) + "-" + std::to_string(scale));
        fs::create_directories(folder);
        bytes = BenchCommon::SyntheticDescriptor(BenchCommon::kGroupsPer100KB * scale);
        std::ofstream(folder / "Application.dsc", std::ios::binary) << bytes;
    }
    ~Fixture()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

Fixture& FixtureOf(int scale)
{
    static Fixture x1(1), x10(10), x100(100);
    return scale == 1 ? x1 : scale == 10 ? x10 : x100;
}

void BM_LoadDescriptor(benchmark::State& state)
{
    const int scale = static_cast<int>(state.range(0));
    Fixture& fixture = FixtureOf(scale);
    const HY::WideString folder(fixture.folder.string().c_str());
    BenchCommon::Against(
        state,
        [&] {
            HY::RCPtr<HY::LApplicationDescriptor> descriptor;
            HY::ControlSkinMap controlSkins;
            if (HY::ReadApplicationDescriptorJson(descriptor, controlSkins, folder, HY::WideString(u"Application.dsc")) != 0)
                state.SkipWithError("the load failed");
            benchmark::DoNotOptimize(descriptor.Get());
        },
        [&] {
            auto document = nlohmann::ordered_json::parse(fixture.bytes);
            benchmark::DoNotOptimize(document.size());
        },
        1);
    state.counters["bytes"] = static_cast<double>(fixture.bytes.size());
    state.counters["ns_per_byte"] = state.counters["ns"] / static_cast<double>(fixture.bytes.size());
}
BENCHMARK(BM_LoadDescriptor)->Arg(1)->Arg(10)->Arg(100)->ArgName("x100KB")->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
