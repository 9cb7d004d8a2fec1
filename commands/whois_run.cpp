#include "commands/whois_run.h"

#include "clients/whois_cli.h"
#include "clients/winsock_errors.h"
#include "commands/options.h"
#include "netaddr/async_resolver.h"
#include "netaddr/ip_address.h"

#include <QStringDecoder>

#include <algorithm>
#include <cctype>

namespace commands {

namespace {
QString text(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// Why a connection to a whois server ended without an answer, in a few words.
QString failureText(std::uint16_t error)
{
    switch (error) {
    case clients::WSAECONNREFUSED:
        return QStringLiteral("connection refused (no whois service there)");
    case clients::WSAETIMEDOUT:
        return QStringLiteral("no answer within the time-out");
    case clients::WSAECONNRESET:
        return QStringLiteral("connection reset by the server");
    case clients::WSAENETUNREACH:
    case clients::WSAEHOSTUNREACH:
        return QStringLiteral("host unreachable");
    default:
        if (const std::string why = netaddr::ResolverErrorText(error); !why.empty())
            return QStringLiteral("unknown host (%1)").arg(text(why));
        return QStringLiteral("error %1").arg(unsigned(error));
    }
}
} // namespace

std::string WhoisServer::text() const
{
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ':' + std::to_string(port);
}

std::optional<WhoisServer> ParseWhoisServer(std::string_view t)
{
    const auto split = netaddr::SplitHostPort(trimmed(t), 43);
    if (!split)
        return std::nullopt;
    const std::string_view host = split->host;
    if (host.empty() || std::any_of(host.begin(), host.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)) || c == '/'; }))
        return std::nullopt;
    return WhoisServer{std::string(host), split->port};
}

