#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace harbolinth::testing_mime {

// A scratch folder per test, removed afterwards.
class MailFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "mime-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

    std::string WriteMail(const std::string& name, const std::string& bytes) const {
        const std::string path = PathOf(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path dir_;
};

// Every byte value, in an order that does not repeat with period 3 or 4.
inline std::string SampleBytes(size_t size, uint32_t seed = 1) {
    std::string bytes(size, '\0');
    for (auto& byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<char>(seed >> 16);
    }
    return bytes;
}

// The attachment encoding of the SMTP client: 76-character lines, a final group completed
// with "=" or "==" and a line break, a lone line break after data whose length is a
// multiple of 3 (an empty line when it is a multiple of 57).
inline std::string SmtpBase64(const std::string& data, size_t lineLength = 76) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    size_t column = 0;
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const uint32_t bits = static_cast<uint8_t>(data[i]) << 16 |
                              static_cast<uint8_t>(data[i + 1]) << 8 | static_cast<uint8_t>(data[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) {
            text.push_back(kAlphabet[(bits >> shift) & 63]);
            if (++column == lineLength) {
                text += "\r\n";
                column = 0;
            }
        }
    }
    const size_t rest = data.size() - i;
    if (rest == 0) return text + "\r\n";
    uint32_t bits = static_cast<uint8_t>(data[i]) << 16;
    if (rest == 2) bits |= static_cast<uint8_t>(data[i + 1]) << 8;
    text.push_back(kAlphabet[(bits >> 18) & 63]);
    text.push_back(kAlphabet[(bits >> 12) & 63]);
    text.push_back(rest == 2 ? kAlphabet[(bits >> 6) & 63] : '=');
    text.push_back('=');
    return text + "\r\n";
}

struct SmtpMailOptions {
    std::string fileName = "report.doc";
    bool foldDisposition = false;
};

// A message in the SMTP client's layout, saved as the POP3 client saves a RETR reply.
inline std::string SmtpMail(const std::string& encoded, const SmtpMailOptions& options = {}) {
    const std::string disposition =
        options.foldDisposition
            ? "Content-Disposition: attachment;\r\n\tfilename=\"" + options.fileName + "\"\r\n"
            : "Content-Disposition: attachment; filename=\"" + options.fileName + "\"\r\n";
    const std::string message =
        "From: me@example.org\r\nTo: me@example.org\r\nCc: \r\n"
        "Subject: =?UTF-8?B?5oql5ZGKLmRvYy8yLzEvMQ==?=\r\n"
        "Date: Tue, 08 Dec 2026 14:08:30 +0800\r\nX-Mailer: \r\nMIME-Version: 1.0\r\n"
        "Content-type: multipart/mixed; boundary=\"#BOUNDARY#\"\r\n\r\n"
        "\r\n--#BOUNDARY#\r\nContent-Type: text/plain; charset=us-ascii\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
        "\r\n\r\n--#BOUNDARY#\r\nContent-Type: application/octet-stream; name=\"" +
        options.fileName + "\"\r\nContent-Transfer-Encoding: base64\r\n" + disposition + "\r\n" +
        encoded + "\r\n--#BOUNDARY#--";
    return "+OK " + std::to_string(message.size() + 5) + " octets\r\n" + message + "\r\n.\r\n";
}

}  // namespace harbolinth::testing_mime
