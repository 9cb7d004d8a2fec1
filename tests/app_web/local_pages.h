#pragma once
// A tiny HTTP responder on 127.0.0.1 for the browser tests: it serves the pages it is given
// and nothing else, one answer per connection. It only ever answers; it never connects out.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

class LocalPages : public QObject {
    Q_OBJECT
public:
    explicit LocalPages(QObject* parent = nullptr);

    // Serves body as text/html at path ("/a.html").
    void addPage(const QString& path, const QByteArray& html);
    // Sends the headers and the first part of the body at path, then holds the connection
    // open without ending the answer: the load stays in progress until stopped.
    void addStalledPage(const QString& path, const QByteArray& firstPart);

    QUrl url(const QString& path) const;
    // Paths requested so far, in order.
    QStringList requests() const { return requests_; }

private:
    void answer(QTcpSocket* socket);

    struct Page {
        QByteArray body;
        bool stalled = false;
    };
    QTcpServer server_;
    QHash<QString, Page> pages_;
    QStringList requests_;
};
