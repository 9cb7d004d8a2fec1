#include "local_pages.h"

#include <QHostAddress>

LocalPages::LocalPages(QObject* parent)
    : QObject(parent)
{
    if (!server_.listen(QHostAddress::LocalHost, 0))
        qFatal("LocalPages: cannot listen on 127.0.0.1: %s", qPrintable(server_.errorString()));
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

void LocalPages::addPage(const QString& path, const QByteArray& html)
{
    pages_.insert(path, Page{html, false});
}

void LocalPages::addStalledPage(const QString& path, const QByteArray& firstPart)
{
    pages_.insert(path, Page{firstPart, true});
}

QUrl LocalPages::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
}

void LocalPages::answer(QTcpSocket* socket)
{
    // Wait for the whole request head; browsers send it in one piece on loopback anyway.
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    if (!head.contains("\r\n\r\n") || socket->property("answered").toBool())
        return;
    socket->setProperty("answered", true);

    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QString path = requestLine.size() >= 2 ? QString::fromLatin1(requestLine[1]) : QString();
    requests_.append(path);

    const auto it = pages_.constFind(path);
    if (it == pages_.constEnd()) {
        const QByteArray body = "<html><head><title>Not found</title></head><body>404</body></html>";
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
        return;
    }
    if (it->stalled) {
        // A length larger than what is sent keeps the browser waiting for the rest.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                      + QByteArray::number(it->body.size() + 100000) + "\r\nCache-Control: no-store\r\n\r\n"
                      + it->body);
        return;
    }
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                  + QByteArray::number(it->body.size())
                  + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + it->body);
    socket->disconnectFromHost();
}
