/*
 * Wraps Qt's network classes for callers that are coroutines: it sets up managers and requests,
 * waits for replies and ends them early.
 */
#include "services/web_reply.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>
#include <chrono>

namespace web {

// Deletion waits for the event loop, so a reply can go out of scope while one of its own signals
// is still being handled.
void DeleteLater::operator()(QObject* object) const {
    object->deleteLater();
}

QNetworkAccessManager* newManager(QObject* owner, Redirects redirects) {
    auto* manager = new QNetworkAccessManager(owner);
    manager->setRedirectPolicy(redirects == Redirects::SameOrigin
                                   ? QNetworkRequest::SameOriginRedirectPolicy
                                   : QNetworkRequest::NoLessSafeRedirectPolicy);
    return manager;
}

QNetworkRequest request(const QUrl& url) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    return request;
}

// The waiters are locals: g++ 12 destroys temporaries held across a co_await twice.
QCoro::Task<bool> finished(QNetworkReply* reply, int limitMs) {
    auto waiter = qCoro(reply);
    const std::chrono::milliseconds limit(limitMs);
    const bool done = co_await waiter.waitForFinished(limit);
    // The abort finishes the reply too, but the result stays false, which tells a timeout from a
    // reply that ended by itself.
    if (!done)
        reply->abort();
    co_return done;
}

QCoro::Task<void> finished(QNetworkReply* reply) {
    auto waiter = qCoro(reply);
    co_await waiter.waitForFinished();
}

void abortAll(QNetworkAccessManager* manager) {
    for (QNetworkReply* reply : manager->findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly)) {
        reply->abort();
        // Delivers the calls queued for this reply now; left in the queue, they would be dropped
        // if the reply were destroyed first.
        QCoreApplication::sendPostedEvents(reply, QEvent::MetaCall);
    }
}

} // namespace web
