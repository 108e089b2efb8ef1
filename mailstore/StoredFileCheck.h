#pragma once

#include <cstdint>
#include <vector>

#include "mail/pop3/MailIndex.h"
#include "store/ItemInfo.h"
#include "store/ResultCodes.h"

namespace harbolinth {

class POP3;
class Sha256;

// Whether a stored file would come back as it went in, found by fetching its part mails and
// hashing their attachments as they arrive, without writing anything. A part mailed more
// than once is good when any copy matches its hash. Beside the parts, the whole file's hash
// is compared where the parts make it up (a plain file, a folder's set of volumes); a
// packed file's hash is that of what 7-Zip would unpack, which the parts' hashes stand for.
class StoredFileCheck {
public:
    enum class Verdict { Whole, Damaged, Incomplete, Unverifiable };
    struct Finding {
        Verdict verdict = Verdict::Whole;
        // Damaged: the part indices with no matching copy; empty when every part matched
        // and the whole file did not.
        std::vector<int32_t> badParts;
    };

    // index: the mail index the item was listed from (it names each mail's UIDL, so that a
    // mailbox renumbered since is still read right).
    StoredFileCheck(POP3& pop3, const MailIndex& index);

    // S_OK with the finding, or the failure that kept the mails from being read
    // (E_MAIL_GONE, E_MAIL_FAILED, E_MAIL_LOGON_REFUSED, ...).
    HRESULT Check(const ItemInfo& item, Finding& finding);

    // Whether every part found carries the SHA-256 of its attachment.
    static bool IsVerifiable(const ItemInfo& item);

private:
    // Fetches one copy: matches tells whether its attachment has the hash. whole, when
    // given, gets the attachment's bytes; wholeExact turns false when it may not have got
    // them exactly once.
    HRESULT CheckCopy(int32_t number, const std::string& expected, Sha256* whole,
                      bool& matches, bool& wholeExact);

    POP3& pop3_;
    const MailIndex& index_;
};

}  // namespace harbolinth
