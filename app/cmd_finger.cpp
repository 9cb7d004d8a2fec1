// Finger command: to be filled by its owner.
#include "app/form_pingmain.h"

void Tform_pingmain::setupQueryClients() {}
void Tform_pingmain::b_fingerClick() {}
void Tform_pingmain::cancelFinger() {}
