#include "netsvc/SensNetworkEventSink.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <memory>

#include "tests/netsvc/NetTestSupport.h"

namespace harbolinth {
namespace {

using test::LogCapture;

TEST(SensNetworkEventSinkTest, LogsConnectionsWhileSubscribedOnce) {
    LogCapture log;
    NetworkEventSource source;
    SensNetworkEventSink sink;
    QSignalSpy connected(&sink, &SensNetworkEventSink::networkConnected);
    ASSERT_EQ(sink.Subscribe(&source), S_OK);
    // A second subscription while subscribed adds nothing: each event is still logged once.
    ASSERT_EQ(sink.Subscribe(&source), S_OK);
    EXPECT_TRUE(sink.IsSubscribed());

    emit source.connectionMade("Ethernet");
    emit source.connectionLost("WiFi");
    emit source.connectionMade(QString());
    emit source.connectionLost(QString());
    const std::vector<std::string> expected = {
        ": SENS Event: Ethernet connected", ": SENS Event: WiFi disconnected",
        ": SENS Event: NULL connected", ": SENS Event: NULL disconnected"};
    EXPECT_EQ(log->Matching("SENS Event"), expected);
    EXPECT_EQ(connected.count(), 2);

    EXPECT_EQ(sink.Unsubscribe(), S_OK);
    EXPECT_FALSE(sink.IsSubscribed());
    EXPECT_EQ(sink.Unsubscribe(), S_OK);
    emit source.connectionMade("Ethernet");
    EXPECT_EQ(log->Matching("SENS Event").size(), expected.size());
    EXPECT_EQ(connected.count(), 2);

    // Subscribing again after an unsubscribe works as the first time.
    ASSERT_EQ(sink.Subscribe(&source), S_OK);
    emit source.connectionMade("Ethernet");
    EXPECT_EQ(log->Matching("SENS Event").size(), expected.size() + 1);
}

TEST(SensNetworkEventSinkTest, SourceGoneWhileSubscribedIsHarmless) {
    LogCapture log;
    SensNetworkEventSink sink;
    {
        NetworkEventSource source;
        ASSERT_EQ(sink.Subscribe(&source), S_OK);
    }
    EXPECT_EQ(sink.Unsubscribe(), S_OK);
    EXPECT_TRUE(log->Matching("SENS Event").empty());
}

// Without a backend of Qt's network information (no NetworkManager here) one line says so,
// however often the window subscribes; with one, the subscription holds.
TEST(SensNetworkEventSinkTest, SystemSourceOrOneLineSayingThereIsNone) {
    LogCapture log;
    SensNetworkEventSink sink;
    const HRESULT first = sink.Subscribe();
    const HRESULT second = sink.Subscribe();
    const auto lines = log->Matching("no network information backend");
    if (Succeeded(first)) {
        EXPECT_TRUE(sink.IsSubscribed());
        EXPECT_EQ(second, S_OK);
        EXPECT_TRUE(lines.empty());
    } else {
        EXPECT_EQ(first, E_NOTIMPL);
        EXPECT_EQ(second, E_NOTIMPL);
        EXPECT_FALSE(sink.IsSubscribed());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(SensNetworkEventSink::kSubscriptionName), std::string::npos);
    }
    EXPECT_EQ(sink.Unsubscribe(), S_OK);
}

}  // namespace
}  // namespace harbolinth
