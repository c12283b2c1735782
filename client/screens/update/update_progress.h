#pragma once

#include <QFrame>

class QLabel;
class QProgressBar;

// A small card in the window's bottom right corner while the update downloads: the text
// with the share received and a bar. It takes no input; the client stays usable.
class UpdateProgress : public QFrame {
    Q_OBJECT
public:
    explicit UpdateProgress(QWidget* window);

    QProgressBar* bar() const { return _bar; }

public Q_SLOTS:
    // `total` -1 or 0: unknown size, the bar runs without an end.
    void setProgress(qint64 received, qint64 total);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _place();
    QLabel* _label;
    QProgressBar* _bar;
};
