#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("vesk-chat"));
    window.resize(1100, 720);
    window.show();
    return app.exec();
}