std::optional<WhoisServer> WhoisReferral(std::string_view line)
{
    const std::string_view l = trimmed(line);
    for (const std::string_view key : {std::string_view("refer:"), std::string_view("whois:")}) {
        if (l.size() <= key.size())
            continue;
        if (!std::equal(key.begin(), key.end(), l.begin(),
                        [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
            continue;
        return ParseWhoisServer(trimmed(l.substr(key.size())));
    }
    return std::nullopt;
}

QString WhoisLineText(std::string_view line, bool* binary)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString out = utf8.decode(QByteArrayView(line.data(), qsizetype(line.size())));
    if (utf8.hasError())
        out = QString::fromLatin1(line.data(), qsizetype(line.size()));
    bool control = false;
    for (QChar& c : out) {
        if ((c.unicode() < 0x20 && c != QLatin1Char('\t')) || c.unicode() == 0x7f) {
            c = QChar(QChar::ReplacementCharacter);
            control = true;
        }
    }
    if (binary)
        *binary = control;
    return out;
}

WhoisRun::WhoisRun(RunSink& sink, const RunInputs& inputs)
    : sink_(sink), in_(inputs), client_(std::make_unique<clients::TWhoisCli>())
{
    client_->OnConnected = [this](const std::string& address) {
        sink_.logLine(QStringLiteral("WHOIS; Connected to %1").arg(text(address)));
        sink_.scrollLog();
    };
    client_->OnLine = [this](const std::string& bytes) { line(bytes); };
    client_->OnDone = [this](std::uint16_t error) { done(error); };
}

WhoisRun::~WhoisRun() = default;

void WhoisRun::start()
{
    timeoutMs_ = timeoutMs(in_.timeout()); // raises for a bad field, before anything is written
    if (underWay_)
        stop();
    succeeded_ = false;
    underWay_ = true;
    sink_.stateChanged();
    const QString query = in_.address().trimmed();
    query_ = query.toStdString();
    if (query_.empty()) {
        sink_.logLine(QStringLiteral("WHOIS; Nothing to ask: the query is empty"));
        finish(false);
        return;
    }
    if (query_.find_first_of("\r\n") != std::string::npos) {
        sink_.logLine(QStringLiteral("WHOIS; A query is one line: '%1' holds a line break").arg(query));
        finish(false);
        return;
    }
    const QString set = in_.whoisServer().trimmed();
    const std::string setText = set.toStdString();
    const auto first = ParseWhoisServer(set.isEmpty() ? std::string_view(DefaultWhoisServer) : std::string_view(setText));
    if (!first) {
        sink_.logLine(QStringLiteral("WHOIS; '%1' is no whois server (HOST or HOST:PORT)").arg(set));
        finish(false);
        return;
    }
    asked_.clear();
    referrals_ = 0;
    ask(*first);
}

void WhoisRun::ask(const WhoisServer& server)
{
    server_ = server;
    asked_.insert(server.text());
    referral_.reset();
    lines_ = 0;
    binaryLines_ = 0;
    sink_.logLine(QStringLiteral("WHOIS; Asking %1 for: %2").arg(text(server.text()), text(query_)));
    sink_.scrollLog();
    client_->IdleTimeoutMs = timeoutMs_;
    try {
        client_->StartQuery(server.host, server.port, query_);
    } catch (const std::exception& e) {
        sink_.logLine(QStringLiteral("WHOIS; ") + text(e.what()));
        finish(false);
    }
}

void WhoisRun::line(const std::string& bytes)
{
    bool binary = false;
    sink_.logLine(QStringLiteral("WHOIS; ") + WhoisLineText(bytes, &binary));
    ++lines_;
    if (binary)
        ++binaryLines_;
    if (!referral_)
        referral_ = WhoisReferral(bytes);
    // A long answer is scrolled now and then, not at every line.
    if (lines_ % 64 == 0)
        sink_.scrollLog();
}

void WhoisRun::done(std::uint16_t error)
{
    const QString server = text(server_.text());
    if (binaryLines_ > 0)
        sink_.logLine(QStringLiteral("WHOIS; %1 line(s) of the answer held control characters or binary data, shown as \uFFFD")
                          .arg(binaryLines_));
    if (client_->AnswerCut()) {
        sink_.logLine(QStringLiteral("WHOIS; Answer of %1 cut after 1 MiB; connection closed.").arg(server));
        finish(lines_ > 0);
        return;
    }
    if (error == clients::WSAETIMEDOUT && lines_ > 0) {
        sink_.logLine(QStringLiteral("WHOIS; %1 stopped sending and did not close within %2 ms; connection closed.")
                          .arg(server)
                          .arg(timeoutMs_));
        finish(true);
        return;
    }
    if (error == clients::WSAETIMEDOUT) {
        sink_.logLine(QStringLiteral("WHOIS; No answer from %1 within %2 ms; connection closed.").arg(server).arg(timeoutMs_));
        finish(false);
        return;
    }
    if (error != 0 && lines_ == 0) {
        sink_.logLine(QStringLiteral("WHOIS; %1: %2").arg(server, failureText(error)));
        finish(false);
        return;
    }
    if (lines_ == 0) {
        sink_.logLine(QStringLiteral("WHOIS; %1 closed the connection without an answer").arg(server));
        finish(false);
        return;
    }
    if (referral_ && asked_.count(referral_->text()) == 0 && referrals_ >= MaxWhoisReferrals) {
        sink_.logLine(QStringLiteral("WHOIS; Not following the referral to %1: at most %2 referrals are followed")
                          .arg(text(referral_->text()))
                          .arg(MaxWhoisReferrals));
    } else if (referral_ && asked_.count(referral_->text()) > 0) {
        // A server that refers back to one already asked would go round for ever.
        sink_.logLine(QStringLiteral("WHOIS; Referral loop: %1 refers to %2, which was asked already; stopping.")
                          .arg(server, text(referral_->text())));
    } else if (referral_) {
        ++referrals_;
        sink_.logLine(QStringLiteral("WHOIS; Referred to %1").arg(text(referral_->text())));
        const WhoisServer next = *referral_;
        ask(next);
        return;
    }
    finish(true);
}

void WhoisRun::stop()
{
    if (!underWay_)
        return;
    client_->Abort();
    sink_.logLine(QStringLiteral("WHOIS; Cancelled!"));
    finish(false);
}

void WhoisRun::finish(bool succeeded)
{
    if (underWay_ && succeeded)
        sink_.logLine(QStringLiteral("WHOIS; Query completed."));
    succeeded_ = succeeded;
    underWay_ = false;
    sink_.scrollLog();
    sink_.stateChanged();
}

} // namespace commands
