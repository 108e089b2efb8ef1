#include <fcntl.h>
#include <unistd.h>

#include <QHeaderView>
#include <QLocale>
#include <QScrollBar>
#include <QToolButton>
#include <cstdio>
#include <cstdlib>

#include "tests/app/WindowStallLimit.h"
#include "tests/app/localdrive/LocalPaneFixture.h"

namespace harbolinth::test {
namespace {

class LocalPaneBigFolderTest : public LocalPaneFixture {};

// The files of the big folder: a small version of the full case by default (still several
// times what the list keeps in memory); bench/run-pane-stall.sh sets the full 100,000.
int BigFolderFiles() {
    const char* count = std::getenv("HARBOLINTH_BIG_FOLDER_FILES");
    return count && std::atoi(count) > 0 ? std::atoi(count) : 20000;
}

// The longest gap between ticks of a 10 ms timer on the window thread while it runs.
class StallMeter {
public:
    StallMeter() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        clock_.start();
        timer_.start();
    }
    qint64 LongestMs() const { return longest_; }

private:
    void Tick() {
        const qint64 now = clock_.elapsed();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

TEST_F(LocalPaneBigFolderTest, BigFolderOpensAndScrollsWithoutStallingTheWindow) {
    const int files = BigFolderFiles();
    const fs::path big = desktop_ / "大文件夹";
    fs::create_directories(big);
    char name[32];
    for (int at = 0; at < files; ++at) {
        std::snprintf(name, sizeof name, "f%06d.dat", at);
        const int fd = ::open((big / name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    Pane();
    StallMeter meter;
    Select({"大文件夹"});
    Pane().Open();
    Settle();
    ASSERT_EQ(Model().rowCount(), files + 1);
    QTreeView* list = Pane().List();
    QScrollBar* bar = list->verticalScrollBar();
    // Down to the end, to the middle, a little up, back to the top: each time the rows on
    // screen arrive while the window goes on ticking.
    for (const double where : {1.0, 0.5, 0.49, 0.25, 0.0}) {
        bar->setValue(static_cast<int>(bar->maximum() * where));
        QApplication::processEvents();
        const QModelIndex top = list->indexAt(QPoint(1, 1));
        ASSERT_TRUE(top.isValid());
        for (int round = 0; round < 200 && !Model().Row(std::max(top.row(), 1)); ++round) Settle();
        const int first = std::max(top.row(), 1);
        ASSERT_NE(Model().Row(first), nullptr) << "row " << first << " never arrived";
        std::snprintf(name, sizeof name, "f%06d.dat", first - 1);
        EXPECT_EQ(Model().Row(first)->name.toStdString(), name);
    }
    // The list held only what it showed, not the folder.
    int cached = 0;
    for (int row = 1; row <= files; ++row) cached += Model().Row(row) ? 1 : 0;
    EXPECT_LE(cached, LocalListModel::kBlockRows * LocalListModel::kMaxBlocks);

    // Sorting by time needs every file; the worker reads them all, the window goes on.
    std::snprintf(name, sizeof name, "f%06d.dat", files * 5 / 9);
    const std::string newest = name;
    fs::last_write_time(big / newest, fs::file_time_type::clock::now() + std::chrono::hours(1));
    Pane().SortByColumn(LocalListModel::kTime);
    Settle();
    LoadRows(1, 1);
    EXPECT_EQ(Model().Row(1)->name.toStdString(), newest);
    std::printf("Longest stall of the window thread over %d files: %lld ms\n", files,
                static_cast<long long>(meter.LongestMs()));
    EXPECT_LT(meter.LongestMs(), kWindowStallLimitMs);
}

// The pane as the user sees it, with Chinese names, an encrypted file and an unfinished
// download, saved as a PNG for a look; under Xvfb with the xcb platform as well.
TEST_F(LocalPaneBigFolderTest, Screenshot) {
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    fs::create_directories(desktop_ / "照片");
    fs::create_directories(desktop_ / "工作资料");
    Write(desktop_ / "年度报告.docx", std::string(48000, 'x'));
    Write(desktop_ / "合同扫描件.pdf.lock", std::string(1200000, 'x'));
    Write(desktop_ / "会议记录.txt", "会议");
    Write(desktop_ / "旅行视频.mp4.tmp", std::string(3000, 'x'));
    Pane();
    Pane().resize(460, 360);
    Settle();
    Names();
    Select({"会议记录.txt"});
    Settle();
    const std::string platform = QApplication::platformName().toStdString();
    const std::string file = std::string(HARBOLINTH_SCREENSHOT_DIR) + "/local-pane-" + platform + ".png";
    EXPECT_TRUE(Pane().grab().save(QString::fromStdString(file)));
    // A narrow pane puts the buttons that do not fit behind "其他>>".
    Pane().resize(240, 360);
    Settle();
    EXPECT_TRUE(Pane().MoreButton()->isVisible());
    EXPECT_FALSE(Pane().OverflowActions().isEmpty());
    const std::string narrow = std::string(HARBOLINTH_SCREENSHOT_DIR) + "/local-pane-narrow-" + platform + ".png";
    EXPECT_TRUE(Pane().grab().save(QString::fromStdString(narrow)));
    std::printf("Screenshots: %s %s\n", file.c_str(), narrow.c_str());
}

}  // namespace
}  // namespace harbolinth::test
