#include <QApplication>

#include "Platform.h"
#include "SingleInstance.h"
#include "Startup.h"

int main(int argc, char* argv[]) {
    ChoosePlatform();
    // The application object comes first: the guard's refusals are message boxes.
    QApplication app(argc, argv);
    return RunApplication(app, InstanceGuardPath());
}
