// The probe of ping and trace, two fields at the end of the Packet Options bar: its kind
// (ICMP, the echo request as ever; TCP; UDP) and the port of a TCP or UDP probe. The runs
// read both when they start (commands::probeKind, commands::probePort) and refuse a bad one.
#include "app/form_pingmain.h"

#include "echo/probes.h"

#include <QComboBox>
#include <QLineEdit>
#include <QToolBar>

void Tform_pingmain::setupProbeOptions()
{
    probe_kind = new QComboBox(Toolbar971);
    probe_kind->setObjectName(QStringLiteral("probe_kind"));
    probe_kind->setToolTip(QStringLiteral("Probe: ICMP echo, or a TCP or UDP probe to the port beside (for ping "
                                          "and trace; TCP and UDP need no ICMP rights)"));
    probe_kind->setStatusTip(probe_kind->toolTip());
    probe_kind->addItems({QStringLiteral("ICMP"), QStringLiteral("TCP"), QStringLiteral("UDP")});
    probe_kind->setCurrentIndex(0);
    probe_kind->setFocusPolicy(Qt::StrongFocus);

    probe_port = new QLineEdit(Toolbar971);
    probe_port->setObjectName(QStringLiteral("probe_port"));
    probe_port->setFixedWidth(45);
    probe_port->setToolTip(QStringLiteral("Port of a TCP or UDP probe: 1 to 65535 (80 for TCP, 33434 for UDP)"));
    probe_port->setStatusTip(probe_port->toolTip());
    probe_port->setPlaceholderText(QStringLiteral("Port"));
    probe_port->setEnabled(false); // an echo request has no port

    // A port the user typed stays when the kind changes; a kind's default follows the kind.
    connect(probe_kind, &QComboBox::currentIndexChanged, this, [this](int index) {
        const auto kind = index == 1 ? echo::ProbeKind::Tcp : index == 2 ? echo::ProbeKind::Udp : echo::ProbeKind::Icmp;
        probe_port->setEnabled(kind != echo::ProbeKind::Icmp);
        if (kind == echo::ProbeKind::Icmp)
            return;
        const QString text = probe_port->text().trimmed();
        const QString tcpDefault = QString::number(echo::defaultProbePort(echo::ProbeKind::Tcp));
        const QString udpDefault = QString::number(echo::defaultProbePort(echo::ProbeKind::Udp));
        if (text.isEmpty() || text == tcpDefault || text == udpDefault)
            probe_port->setText(QString::number(echo::defaultProbePort(kind)));
    });

    Toolbar971->addSeparator();
    Toolbar971->addWidget(probe_kind);
    Toolbar971->addWidget(probe_port);
}
