// Web pane: to be filled by its owner.
#include "app/form_pingmain.h"

void Tform_pingmain::setupWebPane() {}
void Tform_pingmain::weburlKeyPress(char16_t) {}
void Tform_pingmain::b_webbackClick() {}
void Tform_pingmain::b_webforwardClick() {}
void Tform_pingmain::b_stopClick() {}
void Tform_pingmain::b_refreshClick() {}
void Tform_pingmain::b_homeClick() {}
void Tform_pingmain::b_searchClick() {}
