#pragma once

#include <gtest/gtest.h>

#include <string>

#include "config/AccountRecord.h"
#include "mail/pop3/POP3.h"

namespace harbolinth::test {

// Empties a test account's mailbox the way a mail client would: DELE of every mail, then
// QUIT. (Removing the files behind the server's back leaves them in its listings.)
inline void EmptyMailbox(const AccountRecord& account, const std::string& scratchIndex) {
    POP3 pop3;
    ASSERT_EQ(pop3.Configure(account.pop3Server, account.pop3Port, account.userName, account.password,
                             scratchIndex, account.ssl, nullptr),
              0);
    ASSERT_EQ(pop3.Refresh(), 0);
    MailIndex index;
    pop3.GetIndex(index);
    for (const auto& mail : index) EXPECT_EQ(pop3.Delete(mail.Number()), 1);
    EXPECT_EQ(pop3.Quit(), 0);
    std::remove(scratchIndex.c_str());
}

}  // namespace harbolinth::test
