/*
 * Declares static accessors that each return a fresh QString by value; the class holds no data, so
 * nothing has to be created or kept to call them. It includes ResultCodes.h for HRESULT and the
 * mail failure codes that ListingFailure picks a text by.
 */
#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include "store/ResultCodes.h"

namespace harbolinth {

// The texts of the main window, the login and the waiting dialog.
class WindowTexts {
public:
    static QString MainTitle();
    static QString BannerTitle();
    static QString TrayTip();
    static QString MessageTitle();
    static QString MenuBarTitle();
    static QString MenuOpen();
    static QString MenuLogout();
    static QString MenuAccount();
    static QString MenuSettings();
    static QString MenuAbout();
    static QString MenuExit();
    static QString Ok();
    static QString Cancel();

    static QString WaitingText();
    static QString WaitingCancel();
    // done and total are 64-bit counts of the mail index read so far and in all, put into the text
    // unchanged.
    static QString IndexProgress(uint64_t done, uint64_t total);

    static QString UserTitle();
    static QString UserName();
    static QString UserPassword();
    static QString UserPop3();
    static QString UserSmtp();
    static QString UserPort();
    static QString UserBlockSize();
    static QString UserBlockUnit();
    static QString UserCompress();
    static QString UserSsl();
    static QString UserPlainLogin();
    static QString UserForget();

    static QString NeedUserAndPassword();
    static QString UnusableAddress();
    static QString BadPort();
    static QString BadBlockSize();

    static QString ArchiverMissing();
    // The message of a failed first listing; empty for failures that show nothing.
    static QString ListingFailure(HRESULT result);
    static QString UnusableAccount();
    // Takes std::string rather than QString; the conversion to QString happens in the definition.
    static QString AccountInUse(const std::string& address, const std::string& holder);
    static QString SwitchWhileTransferring();
    static QString ExitWhileTransferring();
};

}  // namespace harbolinth
