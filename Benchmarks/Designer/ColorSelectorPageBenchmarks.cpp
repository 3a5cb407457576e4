// The colour selector page's Initialize, first and later: the first page of the process builds
// the shared named swatches (goal: under 50 ms), a later one shares them. Each iteration makes
// the page from the designer skin's descriptor, which runs Initialize once. Baseline: the 141
// swatch bitmaps and their colorizers built alone.
#include <benchmark/benchmark.h>

#include "Device/ZIRurivarov/Controls/Designer/ColorizerColorSelectorPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerPages.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Device/ZIRurivarov/Skin/Colorizer.h"
#include "Device/ZIRurivarov/Utilities/Graphics/Bitmap.h"

namespace HY {
namespace {

using Page = LColorizerColorSelectorPanel;

RCPtr<LControlDescriptor> PageDescriptor(const LAppSkin& skin)
{
    for (uint32_t i = 0; i < skin.GetControls().GetCount(); ++i) {
        const RCPtr<LControlDescriptor>& window = skin.GetControls()[i];
        if (window->GetName() != WideString(u"dialogColorSelector"))
            continue;
        for (uint32_t k = 0; k < window->GetSubControlCount(); ++k)
            if (window->GetSubControl(k)->GetName() == WideString(u"colorSelector"))
                return window->GetSubControl(k);
    }
    return nullptr;
}

RCPtr<LControl> MakePage(DesignerTesting::DesignerEnvironment& environment, const RCPtr<LControlDescriptor>& descriptor)
{
    RCPtr<LControl> page;
    environment.factory->CreateControlForDescriptor(page, descriptor, nullptr);
    return page;
}

void Run(benchmark::State& state, bool first)
{
    DesignerTesting::DesignerEnvironment environment;
    DesignerPages::InstallDesignerClasses();
    const RCPtr<LControlDescriptor> descriptor = PageDescriptor(*environment.designerSkin);
    if (!descriptor) {
        state.SkipWithError("no colour selector layout in the designer skin");
        return;
    }
    // A later page: another page lives and holds the swatches.
    RCPtr<LControl> holder = first ? RCPtr<LControl>() : MakePage(environment, descriptor);
    for (auto _ : state) {
        RCPtr<LControl> page = MakePage(environment, descriptor);
        state.PauseTiming();
        if (!page || Page::GetSharedNamedColors()->GetCount() != 141)
            state.SkipWithError("the page was not made");
        page->Dispose();
        page = nullptr;
        state.ResumeTiming();
    }
    if (holder)
        holder->Dispose();
}

void BM_InitializeFirst(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_InitializeFirst)->Unit(benchmark::kMillisecond);

void BM_InitializeLater(benchmark::State& state) { Run(state, false); }
BENCHMARK(BM_InitializeLater)->Unit(benchmark::kMillisecond);

// Baseline: the named colorizers and their 16 x 16 swatches alone.
void BM_BaselineSwatches(benchmark::State& state)
{
    for (auto _ : state) {
        int32_t made = 0;
        for (const Page::NamedColor& named : Page::GetNamedColors()) {
            const RCPtr<LColorizer> colorizer = LColorizer::CreateNamed(
                named.name, RGBAColor::FromARGB(named.argb), kColorizerSolid, RGBAColor{}, 0.0f, 0.0f, 0.0f, 0.0f);
            const RCPtr<LBitmap> swatch =
                LBitmap::ApplyColorizer(ConstRCPtr<IColorizer>(colorizer.Get()), 1.0f, {16, 16}, {}, {});
            made += swatch ? 1 : 0;
        }
        benchmark::DoNotOptimize(made);
    }
}
BENCHMARK(BM_BaselineSwatches)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace HY
