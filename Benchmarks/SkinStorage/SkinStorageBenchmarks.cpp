// Loading and saving a skin of 10,000 controls (about 10 MB) through the JSON skin store, as the
// panel loads its skins at start-up and the designer saves them: against nlohmann's ordered
// parse of the same bytes (the load), and against nlohmann's tab-indented dump of the saved
// document plus one replacement of a file with it (the save), in the same run. A load reads the
// file and releases everything it built; a save writes the descriptor and the string-ID header
// (the header is generated and compared each time; its text does not change). "x_baseline" is
// the ratio of wall times, "cpu_x_baseline" that of the processor time of the two.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <time.h>
#include <unistd.h>

#include "Benchmarks/Common/AlternatingBaseline.h"
#include "Device/ZIRurivarov/SkinStorage/JsonDescriptorWriter.h"
#include "Device/ZIRurivarov/SkinStorage/JsonSkinStorageBackend.h"
#include "Device/ZIRurivarov/SkinStorage/SkinUtils.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPanels = 100;
constexpr int kControlsPerPanel = 100;

std::string Axis(int size)
{
    return R"({"position": {"anchor": 0.0, "docked": false, "reference": "client", "relOffset": 0.0, "absOffset": 2},
  "size": {"reference": "self", "relOffset": 0.0, "absOffset": )" + std::to_string(size) + R"(},
  "minSize": {"reference": "self", "relOffset": 0.0, "absOffset": 0},
  "maxSize": {"reference": "self", "relOffset": 0.0, "absOffset": 0}})";
}

// The text and the number (appended, not summed: GCC 12 warns falsely about the sums).
std::string Numbered(const char* text, int number)
{
    std::string result(text);
    result.append(std::to_string(number));
    return result;
}

std::string Control(const std::string& name, const std::string& skin, int lOrder, const std::string& id)
{
    std::string text = R"({"name": ")";
    text += name + R"(", "class": "Framework.Panel", "skin": ")" + skin + R"(")";
    if (!id.empty())
        text += R"(, "stringTable": [{"id": ")" + id + R"(", "strings": [{"lcid": 9, "text": "Text of )" + id +
                R"("}, {"lcid": 7, "text": "Text von )" + id + R"("}]}])";
    return text + R"(, "layout": {"clip": true, "zOrder": 0, "lOrder": )" + std::to_string(lOrder) +
           R"(, "tabStop": 0, "visible": true, "xPlacement": )" + Axis(40 + lOrder % 50) + R"(, "yPlacement": )" + Axis(20) +
           R"(}, "font": {"inheritsFromParent": false, "sizeIsRelative": false, "xOverflow": "clip", "yOverflow": "clip"}})";
}

