#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "mail/smtp/SMTP.h"
#include "tests/mail/net/MailEnv.h"

namespace harbolinth::test {

// The address of the test account that plays the stranger: its own mailbox is never
// touched, it only sends.
inline std::string StrangerAddress() {
    const char* address = std::getenv("HARBOLINTH_TEST_ALICE_ADDRESS");
    return address ? address : "";
}

// Mails one part in the storage layout ("name/count/index/mode" and the content as the
// attachment) to the tested account from the stranger's account, as anyone on the
// Internet could. partFile is where the content is written first.
inline void MailFromStranger(const MailEnv& env, const std::string& to, const std::string& subject,
                             const std::string& content, const std::string& partFile) {
    const char* password = std::getenv("HARBOLINTH_TEST_ALICE_PASSWORD");
    ASSERT_TRUE(!StrangerAddress().empty() && password) << "the mail environment has no alice";
    std::ofstream(partFile, std::ios::binary) << content;
    SMTP smtp;
    ASSERT_EQ(smtp.Configure(env.host, env.smtpsPort, StrangerAddress(), password, true, nullptr), 0);
    ASSERT_EQ(smtp.Connect(), 0);
    ASSERT_EQ(smtp.AddRecipients(to, "", ""), 0);
    ASSERT_EQ(smtp.Send("part.bin", partFile, subject), 0);
    smtp.Quit();
}

}  // namespace harbolinth::test
