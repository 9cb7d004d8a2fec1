#pragma once
// The name lookup command's lookups: the address of a text and that address's name, both
// asked of the asynchronous resolver. Each lookup writes its group of lines when its answers
// are in; several may be under way at once, and none can be cancelled.
#include <QString>

#include <cstdint>
#include <memory>

class Tform_pingmain;
namespace netaddr {
class AsyncResolver;
}

class LookupRuns {
public:
    explicit LookupRuns(Tform_pingmain& window);
    ~LookupRuns(); // forgets every lookup under way; touches no widget

    // b_lookupClick after its first line.
    void start(const QString& target);

private:
    void reverse(const QString& target, std::uint32_t address);
    void writeResult(const QString& ip, const QString& name);
    void writeFailure(const QString& target, int error);

    Tform_pingmain& w_;
    std::unique_ptr<netaddr::AsyncResolver> resolver_;
};
