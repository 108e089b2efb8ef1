#pragma once

#include <memory>

#include "infra/xml/XmlElement.h"

namespace harbolinth {

class XmlNode;

// A child element entry. It owns the child node, so destroying the entry destroys the subtree.
class XmlNodeElement : public XmlElement {
public:
    explicit XmlNodeElement(std::unique_ptr<XmlNode> node);
    ~XmlNodeElement() override;

    XmlNode* GetNode() const { return node_.get(); }

private:
    std::unique_ptr<XmlNode> node_;
};

}  // namespace harbolinth
