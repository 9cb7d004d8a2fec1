// Name lookup command: to be filled by its owner.
#include "app/form_pingmain.h"

void Tform_pingmain::b_lookupClick() {}
