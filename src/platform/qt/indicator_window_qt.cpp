/*
 * Implements the indicator popup as a QWidget that is created lazily on the GUI thread and painted
 * from a frame the source supplies at each paint. Every widget access goes through the GUI runner:
 * show_at, hide and the screen query block on it, while repaint and the final delete are posted. A
 * shared Impl holds the widget. Posted repaints hold Impl only weakly, so they do nothing once the
 * window object is gone. An atomic copy of the widget pointer lets other threads see whether the
 * widget exists without touching the QPointer.
 */
#include "platform/qt/indicator_window_qt.h"

#include <atomic>
#include <functional>
#include <utility>

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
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
        // The frame is pulled at paint time, so each paint shows what the source returns at that
        // moment.
        const IndicatorFrame frame = m_source();
        QPainter painter(this);
        painter.fillRect(event->rect(), color(frame.background));
        painter.setPen(color(frame.text));
        // The frame gives the text cell's top; Qt draws from the baseline.
        const QFontMetrics metrics(painter.font());
        painter.drawText(frame.label_x, frame.label_y + metrics.ascent(),
                         QString::fromStdString(frame.label));
        for (const PixelRect& bar : frame.bars) {
            // Bars have exclusive right and bottom edges: left 10 and right 14 fill four pixels.
            painter.fillRect(QRect(bar.left, bar.top, bar.right - bar.left, bar.bottom - bar.top),
                             color(frame.bar));
        }
    }

private:
    IndicatorFrameSource m_source;
};

// Widgets need a QApplication; a QGuiApplication alone makes this false.
bool have_gui() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

}  // namespace

// Shared with the repaints still queued for the GUI thread, which skip it once the window is gone.
struct QtIndicatorWindow::Impl {
    IndicatorFrameSource source;
    std::shared_ptr<GuiRunner> gui;
    QPointer<PopupWidget> widget;  // GUI thread only
    // Set once on the GUI thread when the widget is built and never cleared, so other threads can
    // tell a widget exists.
    std::atomic<PopupWidget*> created{nullptr};
};

QtIndicatorWindow::QtIndicatorWindow(IndicatorFrameSource source, std::shared_ptr<GuiRunner> gui)
    : m_impl(std::make_shared<Impl>()) {
    m_impl->source = std::move(source);
    m_impl->gui = std::move(gui);
}

QtIndicatorWindow::~QtIndicatorWindow() {
    // Deleted on its own thread, after what was queued for it; left to the process's end when the
    // event loop has ended already.
    if (PopupWidget* widget = m_impl->created.load(); widget != nullptr && m_impl->gui) {
        m_impl->gui->post([widget] { delete widget; });
    }
}

ScreenArea QtIndicatorWindow::primary_screen() {
    // Without a runner, an application or a primary screen, the area stays default-constructed.
    ScreenArea area;
    if (!m_impl->gui) return area;
    m_impl->gui->run_blocking([&] {
        if (!have_gui()) return;
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect geometry = screen->geometry();
            area = {geometry.x(), geometry.y(), geometry.width(), geometry.height()};
        }
    });
    return area;
}

std::expected<void, std::string> QtIndicatorWindow::show_at(int x, int y) {
    if (!m_impl->gui) return std::unexpected(std::string("the indicator needs the GUI application"));
    bool have_application = false;
    const bool ran = m_impl->gui->run_blocking([&] {
        have_application = have_gui();
        if (!have_application) return;
        // Built on the first show only; later calls move and reshow the same widget.
        if (!m_impl->widget) {
            m_impl->widget = new PopupWidget(m_impl->source);
            m_impl->created = m_impl->widget.data();
        }
        m_impl->widget->move(x, y);
        m_impl->widget->show();
        m_impl->widget->raise();
        // Repaints with the frame current at this show.
        m_impl->widget->update();
    });
    // When ran is false nothing ran and have_application was never set, so this is checked first.
    if (!ran) return std::unexpected(std::string("the indicator was not shown: the program is ending"));
    if (!have_application) return std::unexpected(std::string("the indicator needs the GUI application"));
    return {};
}

void QtIndicatorWindow::hide() {
    // Nothing to hide if no show ever built the widget.
    if (m_impl->created.load() == nullptr || !m_impl->gui) return;
    m_impl->gui->run_blocking([&] {
        if (m_impl->widget) m_impl->widget->hide();
    });
}

void QtIndicatorWindow::repaint() {
    if (m_impl->created.load() == nullptr || !m_impl->gui) return;
    // update() only schedules a paint; posting it keeps the caller (the capture thread) from waiting.
    m_impl->gui->post([weak = std::weak_ptr<Impl>(m_impl)] {
        if (auto impl = weak.lock(); impl && impl->widget) impl->widget->update();
    });
}

QWidget* QtIndicatorWindow::widget() const { return m_impl->widget.data(); }

}  // namespace tq::platform::qt

namespace tq::platform {

std::unique_ptr<IndicatorWindow> create_indicator_window(IndicatorFrameSource source,
                                                         std::shared_ptr<GuiRunner> gui) {
    return std::make_unique<qt::QtIndicatorWindow>(std::move(source), std::move(gui));
}

}  // namespace tq::platform