// 100 panels of 100 controls, each control with a string table of its own text; every section
// of the format is present.
std::string SkinDocument()
{
    std::ostringstream controls, panels;
    controls << R"({"class": "Framework.Panel", "skin": "Leaf", "lookList": ["Look", null]})";
    for (int p = 0; p < kPanels; ++p) {
        controls << R"(,
{"class": "Framework.Panel", "skin": "Panel)" << p << R"(", "lookList": ["Look"], "subControls": [)";
        for (int c = 0; c < kControlsPerPanel; ++c)
            controls << (c ? ",\n" : "\n")
                     << Control(Numbered("c", c), "Leaf", c, Numbered("P", p) + Numbered("_C", c) + "_TEXT");
        controls << "]}";
        panels << (p ? ",\n" : "") << Control(Numbered("panel", p), Numbered("Panel", p), p, "");
    }
    std::string document = R"({"version": 1, "name": "Bench", "locales": [9, 7],
"colorizers": [{"name": "Ink", "color": "#112233FF", "type": "solid"}],
"parts": [{"name": "Fill", "width": 4, "height": 4, "resize": "tile", "colorizer": "Ink"}],
"nonClientLists": [{"name": "Frame", "parts": [{"name": "Fill", "offsetLeft": 0, "offsetTop": 0, "offsetBottom": 0, "width": 2}]}],
"looks": [{"name": "Look", "clientPart": {"name": "Fill", "offsetLeft": 2, "offsetTop": 0, "offsetRight": 0, "offsetBottom": 0}, "nonClientList": "Frame"}],
"controls": [)";
    document += controls.str();
    document += R"(],
"skins": [{"name": "Main", "font": {"family": "Arial", "size": 9.0, "style": 0}, "subControls": [)";
    document += panels.str();
    document += "]}]}";
    return document;
}

// The skin folder, the loaded model and the document its save writes.
struct Fixture {
    fs::path folder;
    std::string bytes;
    HY::RCPtr<HY::LApplicationDescriptor> descriptor;
    nlohmann::ordered_json saved;

    Fixture()
    {
        folder = fs::temp_directory_path() / ("zq-skin-storage-bench-" + std::to_string(getpid()));
        fs::create_directories(folder / "save");
        bytes = SkinDocument();
        std::ofstream(folder / "Application.dsc", std::ios::binary) << bytes;
        // The header goes to the skin root's "GeneratedCode".
        HY::SkinUtils::SetConfiguredPath(HY::WideString(folder.string().c_str()));
        HY::JsonSkinStorageBackend store;
        store.SetFolder(HY::WideString(folder.string().c_str()));
        if (store.LoadApplicationDescriptor(descriptor, HY::WideString(u"Application.dsc")) != 0) return;
        HY::JsonSkinStorageBackend saver;
        saver.SetFolder(HY::WideString((folder / "save").string().c_str()));
        if (FAILED(saver.Save(descriptor))) return;
        std::ifstream written(folder / "save/AppSkins/Application.dsc", std::ios::binary);
        saved = nlohmann::ordered_json::parse(std::string((std::istreambuf_iterator<char>(written)),
                                                          std::istreambuf_iterator<char>()));
    }
    ~Fixture()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

// The thread's processor time, beside the wall time the ratio is taken from: a save waits for its
// flushes, which a busy disk can stretch far beyond the work itself.
double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs f, adding the processor time it took to total.
template <class F>
void Timed(double& total, F&& f)
{
    const double start = ThreadSeconds();
    f();
    total += ThreadSeconds() - start;
}

void SetProcessorRatio(benchmark::State& state, double work, double baseline)
{
    state.counters["cpu_x_baseline"] = baseline > 0 ? work / baseline : 0;
}

Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

void BM_LoadSkin(benchmark::State& state)
{
    Fixture& fixture = TheFixture();
    if (!fixture.descriptor) {
        state.SkipWithError("the fixture could not be loaded");
        return;
    }
    HY::JsonSkinStorageBackend store;
    store.SetFolder(HY::WideString(fixture.folder.string().c_str()));
    double work = 0, baseline = 0;
    BenchCommon::Against(
        state,
        [&] {
            Timed(work, [&] {
                HY::RCPtr<HY::LApplicationDescriptor> descriptor;
                if (store.LoadApplicationDescriptor(descriptor, HY::WideString(u"Application.dsc")) != 0)
                    state.SkipWithError("the load failed");
                benchmark::DoNotOptimize(descriptor.Get());
            });
        },
        [&] {
            Timed(baseline, [&] {
                auto document = nlohmann::ordered_json::parse(fixture.bytes);
                benchmark::DoNotOptimize(document.size());
            });
        },
        1);
    SetProcessorRatio(state, work, baseline);
    state.counters["bytes"] = static_cast<double>(fixture.bytes.size());
}
BENCHMARK(BM_LoadSkin)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SaveSkin(benchmark::State& state)
{
    Fixture& fixture = TheFixture();
    if (!fixture.descriptor || fixture.saved.is_null()) {
        state.SkipWithError("the fixture could not be loaded and saved");
        return;
    }
    HY::JsonSkinStorageBackend store;
    store.SetFolder(HY::WideString((fixture.folder / "save").string().c_str()));
    const HY::WideString baselineFile((fixture.folder / "baseline.dsc").string().c_str());
    double work = 0, baseline = 0;
    BenchCommon::Against(
        state,
        [&] {
            Timed(work, [&] {
                if (FAILED(store.Save(fixture.descriptor))) state.SkipWithError("the save failed");
            });
        },
        [&] {
            Timed(baseline, [&] {
                const std::string text = HY::SerializeDescriptorDocument(fixture.saved);
                HY::WriteBufferToFile(baselineFile, text.data(), text.size());
            });
        },
        1);
    SetProcessorRatio(state, work, baseline);
    state.counters["bytes"] = static_cast<double>(fixture.bytes.size());
}
BENCHMARK(BM_SaveSkin)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
