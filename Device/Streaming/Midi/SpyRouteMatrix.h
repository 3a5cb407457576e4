// Which capture ports receive a copy of what each render port sends (spy
// ports): one 32-bit mask per render port, bit k for capture port k.
#pragma once

#include <array>
#include <cstdint>

struct SpyRouteMatrix {
    static constexpr uint64_t kMaxPorts = 32;

    // False when either count exceeds 32. Otherwise the matrix takes the size
    // (empty when either count is 0) and every route is cleared.
    bool Initialize(uint64_t rows, uint64_t columns);
    void Clear() { Rows = Columns = 0; }
    // Sets or clears one route; ignored outside the matrix.
    void SetRoute(uint64_t renderPort, uint64_t capturePort, bool on);
    // The capture ports routed from a render port; 0 outside the matrix.
    uint32_t Routes(uint64_t renderPort) const { return renderPort < Rows ? Masks[renderPort] : 0; }

    std::array<uint32_t, kMaxPorts> Masks{};
    uint64_t Rows = 0;
    uint64_t Columns = 0;
};
