#pragma once
// The HTTP client of the keep-alive: it holds the settings of the maker's keep-alive page
// and nothing more. No code sends through it, so there is no HTTP code behind it either.
#include <QObject>
#include <QString>

class THttpCli : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    QString URL;
    QString ProxyPort;
    bool NoCache = false;
    QString ContentTypePost;
    bool MultiThreaded = false;
};
