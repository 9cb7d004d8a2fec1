#pragma once
// The name lookup command's lookups: the addresses of a text and each address's name, all
// asked of the asynchronous resolver. Each lookup writes its group of lines when its answers
// are in; several may be under way at once, and none can be cancelled.
#include <QString>

#include <memory>
#include <vector>

class Tform_pingmain;
namespace netaddr {
class AsyncResolver;
class IpAddress;
}

class LookupRuns {
public:
    explicit LookupRuns(Tform_pingmain& window);
    ~LookupRuns(); // forgets every lookup under way; touches no widget

    // b_lookupClick after its first line.
    void start(const QString& target);

private:
    // The addresses' names, looked up side by side; the group is written once all are in.
    void reverse(const std::vector<netaddr::IpAddress>& addresses);
    void writeFailure(const QString& target, int error);

    Tform_pingmain& w_;
    std::unique_ptr<netaddr::AsyncResolver> resolver_;
};
