// The lab's side hosts behave as tests/lab/README.md says (run in qm-c): the lossy link
// follows `lab loss N`, the subnet host answers every address, the dropping host drops.
#include <QtTest>

#include "echo/icmp.h"
#include "tests/lab/lab_hosts.h"

#include <QProcess>
#include <QTcpSocket>

namespace {

int answered(const std::string& address, int count, int timeoutMs = 300)
{
    TICMP t;
    t.SetAddress(address);
    t.SetTimeout(timeoutMs);
    int n = 0;
    for (int i = 0; i < count; ++i)
        n += t.Ping();
    return n;
}

bool setLoss(int percent)
{
    const QString lab = qEnvironmentVariable("QUILLOMAT_SOURCE_DIR") + "/tests/lab/lab";
    return QProcess::execute(lab, {"loss", QString::number(percent)}) == 0;
}

} // namespace

class TestLabShape : public QObject {
    Q_OBJECT
private slots:
    void cleanupTestCase() { setLoss(lab::LossyPercent); }

    void lossyLinkFollowsTheSetting()
    {
        const std::string lossy(lab::LossyIp);
        QVERIFY(setLoss(100));
        QCOMPARE(answered(lossy, 5, 200), 0);
        QVERIFY(setLoss(0));
        QCOMPARE(answered(lossy, 20), 20);
        QVERIFY(setLoss(lab::LossyPercent));
        // 100 tries at 50 %: the bounds are six standard deviations out.
        const int n = answered(lossy, 100, 100);
        QVERIFY2(n > 20 && n < 80, qPrintable(QString::number(n)));
    }

    void subnetAnswersEveryAddress()
    {
        for (int host : {1, 2, 127, 253, 254})
            QCOMPARE(answered(std::string(lab::SubnetPrefix) + std::to_string(host), 1), 1);
    }

    void droppingHost()
    {
        QCOMPARE(answered(std::string(lab::DropIp), 1), 0);
        // TCP: the listed ports time out, the others are refused at once.
        QTcpSocket probe;
        const auto connect = [&](int port) {
            probe.abort();
            probe.connectToHost(QString::fromUtf8(lab::DropIp.data(), lab::DropIp.size()), quint16(port));
            probe.waitForConnected(500);
            return probe.error();
        };
        for (int port : lab::DropTcpPorts)
            QCOMPARE(connect(port), QAbstractSocket::SocketTimeoutError);
        QCOMPARE(connect(14), QAbstractSocket::ConnectionRefusedError);
    }
};

QTEST_GUILESS_MAIN(TestLabShape)
#include "test_lab_shape.moc"
