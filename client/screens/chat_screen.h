#pragma once

#include "models/message_model.h"
#include "services/chat_room.h"
#include "services/history_loader.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

struct AppScope;
class Conversation;
class MessageInput;
class MessageListModel;
class MessageListView;
class QLabel;
class QLineEdit;
class QStackedLayout;
class QToolButton;
class ReplyBar;
class SearchResults;
class SendButton;
class StatusLine;

// One open conversation on screen: the list, composing, actions and search. What is
// listed comes from its Conversation. Its identity is `chatId`: the home screen builds a
// new one for another id.
// `roomOptions`: how its connection waits before trying again (tests shorten it).
class ChatScreen : public QWidget {
    Q_OBJECT
public:
    ChatScreen(AppScope& scope, QString chatId, QString title, bool isPrivate,
               std::function<void()> onBack, QWidget* parent = nullptr,
               ChatRoom::Options roomOptions = {}, HistoryLoader::Pages pages = {});
    ~ChatScreen() override;

    const QString& chatId() const { return _chatId; }
    const QString& myId() const { return _myId; }
    const QString& myName() const { return _myName; }
    const std::optional<MessageModel>& replyingTo() const { return _replyingTo; }
    const std::optional<QString>& editingId() const { return _editingId; }
    bool searching() const { return _searching; }
    const QString& searchQuery() const { return _searchQuery; }

    MessageListModel* model() const { return _model; }
    // What the list shows: the conversation, or the service's matches while it searches.
    MessageListModel* shownModel() const;
    MessageListView* listView() const { return _list; }
    MessageInput* input() const { return _input; }
    // The source of "today" for the date separators (tests fix it).
    void setClock(std::function<QDateTime()> clock);

    // The message actions, as the bubbles' action sheet runs them.
    void answer(const MessageModel& message);
    void startEdit(const MessageModel& message);
    void deleteMessage(const QString& id);
    void copyText(const QString& text);

Q_SIGNALS:
    // The newest message of the conversation has been painted on the screen.
    void newestShown(const QString& messageId);

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    void _listen();
    // The text and the answered message the user left here last time.
    void _restoreDraft();
    // Older messages: one page; with `forSearch`, search pages until everything is in,
    // the search is closed, or a page does not come.
    QCoro::Task<void> _loadOlder(bool forSearch);
    QCoro::Task<void> _send();
    QCoro::Task<void> _openActions(QString messageId);
    void _setSearching(bool on);
    void _onSearchText(const QString& text);
    // The list shows the service's matches, or the conversation.
    void _showResults(bool on);
    // Asks for older matches while the matches listed do not fill the list.
    void _fillWithMatches();
    // The search filters what is listed, and so needs the whole history.
    bool _searchesWholeHistory() const;
    void _scrollDown();
    void _showListOrEmpty();
    void _showReply();
    void _restyle();

    AppScope& _scope;
    QString _chatId;
    QString _title;
    bool _isPrivate;
    std::function<void()> _onBack;

    std::optional<MessageModel> _replyingTo;
    std::optional<QString> _editingId;
    QString _searchQuery;
    bool _searching = false;
    QString _myId;
    QString _myName;
    QString _newestShown;

    QWidget* _topBar;
    QToolButton* _back;
    QLabel* _titleLabel;
    StatusLine* _offline;
    QLineEdit* _searchField;
    QToolButton* _searchButton;
    QStackedLayout* _body;
    QLabel* _empty;
    MessageListModel* _model;
    SearchResults* _results;
    MessageListView* _list;
    Conversation* _conversation = nullptr;
    ReplyBar* _replyBar;
    QWidget* _inputRow;
    MessageInput* _input;
    SendButton* _sendButton;
};
