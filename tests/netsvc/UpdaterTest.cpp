#include "netsvc/Updater.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdlib>
#include <optional>
#include <vector>

#include "config/ProgramSettings.h"
#include "tests/netsvc/ServerFixture.h"

namespace harbolinth {
namespace {

using test::LogCapture;
using test::RunUntil;

// What the updater asked and opened; it outlives the updater that reports to it.
struct Record {
    std::vector<QString> asked;
    std::vector<QUrl> opened;
    std::optional<UpdateCheckOutcome> outcome;
    // How the prompter answers: yes, no, or not at all.
    std::optional<bool> answer = true;
};

class RecordingPrompter : public UpdatePrompter {
public:
    explicit RecordingPrompter(std::shared_ptr<Record> record) : record_(std::move(record)) {}
    void Ask(const QString& description, std::function<void(bool)> answer) override {
        record_->asked.push_back(description);
        if (record_->answer) answer(*record_->answer);
    }

private:
    std::shared_ptr<Record> record_;
};

QByteArray Description(const char* version, const char* location,
                       const QByteArray& text = "修复了若干问题") {
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<patch>\n\t<version>") +
           version + "</version>\n\t<location>" + location + "</location>\n\t<description>" +
           text + "</description>\n</patch>\n";
}

// A description of exactly size bytes.
QByteArray DescriptionOfSize(std::size_t size) {
    QByteArray body = Description("9.0.0.0", "/release.html", "");
    const qsizetype padding = static_cast<qsizetype>(size) - body.size();
    return Description("9.0.0.0", "/release.html", QByteArray(padding, 'p'));
}

class UpdaterTest : public test::ServerFixture {
protected:
    void SetUp() override {
        test::ServerFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Whatever the check might write would land here.
        ASSERT_TRUE(scratch_.isValid());
        const QByteArray scratch = scratch_.path().toUtf8();
        for (const char* name : {"HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                 "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
            redirected_.push_back(std::make_unique<test::ScopedVariable>(name, scratch.constData()));
        }
    }

    void TearDown() override { redirected_.clear(); }

    // Every file under the scratch folder.
    QStringList Written() const {
        QStringList files;
        QDirIterator it(scratch_.path(), QDir::AllEntries | QDir::Hidden | QDir::System |
                                             QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) files << it.next();
        return files;
    }

    std::unique_ptr<Updater> MakeUpdater(const QString& address, ProgramVersion current,
                                         const std::shared_ptr<Record>& record) {
        auto updater = std::make_unique<Updater>(
            address, current, std::make_unique<RecordingPrompter>(record),
            [record](const QUrl& url) {
                record->opened.push_back(url);
                return true;
            });
        updater->SetTimeouts(std::chrono::milliseconds(400), std::chrono::milliseconds(400));
        QObject::connect(updater.get(), &Updater::checkFinished,
                         [record](UpdateCheckOutcome outcome) { record->outcome = outcome; });
        return updater;
    }

    // Runs one check to its end.
    std::shared_ptr<Record> Check(const QString& address, ProgramVersion current,
                                  std::optional<bool> answer = true) {
        auto record = std::make_shared<Record>();
        record->answer = answer;
        auto updater = MakeUpdater(address, current, record);
        updater->StartCheck();
        EXPECT_TRUE(RunUntil([&] { return record->outcome.has_value(); }));
        return record;
    }

    static constexpr ProgramVersion kRunning{1, 2, 3, 4};
    QTemporaryDir scratch_;
    std::vector<std::unique_ptr<test::ScopedVariable>> redirected_;
};

TEST_F(UpdaterTest, OnlyANewerVersionIsAnnounced) {
    const struct {
        const char* name;
        ProgramVersion running;
        const char* published;
        bool announced;
    } cases[] = {
        {"newer-major", kRunning, "2.0.0.0", true},
        {"newer-minor", kRunning, "1.3.0.0", true},
        {"newer-build", kRunning, "1.2.9.4", true},
        {"newer-revision", kRunning, "1.2.3.5", true},
        {"equal", kRunning, "1.2.3.4", false},
        {"older", kRunning, "1.1.9.9", false},
        {"older-major", kRunning, "0.9.99.99", false},
        // Two-digit padding would call these older.
        {"past-ninety-nine", ProgramVersion(1, 2, 99, 0), "1.2.100.0", true},
        {"three-digits", ProgramVersion(99, 0, 0, 0), "100.0.0.0", true},
        {"three-parts", ProgramVersion(1, 2, 9, 0), "1.2.10", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trusted_->Put(QString("/%1/client/update/Update.xml").arg(c.name),
                      Description(c.published, "/client/release/notes.html", "新版本：更快的上传"));
        const auto record = Check(trusted_->Origin() + "/" + c.name, c.running);
        if (c.announced) {
            ASSERT_EQ(record->asked.size(), 1u);
            EXPECT_EQ(record->asked[0], QString("新版本：更快的上传"));
            EXPECT_EQ(record->outcome, UpdateCheckOutcome::Opened);
            ASSERT_EQ(record->opened.size(), 1u);
            EXPECT_EQ(record->opened[0].toString(),
                      trusted_->Origin() + "/client/release/notes.html");
        } else {
            EXPECT_TRUE(record->asked.empty());
            EXPECT_TRUE(record->opened.empty());
            EXPECT_EQ(record->outcome, UpdateCheckOutcome::NotNewer);
        }
    }
    EXPECT_TRUE(Written().isEmpty()) << Written().join(", ").toStdString();
}

TEST_F(UpdaterTest, AnythingButYesOpensNothing) {
    trusted_->Put("/declined/client/update/Update.xml", Description("3.0.0.0", "/r.html"));
    for (const std::optional<bool> answer : {std::optional<bool>(false), std::optional<bool>()}) {
        auto record = std::make_shared<Record>();
        record->answer = answer;
        auto updater = MakeUpdater(trusted_->Origin() + "/declined", kRunning, record);
        updater->StartCheck();
        ASSERT_TRUE(RunUntil([&] { return !record->asked.empty(); }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(record->opened.empty());
        if (answer) {
            EXPECT_EQ(record->outcome, UpdateCheckOutcome::Declined);
        }
    }
}

TEST_F(UpdaterTest, FailedOrHostileAnswersAnnounceNothing) {
    QByteArray deep;
    for (int i = 0; i < 9000; ++i) deep += "<patch>";  // deeper than the reader goes, within the cap
    const QByteArray entities =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE patch [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>\n"
        "<patch><version>9.0.0.0</version><location>/r.html</location>"
        "<description>&b;</description></patch>";
    const struct {
        const char* name;
        QByteArray body;  // served as the description unless empty
        QString address;  // taken instead of the case's folder when set
        UpdateCheckOutcome outcome;
    } cases[] = {
        {"missing", {}, trusted_->Origin() + "/missing", UpdateCheckOutcome::RequestFailed},
        {"server-error", {}, trusted_->Origin() + "/status/500", UpdateCheckOutcome::RequestFailed},
        {"oversized", DescriptionOfSize(UpdateDescription::kMaxBytes + 1), {},
         UpdateCheckOutcome::RequestFailed},
        {"endless", {}, trusted_->Origin() + "/endless", UpdateCheckOutcome::RequestFailed},
        {"stalls", {}, trusted_->Origin() + "/stall", UpdateCheckOutcome::RequestFailed},
        {"stalls-within", {}, trusted_->Origin() + "/stall-body", UpdateCheckOutcome::RequestFailed},
        // A valid description, behind a certificate that does not verify.
        {"self-signed", Description("9.0.0.0", "/r.html"), selfSigned_->Origin() + "/self-signed",
         UpdateCheckOutcome::RequestFailed},
        {"wrong-name", Description("9.0.0.0", "/r.html"),
         wrongName_->Origin("127.0.0.2") + "/wrong-name", UpdateCheckOutcome::RequestFailed},
        {"empty", {}, trusted_->Origin() + "/empty", UpdateCheckOutcome::RequestFailed},
        {"entities", entities, {}, UpdateCheckOutcome::Invalid},
        {"deep", deep, {}, UpdateCheckOutcome::Invalid},
        {"not-xml", "version=9.0.0.0", {}, UpdateCheckOutcome::Invalid},
        {"other-root", "<update><version>9.0.0.0</version></update>", {},
         UpdateCheckOutcome::Invalid},
        {"file-page", Description("9.0.0.0", "file:///etc/passwd"), {}, UpdateCheckOutcome::Invalid},
        {"http-page", Description("9.0.0.0", "http://localhost/r.html"), {},
         UpdateCheckOutcome::Invalid},
        {"script-page", Description("9.0.0.0", "javascript:alert(1)"), {},
         UpdateCheckOutcome::Invalid},
        {"other-host-path", Description("9.0.0.0", "//evil.example/r.html"), {},
         UpdateCheckOutcome::Invalid},
        {"program-page", Description("9.0.0.0", "/usr/bin/xterm"), {},
         UpdateCheckOutcome::Opened},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.body.isEmpty()) {
            for (test::HttpsServer* server : {trusted_.get(), selfSigned_.get(), wrongName_.get()}) {
                server->Put(QString("/%1/client/update/Update.xml").arg(c.name), c.body);
            }
        }
        const QString address = c.address.isEmpty() ? trusted_->Origin() + "/" + c.name : c.address;
        const auto record = Check(address, kRunning);
        EXPECT_EQ(record->outcome, c.outcome);
        if (c.outcome == UpdateCheckOutcome::Opened) {
            // A path is a page on the update server, whatever it looks like.
            ASSERT_EQ(record->opened.size(), 1u);
            EXPECT_EQ(record->opened[0].toString(), trusted_->Origin() + "/usr/bin/xterm");
            continue;
        }
        EXPECT_TRUE(record->asked.empty());
        EXPECT_TRUE(record->opened.empty());
    }
    EXPECT_TRUE(Written().isEmpty()) << Written().join(", ").toStdString();
}

TEST_F(UpdaterTest, DescriptionAtTheCapIsRead) {
    trusted_->Put("/at-cap/client/update/Update.xml", DescriptionOfSize(UpdateDescription::kMaxBytes));
    const auto record = Check(trusted_->Origin() + "/at-cap", kRunning);
    EXPECT_EQ(record->outcome, UpdateCheckOutcome::Opened);
}

TEST_F(UpdaterTest, ChecksOnceWithAFreshQueryAndNoCookie) {
    trusted_->Put("/once/client/update/Update.xml", Description("1.0.0.0", "/r.html"));
    auto record = std::make_shared<Record>();
    auto updater = MakeUpdater(trusted_->Origin() + "/once/", kRunning, record);
    EXPECT_TRUE(updater->StartCheck());
    EXPECT_FALSE(updater->StartCheck());
    ASSERT_TRUE(RunUntil([&] { return record->outcome.has_value(); }));
    const QStringList requests = trusted_->Requests().filter("/once/");
    ASSERT_EQ(requests.size(), 1);
    const QRegularExpression expected(
        "^GET /once/client/update/Update\\.xml\\?\\d+ cookie=- agent=Harbolinth Http Agent 1\\.0$");
    EXPECT_TRUE(expected.match(requests[0]).hasMatch()) << requests[0].toStdString();
}

TEST_F(UpdaterTest, NoUsableAddressMeansNoCheck) {
    const QString addresses[] = {"", "   ", "http://localhost:" + QString::number(trusted_->Port()),
                                 "https://user:secret-word@localhost:" + QString::number(trusted_->Port()),
                                 "https://localhost:" + QString::number(trusted_->Port()) + "/?q=1",
                                 "localhost"};
    const qsizetype before = trusted_->Requests().size();
    LogCapture log;
    for (const QString& address : addresses) {
        SCOPED_TRACE(address.toStdString());
        auto record = std::make_shared<Record>();
        auto updater = MakeUpdater(address, kRunning, record);
        EXPECT_FALSE(updater->StartCheck());
        EXPECT_EQ(record->outcome, UpdateCheckOutcome::NotChecked);
    }
    QTest::qWait(50);
    EXPECT_EQ(trusted_->Requests().size(), before);
    EXPECT_TRUE(log->Matching("secret-word").empty());
}

TEST_F(UpdaterTest, AddressComesFromTheSettingsAndIsEmptyByDefault) {
    QTemporaryDir folder;
    const SettingsFolders folders(folder.path().toStdString(), folder.path().toStdString());
    ProgramSettings fresh(folders);
    EXPECT_EQ(fresh.Load(), -1);
    EXPECT_TRUE(Updater::ServerAddress(fresh).isEmpty());

    ProgramSettings edited(folders);
    ASSERT_TRUE(edited.Set(ProgramSettings::kUpdateServer, "https://updates.example/hb"));
    ASSERT_EQ(edited.Save(), 0);
    ProgramSettings read(folders);
    ASSERT_EQ(read.Load(), 0);
    EXPECT_EQ(Updater::ServerAddress(read), "https://updates.example/hb");
}

TEST_F(UpdaterTest, AnswerAfterTheOwnerIsGoneIsDropped) {
    trusted_->Put("/late/client/update/Update.xml", Description("9.0.0.0", "/r.html"));
    auto record = std::make_shared<Record>();
    auto updater = MakeUpdater(trusted_->Origin() + "/slow/late", kRunning, record);
    ASSERT_TRUE(updater->StartCheck());
    ASSERT_TRUE(RunUntil([&] { return !trusted_->Requests().filter("/slow/late/").isEmpty(); }));
    updater.reset();
    // Let the server answer into the closed connection, and the event loop run on.
    trusted_->Put("/release", "");
    QTest::qWait(200);
    EXPECT_TRUE(record->asked.empty());
    EXPECT_TRUE(record->opened.empty());
    EXPECT_FALSE(record->outcome.has_value());
}

}  // namespace
}  // namespace harbolinth
