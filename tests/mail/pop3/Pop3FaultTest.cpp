#include "mail/pop3/POP3.h"
#include "mail/pop3/RetrieveSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FakePop3Server.h"
#include "ScratchDir.h"
#include "mail/pop3/MailIndexFile.h"
#include "store/MessagePump.h"
#include "store/ResultCodes.h"

namespace harbolinth {
namespace {

using test::FakeMailbox;
using test::FakePop3Server;
using test::ReadFile;

const std::vector<std::string> kPipelining = {"TOP", "UIDL", "USER", "PIPELINING"};
const std::vector<std::string> kNoPipelining = {"TOP", "UIDL", "USER"};

// A mailbox the fake serves while the test changes it between refreshes.
class SharedMailbox {
public:
    void Set(FakeMailbox mailbox) {
        std::lock_guard lock(mutex_);
        mailbox_ = std::move(mailbox);
    }
    // The reply to UIDL (whole or of one mail), LIST, TOP and RETR; DELE is accepted; empty
    // for anything else.
    std::string Reply(const std::string& command) const {
        std::lock_guard lock(mutex_);
        if (command == "UIDL") return mailbox_.Uidl();
        if (command == "LIST") return mailbox_.List();
        if (command.rfind("DELE ", 0) == 0) return "+OK marked\r\n";
        return mailbox_.Reply(command);
    }

private:
    mutable std::mutex mutex_;
    FakeMailbox mailbox_;
};

// UIDL listings of the whole mailbox, not the one-line kind.
size_t FullListings(const FakePop3Server& server) {
    return server.CountOf("UIDL") - server.CountOf("UIDL ");
}

FakeMailbox MailboxOf(int count) {
    FakeMailbox mailbox;
    for (int i = 1; i <= count; ++i) {
        const std::string n = std::to_string(i);
        mailbox.mails.push_back(
            FakeMailbox::Make("uid-" + n, "file" + n + ".bin/1/0/0", "body " + n + "\r\n"));
    }
    return mailbox;
}

class Pop3FakeTest : public testing::Test {
protected:
    void Configure(POP3& pop3, const FakePop3Server& server, POP3::Limits limits = {}) {
        ASSERT_EQ(pop3.Configure("127.0.0.1", server.Port(), "user@example.test", "secret",
                                 indexPath_, 0, nullptr),
                  0);
        pop3.SetLimits(limits);
        // These servers speak no TLS; the account chose logins in the clear.
        pop3.SetPlainLoginAllowed(true);
    }

    // Answers from the shared mailbox, to every connection.
    FakePop3Server::Handler Serving() {
        return [this](FakePop3Server::Session& session, const std::string& command) {
            const std::string reply = mailbox_.Reply(command);
            session.Send(reply.empty() ? "-ERR unknown\r\n" : reply);
            return true;
        };
    }

    static POP3::Limits Silence(uint32_t silenceMs, uint32_t refreshMs = platform::kInfinite) {
        POP3::Limits limits;
        limits.silenceMs = silenceMs;
        limits.refreshMs = refreshMs;
        return limits;
    }

