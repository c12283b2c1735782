/*
 * Builds a benchmark database in two server runs, and reads a process's memory from /proc.
 * World::start lets a first server set up the file and register two accounts, ends it, writes the
 * other rows in one SQL transaction, then starts a second server on the same file for the
 * benchmark to use. The two account ids tie these steps together, since the inserted rows and the
 * private chat's id are built from them. The functions after World share no state with it: they
 * parse /proc text and turn its kB figures into MiB.
 */
#pragma once

// A filled world for the client benchmarks: vesk_server over a database file seeded
// directly in SQL (registering a thousand accounts through the service would spend
// minutes hashing passwords): the signed-in user "me", the friend "vera" with a private
// chat of `messages` messages, `friends` more friends and `groups` servers.

#include "bench_summary.h"
#include "sample_texts.h"
#include "support/server_harness.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <algorithm>
#include <cstdio>
#include <memory>

namespace bench {

// The defaults give the smallest world: the two accounts and their friendship, with no messages,
// further friends or servers.
struct WorldSize {
    int messages = 0;
    int friends = 0;
    int groups = 0;
    // 0: any free port. The client built with the default origin wants 8787.
    int port = 0;
    // Messages in each server's text channel.
    int groupMessages = 0;
};

// start() has to succeed before origin() or server() is used, because both dereference _server,
// which is null until then.
class World {
public:
    bool start(const WorldSize& size) {
        if (!_dir.isValid())
            return false;
        const QString db = _dir.filePath(QStringLiteral("bench.sqlite"));
        {
            // The block destroys this first server before _seed opens the same file. The run can't
            // be skipped: _fill only inserts, so the tables must already exist, and it needs the
            // ids that registration returns.
            ServerProcess first({QStringLiteral("--db"), db});
            if (!first.start())
                return false;
            harness::Http http(first);
            _me = harness::registerAccount(http, QStringLiteral("Ваня"));
            _vera = harness::registerAccount(http, QStringLiteral("Вера"));
        }
        // An empty token is taken as a failed registration. The check comes before _seed, so no
        // rows are written for an account that isn't there.
        if (_me.token.isEmpty() || _vera.token.isEmpty() || !_seed(db, size))
            return false;
        QStringList arguments{QStringLiteral("--db"), db};
        if (size.port > 0)
            arguments << QStringLiteral("--port") << QString::number(size.port);
        _server = std::make_unique<ServerProcess>(arguments);
        // The request log would wake the measured process for every post.
        _server->keepLogInFile();
        return _server->start();
    }

