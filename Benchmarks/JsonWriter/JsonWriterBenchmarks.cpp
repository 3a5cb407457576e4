// Saving the model of a synthetic application descriptor of about 100 KB (the size of the
// panel's own) and of ones 10 and 100 times its size (SyntheticDescriptor.h) through the JSON
// writer, against nlohmann's tab-indented dump of the document the writer produces plus one
// replacement of a file with it, in the same run. A save walks the model, builds the document,
// serialises it and replaces the file (a temporary file, flushed, renamed).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "Benchmarks/Common/AlternatingBaseline.h"
#include "Benchmarks/Common/SyntheticDescriptor.h"
#include "Device/ZIRurivarov/SkinStorage/JsonDescriptorWriter.h"

namespace {

namespace fs = std::filesystem;

// One loaded model per size, and the document the writer makes of it.
struct Fixture {
    fs::path folder;
    HY::RCPtr<HY::LApplicationDescriptor> descriptor;
    nlohmann::ordered_json document;
    size_t bytes = 0;

    explicit Fixture(int scale)
    {
        folder = fs::temp_directory_path() / ("zq-json-write-bench-" + std::to_string(getpid()) + "-" + std::to_string(scale));
        fs::create_directories(folder);
        std::ofstream(folder / "Application.dsc", std::ios::binary)
            << BenchCommon::SyntheticDescriptor(BenchCommon::kGroupsPer100KB * scale);
        const HY::WideString where(folder.string().c_str());
        HY::ControlSkinMap controlSkins;
        if (HY::ReadApplicationDescriptorJson(descriptor, controlSkins, where, HY::WideString(u"Application.dsc")) != 0)
            return;
        fs::path out = folder / "out";
        if (HY::WriteApplicationDescriptorJson(descriptor, HY::WideString(out.string().c_str()), u"Application.dsc", 1) != 0)
            return;
        std::ifstream written(out / "AppSkins/Application.dsc", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
        bytes = text.size();
        document = nlohmann::ordered_json::parse(text);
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

void BM_SaveDescriptor(benchmark::State& state)
{
    Fixture& fixture = FixtureOf(static_cast<int>(state.range(0)));
    if (!fixture.descriptor || fixture.bytes == 0) {
        state.SkipWithError("the fixture could not be loaded and saved");
        return;
    }
    const HY::WideString target((fixture.folder / "save").string().c_str());
    const HY::WideString baselineFile((fixture.folder / "baseline.dsc").string().c_str());
    BenchCommon::Against(
        state,
        [&] {
            if (HY::WriteApplicationDescriptorJson(fixture.descriptor, target, u"Application.dsc", 1) != 0)
                state.SkipWithError("the save failed");
        },
        [&] {
            const std::string text = HY::SerializeDescriptorDocument(fixture.document);
            HY::WriteBufferToFile(baselineFile, text.data(), text.size());
        },
        1);
    state.counters["bytes"] = static_cast<double>(fixture.bytes);
    state.counters["ns_per_byte"] = state.counters["ns"] / static_cast<double>(fixture.bytes);
}
BENCHMARK(BM_SaveDescriptor)->Arg(1)->Arg(10)->Arg(100)->ArgName("x100KB")->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
