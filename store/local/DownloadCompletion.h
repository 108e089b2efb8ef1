#pragma once

#include <cstdint>
#include <string>

#include "store/ItemInfo.h"
#include "store/ResultCodes.h"
#include "store/local/LocalTransferSettings.h"

namespace harbolinth {

class AsyncResult;
class WorkingFolder;

// Turns the fetched mails of a download into the destination. Each part's mail lies in
// PartFileName(destination, k) beside the destination. The attachments are decoded into
// the working folder; a packed item's volumes are extracted with the archiver, a plain
// item's parts are joined; the result is built in a hidden folder beside the destination
// and renamed into place only once it is whole, with the item's time already on it. The
// part files go only after that, so a failed completion can be tried again.
//
// The user may decline the password prompt: the download then ends without a destination
// and without its part files, which Run reports as success. Anything that does not produce
// the destination otherwise is a failure: a missing part file (0x80070002), a mail without
// attachment or with a broken one (MimeDecoder's codes), the archiver's codes, an archive
// that holds more than one thing at its top (kArchiveDamaged), an existing destination of
// the other kind, file or folder (0x80070050), E_ABORT when the call was aborted.
class DownloadCompletion {
public:
    DownloadCompletion(const LocalTransferSettings& settings, const ItemInfo& item,
                       std::string destination, AsyncResult& call);

    HRESULT Run();

    // Where the mail of part k of the download to destination is kept until completion.
    static std::string PartFileName(const std::string& destination, int32_t part);

private:
    HRESULT DecodeParts(WorkingFolder& workingFolder, const std::string& staging);
    HRESULT Extract(const WorkingFolder& workingFolder, const std::string& staging,
                    bool& declined);
    bool AskPassword(std::string& password) const;
    HRESULT TakeResult(const std::string& staging, std::string& result) const;
    HRESULT Place(const std::string& result) const;
    HRESULT RemovePartFiles() const;
    bool Aborted() const;

    const LocalTransferSettings& settings_;
    const ItemInfo& item_;
    std::string destination_;
    AsyncResult& call_;
};

}  // namespace harbolinth
