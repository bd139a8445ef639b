// A strict little XML reader for the tests: checks that a document is
// well-formed (one root, matched tags, quoted attributes, known entities, no
// stray '<' or '&') and returns its elements, so a test can look for the
// parts it expects.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pointsnow::testing {

struct XmlElement {
  std::string name;
  std::map<std::string, std::string> attributes;  // values with entities resolved
  std::string text;                               // character data directly inside, entities resolved
  std::vector<std::unique_ptr<XmlElement>> children;

  // Every element below this one (depth first) whose attribute has the value.
  std::vector<const XmlElement*> findAll(std::string_view attribute, std::string_view value) const;
  std::vector<const XmlElement*> findByName(std::string_view elementName) const;
  const XmlElement* findById(std::string_view id) const;
};

struct XmlResult {
  std::unique_ptr<XmlElement> root;  // null when the document is not well-formed
  std::string error;                 // what is wrong, with the byte offset
};

XmlResult parseXml(std::string_view document);

}  // namespace pointsnow::testing
