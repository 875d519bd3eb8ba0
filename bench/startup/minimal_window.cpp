// The reference for the start-up benchmark: the least a Qt Widgets program does to show
// one empty window.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(800, 500);
    window.show();
    return QApplication::exec();
}
