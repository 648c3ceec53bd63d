#pragma once

#include <QFont>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QSize>
#include <QString>
#include <QTextItem>
#include <vector>

// A paint device that keeps the texts painted on it, each with the font it
// was drawn in and the start of its baseline in the device's coordinates;
// everything else painted on it is dropped. Render a widget into it to see
// what its paint code wrote where, independently of how it did so.
class TextPaintRecorder : public QPaintDevice {
public:
    struct Text {
        QString text;
        QFont font;
        QPointF baseline;
    };

    explicit TextPaintRecorder(QSize size) : size_(size), engine_(*this) {}
    ~TextPaintRecorder() override = default;

    QPaintEngine* paintEngine() const override { return &engine_; }
    const std::vector<Text>& Texts() const { return texts_; }
    // The texts equal to `text`, in the order they were painted.
    std::vector<Text> Find(const QString& text) const {
        std::vector<Text> found;
        for (const Text& painted : texts_) {
            if (painted.text == text) {
                found.push_back(painted);
            }
        }
        return found;
    }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
            case PdmWidth:
                return size_.width();
            case PdmHeight:
                return size_.height();
            case PdmWidthMM:
                return size_.width() * 254 / 960;
            case PdmHeightMM:
                return size_.height() * 254 / 960;
            case PdmNumColors:
                return 0x7FFFFFFF;
            case PdmDepth:
                return 32;
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY:
                return 96;
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                return static_cast<int>(devicePixelRatioFScale());
            default:
                return 0;
        }
    }

private:
    class Engine final : public QPaintEngine {
    public:
        explicit Engine(TextPaintRecorder& recorder)
            : QPaintEngine(QPaintEngine::AllFeatures), recorder_(recorder) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        Type type() const override { return QPaintEngine::User; }
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawImage(const QRectF&, const QImage&, const QRectF&,
                       Qt::ImageConversionFlags) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawRects(const QRectF*, int) override {}
        void drawLines(const QLineF*, int) override {}
        void drawEllipse(const QRectF&) override {}
        void drawTextItem(const QPointF& point, const QTextItem& item) override {
            recorder_.texts_.push_back(
                {item.text(), item.font(), painter()->combinedTransform().map(point)});
        }

    private:
        TextPaintRecorder& recorder_;
    };

    QSize size_;
    mutable Engine engine_;
    std::vector<Text> texts_;
};
