// A small program for the desktop tests to put text into: one line edit in a window with the given
// title. It writes "<window id>\n<text>" to the given file at start and whenever the text changes
// (atomically, through a rename), so that the test reads what arrived without asking it anything.
// Control+Shift+V pastes the clipboard as plain text, as editors and browsers do.
// With --terminal it behaves as a terminal's line does: Control+V is no paste but the literal-next
// key, echoed as "^V", so text that only a Control+V paste would bring in arrives as "^V" instead.
//
//   text_target_window [--terminal] <title> <state file>

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFile>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QShortcut>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <string_view>

namespace {

void write_state(const QString& path, QWidget& window, const QString& text) {
    const QString partial = path + ".part";
    QFile file(partial);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    file.write(QByteArray::number(static_cast<qulonglong>(window.winId())) + "\n" + text.toUtf8());
    file.close();
    QFile::remove(path);
    QFile::rename(partial, path);
}

// Turns the line edit's paste key into the terminal's literal-next echo.
class TerminalKeys : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_V || key->modifiers() != Qt::ControlModifier) return false;
        if (type == QEvent::ShortcutOverride) {
            event->accept();  // the key comes to the edit as a press, not to a shortcut
            return true;
        }
        static_cast<QLineEdit*>(target)->insert(QStringLiteral("^V"));
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const bool terminal = argc == 4 && std::string_view(argv[1]) == "--terminal";
    if (argc != 3 && !terminal) {
        std::fprintf(stderr, "usage: text_target_window [--terminal] <title> <state file>\n");
        return 2;
    }
    QApplication::setApplicationName("texttarget");
    QApplication app(argc, argv);
    const QString title = QString::fromUtf8(argv[argc - 2]);
    const QString path = QString::fromUtf8(argv[argc - 1]);

    QWidget window;
    window.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit(&window);
    layout->addWidget(edit);
    window.resize(420, 80);
    TerminalKeys terminal_keys;
    if (terminal) edit->installEventFilter(&terminal_keys);

    auto* plain_paste = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V), edit);
    QObject::connect(plain_paste, &QShortcut::activated,
                     [edit] { edit->insert(QGuiApplication::clipboard()->text(QClipboard::Clipboard)); });
    QObject::connect(edit, &QLineEdit::textChanged,
                     [&](const QString& text) { write_state(path, window, text); });

    window.show();
    edit->setFocus();
    write_state(path, window, QString());
    return QApplication::exec();
}
