// Trace route command: to be filled by its owner.
#include "app/form_pingmain.h"

void Tform_pingmain::b_traceClick() {}
void Tform_pingmain::cancelTrace() {}
