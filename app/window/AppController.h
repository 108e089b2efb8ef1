#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "app/window/CMainDlg.h"

namespace harbolinth {

class BackgroundWorkers;
class SingleInstance;
class Prompter;
class Updater;
class WindowMessagePump;

// The program's run from its first main window to its exit. Log out ends the session on a
// worker and opens a fresh main window with the login dialog; exit stops the transfers on a
// worker, empties the working folder and ends the run. The window thread never waits for
// either.
class AppController : public QObject {
    Q_OBJECT
public:
    // The quit codes between a main window and the run loop.
    static constexpr int kExitProgram = 2;
    static constexpr int kLogOut = 4;

    AppController(Prompter& prompter, CMainDlg::Options options);
    ~AppController() override;

    // Claims the single instance and opens the first main window with its login. False when
    // another instance runs (it was asked to show its window).
    bool Start();
    // Start, then the event loop until exit; 0 also for a second instance.
    int Run();

    CMainDlg* MainWindow() const { return window_; }
    BackgroundWorkers& Workers() { return *workers_; }
    // Main windows made so far (a log out makes the next).
    int WindowsMade() const { return windowsMade_; }

signals:
    // The session of a closed window has ended (log out) or the program may end (exit).
    void loggedOut();
    void finished(int code);

private:
    void OpenMainWindow();
    void LogOut();
    void Exit();
    void CloseWindow();
    // Once per process, over the first main window.
    void StartUpdateCheck();

    Prompter& prompter_;
    CMainDlg::Options options_;
    std::unique_ptr<WindowMessagePump> pump_;
    // Last to go: it joins the threads that still post to it.
    std::unique_ptr<BackgroundWorkers> workers_;
    std::unique_ptr<SingleInstance> instance_;
    QPointer<CMainDlg> window_;
    // Closed windows on their way out: their panes still hold their sessions.
    std::vector<QPointer<CMainDlg>> closing_;
    // The update check of this run, until it has ended.
    QPointer<Updater> updater_;
    int windowsMade_ = 0;
    bool ending_ = false;
};

}  // namespace harbolinth
