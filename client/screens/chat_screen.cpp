#include "screens/chat_screen.h"

#include "app/app_scope.h"
#include "app/still_shown.h"
#include "screens/chat/message_actions.h"
#include "screens/chat/message_delegate.h"
#include "screens/chat/message_input.h"
#include "screens/chat/message_list_model.h"
#include "screens/chat/message_list_view.h"
#include "screens/chat/reply_bar.h"
#include "screens/chat/search_results.h"
#include "screens/chat/send_button.h"
#include "services/api_error.h"
#include "services/auth_service.h"
#include "services/conversation.h"
#include "services/draft_store.h"
#include "theme/app_theme.h"
#include "theme/colour_tokens.h"
#include "theme/stylesheet.h"
#include "utils/toast.h"
#include "widgets/chat_bubble.h"
#include "widgets/icons.h"
#include "widgets/status_line.h"

#include <QClipboard>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kTopBarHeight = 56;
constexpr int kBarIconSize = 22;

QToolButton* barButton(QWidget* parent, const QString& name) {
    auto* button = new QToolButton(parent);
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setIconSize(QSize(kBarIconSize, kBarIconSize));
    button->setFixedSize(40, 40);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

ChatScreen::ChatScreen(AppScope& scope, QString chatId, QString title, bool isPrivate,
                       std::function<void()> onBack, QWidget* parent, ChatRoom::Options roomOptions,
                       HistoryLoader::Pages pages)
    : QWidget(parent), _scope(scope), _chatId(std::move(chatId)), _title(std::move(title)),
      _isPrivate(isPrivate), _onBack(std::move(onBack)) {
    setObjectName(QStringLiteral("chatScreen"));
    setAttribute(Qt::WA_StyledBackground);

    // Top bar: back, title or search field, search toggle.
    _topBar = new QWidget(this);
    _topBar->setObjectName(QStringLiteral("chatTopBar"));
    _topBar->setProperty("appBar", true);
    _topBar->setAttribute(Qt::WA_StyledBackground);
    _topBar->setFixedHeight(kTopBarHeight);
    _back = barButton(_topBar, QStringLiteral("Назад"));
    _titleLabel = new QLabel(_title, _topBar);
    _titleLabel->setObjectName(QStringLiteral("chatTitle"));
    _titleLabel->setProperty("appBarTitle", true);
    _titleLabel->setTextFormat(Qt::PlainText);
    _searchField = new QLineEdit(_topBar);
    _searchField->setObjectName(QStringLiteral("chatSearch"));
    _searchField->setPlaceholderText(QStringLiteral("Поиск..."));
    _searchField->setAccessibleName(QStringLiteral("Поиск..."));
    _searchField->hide();
    _searchButton = barButton(_topBar, QStringLiteral("Поиск"));
    auto* bar = new QHBoxLayout(_topBar);
    bar->setContentsMargins(8, 0, 8, 0);
    bar->setSpacing(8);
    bar->addWidget(_back);
    bar->addWidget(_titleLabel, 1);
    bar->addWidget(_searchField, 1);
    bar->addWidget(_searchButton);
    connect(_back, &QToolButton::clicked, this, [this] {
        if (_onBack)
            _onBack();
    });
    connect(_searchButton, &QToolButton::clicked, this, [this] { _setSearching(!_searching); });
    connect(_searchField, &QLineEdit::textChanged, this, &ChatScreen::_onSearchText);

    // Shown only while the connection is being made again.
    _offline = new StatusLine(QStringLiteral("Нет соединения. Переподключение…"), this);

    // The list, or "Нет сообщений" when it has nothing to show.
    auto* body = new QWidget(this);
    _body = new QStackedLayout(body);
    _empty = new QLabel(QStringLiteral("Нет сообщений"), body);
    _empty->setObjectName(QStringLiteral("chatEmpty"));
    _empty->setAlignment(Qt::AlignCenter);
    _model = new MessageListModel(this);
    _results = new SearchResults(scope.auth.api(), _chatId,
                                 _isPrivate ? QStringLiteral("private") : QStringLiteral("group"),
                                 pages.found, this);
    connect(_results, &SearchResults::found, this, [this] {
        _showResults(true);
        _list->jumpToEnd();
        _fillWithMatches();
    });
    connect(_results, &SearchResults::foundOlder, this, &ChatScreen::_fillWithMatches);
    connect(_results, &SearchResults::notSearched, this, [this] {
        _showResults(false);
        _loadOlder(true);
    });
    connect(_results->model(), &QAbstractItemModel::modelReset, this,
            &ChatScreen::_showListOrEmpty);
    _list = new MessageListView(body);
    _list->setObjectName(QStringLiteral("chatMessages"));
    _list->setModel(_model);
    _body->addWidget(_empty);
    _body->addWidget(_list);
    connect(_list, &MessageListView::actionsRequested, this,
            [this](const QString& id) { _openActions(id); });
    connect(_list, &MessageListView::nearTop, this, [this] {
        if (shownModel() == _results->model())
            _results->findOlder();
        else
            _loadOlder(false);
    });
    // After the paint: what the user has seen is what counts as read.
    connect(
        _list, &MessageListView::newestPainted, this,
        [this](const QString& id) {
            if (!_searching && isVisible() && id != _newestShown) {
                _newestShown = id;
                Q_EMIT newestShown(id);
            }
        },
        Qt::QueuedConnection);
    // Whatever changes the rows decides between the list and the empty text.
    connect(_model, &QAbstractItemModel::modelReset, this, &ChatScreen::_showListOrEmpty);
    connect(_model, &QAbstractItemModel::rowsInserted, this, &ChatScreen::_showListOrEmpty);
    connect(_model, &QAbstractItemModel::rowsRemoved, this, &ChatScreen::_showListOrEmpty);

    _replyBar = new ReplyBar(this);
    _replyBar->hide();
    connect(_replyBar, &ReplyBar::closed, this, [this] {
        _replyingTo.reset();
        _showReply();
    });

    _inputRow = new QWidget(this);
    _inputRow->setObjectName(QStringLiteral("chatInputRow"));
    _inputRow->setAttribute(Qt::WA_StyledBackground);
    _input = new MessageInput(_inputRow);
    _input->setObjectName(QStringLiteral("chatInput"));
    _sendButton = new SendButton(_inputRow);
    auto* inputRow = new QHBoxLayout(_inputRow);
    inputRow->setContentsMargins(12, 8, 12, 12);
    inputRow->setSpacing(8);
    inputRow->addWidget(_input, 1, Qt::AlignBottom);
    inputRow->addWidget(_sendButton, 0, Qt::AlignBottom);
    connect(_sendButton, &SendButton::clicked, this, [this] {
        _input->setFocus(Qt::OtherFocusReason);
        _send();
    });
    connect(_input, &MessageInput::submitted, this, [this] { _send(); });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_topBar);
    column->addWidget(_offline);
    column->addWidget(body, 1);
    column->addWidget(_replyBar);
    column->addWidget(_inputRow);

    connect(&_scope.theme, &AppTheme::changed, this, &ChatScreen::_restyle);
    _restyle();
    _showListOrEmpty();

    // Start: the user once, then the history (not waited for) and the connection.
    if (const auto& user = _scope.auth.user()) {
        _myId = user->id;
        _myName = user->username.value_or(user->name);
    } else {
        _myName = QStringLiteral("Пользователь");
    }
    _model->setMyId(_myId);
    _results->model()->setMyId(_myId);
    _conversation =
        new Conversation(_scope.auth.api(), *_model, {_chatId, _isPrivate, _myId, _myName},
                         {roomOptions, pages}, this);
    _listen();
    _restoreDraft();
    _conversation->start();
}

