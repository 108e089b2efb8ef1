#include "app/window/WindowMessagePump.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <atomic>

#include "platform/Poll.h"
#include "store/MessagePump.h"

namespace harbolinth {
namespace {

// Longest the window thread sleeps on the wake-up descriptor between two looks at its
// event queue: short enough that the window never seems stuck.
constexpr uint32_t kSliceMs = 10;

std::atomic<int> g_depth{0};

void WaitForWake(int wakeFd, uint32_t maxWaitMs) {
    if (wakeFd >= 0) platform::PollReadable(wakeFd, maxWaitMs);
}

void PumpOne(int wakeFd, uint32_t maxWaitMs) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread()) {
        WaitForWake(wakeFd, maxWaitMs);
        return;
    }
    ++g_depth;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    --g_depth;
    WaitForWake(wakeFd, std::min(maxWaitMs, kSliceMs));
}

}  // namespace

WindowMessagePump::WindowMessagePump() {
    SetPumpOneMessageHook(PumpOne);
}

WindowMessagePump::~WindowMessagePump() {
    SetPumpOneMessageHook({});
}

bool WindowMessagePump::InsideWait() {
    return g_depth.load() > 0;
}

}  // namespace harbolinth
