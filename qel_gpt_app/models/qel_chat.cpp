#include "qel_gpt_app/models/qel_chat.h"

// QList is copy-on-write: a change copies the list only when someone still holds the old one,
// which then keeps its content; otherwise the change is made in place.

QelChat::QelChat(QelOpenAiChatOptions options, QList<QelChatMessage> messages)
    : _options(options), _messages(std::move(messages)) {}

void QelChat::addMessages(const QList<QelChatMessage>& messages) {
    _messages.append(messages);
}

void QelChat::prependMessages(const QList<QelChatMessage>& messages) {
    _messages = messages + _messages;
}

void QelChat::removeMessageAt(qsizetype position) {
    if (position >= 0 && position < _messages.size())
        _messages.removeAt(position);
}

void QelChat::setInContextAt(qsizetype position, bool inContext) {
    if (position >= 0 && position < _messages.size())
        _messages[position].setInContext(inContext);
}
