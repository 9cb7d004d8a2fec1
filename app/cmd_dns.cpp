// DNS records: the lookup's record type, a pick-list at the end of the Packet Options bar.
// "Address" (the first) keeps the lookup as it has always been; any other entry makes the
// lookup command ask the name servers for the records of that type (b_lookupClick,
// commands::DnsRecordRun), a query the stop command can end.
#include "app/form_pingmain.h"

#include "netaddr/dns_records.h"

#include <QComboBox>
#include <QToolBar>

void Tform_pingmain::setupDnsWhois()
{
    lookup_type = new QComboBox(Toolbar971);
    lookup_type->setObjectName(QStringLiteral("lookup_type"));
    lookup_type->setToolTip(QStringLiteral("Lookup: Address, or the type of DNS records to ask for"));
    lookup_type->setStatusTip(lookup_type->toolTip());
    lookup_type->addItem(QStringLiteral("Address"));
    for (const netaddr::RecordType t : netaddr::OfferedRecordTypes())
        lookup_type->addItem(QString::fromStdString(netaddr::RecordTypeText(std::uint16_t(t))));
    lookup_type->setCurrentIndex(0);
    lookup_type->setFocusPolicy(Qt::StrongFocus);
    Toolbar971->addSeparator();
    Toolbar971->addWidget(lookup_type);
    setupWhois();
}
