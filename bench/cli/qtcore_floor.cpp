// Loads Qt Core and ends: what the dynamic loader and the kernel's mapping of Qt Core, ICU,
// glib, pcre2 and the rest cost before a command line built on them does anything at all.
#include <QtGlobal>

int main()
{
    // One call into Qt Core, so that the library is loaded (the link drops unused ones).
    return qVersion()[0] == '\0' ? 1 : 0;
}
