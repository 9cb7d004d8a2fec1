#include "commands/dns_run.h"

#include "netaddr/dns_query.h"
#include "netaddr/dns_records.h"

namespace commands {

namespace {
QString text(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QString offeredTypes()
{
    QStringList names;
    for (const netaddr::RecordType t : netaddr::OfferedRecordTypes())
        names << text(netaddr::RecordTypeText(std::uint16_t(t)));
    return names.join(QStringLiteral(", "));
}
} // namespace

DnsRecordRun::DnsRecordRun(RunSink& sink, const RunInputs& inputs)
    : sink_(sink), in_(inputs), query_(std::make_unique<netaddr::DnsQuery>())
{
}

DnsRecordRun::~DnsRecordRun() = default;

void DnsRecordRun::start()
{
    query_->cancel();
    const QString target = in_.address();
    const QString typeText = in_.lookupType().trimmed();
    succeeded_ = false;
    underWay_ = true;
    sink_.stateChanged();
    const auto type = netaddr::RecordTypeFromText(typeText.toStdString());
    if (!type) {
        sink_.logLine(QStringLiteral("LOOKUP; '%1' is not a record type this lookup asks for (%2)")
                          .arg(typeText, offeredTypes()));
        done(false);
        return;
    }
    typeText_ = text(netaddr::RecordTypeText(std::uint16_t(*type)));
    const std::string name = netaddr::QueryName(target.trimmed().toStdString(), *type);
    if (name.empty()) {
        sink_.logLine(QStringLiteral("LOOKUP; '%1' is no name to ask the name servers for").arg(target));
        done(false);
        return;
    }
    asked_ = text(name);
    std::optional<netaddr::DnsServer> server;
    if (const QString s = in_.dnsServer().trimmed(); !s.isEmpty()) {
        server = netaddr::ParseDnsServer(s.toStdString());
        if (!server) {
            sink_.logLine(QStringLiteral("LOOKUP; '%1' is no name server address (ADDRESS or ADDRESS:PORT)").arg(s));
            done(false);
            return;
        }
    }
    QString line = QStringLiteral("LOOKUP; Asking for the %1 records of %2").arg(typeText_, asked_);
    if (asked_ != target.trimmed())
        line += QStringLiteral(" (%1)").arg(target.trimmed());
    sink_.logLine(line);
    sink_.scrollLog();
    const std::string why = query_->start(name, *type, server, [this](const netaddr::DnsOutcome& o) { answered(o); });
    if (!why.empty()) {
        sink_.logLine(QStringLiteral("LOOKUP; No query: ") + text(why));
        done(false);
    }
}

void DnsRecordRun::answered(const netaddr::DnsOutcome& o)
{
    using Kind = netaddr::DnsOutcome::Kind;
    const QString server = text(o.server.text());
    if (o.kind == Kind::TimedOut) {
        QStringList asked;
        for (const netaddr::DnsServer& s : o.asked)
            asked << text(s.text());
        sink_.logLine(QStringLiteral("LOOKUP; Status: time-out, no answer from %1 (%2 attempt(s) each, %3 ms the first)")
                          .arg(asked.join(QStringLiteral(", ")))
                          .arg(o.attempts)
                          .arg(o.timeoutMs));
        done(false);
        return;
    }
    if (o.kind == Kind::Failed) {
        sink_.logLine(QStringLiteral("LOOKUP; Status: failed, %1 (%2)").arg(text(o.error), server));
        done(false);
        return;
    }
    int ofType = 0;
    for (const netaddr::DnsRecord& r : o.reply.answers) {
        sink_.logLine(QStringLiteral("LOOKUP; ") + text(r.line()));
        if (text(r.typeText) == typeText_)
            ++ofType;
    }
    const auto count = o.reply.answers.size();
    sink_.logLine(QStringLiteral("LOOKUP; Status: %1, flags: %2; %3 answer record(s) from %4 (%5 bytes)")
                      .arg(text(o.reply.status), text(o.reply.flags))
                      .arg(count)
                      .arg(server)
                      .arg(o.bytes));
    // What the status means for the question, where the records alone don't say it.
    const QString& st = text(o.reply.status);
    if (st == QLatin1String("NXDOMAIN"))
        sink_.logLine(QStringLiteral("LOOKUP; No such name: %1").arg(asked_));
    else if (st == QLatin1String("REFUSED"))
        sink_.logLine(QStringLiteral("LOOKUP; The name server refused to answer this query"));
    else if (st == QLatin1String("SERVFAIL"))
        sink_.logLine(QStringLiteral("LOOKUP; The name server could not answer (server failure)"));
    else if (st == QLatin1String("NOTIMP"))
        sink_.logLine(QStringLiteral("LOOKUP; The name server does not support this query"));
    else if (st == QLatin1String("NOERROR") && ofType == 0)
        sink_.logLine(QStringLiteral("LOOKUP; %1 has no %2 records").arg(asked_, typeText_));
    done(st == QLatin1String("NOERROR") && ofType > 0);
}

void DnsRecordRun::stop()
{
    if (!underWay_)
        return;
    query_->cancel();
    sink_.logLine(QStringLiteral("LOOKUP; Cancelled!"));
    done(false);
}

void DnsRecordRun::done(bool succeeded)
{
    succeeded_ = succeeded;
    underWay_ = false;
    sink_.scrollLog();
    sink_.stateChanged();
}

} // namespace commands
