// The driver host: loads the driver and plugs in the simulated device.
// For now it reports which layers are built.
#include <cstdio>

int main()
{
    std::puts("ZQ5100 driver host: platform layers built; the driver is not loaded yet.");
    return 0;
}
