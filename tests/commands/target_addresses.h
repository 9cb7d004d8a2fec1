#pragma once
// Addresses of the lab's target (qm-t) that only the test using them knows: added on its link
// for the test, taken away and given back to make hosts fall silent and answer again, and all
// removed again when the test ends, whatever happens to it. Needs root in the lab (lab-exec).
#include "tests/lab/lab_hosts.h"

#include <QProcess>
#include <QString>
#include <QStringList>

class TargetAddresses {
public:
    // first, first + 1, ... on the target's link (10.201.20.0/24, the router chain's far end).
    TargetAddresses(int first, int count)
    {
        for (int i = 0; i < count; ++i)
            addresses_ << QStringLiteral("10.201.20.%1").arg(first + i);
    }
    ~TargetAddresses()
    {
        for (const QString& a : addresses_)
            ip("del", a); // gone already is fine
    }
    TargetAddresses(const TargetAddresses&) = delete;
    TargetAddresses& operator=(const TargetAddresses&) = delete;

    const QStringList& all() const { return addresses_; }
    const QString& at(int i) const { return addresses_.at(i); }
    // The address answers (true) or is silent (false); the exit status of ip.
    int set(const QString& address, bool present) const { return ip(present ? "add" : "del", address); }
    bool setAll(bool present) const
    {
        bool ok = true;
        for (const QString& a : addresses_)
            ok = set(a, present) == 0 && ok;
        return ok;
    }

private:
    static int ip(const char* verb, const QString& address)
    {
        const QString ns = QString::fromUtf8(lab::TargetNs.data(), qsizetype(lab::TargetNs.size()));
        QProcess p;
        p.start(QStringLiteral("ip"), {QStringLiteral("-n"), ns, QStringLiteral("addr"), QLatin1String(verb),
                                       address + QStringLiteral("/24"), QStringLiteral("dev"), QStringLiteral("t-r")});
        if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit)
            return -1;
        return p.exitCode();
    }
    QStringList addresses_;
};
