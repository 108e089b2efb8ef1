/*
 * Checks that the window program runs only once per user. The test process can hold the instance
 * itself through a SingleInstance, or start copies of the built program. Every later start must
 * end at once with exit code 0, and against a SingleInstance it must first make it emit
 * showRequested. Each process is made through Start and kept in started_, so TearDown can kill any
 * still running before the scratch home, with the variables it set, is dropped.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "app/window/SingleInstance.h"
#include "tests/app/window/ScratchHome.h"

namespace harbolinth {
namespace {

// One limit for every start, finish and wait, so a hung program fails the test instead of blocking
// the run.
constexpr int kWatchdogMs = 60000;

// The built window program started in the test's scratch home, on the offscreen platform.
class SingleInstanceTest : public testing::Test {
protected:
    void SetUp() override { home_ = std::make_unique<test::ScratchHome>("instance"); }
    // The started programs are killed before home_ is reset, so the scratch folder is removed only
    // once none of them is still running in it.
    void TearDown() override {
        for (auto& process : started_) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(kWatchdogMs);
            }
        }
        started_.clear();
        home_.reset();
    }

    QProcess& Start() {
        auto process = std::make_unique<QProcess>();
        // Read after ScratchHome changed this process's variables, so the child inherits the
        // scratch HOME, XDG folders and runtime folder.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        // Dropped so that a value in the run's own environment never reaches the started program.
        environment.remove("HARBOLINTH_PASSWORD");
        process->setProcessEnvironment(environment);
        process->setProgram(HARBOLINTH_WINDOW_PROGRAM);
        // The child's error output goes straight to the test's, so its messages show up in the
        // test log.
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start();
        EXPECT_TRUE(process->waitForStarted(kWatchdogMs));
        started_.push_back(std::move(process));
        // The reference stays valid after later starts, because started_ owns each QProcess
        // through a unique_ptr and only the pointers move when the vector grows.
        return *started_.back();
    }

    // Whether an instance answers on the socket.
    static bool Listening() {
        QLocalSocket socket;
        socket.connectToServer(SingleInstance::SocketPath());
        // Gives up after one second; a socket file that no process listens on also ends here with
        // false.
        return socket.waitForConnected(1000);
    }

    // A second start: it must end at once with 0.
    void ExpectSecondStartEnds() {
        QProcess& second = Start();
        ASSERT_TRUE(second.waitForFinished(kWatchdogMs)) << "the second start keeps running";
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
    }

    std::unique_ptr<test::ScratchHome> home_;
    std::vector<std::unique_ptr<QProcess>> started_;
};

TEST_F(SingleInstanceTest, ASecondStartAsksTheFirstToShowItsWindowAndEnds) {
    SingleInstance first;
    ASSERT_TRUE(first.Claim());
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    ExpectSecondStartEnds();
    // count() covers a signal that already came while the second start was awaited; otherwise wait
    // runs the event loop until it comes or the limit passes.
    EXPECT_TRUE(shown.count() == 1 || shown.wait(kWatchdogMs)) << "the first was not asked to show its window";
}

TEST_F(SingleInstanceTest, TheBuiltProgramRunsOnceAndASocketLeftByACrashDoesNotBlockTheNext) {
    QProcess& first = Start();
    ASSERT_TRUE(QTest::qWaitFor([] { return Listening(); }, kWatchdogMs)) << "the first start never listened";
    ExpectSecondStartEnds();
    EXPECT_EQ(first.state(), QProcess::Running) << "the first is left as it was";

    // A crash leaves its socket file behind.
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    ASSERT_TRUE(first.waitForFinished(kWatchdogMs));
    // SIGKILL gives the program no chance to remove its socket, so the file must still exist while
    // nobody answers on it.
    ASSERT_TRUE(std::filesystem::exists(SingleInstance::SocketPath().toStdString()));
    ASSERT_FALSE(Listening());

    QProcess& third = Start();
    // The third start must take over the socket file left behind instead of treating it as a
    // running instance.
    ASSERT_TRUE(QTest::qWaitFor([] { return Listening(); }, kWatchdogMs)) << "the stale socket blocked the start";
    ExpectSecondStartEnds();
    EXPECT_EQ(third.state(), QProcess::Running);
}

}  // namespace
}  // namespace harbolinth
