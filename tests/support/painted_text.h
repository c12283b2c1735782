#pragma once

// A paint device that keeps every run of text drawn on it and where the run starts, so a
// test can read what a painted widget shows, and in which order from left to right.

#include <QList>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPointF>
#include <QTransform>
#include <QWidget>
#include <algorithm>

struct PaintedRun {
    QPointF at; // the run's left end on its baseline, in the painted widget
    QString text;
};

class PaintedText : public QPaintDevice {
public:
    explicit PaintedText(QSize size) : _engine(_runs), _size(size) {}

    // Everything `widget` and its children paint, left to right.
    static QList<PaintedRun> of(QWidget& widget) {
        PaintedText device(widget.size());
        widget.render(&device);
        QList<PaintedRun> runs = device._runs;
        std::stable_sort(runs.begin(), runs.end(), [](const PaintedRun& a, const PaintedRun& b) {
            return a.at.x() < b.at.x();
        });
        return runs;
    }

    QPaintEngine* paintEngine() const override { return &_engine; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth:
            return _size.width();
        case PdmHeight:
            return _size.height();
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default:
            return QPaintDevice::metric(metric);
        }
    }

private:
    class Engine : public QPaintEngine {
    public:
        explicit Engine(QList<PaintedRun>& runs) : QPaintEngine(AllFeatures), _runs(runs) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState& state) override {
            if (state.state() & DirtyTransform)
                _transform = state.transform();
        }
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawTextItem(const QPointF& at, const QTextItem& item) override {
            _runs.append({_transform.map(at), item.text()});
        }
        Type type() const override { return User; }

    private:
        QList<PaintedRun>& _runs;
        QTransform _transform;
    };

    QList<PaintedRun> _runs;
    mutable Engine _engine;
    QSize _size;
};
