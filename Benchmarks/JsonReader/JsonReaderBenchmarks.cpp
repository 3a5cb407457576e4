// Loading a synthetic application descriptor of about 100 KB (the size of the panel's own) and
// ones 10 and 100 times its size with unique names, against nlohmann's parse of the same bytes
// in the same run. Each group of the document has a colorizer, three parts, a non-client list,
// two looks and a control skin whose three children name the previous group's control skin
// and a leaf control skin listed at the end of "controls", which is read at the reference. A load includes
// reading the file and releasing everything it built.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "Benchmarks/Common/AlternatingBaseline.h"
#include "Device/ZIRurivarov/SkinStorage/JsonDescriptorReader.h"

namespace {

namespace fs = std::filesystem;

constexpr int kGroupsPer100KB = 30;

std::string Axis(int size)
{
    return R"({"position": {"anchor": 0.0, "docked": false, "reference": "client", "relOffset": 0.0, "absOffset": 2},
      "size": {"reference": "self", "relOffset": 0.0, "absOffset": )" + std::to_string(size) + R"(},
      "minSize": {"reference": "self", "relOffset": 0.0, "absOffset": 0},
      "maxSize": {"reference": "self", "relOffset": 0.0, "absOffset": 0}})";
}

std::string Child(const std::string& name, const std::string& skin, int lOrder)
{
    return R"({"name": ")" + name + R"(", "class": "Framework.Panel", "skin": ")" + skin +
           R"(", "layout": {"clip": true, "zOrder": 0, "lOrder": )" + std::to_string(lOrder) +
           R"(, "tabStop": 0, "visible": true, "xPlacement": )" + Axis(40 + lOrder) + R"(, "yPlacement": )" + Axis(20) +
           R"(}, "font": {"inheritsFromParent": false, "sizeIsRelative": false, "xOverflow": "clip", "yOverflow": "clip"}})";
}

std::string Document(int groups)
{
    std::ostringstream colorizers, parts, lists, looks, controls, leaves;
    for (int g = 0; g < groups; ++g) {
        const std::string n = std::to_string(g);
        const char* sep = g ? ",\n" : "";
        char colour[16];
        std::snprintf(colour, sizeof colour, "#%06XFF", g & 0xFFFFFF);
        colorizers << sep << R"({"name": "Ink)" << n << R"(", "color": ")" << colour << R"(", "type": "solid"})";
        parts << sep << R"({"name": "Fill)" << n << R"(", "width": 8, "height": 8, "resize": "tile", "colorizer": "Ink)" << n
              << R"("}, {"name": "Edge)" << n << R"(", "width": 4, "height": )" << (g % 1000 + 1)
              << R"(, "resize": "stretch", "colorizer": "Ink)" << n << R"("}, {"name": "Text)" << n
              << R"(", "width": 1, "height": 1, "resize": "center", "colorizer": "Ink)" << n << R"(", "colorizerAlphaMod": 0.5})";
        lists << sep << R"({"name": "Frame)" << n << R"(", "parts": [{"name": "Edge)" << n
              << R"(", "offsetLeft": 0, "offsetTop": 0, "offsetBottom": 0}, {"name": "Edge)" << n
              << R"(", "offsetTop": 0, "offsetRight": 0, "offsetBottom": 0, "width": 4}]})";
        for (const char* state : {"Up", "Down"})
            looks << (g || state[0] == 'D' ? ",\n" : "") << R"({"name": "Look)" << state << n
                  << R"(", "clientPart": {"name": "Fill)" << n
                  << R"(", "offsetLeft": 4, "offsetTop": 0, "offsetRight": -4, "offsetBottom": 0}, "nonClientList": "Frame)" << n
                  << R"(", "text": {"xAlignment": 0.5, "xRelOffset": [0.0, 1.0], "xAbsOffset": [2, -2], "yAlignment": 0.5, "yRelOffset": [0.0, 1.0], "yAbsOffset": [0, 0], "part": "Text)"
                  << n << R"("}})";
        controls << sep << R"({"class": "Framework.Panel", "skin": "Box)" << n << R"(", "lookList": ["LookUp)" << n
                 << R"(", null, "LookDown)" << n << R"("])";
        if (g > 0) {
            const std::string previous = "Box" + std::to_string(g - 1);
            controls << R"(, "subControls": [)" << Child("a", previous, 2) << ", " << Child("b", "Leaf" + n, 0) << ", "
                     << Child("c", previous, 1) << "]";
        }
        controls << "}";
        leaves << R"(,
{"class": "Framework.Panel", "skin": "Leaf)" << n << R"(", "lookList": ["LookUp)" << n << R"("]})";
    }
    return "{\n\"version\": 1, \"name\": \"Bench\", \"locales\": [9],\n\"colorizers\": [" + colorizers.str() +
           "],\n\"parts\": [" + parts.str() + "],\n\"nonClientLists\": [" + lists.str() + "],\n\"looks\": [" +
           looks.str() + "],\n\"controls\": [" + controls.str() + leaves.str() + "],\n\"skins\": [{\"name\": \"Main\", \"font\": {\"family\": \"Arial\", \"size\": 9.0, \"style\": 0}, \"subControls\": [" +
           Child("root", "Box" + std::to_string(groups - 1), 0) + "]}]\n}";
}

// One folder per size, written once and removed at exit.
struct Fixture {
    fs::path folder;
    std::string bytes;

    explicit Fixture(int scale)
    {
        folder = fs::temp_directory_path() /
                 ("zq-json-bench-" + std::to_string(getpid()) + "-" + std::to_string(scale));
        fs::create_directories(folder);
        bytes = Document(kGroupsPer100KB * scale);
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
