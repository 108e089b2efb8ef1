#include <QApplication>
#include <QLocale>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <string>

#include "app/window/AppController.h"
#include "app/dialogs/DialogPrompter.h"
#include "config/SettingsFolders.h"
#include "platform/ThreadPool.h"
#include "platform/process/CoreDumps.h"

namespace {

// run.sh hands the demo account's password over in the environment; it is taken out at once,
// so that nothing this program starts inherits it.
std::string TakePresetPassword() {
    const char* value = std::getenv("HARBOLINTH_PASSWORD");
    std::string password = value ? value : "";
    ::unsetenv("HARBOLINTH_PASSWORD");
    return password;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any password is read into memory.
    harbolinth::platform::CoreDumps::Disable();
    std::setlocale(LC_ALL, "");
    std::signal(SIGPIPE, SIG_IGN);
    const std::string presetPassword = TakePresetPassword();

    QApplication application(argc, argv);
    QApplication::setApplicationName("Harbolinth");
    // Closing the window hides it to the tray; only exit ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    // The desktop's names of file types (the panes' type column) in the program's language.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));

    int code = 0;
    {
        const harbolinth::SettingsFolders folders = harbolinth::SettingsFolders::FromEnvironment();
        harbolinth::DialogPrompter prompter(folders);
        harbolinth::AppController controller(prompter, harbolinth::CMainDlg::Options{folders, true, presetPassword});
        code = controller.Run();
    }
    // The drives' worker threads end here, while OpenSSL can still release what it keeps for
    // each of them.
    harbolinth::platform::ThreadPool::Default().Shutdown();
    return code;
}
