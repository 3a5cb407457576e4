// Creating and releasing the parameter of one mouse event, as the root window
// does for every move and button, timed against make_shared of a plain struct
// with the same fields in the same run.
#include <benchmark/benchmark.h>

#include "Benchmarks/Common/AlternatingBaseline.h"

#include <cstdint>
#include <memory>

#include "Device/ZIRurivarov/ControlBase/EventParams.h"

namespace {

using namespace HY;
using BenchCommon::Against;

struct PlainButtonEvent {
    int32_t x, y, modifiers, pointerIndex, button;
    bool pressed;
    int32_t buttons;
};

// One create and release of a pooled parameter against make_shared of the
// plain struct.
template <class Create>
void AgainstMakeShared(benchmark::State& state, Create create)
{
    int32_t x = 0;
    Against(
        state, [&] { benchmark::DoNotOptimize(create(++x).Get()); },
        [&] {
            auto param = std::make_shared<PlainButtonEvent>(PlainButtonEvent{++x, 20, 0, 0, 1, true, 1});
            benchmark::DoNotOptimize(param.get());
        });
}

void MouseButtonParamCreateRelease(benchmark::State& state)
{
    AgainstMakeShared(state, [](int32_t x) {
        RCPtr<LMouseButtonParam> param;
        LMouseButtonParam::Create(param, 1, x, 20, 0, true, 1, 0);
        return param;
    });
}
BENCHMARK(MouseButtonParamCreateRelease)->UseManualTime();

void MouseMoveParamCreateRelease(benchmark::State& state)
{
    AgainstMakeShared(state, [](int32_t x) {
        RCPtr<LPointWithModifiersParam> param;
        LPointWithModifiersParam::Create(param, x, 20, 0, 0);
        return param;
    });
}
BENCHMARK(MouseMoveParamCreateRelease)->UseManualTime();

} // namespace
