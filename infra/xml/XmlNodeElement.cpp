/*
 * Wraps an owned XmlNode in a Kind::Node entry. The destructor is defined here, where XmlNode is
 * complete, since the header only forward-declares it and unique_ptr needs the full type to delete
 * the subtree.
 */
#include "infra/xml/XmlNodeElement.h"

#include "infra/xml/XmlNode.h"

namespace harbolinth {

XmlNodeElement::XmlNodeElement(std::unique_ptr<XmlNode> node)
    : XmlElement(Kind::Node), node_(std::move(node)) {}

XmlNodeElement::~XmlNodeElement() = default;

}  // namespace harbolinth
