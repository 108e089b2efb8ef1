#include "mailstore/StoredFileCheck.h"

#include <memory>
#include <string_view>

#include "mail/mime/AttachmentExtractor.h"
#include "mail/mime/Sha256.h"
#include "mail/pop3/POP3.h"
#include "mail/pop3/RetrieveSink.h"

namespace harbolinth {

namespace {

// One part mail read as it arrives: its attachment decoded and hashed, nothing written, and
// its bytes handed to the whole file's hash when one is given. A transfer started again after
// a lost connection reads the mail again from the top; the whole file's hash cannot take back
// what it was given, so it is no longer exact then, nor when the mail holds two attachments.
class PartDigestSink : public RetrieveSink {
public:
    explicit PartDigestSink(Sha256* whole) : whole_(whole) {}

    bool Restart() override {
        if (++transfers_ > 1) wholeIsExact_ = false;
        extractor_ = std::make_unique<AttachmentExtractor>("");
        if (whole_) extractor_->SetDecodedObserver([this](std::string_view bytes) { whole_->Update(bytes); });
        return true;
    }
    // A broken attachment is read to its end all the same: the reply must be taken off the
    // connection, which serves the next part.
    bool Write(const char* data, size_t size) override {
        extractor_->Feed(std::string_view(data, size));
        return true;
    }

    // Whether the attachment came whole and has the hash expected. Once, after the reply.
    bool Matches(const std::string& expected) {
        if (!extractor_) return false;
        const HRESULT result = extractor_->Finish();
        if (extractor_->AttachmentsBegun() > 1) wholeIsExact_ = false;
        return Succeeded(result) && extractor_->AttachmentSha256() == expected;
    }
    bool WholeIsExact() const { return wholeIsExact_; }

private:
    Sha256* whole_;
    std::unique_ptr<AttachmentExtractor> extractor_;
    int transfers_ = 0;
    bool wholeIsExact_ = true;
};

}  // namespace

StoredFileCheck::StoredFileCheck(POP3& pop3, const MailIndex& index) : pop3_(pop3), index_(index) {}

bool StoredFileCheck::IsVerifiable(const ItemInfo& item) {
    if (item.parts.empty()) return false;
    for (const auto& entry : item.parts) {
        if (!item.partSha256.count(entry.first)) return false;
    }
    return true;
}

HRESULT StoredFileCheck::Check(const ItemInfo& item, Finding& finding) {
    finding = Finding{};
    if (item.incomplete) {
        finding.verdict = Verdict::Incomplete;
        return S_OK;
    }
    if (!IsVerifiable(item)) {
        finding.verdict = Verdict::Unverifiable;
        return S_OK;
    }
    // A packed file's own hash is the unpacked original's; a folder's is its volumes'.
    const bool wholeFromParts = !item.fileSha256.empty() && (!item.packed || item.isFolder);
    Sha256 whole;
    bool wholeExact = wholeFromParts;
    for (const auto& [part, number] : item.parts) {
        const std::string& expected = item.partSha256.at(part);
        std::vector<int32_t> copies{number};
        if (const auto spares = item.spareParts.find(part); spares != item.spareParts.end()) {
            copies.insert(copies.end(), spares->second.begin(), spares->second.end());
        }
        bool matches = false;
        for (size_t copy = 0; copy < copies.size() && !matches; ++copy) {
            // The whole file is hashed from the first copies; a spare taken instead leaves
            // the parts' hashes to speak for it.
            const bool first = copy == 0;
            if (!first) wholeExact = false;
            const HRESULT hr = CheckCopy(copies[copy], expected, first && wholeExact ? &whole : nullptr,
                                         matches, wholeExact);
            if (Failed(hr)) return hr;
            if (first && !matches) wholeExact = false;
        }
        if (!matches) finding.badParts.push_back(part);
    }
    if (!finding.badParts.empty() || (wholeExact && whole.HexDigest() != item.fileSha256)) {
        finding.verdict = Verdict::Damaged;
    }
    return S_OK;
}

HRESULT StoredFileCheck::CheckCopy(int32_t number, const std::string& expected, Sha256* whole,
                                   bool& matches, bool& wholeExact) {
    PartDigestSink sink(whole);
    const MailRecord* mail = index_.FindNumber(number);
    const int32_t result =
        pop3_.Retrieve(sink, number, nullptr, mail != nullptr ? std::string(mail->Uidl()) : std::string());
    if (result != 0) return POP3::RetrieveFailure(result);
    // A mail whose attachment is missing or broken is a damaged part, not a failed check.
    matches = sink.Matches(expected);
    if (!sink.WholeIsExact()) wholeExact = false;
    return S_OK;
}

}  // namespace harbolinth
