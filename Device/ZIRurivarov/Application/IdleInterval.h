// What a control that steps something on the idle notification only now and then (a periodic
// check, not an animation) tells its root window: how often its idle work falls due. The window's
// frame ticks then run at that period instead of every frame, so a panel with nothing to animate
// wakes only when such work is due.
#pragma once

#include <cstdint>

namespace HY {

class IIdleInterval {
public:
    virtual uint32_t GetIdleIntervalMs() const = 0;

protected:
    ~IIdleInterval() = default;
};

} // namespace HY
