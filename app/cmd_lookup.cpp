// Name lookup command: the addresses of the text in the address field and the official name
// of each, all looked up off the window's thread (commands::LookupRun); the lines follow
// when the answers are in.
#include "app/form_pingmain.h"

#include "app/window_runs.h"

void Tform_pingmain::b_lookupClick()
{
    runs_->lookup.start();
}
