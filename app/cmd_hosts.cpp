// Hosts pane: to be filled by its owner.
#include "app/form_pingmain.h"

void Tform_pingmain::setupHostsPane() {}
void Tform_pingmain::LoadHosts() {}
void Tform_pingmain::hostsClick() {}
void Tform_pingmain::hostsDblClick() {}
void Tform_pingmain::host_addClick() {}
void Tform_pingmain::host_deleteClick() {}
void Tform_pingmain::host_iconsClick() {}
void Tform_pingmain::host_listClick() {}
void Tform_pingmain::host_detailsClick() {}
