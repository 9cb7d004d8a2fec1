// Time command: to be filled by its owner.
#include "app/form_pingmain.h"

void Tform_pingmain::b_timeClick() {}
void Tform_pingmain::cancelTime() {}
