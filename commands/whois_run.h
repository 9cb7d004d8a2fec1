#pragma once
// The whois command: the address field's text (a domain, an address, a network, an AS
// number) asked of a whois server, every line of the answer a log line. The first server is
// IANA's, or the one the inputs name; a "refer:" or "whois:" line in an answer sends the same
// query on to that server, one level at a time, at most three times, never twice to one
// server. Each server gets the time-out field's limit of silence; an answer is cut at 1 MiB.
#include "commands/run.h"
#include "commands/run_io.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace clients {
class TWhoisCli;
}

namespace commands {

// IANA's server, where a query with no server set starts.
inline constexpr char DefaultWhoisServer[] = "whois.iana.org";
inline constexpr int MaxWhoisReferrals = 3;

struct WhoisServer {
    std::string host;
    std::uint16_t port = 43;
    std::string text() const; // "host:port", an IPv6 address in brackets
};
// "HOST", "HOST:PORT", "[V6]:PORT" or a bare IPv6 address; nullopt for an empty host, a bad
// port (1-65535) or blanks.
std::optional<WhoisServer> ParseWhoisServer(std::string_view text);
// The server a line of an answer refers to ("refer: whois.example" or "whois: whois.example",
// any letter case, blanks around the value); nullopt for any other line.
std::optional<WhoisServer> WhoisReferral(std::string_view line);
// A line of bytes as text: UTF-8 where it is, else Latin-1; control characters other than
// tab shown as U+FFFD.
QString WhoisLineText(std::string_view line, bool* binary = nullptr);

class WhoisRun : public Run {
public:
    WhoisRun(RunSink& sink, const RunInputs& inputs);
    ~WhoisRun() override; // drops a query under way; writes nothing

    // Raises platform::Exception for a time-out field that is no valid number; a query with a
    // line break or an empty field gets a line and ends.
    void start();
    bool underWay() const override { return underWay_; }
    bool succeeded() const override { return succeeded_; }
    // "WHOIS; Cancelled!", and the connection is dropped.
    void stop() override;

private:
    void ask(const WhoisServer& server);
    void line(const std::string& bytes);
    void done(std::uint16_t error);
    void finish(bool succeeded);

    RunSink& sink_;
    const RunInputs& in_;
    std::unique_ptr<clients::TWhoisCli> client_;
    std::string query_;
    WhoisServer server_;
    std::set<std::string> asked_;
    std::optional<WhoisServer> referral_;
    int referrals_ = 0;
    int lines_ = 0;
    int binaryLines_ = 0;
    int timeoutMs_ = 5000;
    bool underWay_ = false;
    bool succeeded_ = false;
};

} // namespace commands
