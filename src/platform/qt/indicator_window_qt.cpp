#include "platform/qt/indicator_window_qt.h"

#include <atomic>
#include <functional>
#include <utility>

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QWidget>

namespace tq::platform::qt {
namespace {

QColor color(Rgb rgb) { return {rgb.r, rgb.g, rgb.b}; }

class PopupWidget : public QWidget {
public:
    explicit PopupWidget(IndicatorFrameSource source)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint),
          m_source(std::move(source)) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_OpaquePaintEvent);  // every paint fills the background itself
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(kIndicatorWidth, kIndicatorHeight);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        const IndicatorFrame frame = m_source();
        QPainter painter(this);
        painter.fillRect(event->rect(), color(frame.background));
        painter.setPen(color(frame.text));
        // The frame gives the text cell's top; Qt draws from the baseline.
        const QFontMetrics metrics(painter.font());
        painter.drawText(frame.label_x, frame.label_y + metrics.ascent(),
                         QString::fromStdString(frame.label));
        for (const PixelRect& bar : frame.bars) {
            painter.fillRect(QRect(bar.left, bar.top, bar.right - bar.left, bar.bottom - bar.top),
                             color(frame.bar));
        }
    }

private:
    IndicatorFrameSource m_source;
};

bool have_gui() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// Runs fn on the GUI thread and waits for it.
void on_gui_thread(const std::function<void()>& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (QThread::currentThread() == app->thread()) {
        fn();
    } else {
        QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
    }
}

}  // namespace

struct QtIndicatorWindow::Impl {
    IndicatorFrameSource source;
    QPointer<PopupWidget> widget;  // GUI thread only
    std::atomic<PopupWidget*> created{nullptr};
};

QtIndicatorWindow::QtIndicatorWindow(IndicatorFrameSource source) : m_impl(std::make_unique<Impl>()) {
    m_impl->source = std::move(source);
}

QtIndicatorWindow::~QtIndicatorWindow() {
    if (m_impl->widget) m_impl->widget->deleteLater();
}

ScreenSize QtIndicatorWindow::primary_screen_size() {
    ScreenSize size;
    if (!have_gui()) return size;
    on_gui_thread([&] {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            size = {screen->geometry().width(), screen->geometry().height()};
        }
    });
    return size;
}

std::expected<void, std::string> QtIndicatorWindow::show_at(int x, int y) {
    if (!have_gui()) return std::unexpected(std::string("the indicator needs the GUI application"));
    on_gui_thread([&] {
        if (!m_impl->widget) {
            m_impl->widget = new PopupWidget(m_impl->source);
            m_impl->created = m_impl->widget.data();
        }
        m_impl->widget->move(x, y);
        m_impl->widget->show();
        m_impl->widget->raise();
        m_impl->widget->update();
    });
    return {};
}

void QtIndicatorWindow::hide() {
    if (m_impl->created.load() == nullptr) return;
    on_gui_thread([&] {
        if (m_impl->widget) m_impl->widget->hide();
    });
}

void QtIndicatorWindow::repaint() {
    PopupWidget* widget = m_impl->created.load();
    if (widget == nullptr) return;
    // update() only schedules a paint; posting it keeps the caller (the capture thread) from waiting.
    QMetaObject::invokeMethod(
        widget, [widget] { widget->update(); }, Qt::QueuedConnection);
}

QWidget* QtIndicatorWindow::widget() const { return m_impl->widget.data(); }

}  // namespace tq::platform::qt

namespace tq::platform {

std::unique_ptr<IndicatorWindow> create_indicator_window(IndicatorFrameSource source) {
    return std::make_unique<qt::QtIndicatorWindow>(std::move(source));
}

}  // namespace tq::platform
