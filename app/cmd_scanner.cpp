// Ping scanner: to be filled by its owner.
#include "app/form_pingmain.h"

void Tform_pingmain::pm_pingscannerClick() {}
void Tform_pingmain::cancelScanner() {}
