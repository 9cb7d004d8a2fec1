// Name lookup command: the addresses of the text in the address field and the official name
// of each, all looked up off the window's thread (commands::LookupRun); the lines follow
// when the answers are in.
#include "app/form_pingmain.h"

#include "app/window_runs.h"

#include <QComboBox>

void Tform_pingmain::b_lookupClick()
{
    // A record type picked: its records, asked of the name servers (cmd_dns.cpp).
    if (lookup_type && lookup_type->currentIndex() > 0) {
        ActiveTool = atDnsRecords;
        runs_->dns.start();
        return;
    }
    runs_->lookup.start();
}
