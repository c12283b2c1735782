// Conversation list speed: history decode (JSON text -> MessageModel, the client's
// streaming reader, and for comparison a parse into a tree first) and sort, then the
// model, the layout of every row and the first paint of the list offscreen, for 1,000,
// 10,000 and 50,000 messages; then one new message at 50,000 (insert, relayout, repaint).
// Run: QT_QPA_PLATFORM=offscreen ./bench_chat_list

#include "app/app_setup.h"
#include "bench_summary.h"
#include "models/message_model.h"
#include "sample_texts.h"
#include "screens/chat/message_delegate.h"
#include "screens/chat/message_list_model.h"
#include "screens/chat/message_list_view.h"
#include "services/api_client.h"
#include "services/message_page.h"
#include "theme/toolkit_theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

std::string historyText(int count) {
    Json list = Json::array();
    const qint64 start = QDateTime::currentMSecsSinceEpoch() - qint64(count) * 90000;
    for (int i = 0; i < count; ++i) {
        Json m = Json::object();
        m["id"] = QStringLiteral("m%1").arg(i).toStdString();
        const bool mine = (i / 3) % 2 == 0;
        m["sender_id"] = mine ? "me" : "vera";
        m["sender_name"] = mine ? "Ваня" : "Вера";
        m["text"] = bench::kSampleTexts[i % bench::kSampleTextCount];
        // Newest first, as an unsorted answer could come.
        m["created_at"] = start + qint64(count - i) * 90000;
        if (i % 7 == 0) {
            m["reply_to"] = "Вера";
            m["reply_text"] = bench::kSampleTexts[(i + 1) % bench::kSampleTextCount];
        }
        if (i % 11 == 0)
            m["edited"] = 1;
        list.push_back(std::move(m));
    }
    return Json{{"messages", list}}.dump();
}

// The whole answer parsed into a tree first, then read: for comparison with the streaming
// reader the client uses.
QList<MessageModel> decodeTree(const std::string& text) {
    const Json answer = Json::parse(text);
    QList<MessageModel> messages;
    messages.reserve(qsizetype(answer["messages"].size()));
    for (const Json& element : answer["messages"])
        messages.append(MessageModel::fromCloudflare(element));
    std::stable_sort(
        messages.begin(), messages.end(),
        [](const MessageModel& a, const MessageModel& b) { return a.createdAt < b.createdAt; });
    return messages;
}

void paint(MessageListView& view, QImage& image) {
    QPainter painter(&image);
    view.render(&painter);
}

struct Open {
    double treeMs;
    double decodeMs;
    double modelMs;
    double layoutMs;
    double paintMs;
};

Open openConversation(int count, MessageListModel& model, MessageListView& view, QImage& image) {
    const std::string text = historyText(count);
    QElapsedTimer timer;
    timer.start();
    const qsizetype treeCount = decodeTree(text).size();
    const double treeMs = timer.nsecsElapsed() / 1e6;
    timer.restart();
    QList<MessageModel> messages =
        readMessagePage(QByteArray::fromRawData(text.data(), qsizetype(text.size())))
            .value_or(QList<MessageModel>());
    const double decodeMs = timer.nsecsElapsed() / 1e6;
    if (messages.size() != treeCount)
        std::fprintf(stderr, "the readers disagree: %lld and %lld messages\n",
                     static_cast<long long>(messages.size()), static_cast<long long>(treeCount));
    timer.restart();
    model.replaceAll(std::move(messages));
    const double modelMs = timer.nsecsElapsed() / 1e6;
    timer.restart();
    view.animateToEnd(); // lays out every row, then starts the scroll
    view.scrollAnimation()->stop();
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    const double layoutMs = timer.nsecsElapsed() / 1e6;
    timer.restart();
    paint(view, image);
    return {treeMs, decodeMs, modelMs, layoutMs, timer.nsecsElapsed() / 1e6};
}

// CPU time of this process so far, every thread (the toolkit fills on a pool), in ms.
double cpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Counts the pixels the list's viewport is asked to paint.
class PaintedArea : public QObject {
public:
    explicit PaintedArea(QWidget* viewport) { viewport->installEventFilter(this); }
    qint64 pixels = 0;
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            for (const QRect& r : static_cast<QPaintEvent*>(event)->region())
                pixels += qint64(r.width()) * r.height();
            ++paints;
        }
        return false;
    }
};

