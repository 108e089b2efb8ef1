#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "infra/xml/XmlElement.h"

namespace harbolinth {

// A text entry. Raw text is written as it stands (the caller vouches that it holds no markup);
// escaped text is stored decoded and escaped again on output. The writer refuses any other mode.
class XmlTextElement : public XmlElement {
public:
    enum class Mode : std::uint8_t { Raw = 1, Escaped = 2 };

    XmlTextElement(std::string_view text, Mode mode);
    ~XmlTextElement() override;

    Mode GetMode() const { return mode_; }
    const std::string& GetText() const { return text_; }

private:
    Mode mode_;
    std::string text_;
};

}  // namespace harbolinth
