// The application editor's snapshot: the copy of an application descriptor it takes at opening
// and after each export, and the comparison that tells whether edits are unsaved, on skins of
// 100 and 1,000 top-level controls (10,000 too for the comparison, to show its growth). The copy
// is measured against a JSON load of the same descriptor, and the comparison against the copy, in
// the same run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <unistd.h>

#include "Benchmarks/Common/AlternatingBaseline.h"
#include "Benchmarks/Common/SyntheticDescriptor.h"
#include "Device/ZIRurivarov/Controls/Designer/AppEditDlg.h"
#include "Device/ZIRurivarov/SkinStorage/JsonDescriptorReader.h"

namespace {

namespace fs = std::filesystem;

// One skin "Main" of `controls` panels wearing the control skin "Box", each with its layout, font
// and a string table of two texts.
std::string Descriptor(int controls)
{
    std::ostringstream children;
    for (int i = 0; i < controls; ++i) {
        std::string child = BenchCommon::SyntheticChild("c" + std::to_string(i), "Box", i);
        child.insert(child.size() - 1, R"(, "stringTable": [{"id": "LABEL", "strings": [{"lcid": 9, "text": "Label )" +
                                           std::to_string(i) + R"("}]}, {"id": "TIP", "strings": [{"lcid": 9, "text": "Tip"}]}])");
        children << (i ? ",\n" : "") << child;
    }
    return R"({"version": 1, "name": "Bench", "locales": [9],
"colorizers": [{"name": "Ink", "color": "#102030FF", "type": "solid"}],
"parts": [{"name": "Fill", "width": 8, "height": 8, "resize": "tile", "colorizer": "Ink"}],
"looks": [{"name": "Look", "clientPart": {"name": "Fill", "offsetLeft": 0, "offsetTop": 0, "offsetRight": 0, "offsetBottom": 0}}],
"controls": [{"class": "Framework.Panel", "skin": "Box", "lookList": ["Look", "Look"]}],
"skins": [{"name": "Main", "font": {"family": "Arial", "size": 9.0, "style": 0}, "stringTable": [{"id": "APP", "strings": [{"lcid": 9, "text": "App"}]}], "subControls": [
)" + children.str() + "]}]}";
}

struct Fixture {
    fs::path folder;
    HY::RCPtr<HY::LApplicationDescriptor> descriptor;

    explicit Fixture(int controls)
    {
        folder = fs::temp_directory_path() / ("zq-appedit-bench-" + std::to_string(getpid()) + "-" + std::to_string(controls));
        fs::create_directories(folder);
        std::ofstream(folder / "Application.dsc", std::ios::binary) << Descriptor(controls);
        descriptor = Load();
    }
    ~Fixture()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    HY::RCPtr<HY::LApplicationDescriptor> Load() const
    {
        HY::RCPtr<HY::LApplicationDescriptor> loaded;
        HY::ControlSkinMap controlSkins;
        HY::ReadApplicationDescriptorJson(loaded, controlSkins, HY::WideString(folder.string().c_str()),
                                          HY::WideString(u"Application.dsc"));
        return loaded;
    }
};

Fixture& FixtureOf(int controls)
{
    static std::map<int, std::unique_ptr<Fixture>>& fixtures = *new std::map<int, std::unique_ptr<Fixture>>;
    std::unique_ptr<Fixture>& fixture = fixtures[controls];
    if (!fixture)
        fixture = std::make_unique<Fixture>(controls);
    return *fixture;
}

void BM_SnapshotCloneAgainstJsonLoad(benchmark::State& state)
{
    Fixture& fixture = FixtureOf(static_cast<int>(state.range(0)));
    if (!fixture.descriptor || fixture.descriptor->GetSkins().GetAt(0)->GetControls().GetCount() != state.range(0)) {
        state.SkipWithError("the descriptor did not load");
        return;
    }
    BenchCommon::Against(
        state,
        [&] { benchmark::DoNotOptimize(HY::LAppEditDlg::CloneApplicationDescriptor(fixture.descriptor).Get()); },
        [&] { benchmark::DoNotOptimize(fixture.Load().Get()); }, 4);
}
BENCHMARK(BM_SnapshotCloneAgainstJsonLoad)->Arg(100)->Arg(1000)->ArgName("controls")->UseManualTime()->Unit(benchmark::kMicrosecond);

// The comparison of the edited descriptor with its snapshot (equal: every control compared),
// against taking the snapshot.
void BM_IsEqualAgainstClone(benchmark::State& state)
{
    Fixture& fixture = FixtureOf(static_cast<int>(state.range(0)));
    if (!fixture.descriptor) {
        state.SkipWithError("the descriptor did not load");
        return;
    }
    const HY::RCPtr<HY::LApplicationDescriptor> snapshot = HY::LAppEditDlg::CloneApplicationDescriptor(fixture.descriptor);
    if (!snapshot->IsEqual(*fixture.descriptor)) {
        state.SkipWithError("the copy is not equal");
        return;
    }
    BenchCommon::Against(
        state, [&] { benchmark::DoNotOptimize(snapshot->IsEqual(*fixture.descriptor)); },
        [&] { benchmark::DoNotOptimize(HY::LAppEditDlg::CloneApplicationDescriptor(fixture.descriptor).Get()); }, 4);
}
BENCHMARK(BM_IsEqualAgainstClone)->Arg(100)->Arg(1000)->Arg(10000)->ArgName("controls")->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
