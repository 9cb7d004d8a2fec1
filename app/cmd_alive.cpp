// Keep-alive mode: to be filled by its owner.
#include "app/form_pingmain.h"

void Tform_pingmain::pm_alivestartClick() {}
void Tform_pingmain::pm_alivestopClick() {}