ChatScreen::~ChatScreen() {
    // The conversation goes first, so no event reaches a half-destroyed screen.
    delete _conversation;
    // An edit ends with the screen: the field then holds the old message, not a draft.
    _scope.drafts.keep(_myId, _chatId,
                       Draft{_editingId ? QString() : _input->toPlainText(), _replyingTo});
}

void ChatScreen::_restoreDraft() {
    const Draft draft = _scope.drafts.take(_myId, _chatId);
    if (!draft.text.isEmpty()) {
        _input->setPlainText(draft.text);
        _input->moveCursor(QTextCursor::End);
    }
    _replyingTo = draft.replyingTo;
    _showReply();
    // A post that an earlier screen of this chat left on its way has gone through.
    connect(&_scope.drafts, &DraftStore::spent, this,
            [this](const QString& userId, const QString& chatId, const QString& text) {
                if (userId != _myId || chatId != _chatId || _editingId ||
                    _input->toPlainText().trimmed() != text)
                    return;
                _input->clear();
                _replyingTo.reset();
                _showReply();
            });
}

void ChatScreen::setClock(std::function<QDateTime()> clock) {
    _model->setClock(clock);
    _results->model()->setClock(std::move(clock));
}

void ChatScreen::_listen() {
    connect(_conversation, &Conversation::replaced, this,
            [this](const QList<MessageModel>& messages, Conversation::Whole why) {
                _model->replaceAll(messages);
                if (why == Conversation::Whole::Room) {
                    _scrollDown();
                    return;
                }
                // The conversation opens at its newest message, painted at once: there
                // was nothing shown to scroll from.
                _list->jumpToEnd();
                if (_searchesWholeHistory())
                    _loadOlder(true);
            });
    connect(_conversation, &Conversation::added, this, [this](const MessageModel& message) {
        _model->add(message);
        // A new match joins the matches shown; the others stay out of the list.
        if (shownModel() == _results->model())
            _results->model()->add(message);
        _scrollDown();
    });
    for (MessageListModel* model : {_model, _results->model()}) {
        connect(_conversation, &Conversation::edited, model, &MessageListModel::edit);
        connect(_conversation, &Conversation::removed, model, &MessageListModel::removeAll);
    }
    connect(_conversation, &Conversation::linkChanged, this,
            [this](ChatRoom::Link link) { _offline->setVisible(link == ChatRoom::Link::Lost); });
}

