#pragma once

#include <string>
#include <string_view>

#include "infra/xml/XmlElement.h"

namespace harbolinth {

// A comment entry: the bytes between "<!--" and "-->", kept and written back unchanged.
class XmlCommentElement : public XmlElement {
public:
    explicit XmlCommentElement(std::string_view text);
    ~XmlCommentElement() override;

    const std::string& GetText() const { return text_; }

private:
    std::string text_;
};

}  // namespace harbolinth
