// Ping command: to be filled by its owner.
#include "app/form_pingmain.h"

void Tform_pingmain::setupPingCommands() {}
void Tform_pingmain::b_pingClick() {}
void Tform_pingmain::cancelPing() {}
