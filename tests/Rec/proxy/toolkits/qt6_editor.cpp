// A Qt6 Widgets editor for the toolkit matrix, started as "krel-qt6-editor FILE":
// a 600x400 window at 0,0 with a button above a plain text editor of FILE, whose
// text control+s writes back. Its text cursor does not blink.
#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    fprintf(stderr, "use: krel-qt6-editor FILE\n");
    return 2;
  }
  const QString path = QString::fromLocal8Bit(argv[1]);
  QApplication::setCursorFlashTime(0);
  QWidget window;
  window.setWindowTitle("krel-qt6-editor");
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QPushButton("A Button"));
  auto* editor = new QPlainTextEdit;
  layout->addWidget(editor);
  QFile in(path);
  if (in.open(QIODevice::ReadOnly)) editor->setPlainText(QString::fromUtf8(in.readAll()));
  // Without a window manager the window is never made active, which a shortcut
  // of the window's own would wait for.
  auto* save = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), &window);
  save->setContext(Qt::ApplicationShortcut);
  QObject::connect(save, &QShortcut::activated, [&] {
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(editor->toPlainText().toUtf8()) < 0)
      fprintf(stderr, "krel-qt6-editor: cannot write %s\n", argv[1]);
  });
  window.setGeometry(0, 0, 600, 400);
  window.show();
  // As an editor of the desktop does at start: the keyboard comes to it at once.
  window.activateWindow();
  editor->setFocus();
  return app.exec();
}