    test::ScratchDir dir_;
    const std::string indexPath_ = dir_.PathOf("FileList.xml");
    SharedMailbox mailbox_;
};

// ---------------------------------------------------------------------------------------
// RETR replies the way no real server sends them

struct RetrieveCase {
    const char* name;
    const char* status;
    size_t piece;     // the server sends the reply in pieces of this size
    size_t bodySize;  // a message of about this size
};

// Names the case in test listings.
void PrintTo(const RetrieveCase& c, std::ostream* os) { *os << c.name; }

class RetrievePiecesTest : public Pop3FakeTest, public testing::WithParamInterface<RetrieveCase> {};

TEST_P(RetrievePiecesTest, FileHoldsExactlyTheReplyAndTheSessionStaysInStep) {
    const RetrieveCase& c = GetParam();
    // Lines that begin with "." arrive stuffed and stay so in the file.
    std::string body;
    for (size_t line = 0; body.size() < c.bodySize; ++line) {
        const char letter = static_cast<char>('A' + line % 26);
        body += line % 7 == 0   ? ".\r\n"
                : line % 5 == 0 ? "..x\r\n"
                                : std::string(70, letter) + "\r\n";
    }
    FakeMailbox mailbox;
    mailbox.mails.push_back(FakeMailbox::Make("uid-1", "piece.bin/1/0/0", body));
    const std::string reply = mailbox.Reply("RETR 1", c.status);
    FakePop3Server server(
        kNoPipelining, [&](FakePop3Server::Session& session, const std::string& command) {
            if (command == "RETR 1") {
                session.SendInPieces(reply, c.piece);
            } else {
                session.Send(command.rfind("DELE", 0) == 0 ? "+OK\r\n" : "-ERR\r\n");
            }
            return true;
        });
    POP3 pop3;
    Configure(pop3, server);
    const std::string path = dir_.PathOf("part.tmp");
    ASSERT_EQ(pop3.Retrieve(path, 1), 0);
    EXPECT_EQ(ReadFile(path), reply);
    // Nothing of the reply was left behind to be taken for the next answer.
    EXPECT_EQ(pop3.Delete(1), 1);
    EXPECT_EQ(server.Connections(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, RetrievePiecesTest,
    testing::Values(RetrieveCase{"NoSizeIn4095BytePieces", "+OK", 4095, 40000},
                    RetrieveCase{"NoOctetsWord", "+OK message follows", 4095, 20000},
                    RetrieveCase{"SizeSmallerThanTheMessage", "+OK 10 octets", 4095, 20000},
                    RetrieveCase{"SizeTakenAtItsWord", "+OK 3000 octets", 4095, 3000},
                    RetrieveCase{"ThreeBytePieces", "+OK", 3, 400},
                    RetrieveCase{"OneBytePieces", "+OK 0 octets", 1, 200},
                    RetrieveCase{"OnePiece", "+OK", 1 << 20, 300000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pop3FakeTest, ReplyOfWholeMultiplesOf4095BytesEndsAtItsTerminator) {
    FakeMailbox mailbox;
    mailbox.mails.push_back(FakeMailbox::Make("uid-1", "s", "x\r\n"));
    std::string reply = mailbox.Reply("RETR 1");
    // Pad the message so that the whole reply is exactly two pieces of 4095 bytes.
    const std::string pad = std::string(2 * 4095 - reply.size() - 2, 'p') + "\r\n";
    mailbox.mails[0].message += pad;
    reply = mailbox.Reply("RETR 1");
    ASSERT_EQ(reply.size(), 2u * 4095);
    FakePop3Server server(kNoPipelining, [&](FakePop3Server::Session& session, const std::string&) {
        session.SendInPieces(reply, 4095);
        return true;
    });
    POP3 pop3;
    Configure(pop3, server, Silence(platform::kInfinite));
    const std::string path = dir_.PathOf("part.tmp");
    ASSERT_EQ(pop3.Retrieve(path, 1), 0);
    EXPECT_EQ(ReadFile(path), reply);
}

// One mail of some 30 KB behind a server that answers its RETR cut half way on the first
// lostConnections connections (the connection then drops); any other command the client
// sends on the way gets +OK.
struct LosingRetrieveServer {
    LosingRetrieveServer()
        : reply(LongMail().Reply("RETR 1")),
          server(kNoPipelining, [this](FakePop3Server::Session& session, const std::string& command) {
              if (command != "RETR 1") {
                  session.Send("+OK\r\n");
                  return true;
              }
              if (session.Index() < lostConnections) {
                  session.Send(reply.substr(0, reply.size() / 2));
                  return false;
              }
              session.Send(reply);
              return true;
          }) {}

    static FakeMailbox LongMail() {
        FakeMailbox mailbox = MailboxOf(1);
        mailbox.mails[0].message += std::string(30000, 'z') + "\r\n";
        return mailbox;
    }

    const std::string reply;
    std::atomic<int> lostConnections{1};
    FakePop3Server server;
};

TEST_F(Pop3FakeTest, ConnectionLostDuringRetrieveIsReplacedOnceAndTheFileWrittenAfresh) {
    LosingRetrieveServer losing;
    POP3 pop3;
    Configure(pop3, losing.server);
    const std::string path = dir_.PathOf("part.tmp");
    ASSERT_EQ(pop3.Retrieve(path, 1), 0);
    EXPECT_EQ(ReadFile(path), losing.reply);
    EXPECT_EQ(losing.server.Connections(), 2);

    // Lost again on the new connection: the error, and no file that looks complete.
    losing.lostConnections = 4;
    EXPECT_NE(pop3.Retrieve(path, 1), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(losing.server.Connections(), 3);
}

// A caller that looks at a mail without keeping it gets the reply the file would hold: on a
// lost connection it is told to start again, and a sink that refuses ends the transfer
// without spoiling the session for the next command.
TEST_F(Pop3FakeTest, RetrieveIntoASinkStartsAgainOnANewConnectionAndStopsWhenRefused) {
    LosingRetrieveServer losing;
    POP3 pop3;
    Configure(pop3, losing.server);
    // Keeps the reply; each transfer, the first included, starts from the top.
    struct KeepingSink : RetrieveSink {
        bool Restart() override {
            ++transfers;
            received.clear();
            return !stubborn;
        }
        bool Write(const char* data, size_t size) override {
            received.append(data, size);
            return !refuse;
        }
        std::string received;
        int transfers = 0;
        bool refuse = false;
        bool stubborn = false;
    } sink;
    ASSERT_EQ(pop3.Retrieve(sink, 1), 0);
    EXPECT_EQ(sink.received, losing.reply);
    EXPECT_EQ(sink.transfers, 2) << "started again once";
    EXPECT_EQ(losing.server.Connections(), 2);

    sink.refuse = true;
    EXPECT_EQ(pop3.Retrieve(sink, 1), -1);
    EXPECT_EQ(losing.server.Connections(), 2);
    sink.refuse = false;
    ASSERT_EQ(pop3.Retrieve(sink, 1), 0);
    EXPECT_EQ(sink.received, losing.reply);
    EXPECT_EQ(losing.server.Connections(), 3);

    // A sink that cannot start again ends the transfer.
    losing.lostConnections = 5;
    sink.stubborn = true;
    EXPECT_EQ(pop3.Retrieve(sink, 1), -1);
}

// ---------------------------------------------------------------------------------------
// Silence, cancellation and the refresh's time limit

struct SilenceCase {
    const char* name;
    const char* stallAt;
    bool retrieve;  // else Refresh
    bool listed;    // the UIDL listing came: the (empty) index was saved
};

// Names the case in test listings.
void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.name; }

class SilenceTest : public Pop3FakeTest, public testing::WithParamInterface<SilenceCase> {};

TEST_P(SilenceTest, SilentServerTimesOutAndNothingIsWritten) {
    mailbox_.Set(MailboxOf(3));
    FakePop3Server server(kNoPipelining, Serving());
    server.StallAt(GetParam().stallAt);
    POP3 pop3;
    Configure(pop3, server, Silence(100));
    const std::string path = dir_.PathOf("part.tmp");
    const int32_t result = GetParam().retrieve ? pop3.Retrieve(path, 1) : pop3.Refresh();
    // A silent server is a time-out, never a refused password.
    EXPECT_EQ(result, wsa::kTimedOut);
    EXPECT_EQ(std::filesystem::exists(GetParam().retrieve ? path : indexPath_), GetParam().listed);
    EXPECT_FALSE(pop3.HasMails());
}

INSTANTIATE_TEST_SUITE_P(Stalls, SilenceTest,
                         testing::Values(SilenceCase{"AtPass", "PASS", false, false},
                                         SilenceCase{"AtUidl", "UIDL", false, false},
                                         SilenceCase{"AtTop", "TOP", false, true},
                                         SilenceCase{"AtRetr", "RETR", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CancelCase {
    const char* name;
    bool fromPumpHook;  // else from another thread
};

// Names the case in test listings.
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class CancelTest : public Pop3FakeTest, public testing::WithParamInterface<CancelCase> {
protected:
    void TearDown() override { SetPumpOneMessageHook(nullptr); }
};

// No time limit is set: only the cancellation can end the refresh.
TEST_P(CancelTest, CancelledRefreshReturnsAtOnceAndChangesNothing) {
    mailbox_.Set(MailboxOf(3));
    FakePop3Server server(kNoPipelining, Serving());
    server.StallAt("UIDL");
    POP3 pop3;
    Configure(pop3, server, Silence(platform::kInfinite));
    std::thread canceller;
    int wakeFd = -1;
    if (GetParam().fromPumpHook) {
        SetPumpOneMessageHook([&](int fd, uint32_t) {
            wakeFd = fd;
            server.StalledEvent().Wait(FakePop3Server::kGuardMs);
            pop3.Cancel();
        });
    } else {
        canceller = std::thread([&] {
            server.StalledEvent().Wait(FakePop3Server::kGuardMs);
            pop3.Cancel();
        });
    }
    EXPECT_EQ(pop3.Refresh(), E_MAIL_REFRESH_CANCELLED);
    if (canceller.joinable()) canceller.join();
    if (GetParam().fromPumpHook) {
        EXPECT_GE(wakeFd, 0);
    }
    SetPumpOneMessageHook(nullptr);
    EXPECT_FALSE(std::filesystem::exists(indexPath_));
    EXPECT_FALSE(pop3.HasMails());

    // The next refresh starts over on a new connection.
    server.StallAt("");
    ASSERT_EQ(pop3.Refresh(), 0);
    EXPECT_TRUE(pop3.HasMails());
    EXPECT_EQ(server.Connections(), 2);
}

INSTANTIATE_TEST_SUITE_P(Cancels, CancelTest,
                         testing::Values(CancelCase{"FromAnotherThread", false},
                                         CancelCase{"FromThePumpHook", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pop3FakeTest, AbortEventEndsRetrieveAtOnceWithoutAFile) {
    mailbox_.Set(MailboxOf(1));
    FakePop3Server server(kNoPipelining, Serving());
    server.StallAt("RETR");
    POP3 pop3;
    Configure(pop3, server, Silence(platform::kInfinite));
    platform::Event abort(true, false);
    std::thread aborter([&] {
        server.StalledEvent().Wait(FakePop3Server::kGuardMs);
        abort.Set();
    });
    const std::string path = dir_.PathOf("part.tmp");
    EXPECT_EQ(pop3.Retrieve(path, 1, &abort), Socket::kCancelled);
    aborter.join();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(server.Connections(), 1);
    // The event was the call's only: the next operation runs.
    server.StallAt("");
    EXPECT_EQ(pop3.Delete(1), 1);
}

TEST_F(Pop3FakeTest, RefreshOverItsTimeLimitFails) {
    mailbox_.Set(MailboxOf(3));
    FakePop3Server server(kNoPipelining, Serving());
    server.StallAt("UIDL");
    POP3 pop3;
    Configure(pop3, server, Silence(platform::kInfinite, 100));
    EXPECT_EQ(pop3.Refresh(), -1);
    EXPECT_FALSE(std::filesystem::exists(indexPath_));
}

// What came before a refresh was cut short is in the index file: the next refresh does
// not ask for it again. The caller's index stays as it was.
struct CutShortCase {
    const char* name;
    bool cancelled;  // else the time limit ends it
};

// Names the case in test listings.
void PrintTo(const CutShortCase& c, std::ostream* os) { *os << c.name; }

class CutShortTest : public Pop3FakeTest, public testing::WithParamInterface<CutShortCase> {};

TEST_P(CutShortTest, HeadersThatCameAreNotFetchedAgain) {
    mailbox_.Set(MailboxOf(8));
    FakePop3Server server(kNoPipelining, Serving());
    server.StallAt("TOP 5 0");
    POP3 pop3;
    Configure(pop3, server, Silence(platform::kInfinite, GetParam().cancelled ? platform::kInfinite : 200));
    std::thread canceller;
    if (GetParam().cancelled) {
        canceller = std::thread([&] {
            server.StalledEvent().Wait(FakePop3Server::kGuardMs);
            pop3.Cancel();
        });
    }
    EXPECT_EQ(pop3.Refresh(), GetParam().cancelled ? E_MAIL_REFRESH_CANCELLED : -1);
    if (canceller.joinable()) canceller.join();
    EXPECT_FALSE(pop3.HasMails());

    server.StallAt("");
    ASSERT_EQ(pop3.Refresh(), 0);
    MailIndex index;
    pop3.GetIndex(index);
    EXPECT_EQ(index.Size(), 8u);
    EXPECT_EQ(server.CountOf("TOP 1 0"), 1u);
    EXPECT_EQ(server.CountOf("TOP 4 0"), 1u);
    EXPECT_EQ(server.CountOf("TOP 5 0"), 2u);
}

INSTANTIATE_TEST_SUITE_P(Ends, CutShortTest,
                         testing::Values(CutShortCase{"Cancelled", true},
                                         CutShortCase{"OutOfTime", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A refresh that dies without a word (killed) leaves the saves it made on its way: after
// so many headers, or after so much time.
struct SaveCase {
    const char* name;
    uint32_t saveEvery;
    uint32_t saveIntervalMs;
    size_t savedBeforeTop8;
};

// Names the case in test listings.
void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class SaveTest : public Pop3FakeTest, public testing::WithParamInterface<SaveCase> {};

TEST_P(SaveTest, IndexFileIsSavedAsHeadersCome) {
    mailbox_.Set(MailboxOf(10));
    size_t savedBeforeTop8 = 0;
    FakePop3Server server(kNoPipelining,
                          [&](FakePop3Server::Session& session, const std::string& command) {
                              if (command == "TOP 8 0") {
                                  MailIndex saved;
                                  MailIndexFile::Load(indexPath_, saved);
                                  savedBeforeTop8 = saved.Size();
                              }
                              session.Send(mailbox_.Reply(command));
                              return true;
                          });
    POP3 pop3;
    POP3::Limits limits;
    limits.saveEvery = GetParam().saveEvery;
    limits.saveIntervalMs = GetParam().saveIntervalMs;
    Configure(pop3, server, limits);
    ASSERT_EQ(pop3.Refresh(), 0);
    EXPECT_EQ(savedBeforeTop8, GetParam().savedBeforeTop8);
}

INSTANTIATE_TEST_SUITE_P(Saves, SaveTest,
                         testing::Values(SaveCase{"EveryThreeHeaders", 3, platform::kInfinite, 6},
                                         SaveCase{"AfterItsInterval", 1000, 0, 7}),
                         [](const auto& info) { return std::string(info.param.name); });

// The limit is on silence: a slow server that keeps answering is never cut off.
TEST_F(Pop3FakeTest, RefreshThatKeepsHearingAnswersRunsPastItsTimeLimit) {
    mailbox_.Set(MailboxOf(8));
    FakePop3Server server(kNoPipelining,
                          [&](FakePop3Server::Session& session, const std::string& command) {
                              if (command.rfind("TOP", 0) == 0) {
                                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
                              }
                              session.Send(mailbox_.Reply(command));
                              return true;
                          });
    POP3 pop3;
    Configure(pop3, server, Silence(platform::kInfinite, 400));
    ASSERT_EQ(pop3.Refresh(), 0);
    EXPECT_EQ(server.CountOf("TOP"), 8u);
}

TEST_F(Pop3FakeTest, ProgressCountsTheHeadersToFetch) {
    mailbox_.Set(MailboxOf(30));
    FakePop3Server server(kPipelining, Serving());
    POP3 pop3;
    Configure(pop3, server);
    std::vector<std::pair<uint64_t, uint64_t>> reports;
    pop3.SetProgressCallback(
        [&](uint64_t done, uint64_t total) { reports.emplace_back(done, total); });
    ASSERT_EQ(pop3.Refresh(), 0);
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front(), std::make_pair(uint64_t{0}, uint64_t{30}));
    EXPECT_EQ(reports.back(), std::make_pair(uint64_t{30}, uint64_t{30}));
    for (size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GT(reports[i].first, reports[i - 1].first);
        EXPECT_EQ(reports[i].second, 30u);
    }

    // Two new mails: counted alone. Nothing new: nothing to tell.
    mailbox_.Set(MailboxOf(32));
    reports.clear();
    ASSERT_EQ(pop3.Refresh(), 0);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), std::make_pair(uint64_t{2}, uint64_t{2}));
    reports.clear();
    ASSERT_EQ(pop3.Refresh(), 0);
    EXPECT_TRUE(reports.empty());
}

// ---------------------------------------------------------------------------------------
// The index refresh

struct PipelineCase {
    const char* name;
    std::vector<std::string> capabilities;
    bool pipelined;
};

// Names the case in test listings.
void PrintTo(const PipelineCase& c, std::ostream* os) { *os << c.name; }

class PipelineTest : public Pop3FakeTest, public testing::WithParamInterface<PipelineCase> {};

TEST_P(PipelineTest, HeadersComeWithOneListAndPipelinedTopsOnlyWhereAllowed) {
    const int count = 40;
    mailbox_.Set(MailboxOf(count));
    FakePop3Server server(GetParam().capabilities, Serving());
    POP3 pop3;
    POP3::Limits limits;
    limits.pipelineDepth = 8;
    Configure(pop3, server, limits);
    ASSERT_EQ(pop3.Refresh(), 0);
    EXPECT_EQ(server.SawPipelinedCommands(), GetParam().pipelined);
    EXPECT_EQ(server.CountOf("TOP "), static_cast<size_t>(count));
    EXPECT_EQ(server.CountOf("LIST"), 1u);
    MailIndex index;
    pop3.GetIndex(index);
    ASSERT_EQ(index.Size(), static_cast<size_t>(count));
    const FakeMailbox expected = MailboxOf(count);
    for (int i = 1; i <= count; ++i) {
        const MailRecord* mail = index.Find("uid-" + std::to_string(i));
        ASSERT_NE(mail, nullptr) << i;
        const MailIndexEntry entry = mail->ToEntry();
        EXPECT_EQ(entry.number, i);
        EXPECT_EQ(entry.name, "file" + std::to_string(i) + ".bin/1/0/0");
        EXPECT_EQ(entry.date, "Fri, 05 Jan 2024 10:00:00 +0800");
        EXPECT_EQ(entry.size, static_cast<int64_t>(expected.mails[i - 1].message.size()));
    }
    // Nothing new: one UIDL, no LIST, no TOP.
    ASSERT_EQ(pop3.Refresh(), 0);
    EXPECT_EQ(server.CountOf("UIDL"), 2u);
    EXPECT_EQ(server.CountOf("LIST"), 1u);
    EXPECT_EQ(server.CountOf("TOP "), static_cast<size_t>(count));
}

INSTANTIATE_TEST_SUITE_P(Capabilities, PipelineTest,
                         testing::Values(PipelineCase{"Pipelining", kPipelining, true},
                                         PipelineCase{"NoPipelining", kNoPipelining, false},
                                         PipelineCase{"NoCapa", {"-"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pop3FakeTest, EmptiedMailboxEmptiesTheIndex) {
    mailbox_.Set(MailboxOf(2));
    FakePop3Server server({"-"}, Serving());
    POP3 pop3;
    Configure(pop3, server);
    ASSERT_EQ(pop3.Refresh(), 0);
    EXPECT_TRUE(pop3.HasMails());
    mailbox_.Set({});
    ASSERT_EQ(pop3.Refresh(), 0);
    EXPECT_FALSE(pop3.HasMails());
    MailIndex saved = {{"stale", {}}};
    ASSERT_EQ(MailIndexFile::Load(indexPath_, saved), 0);
    EXPECT_TRUE(saved.Empty());
}

TEST_F(Pop3FakeTest, HeadersLostMidRefreshAreFetchedOnANewConnection) {
    mailbox_.Set(MailboxOf(6));
    std::atomic<int> droppingConnections{1};
    FakePop3Server server(kNoPipelining,
                          [&](FakePop3Server::Session& session, const std::string& command) {
                              if (command == "TOP 4 0" && session.Index() < droppingConnections)
                                  return false;
                              session.Send(mailbox_.Reply(command));
                              return true;
                          });
    POP3 pop3;
    Configure(pop3, server);
    ASSERT_EQ(pop3.Refresh(), 0);
    MailIndex index;
    pop3.GetIndex(index);
    EXPECT_EQ(index.Size(), 6u);
    EXPECT_EQ(server.CountOf("TOP 1 0"), 1u);
    EXPECT_EQ(server.CountOf("TOP 4 0"), 2u);
    ASSERT_EQ(pop3.Quit(), 0);

    // Lost on both connections: what came is kept, the rest is fetched next time.
    std::filesystem::remove(indexPath_);
    droppingConnections = 5;
    EXPECT_NE(pop3.Refresh(), 0);
    pop3.GetIndex(index);
    EXPECT_EQ(index.Size(), 3u);
    EXPECT_EQ(index.Find("uid-4"), nullptr);
    droppingConnections = 0;
    ASSERT_EQ(pop3.Refresh(), 0);
    pop3.GetIndex(index);
    EXPECT_EQ(index.Size(), 6u);
    EXPECT_EQ(server.CountOf("TOP 1 0"), 2u);  // once per full listing, not again
}

TEST_F(Pop3FakeTest, ConnectionDroppedWhileIdleIsReplacedSilently) {
    mailbox_.Set(MailboxOf(2));
    FakePop3Server server(kNoPipelining, Serving());
    POP3 pop3;
    Configure(pop3, server);
    ASSERT_EQ(pop3.Refresh(), 0);
    ASSERT_TRUE(server.Drop());
    EXPECT_EQ(pop3.Delete(2), 1);
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_EQ(server.CountOf("DELE 2"), 1u);
    MailIndex index;
    pop3.GetIndex(index);
    EXPECT_EQ(index.Find("uid-2"), nullptr);
}

// An index file of an earlier version has no senders; the first refresh asks for the
// headers of those mails once, since the sender decides which file a part belongs to.
TEST_F(Pop3FakeTest, MailsIndexedWithoutTheirSenderAreAskedForOnce) {
    FakeMailbox mailbox = MailboxOf(2);
    mailbox.mails[0].message = "From: Me <me@example.test>\r\n" + mailbox.mails[0].message;
    mailbox_.Set(mailbox);
    MailIndex older = {{"uid-1", {0, 10, "file1.bin/1/0/0", "d"}},
                       {"uid-2", {0, 10, "file2.bin/1/0/0", "d", ""}}};
    ASSERT_EQ(MailIndexFile::Save(indexPath_, older), 0);
    FakePop3Server server(kNoPipelining, Serving());
    POP3 pop3;
    Configure(pop3, server);
    ASSERT_EQ(pop3.Refresh(), 0);
    EXPECT_EQ(server.CountOf("TOP 1 0"), 1u);
    EXPECT_EQ(server.CountOf("TOP 2 0"), 0u) << "its sender is known: it has none";
    MailIndex index;
    pop3.GetIndex(index);
    ASSERT_NE(index.Find("uid-1"), nullptr);
    EXPECT_EQ(index.Find("uid-1")->Sender(), "me@example.test");
    ASSERT_EQ(pop3.Refresh(), 0);
    EXPECT_EQ(server.CountOf("TOP"), 1u) << "kept in the index file from then on";
}

// Numbers belong to the session that listed them: once another client's deletion has
// renumbered the mailbox, the old number names another mail, and a DELE by it after a
// new login would delete that one.
TEST_F(Pop3FakeTest, DeleteAfterANewLoginFindsItsMailByUidl) {
    mailbox_.Set(MailboxOf(3));
    FakePop3Server server(kNoPipelining, Serving());
    POP3 pop3;
    Configure(pop3, server);
    ASSERT_EQ(pop3.Refresh(), 0);
    ASSERT_TRUE(server.Drop());
    // Another client deleted mail 1: uid-2 is now message 1, uid-3 message 2.
    FakeMailbox renumbered = MailboxOf(3);
    renumbered.mails.erase(renumbered.mails.begin());
    mailbox_.Set(renumbered);
    EXPECT_EQ(pop3.Delete(2, "uid-2"), 1);
    EXPECT_EQ(server.CountOf("UIDL 2"), 1u) << "the number is checked first";
    EXPECT_EQ(server.CountOf("DELE 1"), 1u);
    EXPECT_EQ(server.CountOf("DELE 2"), 0u) << "message 2 is uid-3 now";
    MailIndex index;
    pop3.GetIndex(index);
    EXPECT_EQ(index.Find("uid-2"), nullptr);
    EXPECT_NE(index.Find("uid-3"), nullptr);
    // A mail that is gone is deleted already: nothing is sent for it.
    EXPECT_EQ(pop3.Delete(3, "uid-1"), 1);
    EXPECT_EQ(server.CountOf("DELE"), 1u);
    // Within one session the listing's numbers hold, and one UIDL listing serves it.
    EXPECT_EQ(pop3.Delete(2, "uid-3"), 1);
    EXPECT_EQ(server.CountOf("DELE 2"), 1u);
    EXPECT_EQ(FullListings(server), 2u) << "the refresh's, and the new session's";
    EXPECT_EQ(server.CountOf("UIDL "), 1u);
}

// A part's number mostly still names its mail: one line of UIDL shows it, where the whole
// listing of a big mailbox would cost as much as the refresh itself.
TEST_F(Pop3FakeTest, RetrieveChecksItsNumberWithOneLineAndListsOnlyOnAMismatch) {
    mailbox_.Set(MailboxOf(3));
    FakePop3Server server(kNoPipelining, Serving());
    POP3 pop3;
    Configure(pop3, server);
    ASSERT_EQ(pop3.Refresh(), 0);
    ASSERT_EQ(pop3.Quit(), 0);
    const std::string path = dir_.PathOf("part.tmp");
    ASSERT_EQ(pop3.Retrieve(path, 2, nullptr, "uid-2"), 0);
    ASSERT_EQ(pop3.Retrieve(path, 3, nullptr, "uid-3"), 0);
    EXPECT_EQ(ReadFile(path), MailboxOf(3).Reply("RETR 3"));
    EXPECT_EQ(FullListings(server), 1u) << "the refresh's only";
    EXPECT_EQ(server.CountOf("UIDL 2"), 1u);
    EXPECT_EQ(server.CountOf("UIDL 3"), 1u);
    ASSERT_EQ(pop3.Quit(), 0);

    // Another client deleted mail 1: uid-3 is message 2 now, and message 3 is no more.
    FakeMailbox renumbered = MailboxOf(3);
    renumbered.mails.erase(renumbered.mails.begin());
    mailbox_.Set(renumbered);
    ASSERT_EQ(pop3.Retrieve(path, 3, nullptr, "uid-3"), 0);
    EXPECT_EQ(ReadFile(path), renumbered.Reply("RETR 2"));
    EXPECT_EQ(FullListings(server), 2u);
    // uid-2 is message 1 now; the session's listing says so without another question.
    ASSERT_EQ(pop3.Retrieve(path, 2, nullptr, "uid-2"), 0);
    EXPECT_EQ(server.CountOf("UIDL 2"), 1u);
    EXPECT_EQ(server.CountOf("RETR 1"), 1u);
}

// ---------------------------------------------------------------------------------------
// Login

TEST_F(Pop3FakeTest, OfferedStlsThatFailsKeepsThePasswordBack) {
    FakePop3Server server({"STLS", "USER"},
                          [](FakePop3Server::Session& session, const std::string&) {
                              session.Send("-ERR not now\r\n");
                              return true;
                          });
    POP3 pop3;
    Configure(pop3, server);
    EXPECT_EQ(pop3.Refresh(), -1);
    EXPECT_EQ(server.CountOf("STLS"), 1u);
    EXPECT_EQ(server.CountOf("USER"), 0u);
    EXPECT_EQ(server.CountOf("PASS"), 0u);
}

TEST_F(Pop3FakeTest, ServerWithoutTlsOrCapaGetsAPlainLogin) {
    mailbox_.Set({});
    FakePop3Server server({"-"}, Serving());
    POP3 pop3;
    Configure(pop3, server);
    ASSERT_EQ(pop3.Refresh(), 0);
    EXPECT_EQ(server.CountOf("PASS secret"), 1u);
    EXPECT_FALSE(pop3.HasMails());
    EXPECT_EQ(ReadFile(indexPath_), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\t<root/>\r\n");
    EXPECT_EQ(pop3.Quit(), 0);
    EXPECT_EQ(server.CountOf("QUIT"), 1u);
}

struct NoStlsCase {
    const char* name;
    std::vector<std::string> capabilities;
};

void PrintTo(const NoStlsCase& c, std::ostream* os) { *os << c.name; }

class NoStlsTest : public Pop3FakeTest, public testing::WithParamInterface<NoStlsCase> {};

// Without the account's choice a login never goes in the clear: a server that does not
// offer STLS (or whose offer someone on the path struck) gets neither user nor password.
TEST_P(NoStlsTest, DefaultLoginSendsNothingSecret) {
    mailbox_.Set({});
    FakePop3Server server(GetParam().capabilities, Serving());
    POP3 pop3;
    ASSERT_EQ(pop3.Configure("127.0.0.1", server.Port(), "user@example.test", "secret", indexPath_,
                             0, nullptr),
              0);
    EXPECT_EQ(pop3.Refresh(), E_MAIL_TLS_REQUIRED);
    EXPECT_EQ(server.CountOf("USER"), 0u);
    EXPECT_EQ(server.CountOf("PASS"), 0u);
    EXPECT_EQ(server.CountOf("AUTH"), 0u);
    const ConnectionFailure failure = pop3.LastFailure();
    EXPECT_EQ(failure.cause, ConnectionFailure::Cause::TlsUnavailable);
    EXPECT_EQ(failure.host, "127.0.0.1");
    EXPECT_EQ(failure.port, server.Port());

    pop3.SetPlainLoginAllowed(true);
    ASSERT_EQ(pop3.Refresh(), 0);
    EXPECT_EQ(server.CountOf("PASS secret"), 1u);
    EXPECT_FALSE(pop3.LastFailure().IsSet());
}

INSTANTIATE_TEST_SUITE_P(
    Capabilities, NoStlsTest,
    testing::Values(NoStlsCase{"CapaWithoutStls", {"USER", "UIDL", "TOP"}},
                    NoStlsCase{"NoCapa", {"-"}}),
    [](const testing::TestParamInfo<NoStlsCase>& info) { return info.param.name; });

TEST(Pop3LoginFailureTest, NamesTheServerAndTheCause) {
    POP3 pop3;
    const std::string index = (std::filesystem::temp_directory_path() / "unused-index.xml").string();
    // Port 1 on loopback: nothing listens there.
    ASSERT_EQ(pop3.Configure("127.0.0.1", 1, "u@example.test", "p", index, 0, nullptr), 0);
    EXPECT_EQ(pop3.Refresh(), wsa::kConnectionRefused);
    ConnectionFailure failure = pop3.LastFailure();
    EXPECT_EQ(failure.cause, ConnectionFailure::Cause::Refused);
    EXPECT_EQ(failure.host, "127.0.0.1");
    EXPECT_EQ(failure.port, 1);

    ASSERT_EQ(pop3.Configure("no-such-host.invalid", 110, "u@example.test", "p", index, 0, nullptr), 0);
    EXPECT_EQ(pop3.Refresh(), wsa::kHostNotFound);
    failure = pop3.LastFailure();
    EXPECT_EQ(failure.cause, ConnectionFailure::Cause::HostNotFound);
    EXPECT_EQ(failure.host, "no-such-host.invalid");
    EXPECT_EQ(failure.port, 110);
}

TEST(Pop3ConfigureTest, RefusesWhatCannotBeSent) {
    POP3 pop3;
    EXPECT_EQ(pop3.Configure("h", 0, "u", "p", "i", 0, nullptr), -1);
    EXPECT_EQ(pop3.Configure("h", 70000, "u", "p", "i", 0, nullptr), -1);
    EXPECT_EQ(pop3.Configure("h", 110, "", "p", "i", 0, nullptr), -1);
    EXPECT_EQ(pop3.Configure("h", 110, "u", "", "i", 0, nullptr), -1);
    EXPECT_EQ(pop3.Configure("h", 110, "u", "p\r\nDELE 1", "i", 0, nullptr), -1);
    EXPECT_EQ(pop3.Configure("h", 110, "u\n", "p", "i", 0, nullptr), -1);
    EXPECT_EQ(pop3.Configure("h", 110, "u", "p", "", 0, nullptr), 0);
    // No index path: nothing to refresh into.
    EXPECT_EQ(pop3.Refresh(), -1);
}

}  // namespace
}  // namespace harbolinth
