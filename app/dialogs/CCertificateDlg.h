#pragma once

#include "app/dialogs/DialogFrame.h"
#include "app/dialogs/PromptQuestions.h"

namespace harbolinth {

// A mail server's certificate did not verify: the server's name and the certificate's SHA-256
// fingerprint, for the user to compare with what the provider publishes. "信任此证书" closes
// with 1 (the caller keeps the fingerprint with the account), "取消" with 2. Cancel is the
// default button: Enter alone never trusts a certificate.
class CCertificateDlg : public DialogFrame {
    Q_OBJECT

public:
    CCertificateDlg(QWidget* owner, const CertificateQuestion& question);

    // "ab12cd..." as "AB:12:CD:...", sixteen bytes to a line.
    static QString GroupedFingerprint(const QString& hex);
};

}  // namespace harbolinth
