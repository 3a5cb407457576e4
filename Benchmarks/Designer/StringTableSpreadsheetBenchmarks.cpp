// Spreadsheet import and export of many string-table entries, each against a baseline of the
// same text's plain conversion or splitting in the same run.
#include <benchmark/benchmark.h>

#include <string>

#include "Device/ZIRurivarov/Controls/Designer/StringTableSpreadsheet.h"
#include "Platform/Base/Utf.h"

namespace HY {
namespace {

// Times spreadsheet import and export on generated tables, with two simpler loops over the same
// text as yardsticks. MakeTables builds the input and ImportText turns it into UTF-16 text, both
// before the timed loops start, so setup stays out of the results. Each baseline takes the same
// entry counts as its counterpart, so rows with equal arguments can be compared directly.
constexpr int32_t kLanguages[] = {9, 7, 10, 12, 16, 17, 18, 4, 0x7C04};

// entries spread over tables of 100 entries each, every entry in nine languages.
LStringTableUnificationMap MakeTables(int64_t entries)
{
    LStringTableUnificationMap tables;
    // The last table takes the remainder: 250 entries give three tables of 100, 100 and 50, and
    // zero entries give an empty map.
    for (int64_t t = 0; t * 100 < entries; ++t) {
        LStringTable::EntryMap map;
        for (int64_t e = t * 100; e < std::min(entries, (t + 1) * 100); ++e) {
            LStringTable::Entry entry{WideString(u"hint \"quoted\"\tand tabbed"), {}};
            // The letter cycles with the entry number, so entry 27 gets B; all nine languages of
            // an entry share the same text.
            for (const int32_t language : kLanguages)
                entry.texts[language] = WideString((u"Text number " + std::u16string(1, u'A' + (e % 26)) +
                                                   u" with a\nline feed and \\ backslash").c_str());
            map[WideString((u"ID_" + Platform::Utf8ToUtf16(std::to_string(e))).c_str())] = entry;
        }
        // The table number in the control name keeps the keys distinct; a repeated key would
        // overwrite an earlier table and shrink the input.
        tables[LControlIdentifier::Create(WideString(u"Panel.Page"), WideString(u"Main"),
                                          WideString((u"control" + Platform::Utf8ToUtf16(std::to_string(t))).c_str()))] =
            LStringTable::Create(map);
    }
    return tables;
}

std::u16string ImportText(const LStringTableUnificationMap& tables)
{
    // Drops the first three bytes of the built file before conversion; substr throws if the output
    // is shorter than that.
    return Platform::Utf8ToUtf16(StringTableSpreadsheet::Build(WideString(u"App"), tables).substr(3));
}

void BM_Import(benchmark::State& state)
{
    const LStringTableUnificationMap tables = MakeTables(state.range(0));
    const std::u16string text = ImportText(tables);
    for (auto _ : state) {
        uint32_t imported = 0;
        std::string error;
        StringTableSpreadsheet::Import(text, WideString(u"App"), tables, imported, error);
        benchmark::DoNotOptimize(imported);
    }
    // The linear fit is over the entry count, not the text length.
    state.SetComplexityN(state.range(0));
    // Two bytes per UTF-16 unit, counted as in the split baseline so that the throughputs compare.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}
BENCHMARK(BM_Import)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// Baseline: the same text split into lines and cells, each cell copied once.
void BM_ImportBaselineSplit(benchmark::State& state)
{
    const std::u16string text = ImportText(MakeTables(state.range(0)));
    for (auto _ : state) {
        size_t cells = 0;
        size_t start = 0;
        // Runs one step past the end so the last cell is copied too: "a\tb" yields cells at i = 1
        // and i = 3. The end test comes first in the condition below, before text[i] is read.
        for (size_t i = 0; i <= text.size(); ++i) {
            if (i == text.size() || text[i] == u'\t' || text[i] == u'\n') {
                std::u16string cell(text, start, i - start);
                benchmark::DoNotOptimize(cell.data());
                ++cells;
                start = i + 1;
            }
        }
        benchmark::DoNotOptimize(cells);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}
BENCHMARK(BM_ImportBaselineSplit)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Export(benchmark::State& state)
{
    const LStringTableUnificationMap tables = MakeTables(state.range(0));
    for (auto _ : state) {
        std::string bytes = StringTableSpreadsheet::Build(WideString(u"App"), tables);
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_Export)->Arg(10000)->Unit(benchmark::kMillisecond);

// Baseline: the UTF-16 form of the same file converted to UTF-8 in one call.
void BM_ExportBaselineUtf8(benchmark::State& state)
{
    const std::u16string text = ImportText(MakeTables(state.range(0)));
    for (auto _ : state) {
        std::string bytes = Platform::Utf16ToUtf8(text);
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_ExportBaselineUtf8)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace HY

// Stays outside the namespaces because it defines the program's main.
BENCHMARK_MAIN();
