// A small program for the desktop tests to put text into: one line edit in a window with the given
// title. It writes "<window id>\n<text>" to the given file at start and whenever the text changes
// (atomically, through a rename), so that the test reads what arrived without asking it anything.
// Control+Shift+V pastes the clipboard as plain text, as editors and browsers do.
//
//   text_target_window <title> <state file>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QKeySequence>
#include <QLineEdit>
#include <QShortcut>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: text_target_window <title> <state file>\n");
        return 2;
    }
    QApplication::setApplicationName("texttarget");
    QApplication app(argc, argv);
    const QString title = QString::fromUtf8(argv[1]);
    const QString path = QString::fromUtf8(argv[2]);

    QWidget window;
    window.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit(&window);
    layout->addWidget(edit);
    window.resize(420, 80);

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