QCoro::Task<void> ChatScreen::_loadOlder(bool forSearch) {
    const StillShown shown(this);
    QList<MessageModel> older = co_await _conversation->loadOlder(forSearch);
    if (!shown || older.isEmpty())
        co_return;
    _model->addOlder(std::move(older));
    // A search (also one asked while a page was on its way) needs the rest.
    if (_searchesWholeHistory())
        _loadOlder(true);
}

QCoro::Task<void> ChatScreen::_send() {
    const QString text = _input->toPlainText().trimmed();
    if (text.isEmpty() && !_editingId)
        co_return;
    const StillShown shown(this);
    const std::optional<QString> editing = _editingId;
    // The draft is spent by the post even when this screen has gone by then.
    DraftStore& drafts = _scope.drafts;
    const QString myId = _myId;
    const QString chatId = _chatId;
    std::optional<QString> error;
    try {
        if (!editing) {
            std::optional<ReplyTo> reply;
            if (_replyingTo)
                reply = ReplyTo{_replyingTo->senderName, _replyingTo->text};
            co_await _conversation->send(text, reply);
            drafts.sent(myId, chatId, text);
        } else {
            co_await _conversation->edit(*editing, text);
        }
    } catch (...) {
        error = describeFailure(std::current_exception());
    }
    if (!shown)
        co_return;
    if (error) {
        // The text and the composing mode stay, so the user can try again.
        showToast(this, QStringLiteral("Ошибка: ") + *error, _scope.theme.palette().errorRed);
        co_return;
    }
    if (editing)
        _editingId.reset();
    _input->clear();
    _replyingTo.reset();
    _showReply();
}

void ChatScreen::answer(const MessageModel& message) {
    _replyingTo = message;
    _showReply();
    _input->setFocus(Qt::OtherFocusReason);
}

void ChatScreen::startEdit(const MessageModel& message) {
    _editingId = message.id;
    _input->setPlainText(message.text);
    _input->moveCursor(QTextCursor::End);
    _input->setFocus(Qt::OtherFocusReason);
}

void ChatScreen::deleteMessage(const QString& id) {
    _conversation->remove(id);
}

void ChatScreen::copyText(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
}

QCoro::Task<void> ChatScreen::_openActions(QString messageId) {
    // The message as it was when the user pressed it: rows may move while the sheet is open.
    // The list it was pressed in: the search's matches, or the conversation.
    MessageListModel* listed = shownModel();
    const std::optional<MessageModel> found = listed->find(messageId);
    if (!found)
        co_return;
    const MessageModel message = *found;
    const bool isMine = message.senderId == _myId;
    const StillShown shown(this);
    const bool shortened = ChatBubble::isLong(message.text) && !listed->isExpanded(message.id);
    const auto chosen =
        co_await message_actions::choose(window(), isMine, _scope.theme.palette(), shortened);
    if (!shown || !chosen)
        co_return;
    switch (*chosen) {
    case message_actions::Action::Expand:
        listed->expand(message.id);
        break;
    case message_actions::Action::Reply:
        answer(message);
        break;
    case message_actions::Action::Edit:
        startEdit(message);
        break;
    case message_actions::Action::Copy:
        copyText(message.text);
        break;
    case message_actions::Action::Delete:
        deleteMessage(message.id);
        break;
    }
}

