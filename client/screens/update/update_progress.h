#pragma once

#include <QFrame>

class QLabel;
class QProgressBar;
class TextButton;

// A small card in the window's bottom right corner while the update downloads: the text
// with the share received, a bar, the bytes received of the whole, and "Отмена". The
// rest of the window stays usable.
class UpdateProgress : public QFrame {
    Q_OBJECT
public:
    explicit UpdateProgress(QWidget* window);

    QProgressBar* bar() const { return _bar; }
    QLabel* sizeLabel() const { return _size; }

public Q_SLOTS:
    // `total` -1 or 0: unknown size, the bar runs without an end.
    void setProgress(qint64 received, qint64 total);

Q_SIGNALS:
    void cancelRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _place();
    QLabel* _label;
    QProgressBar* _bar;
    QLabel* _size;
    TextButton* _cancel;
};
