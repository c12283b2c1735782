#pragma once

#include <QCoroTask>
#include <QNetworkRequest>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;
class QUrl;

// What every service of the client does around an HTTP reply, in one place: a network
// manager with its redirect rule, requests without cookies, waits with a time limit, and
// replies deleted however the wait ends.
namespace web {

struct DeleteLater {
    void operator()(QObject* object) const;
};
// Deleted (later) when it goes out of scope, also when the waiting coroutine ends early.
using Reply = std::unique_ptr<QNetworkReply, DeleteLater>;

enum class Redirects {
    SameOrigin, // the bearer token must never reach another host
    NoLessSafe, // anywhere, but never from https down to http
};
// A network manager owned by `owner`.
QNetworkAccessManager* newManager(QObject* owner, Redirects redirects);

// A request for `url` that sends and keeps no cookies: the far side sees exactly our headers.
QNetworkRequest request(const QUrl& url);

// Waits until `reply` has finished. With a limit, a reply still running after `limitMs`
// is aborted and false returned.
QCoro::Task<bool> finished(QNetworkReply* reply, int limitMs);
QCoro::Task<void> finished(QNetworkReply* reply);

// Ends every request still running on `manager` now, so each waiter resumes before the
// manager and its replies are destroyed (a destroyed reply never finishes).
void abortAll(QNetworkAccessManager* manager);

} // namespace web
