#pragma once

#include <QFrame>

class QLabel;
class VolumeSlider;

// The small menu of one person's volume on the voice page: a slider from 0 to 200 % in
// steps of 5 % that applies at once. It has the keyboard when it opens; Escape, Enter or
// a click elsewhere closes it.
class VolumeMenu : public QFrame {
    Q_OBJECT
public:
    explicit VolumeMenu(double volume, QWidget* parent = nullptr);

    // Shows it with its top centre at `globalPos`, kept on the screen.
    void popupAt(const QPoint& globalPos);
    VolumeSlider* slider() const { return _slider; }

Q_SIGNALS:
    void volumeChanged(double volume);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _showPercent(double volume);

    VolumeSlider* _slider;
    QLabel* _percent;
};
