// What the X server holds for a client of it, in tests of the windows' life: how many resources
// of a type (a colormap, a window) the client that made a given resource holds now, as the
// X-Resource extension tells it.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

namespace XResourceTesting {

// Asked on `display`, after everything it sent before; `resource` is any identity the client
// made, whether or not that resource still exists. -1 where the server lacks the extension.
inline long ClientResources(::Display* display, unsigned long resource, const char* type)
{
    int event = 0, error = 0;
    int count = 0;
    XResType* held = nullptr;
    if (!XResQueryExtension(display, &event, &error) || XResQueryClientResources(display, resource, &count, &held) == 0)
        return -1;
    const Atom wanted = XInternAtom(display, type, False);
    long found = 0;
    for (int i = 0; i < count; ++i) {
        if (held[i].resource_type == wanted)
            found = held[i].count;
    }
    XFree(held);
    return found;
}

} // namespace XResourceTesting
