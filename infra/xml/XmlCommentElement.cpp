/*
 * Copies the comment text into an entry tagged Kind::Comment, so it outlives the caller's view.
 */
#include "infra/xml/XmlCommentElement.h"

namespace harbolinth {

XmlCommentElement::XmlCommentElement(std::string_view text)
    : XmlElement(Kind::Comment), text_(text) {}

XmlCommentElement::~XmlCommentElement() = default;

}  // namespace harbolinth