void ChatScreen::_setSearching(bool on) {
    _searching = on;
    _searchQuery.clear();
    {
        const QSignalBlocker block(_searchField);
        _searchField->clear();
    }
    _model->setSearchQuery(QString());
    _results->stop();
    _showResults(false);
    _titleLabel->setVisible(!on);
    _searchField->setVisible(on);
    _searchButton->setAccessibleName(on ? QStringLiteral("Закрыть поиск")
                                        : QStringLiteral("Поиск"));
    _searchButton->setToolTip(_searchButton->accessibleName());
    _restyle();
    _showListOrEmpty();
    if (on)
        _searchField->setFocus(Qt::OtherFocusReason);
}

void ChatScreen::_scrollDown() {
    // After the next frame, so the new rows are laid out.
    QTimer::singleShot(0, this, [this] {
        if (_list->isVisible())
            _list->animateToEnd();
    });
}

void ChatScreen::_onSearchText(const QString& text) {
    _searchQuery = text.toLower();
    _model->setSearchQuery(_searchQuery);
    if (_searchQuery.isEmpty()) {
        _results->stop();
        _showResults(false);
        return;
    }
    // The service finds matches anywhere in the conversation without sending all of it;
    // else the search looks through the whole conversation, not just what was scrolled past.
    if (_results->serviceSearches())
        _results->find(_searchQuery);
    else
        _loadOlder(true);
}

void ChatScreen::_showResults(bool on) {
    MessageListModel* wanted = on ? _results->model() : _model;
    if (shownModel() != wanted)
        _list->setModel(wanted);
    _showListOrEmpty();
}

void ChatScreen::_fillWithMatches() {
    // Older matches come as the user scrolls up; a list too short to scroll asks at once.
    QTimer::singleShot(0, this, [this] {
        if (shownModel() == _results->model() && _list->verticalScrollBar()->maximum() == 0)
            _results->findOlder();
    });
}

bool ChatScreen::_searchesWholeHistory() const {
    return !_searchQuery.isEmpty() && !_results->serviceSearches();
}

MessageListModel* ChatScreen::shownModel() const {
    return static_cast<MessageListModel*>(_list->model());
}

void ChatScreen::_showListOrEmpty() {
    _body->setCurrentWidget(shownModel()->rowCount() > 0 ? static_cast<QWidget*>(_list) : _empty);
}

void ChatScreen::_showReply() {
    if (_replyingTo)
        _replyBar->setMessage(_replyingTo->senderName, _replyingTo->text);
    _replyBar->setVisible(_replyingTo.has_value());
}

void ChatScreen::_restyle() {
    const Palette p = _scope.theme.palette();
    QPalette searchPalette = _searchField->palette();
    searchPalette.setColor(QPalette::PlaceholderText, p.mutedText);
    _searchField->setPalette(searchPalette);
    _back->setIcon(icon(QStringLiteral("arrow_back"), p.textColor, kBarIconSize));
    _searchButton->setIcon(icon(_searching ? QStringLiteral("close") : QStringLiteral("search"),
                                p.accent, kBarIconSize));
    _list->delegate()->restyle(p);
    _list->viewport()->update();
    _replyBar->restyle(p);
    // Its own sheet: the field sizes itself to its lines from the padding and font it has
    // when built, and the application sheet only reaches it when the page is first shown.
    _input->setStyleSheet(
        QStringLiteral("QPlainTextEdit#chatInput { background: %1; color: %2; border: 1px solid "
                       "%3; border-radius: 20px; padding: 10px 16px; font-size: 15px; "
                       "selection-background-color: %4; selection-color: %5; }")
            .arg(cssColor(p.panel), cssColor(p.textColor), cssColor(p.divider), cssColor(p.accent),
                 cssColor(tokens::colour(tokens::onAccent))));
    QPalette inputPalette = _input->palette();
    inputPalette.setColor(QPalette::PlaceholderText, p.mutedText);
    _input->setPalette(inputPalette);
}

void ChatScreen::focusInEvent(QFocusEvent* event) {
    // Focus given to the page goes to its field. Not a focus proxy: a proxy makes Tab
    // jump from the last control straight into the field, past the controls above it.
    _input->setFocus(event->reason());
}
