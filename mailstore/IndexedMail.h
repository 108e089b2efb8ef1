#pragma once

#include <cstdint>
#include <string>

#include "mail/mime/StoredFileFacts.h"

namespace harbolinth {

// One mail of the mailbox as the index knows it.
struct IndexedMail {
    std::string uidl;     // the server's stable id
    int32_t number = 0;   // message number, valid until the next QUIT
    int32_t size = 0;     // bytes, from LIST
    std::string subject;  // decoded Subject
    std::string date;     // Date header text
    std::string sender = {};  // From addresses; empty when none or not known
    StoredFileFacts file = {};  // what a part mail says about its file
};

}  // namespace harbolinth
