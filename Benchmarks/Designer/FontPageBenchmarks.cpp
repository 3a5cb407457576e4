// The font page's family list: the first GetFontFamilies of a process enumerates the installed
// fonts once, later ones only compare the 243 candidates with the names read then. Baselines:
// fontconfig's own listing of every installed face, and the candidate list built without checks.
#include <benchmark/benchmark.h>

#include <vector>

#include "Device/ZIRurivarov/Controls/Designer/FontSelectionPanel.h"
#include "Device/ZIRurivarov/Fonts/InstalledFonts.h"
#include "Platform/Fonts/FontCatalog.h"

namespace HY {
namespace {

// As the first call of a process finds it: nothing read yet.
void BM_GetFontFamiliesFirst(benchmark::State& state)
{
    for (auto _ : state) {
        g_InstalledFontNames.Clear();
        StringArray families;
        benchmark::DoNotOptimize(LFontSelectionPanel::GetFontFamilies(families));
    }
}
BENCHMARK(BM_GetFontFamiliesFirst)->Unit(benchmark::kMillisecond);

void BM_GetFontFamiliesLater(benchmark::State& state)
{
    StringArray families;
    LFontSelectionPanel::GetFontFamilies(families);
    for (auto _ : state) {
        benchmark::DoNotOptimize(LFontSelectionPanel::GetFontFamilies(families));
    }
}
BENCHMARK(BM_GetFontFamiliesLater)->Unit(benchmark::kMicrosecond);

// Baseline of the first: fontconfig lists every installed face.
void BM_BaselineListInstalledFaces(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<Platform::Fonts::InstalledFace> faces;
        Platform::Fonts::ListInstalledFaces(faces);
        benchmark::DoNotOptimize(faces.size());
    }
}
BENCHMARK(BM_BaselineListInstalledFaces)->Unit(benchmark::kMillisecond);

// Baseline of the later ones: the 243 candidates copied into the list, nothing compared.
void BM_BaselineCandidateList(benchmark::State& state)
{
    StringArray families;
    for (auto _ : state) {
        families.Clear();
        for (const char16_t* family : LFontSelectionPanel::GetCandidateFamilies())
            families.Add(family);
        benchmark::DoNotOptimize(families.GetCount());
    }
}
BENCHMARK(BM_BaselineCandidateList)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace HY
