#include <QApplication>

#include "CommandLine.h"
#include "Platform.h"
#include "SingleInstance.h"
#include "Startup.h"
#include "Traffic.h"

int main(int argc, char* argv[]) {
    // What a script or the settings file put into a command reaches the log escaped.
    exchange::InstallLogEscaping();
    // With one of the client's options the executable is a client of the running program, and
    // needs no display. Other arguments start the panel as none would.
    if (cli::IsClientCommandLine(argc, argv)) {
        return cli::RunCommandLine(argc, argv);
    }
    ChoosePlatform();
    // Made before the application object and so destroyed after it: the guard is let go as the
    // exit is confirmed (RunApplication), else when nothing of this instance is left but the
    // process's exit. It is taken once the application object exists, because its refusals are
    // message boxes.
    InstanceGuard guard;
    QApplication app(argc, argv);
    return RunApplication(app, guard, InstanceGuardPath());
}
