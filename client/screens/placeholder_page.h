#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>

struct AppScope;
class QVBoxLayout;

// A full-window page that stands in for a screen still to come: a bar with the back
// control and the title, then the inputs the real screen will be given.
class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    PlaceholderPage(AppScope& scope, const QString& title, const QStringList& details,
                    QWidget* parent = nullptr);

    const QString& title() const { return _title; }
    const QStringList& details() const { return _details; }
    // A button under the details.
    void addAction(const QString& text, std::function<void()> run);

private:
    void _restyle();

    AppScope& _scope;
    QString _title;
    QStringList _details;
    QVBoxLayout* _body;
};
