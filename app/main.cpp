#include <QApplication>

#include "CommandLine.h"
#include "SingleInstance.h"
#include "Startup.h"

int main(int argc, char* argv[]) {
    // With arguments the executable is a client of the running program, and needs no display.
    if (argc > 1) {
        return cli::RunCommandLine(argc, argv);
    }
    // The application object comes first: the guard's refusals are message boxes.
    QApplication app(argc, argv);
    return RunApplication(app, InstanceGuardPath());
}