// New messages as the chat screen takes them on a shown list at its end: the row added,
// the glide to the end started after the next frame, the frames painted by the toolkit;
// the CPU from the message to the glide's end. Beside it the floor of
// the same run: one paint of the whole list.
void liveMessages(MessageListModel& model, MessageListView& view) {
    view.jumpToEnd();
    // Waits, without polling, until the glide to the end is over.
    const auto settle = [&] {
        if (view.scrollAnimation()->state() != QAbstractAnimation::Stopped) {
            QEventLoop loop;
            QObject::connect(view.scrollAnimation(), &QAbstractAnimation::finished, &loop,
                             &QEventLoop::quit);
            QTimer::singleShot(5000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        QCoreApplication::processEvents();
    };
    settle();
    QList<double> cpu, whole, area, adding, frame;
    const qint64 viewportPixels = qint64(view.viewport()->width()) * view.viewport()->height();
    qint64 last = model.messages().last().createdAt;
    for (int i = 0; i < 30; ++i) {
        // The floor: the whole list painted once, as every message used to cost.
        double started = cpuMs();
        view.viewport()->repaint();
        whole << cpuMs() - started;

        Json m = Json::object();
        m["id"] = QStringLiteral("live%1").arg(i).toStdString();
        m["sender_id"] = i % 2 ? "me" : "vera";
        m["sender_name"] = i % 2 ? "Ваня" : "Вера";
        // Long and short by turns, as a conversation goes.
        m["text"] = i % 2 ? std::string(bench::kSampleTexts[i % bench::kSampleTextCount])
                          : QStringLiteral("живое %1").arg(i).toStdString();
        m["created_at"] = last += 1000;
        PaintedArea painted(view.viewport());
        started = cpuMs();
        model.add(MessageModel::fromCloudflare(m));
        const double added = cpuMs();
        QCoreApplication::processEvents(); // the next frame; then the glide starts
        const double framed = cpuMs();
        view.animateToEnd();
        settle();
        cpu << cpuMs() - started;
        adding << added - started;
        frame << framed - added;
        area << 100.0 * double(painted.pixels) / double(viewportPixels);
    }
    std::printf("live message at %lld (a shown list, the glide included), CPU: %s\n",
                static_cast<long long>(model.messages().size()),
                bench::againstFloor(cpu, whole).constData());
    std::printf("  of which the row added and laid out: %s\n", bench::summary(adding).constData());
    std::printf("  of which the next frame painted: %s\n", bench::summary(frame).constData());
    std::printf("  the floor, one paint of the whole list: %s\n",
                bench::summary(whole).constData());
    std::printf("  painted per message: %s of the list\n", bench::summary(area, "%").constData());
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setupApplication();
    // The look the chat screen gives its list, from the application sheet.
    applyToolkitTheme(ToolkitTheme::forMode(true));
    std::printf("load at the start %s\n", bench::load().constData());

    std::printf("%-8s %12s %14s %9s %10s %9s\n", "messages", "as tree ms", "decode+sort ms",
                "model ms", "layout ms", "paint ms");
    for (int count : {1000, 10000, 50000}) {
        MessageListModel model;
        model.setMyId(QStringLiteral("me"));
        MessageListView view;
        view.setObjectName(QStringLiteral("chatMessages"));
        view.setModel(&model);
        view.resize(800, 600);
        view.show();
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        const Open open = openConversation(count, model, view, image);
        std::printf("%-8d %12.1f %14.1f %9.1f %10.1f %9.1f\n", count, open.treeMs, open.decodeMs,
                    open.modelMs, open.layoutMs, open.paintMs);

        if (count != 50000)
            continue;
        {
            // Measuring every row: from scratch, then from the delegate's cache.
            QStyleOptionViewItem option;
            option.rect = QRect(0, 0, 780, 0);
            QElapsedTimer timer;
            for (const char* pass : {"cold", "warm"}) {
                if (std::string(pass) == "cold")
                    view.delegate()->clearCache();
                timer.start();
                for (int row = 0; row < model.rowCount(); ++row)
                    view.delegate()->sizeHint(option, model.index(row));
                std::printf("measure all rows (%s): %.1f ms\n", pass, timer.nsecsElapsed() / 1e6);
            }
        }
        // A scroll through the whole list: one page at a time, each painted.
        QElapsedTimer timer;
        QScrollBar* bar = view.verticalScrollBar();
        int pages = 0;
        double worstPage = 0;
        for (int value = 0; value <= bar->maximum(); value += bar->maximum() / 200) {
            timer.start();
            bar->setValue(value);
            paint(view, image);
            worstPage = std::max(worstPage, timer.nsecsElapsed() / 1e6);
            ++pages;
        }
        std::printf("scroll at 50000: %d pages, worst page %.2f ms\n", pages, worstPage);

        QList<double> adds;
        const qint64 last = model.messages().last().createdAt;
        for (int i = 0; i < 20; ++i) {
            Json m = Json::object();
            m["id"] = QStringLiteral("n%1").arg(i).toStdString();
            m["sender_id"] = "vera";
            m["sender_name"] = "Вера";
            m["text"] = "Новое сообщение";
            m["created_at"] = last + (i + 1) * 1000;
            timer.start();
            model.add(MessageModel::fromCloudflare(m));
            view.animateToEnd();
            view.scrollAnimation()->stop();
            bar->setValue(bar->maximum());
            paint(view, image);
            adds.append(timer.nsecsElapsed() / 1e6);
        }
        std::sort(adds.begin(), adds.end());
        std::printf("new_message at 50000: median %.2f ms, worst %.2f ms (insert, relayout, "
                    "repaint)\n",
                    adds[adds.size() / 2], adds.last());
        liveMessages(model, view);
    }
    return 0;
}
