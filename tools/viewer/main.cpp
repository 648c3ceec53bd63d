// Stand-in for the remote-control viewer the console starts for a customer.
//
// With TANDEMIO_VIEWER_RECORD set, it appends its arguments to that file (one
// argument per line, then a line "--") and ends; otherwise it shows them in a
// small window until closed.

#include <QApplication>
#include <QLabel>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    if (const char* record = std::getenv("TANDEMIO_VIEWER_RECORD"); record != nullptr) {
        FILE* file = std::fopen(record, "a");
        if (file == nullptr) {
            std::perror(record);
            return 1;
        }
        for (int i = 1; i < argc; ++i) {
            std::fprintf(file, "%s\n", argv[i]);
        }
        std::fprintf(file, "--\n");
        return std::fclose(file) == 0 ? 0 : 1;
    }

    QApplication app(argc, argv);
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    QWidget window;
    window.setWindowTitle(QStringLiteral("Remote-control viewer (stand-in)"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("The viewer was started with these arguments:")));
    auto* shown = new QLabel(arguments.isEmpty() ? QStringLiteral("(none)")
                                                 : arguments.join(QLatin1Char('\n')));
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = shown->font();
    font.setFamily(QStringLiteral("monospace"));
    shown->setFont(font);
    layout->addWidget(shown);
    window.resize(420, 160);
    window.show();
    return QApplication::exec();
}
