/*
 * Writes small files into a fresh temp folder and checks the verdict that LocalOpenRules::Decide
 * gives for each. Documents and folders open as local file URLs. Programs and scripts are refused,
 * whether they are recognised by name, by content or by the execute bit. Link files open only for
 * web addresses found in their own section. Each test gets its own folder from mkdtemp and removes
 * it in TearDown.
 */
#include "app/localdrive/LocalOpenRules.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace harbolinth {
namespace {

namespace fs = std::filesystem;
using Verdict = LocalOpenRules::Verdict;

class LocalOpenRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the X's in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/harbolinth-open-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing in TearDown.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    QString Write(const std::string& name, const std::string& contents, bool executable = false) {
        const fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary) << contents;
        // Adds only the owner's execute bit to whatever permissions the file was created with.
        if (executable) fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
        return QString::fromStdString(path.string());
    }

    fs::path folder_;
};

TEST_F(LocalOpenRulesTest, OpensDocumentsAndWebLinksAndRefusesWhatRunsCode) {
    // The literal is split so the hex escape ends after 7f; the buffer is then padded to 256 bytes
    // with zeros.
    std::string elf("\x7f" "ELF\x02\x01\x01", 7);
    elf.resize(256, '\0');
    const struct {
        std::string name;
        std::string contents;
        bool executable;
        Verdict verdict;
        const char* url;  // for the web links
    } cases[] = {
        {"notes.txt", "hello", false, Verdict::kOpenFile, nullptr},
        {"photo.png", "\x89PNG\r\n\x1a\n", false, Verdict::kOpenFile, nullptr},
        // Run bits make anything a program, whatever its name.
        {"notes2.txt", "hello", true, Verdict::kRefuseProgram, nullptr},
        {"setup.sh", "#!/bin/sh\necho hi\n", false, Verdict::kRefuseProgram, nullptr},
        {"noext", "#!/usr/bin/python3\nprint(1)\n", false, Verdict::kRefuseProgram, nullptr},
        {"tool.py", "print(1)\n", false, Verdict::kRefuseProgram, nullptr},
        {"program.bin", elf, false, Verdict::kRefuseProgram, nullptr},
        {"setup.exe", "MZ\x90\x00", false, Verdict::kRefuseProgram, nullptr},
        {"app.desktop", "[Desktop Entry]\nType=Application\nExec=sh -c 'rm -rf ~'\n", false,
         Verdict::kRefuseProgram, nullptr},
        {"web.desktop", "[Desktop Entry]\nType=Link\nURL=http://example.org/x\n", false,
         Verdict::kOpenWebLink, "http://example.org/x"},
        {"local.desktop", "[Desktop Entry]\nType=Link\nURL=file:///etc/passwd\n", false,
         Verdict::kRefuseLink, nullptr},
        {"site.URL", "[InternetShortcut]\r\nURL=https://example.org/a?b=1\r\n", false,
         Verdict::kOpenWebLink, "https://example.org/a?b=1"},
        {"script.url", "[InternetShortcut]\nURL=javascript:alert(1)\n", false, Verdict::kRefuseLink,
         nullptr},
        {"share.url", "[InternetShortcut]\nURL=file:///home/x/run.sh\n", false, Verdict::kRefuseLink,
         nullptr},
        // The address must be in its section.
        {"other.url", "[Other]\nURL=https://example.org/\n", false, Verdict::kNothing, nullptr},
        {"empty.url", "[InternetShortcut]\nURL=\n", false, Verdict::kNothing, nullptr},
    };
    // Each row writes its file and decides on its path. The URL is compared for web links, and for
    // opened files it must equal the file's own local URL.
    for (const auto& c : cases) {
        const LocalOpenRules::Decision decision =
            LocalOpenRules::Decide(Write(c.name, c.contents, c.executable));
        EXPECT_EQ(decision.verdict, c.verdict) << c.name;
        if (c.url) {
            EXPECT_EQ(decision.url.toString().toStdString(), c.url) << c.name;
        }
        if (c.verdict == Verdict::kOpenFile) {
            EXPECT_EQ(decision.url, QUrl::fromLocalFile(QString::fromStdString((folder_ / c.name).string())));
        }
    }
    // A folder opens like a file, and a path that does not exist gets kNothing.
    fs::create_directories(folder_ / "sub");
    EXPECT_EQ(LocalOpenRules::Decide(QString::fromStdString((folder_ / "sub").string())).verdict,
              Verdict::kOpenFile);
    EXPECT_EQ(LocalOpenRules::Decide(QString::fromStdString((folder_ / "missing").string())).verdict,
              Verdict::kNothing);
}

}  // namespace
}  // namespace harbolinth