    const harness::Account& me() const { return _me; }
    const harness::Account& vera() const { return _vera; }
    // The smaller id goes first, so the result is the same whichever of the two is "me": ids "a1"
    // and "b2" give "a1_b2" either way round.
    QString privateChatId() const {
        return _me.id < _vera.id ? _me.id + '_' + _vera.id : _vera.id + '_' + _me.id;
    }
    // Pads to at least two digits: 3 gives "bench-group-03", and 100 gives "bench-group-100".
    // _fill uses the same function, so a benchmark can name a seeded server by its index.
    static QString groupId(int g) {
        return QStringLiteral("bench-group-%1").arg(g, 2, 10, QChar('0'));
    }
    QString origin() const { return _server->origin(); }
    ServerProcess& server() { return *_server; }
    QString dir() const { return _dir.path(); }

private:
    // Runs _fill inside one transaction, which spares SQLite a commit to disk for every row and
    // leaves no half-filled world behind when an insert fails.
    bool _seed(const QString& path, const WorldSize& size) {
        bool ok = false;
        {
            // The handle lives in this inner block because removeDatabase below expects that no
            // QSqlDatabase object or query still uses the connection.
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench_seed"));
            db.setDatabaseName(path);
            // The chain stops at the first step that fails, so commit is reached only after every
            // insert has succeeded. Otherwise closing the connection drops the open transaction.
            ok = db.open() && db.transaction() && _fill(db, size) && db.commit();
            if (!ok)
                std::fprintf(stderr, "seeding failed: %s\n", qPrintable(db.lastError().text()));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bench_seed"));
        return ok;
    }

    // Inserts friends and servers before the messages, and gives up at the first failed statement.
    // The caller owns the transaction, so nothing is undone here.
    bool _fill(QSqlDatabase& db, const WorldSize& size) {
        // Taken once, so that all rows share one creation time and the messages of every chat are
        // counted back from the same moment.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        QSqlQuery q(db);
        // Reuses q and prepares it anew, so a caller must have executed its own statement before
        // calling this.
        const auto friendship = [&](const QString& a, const QString& b) {
            q.prepare(QStringLiteral("INSERT INTO friendships (user_low, user_high, created_at) "
                                     "VALUES (?, ?, ?)"));
            // The pair is stored in one fixed order, user_low before user_high, whichever way
            // round the arguments come.
            q.addBindValue(qMin(a, b));
            q.addBindValue(qMax(a, b));
            q.addBindValue(now);
            return q.exec();
        };
        if (!friendship(_me.id, _vera.id))
            return false;
        for (int i = 0; i < size.friends; ++i) {
            const QString id = QStringLiteral("bench-friend-%1").arg(i, 4, 10, QChar('0'));
            q.prepare(QStringLiteral("INSERT INTO users (id, name, username, email, email_key, "
                                     "password_hash, status, created_at) "
                                     "VALUES (?, ?, ?, ?, ?, 'x', ?, ?)"));
            const QString email = id + QStringLiteral("@example.test");
            q.addBindValue(id);
            q.addBindValue(QStringLiteral("друг%1").arg(i));
            q.addBindValue(QStringLiteral("Друг %1").arg(i));
            q.addBindValue(email);
            q.addBindValue(email);
            q.addBindValue(QStringLiteral("на связи"));
            q.addBindValue(now);
            if (!q.exec() || !friendship(_me.id, id))
                return false;
        }
        for (int g = 0; g < size.groups; ++g) {
            const QString id = groupId(g);
            q.prepare(QStringLiteral(
                "INSERT INTO chat_groups (id, name, owner_id, created_at) VALUES (?, ?, ?, ?)"));
            q.addBindValue(id);
            q.addBindValue(QStringLiteral("Сервер %1").arg(g));
            q.addBindValue(_me.id);
            q.addBindValue(now);
            if (!q.exec())
                return false;
            // "me", the owner set above, gets position 0 and "vera" position 1 in every server.
            for (const QString& member : {_me.id, _vera.id}) {
                q.prepare(QStringLiteral("INSERT INTO group_members (group_id, user_id, position) "
                                         "VALUES (?, ?, ?)"));
                q.addBindValue(id);
                q.addBindValue(member);
                q.addBindValue(member == _me.id ? 0 : 1);
                if (!q.exec())
                    return false;
            }
        }
        if (!_messages(q, privateChatId(), QStringLiteral("private"), size.messages, now))
            return false;
        for (int g = 0; g < size.groups; ++g) {
            if (!_messages(q, groupId(g), QStringLiteral("group"), size.groupMessages, now))
                return false;
        }
        return true;
    }

    // `count` messages of "me" and "vera" in turns of three, 90 s apart up to now.
    bool _messages(QSqlQuery& q, const QString& chat, const QString& type, int count, qint64 now) {
        // Prepared once for the whole chat; each pass of the loop binds all ten values again in
        // column order and executes the same statement.
        q.prepare(QStringLiteral(
            "INSERT INTO messages (id, chat_id, chat_type, sender_id, sender_name, text, "
            "created_at, edited, reply_to, reply_text) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?)"));
        for (int i = 0; i < count; ++i) {
            // Integer division makes the turns: i = 0 to 2 gives 0 (me), 3 to 5 gives 1 (vera), 6
            // to 8 gives 2, which is even, so me again.
            const bool mine = (i / 3) % 2 == 0;
            // The chat's id as prefix keeps message ids apart between chats, and six digits make
            // them sort as text in sending order up to 999999.
            q.addBindValue(chat + QStringLiteral("-m%1").arg(i, 6, 10, QChar('0')));
            q.addBindValue(chat);
            q.addBindValue(type);
            q.addBindValue(mine ? _me.id : _vera.id);
            q.addBindValue(mine ? QStringLiteral("Ваня") : QStringLiteral("Вера"));
            // The sample texts repeat once i passes their count; the number at the end keeps every
            // message of a chat distinct.
            q.addBindValue(QString::fromUtf8(kSampleTexts[i % kSampleTextCount]) +
                           QStringLiteral(" #%1").arg(i));
            // With count = 3 the messages are 270, 180 and 90 s old, so the last one is not quite
            // "now". Widening to qint64 before multiplying matters: in int the product would
            // overflow beyond 23860 messages.
            q.addBindValue(now - qint64(count - i) * 90'000);
            q.addBindValue(i % 11 == 0 ? 1 : 0);
            // Every seventh message, from i = 0, is a reply: it carries a name here and the next
            // sample text below. The others bind an empty QVariant, which is stored as NULL.
            q.addBindValue(i % 7 == 0 ? QVariant(QStringLiteral("Вера")) : QVariant());
            q.addBindValue(
                i % 7 == 0 ? QVariant(QString::fromUtf8(kSampleTexts[(i + 1) % kSampleTextCount]))
                           : QVariant());
            if (!q.exec())
                return false;
        }
        return true;
    }

    // Declared before _server and so destroyed after it: the server object is gone by the time the
    // directory with its database is removed.
    QTemporaryDir _dir;
    harness::Account _me;
    harness::Account _vera;
    std::unique_ptr<ServerProcess> _server;
};

// Resident memory of process `pid` (0: this one), in MiB.
inline double rssMiB(qint64 pid = 0) {
    QFile status(pid ? QStringLiteral("/proc/%1/status").arg(pid)
                     : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// The fields of /proc/PID/smaps_rollup ("Pss", "Anonymous", "Shared_Clean", ...) in MiB,
// read at one moment.
inline QHash<QByteArray, double> rollupMiB(qint64 pid) {
    QHash<QByteArray, double> fields;
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return fields;
    for (const QByteArray& line : rollup.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        // The address line at the top is skipped, as its first word doesn't end in a colon. "Pss:
        // 2048 kB" is stored as "Pss" with 2.0.
        if (parts.size() >= 2 && parts[0].endsWith(':'))
            fields.insert(parts[0].chopped(1), parts[1].toDouble() / 1024.0);
    }
    return fields;
}

// Where the resident memory of process `pid` lies, from its mappings: the heap and other
// anonymous memory, the stack, and each mapped file (libraries, fonts); the largest
// `top` parts, as "name size" lines in MiB.
inline QByteArray rssParts(qint64 pid, int top = 24) {
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly))
        return "no /proc/PID/smaps";
    QHash<QByteArray, double> parts;
    // Carries the name from a mapping's header down to the Rss line that follows it.
    QByteArray current;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Tells headers from the value lines by the address range: "Rss: 4 kB" has too few words,
        // and a long VmFlags line has no dash in its first word.
        if (fields.size() >= 5 && fields[0].contains('-') && !line.endsWith(':')) {
            // A mapping's header: address perms offset dev inode [path]
            const QByteArray path = fields.size() > 5 ? fields[5] : QByteArray();
            if (path.isEmpty() || path == "[heap]")
                current = "heap and anonymous";
            else if (path.startsWith('['))
                current = path;
            else
                current = path.mid(path.lastIndexOf('/') + 1);
        } else if (fields.size() >= 2 && fields[0] == "Rss:") {
            // Adds up, because a library has several mappings; files with the same base name in
            // different directories also share one entry.
            parts[current] += fields[1].toDouble() / 1024.0;
        }
    }
    QList<QPair<double, QByteArray>> sorted;
    for (auto it = parts.cbegin(); it != parts.cend(); ++it)
        sorted.append({it.value(), it.key()});
    // Pairs compare by size first and by name on a tie, so this puts the largest first.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a > b; });
    QByteArray out;
    double rest = 0;
    for (int i = 0; i < sorted.size(); ++i) {
        if (i < top)
            out += "  " + sorted[i].second + ' ' + QByteArray::number(sorted[i].first, 'f', 1) +
                   " MiB\n";
        else
            rest += sorted[i].first;
    }
    // With 30 names and top = 24 this reports 6; with fewer names than top, max keeps the count at
    // 0.
    out += "  the other " + QByteArray::number(std::max(0, int(sorted.size()) - top)) +
           " mappings " + QByteArray::number(rest, 'f', 1) + " MiB\n";
    return out;
}

} // namespace bench
