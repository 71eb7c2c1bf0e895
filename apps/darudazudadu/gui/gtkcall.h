// GTK's, GDK's and GLib's calls, found at run time in the GTK that
// wxWidgets has loaded: the program is built without GTK's headers. The
// units that use one say what they do without it.
#pragma once

#include <dlfcn.h>

template <typename Function>
Function gtkCall(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}
