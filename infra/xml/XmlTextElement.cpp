/*
 * Builds a text entry holding its own copy of the text and its mode.
 */
#include "infra/xml/XmlTextElement.h"

namespace harbolinth {

XmlTextElement::XmlTextElement(std::string_view text, Mode mode)
    : XmlElement(Kind::Text), mode_(mode), text_(text) {}

XmlTextElement::~XmlTextElement() = default;

}  // namespace harbolinth
