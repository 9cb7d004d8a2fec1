// The start-up lines of the log, written when the window is first shown.
#include "app/form_pingmain.h"

#include "hostbook/host_book.h"
#include "platform/errors.h"

void Tform_pingmain::FormShow()
{
    const std::optional<std::string> name = localHostName ? localHostName() : std::nullopt;
    if (!name)
        throw platform::Exception("Winsock.GetHostName failed");
    AddLogLine(QStringLiteral("STARTUP; Hostname Detected: ") + QString::fromLocal8Bit(*name));

    // Found on the host book's worker: where no interface is up the resolver is asked, which
    // may take long. The book's first load, asked next, answers after it: the lines keep their
    // order.
    host_book->worker().post(this, [lookup = localHostAddresses, name = *name, this]() -> platform::TSerialWorker::Answer {
        std::vector<std::string> addresses = lookup ? lookup(name) : std::vector<std::string>{};
        return [this, addresses = std::move(addresses)] {
            if (addresses.empty())
                return;
            AddLogLine(QStringLiteral("STARTUP; Following IP Address(es) detected:"));
            for (const std::string& a : addresses)
                AddLogLine(QStringLiteral(" ->") + QString::fromStdString(a));
        };
    });

    LoadHosts();
    fitUrlField();
}
