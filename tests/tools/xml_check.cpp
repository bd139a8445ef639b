/*
 * Reads an XML document in one forward pass and builds a tree of elements, or reports the first
 * error with its byte offset. parseXml hands the text to a Reader, whose parsing steps share one
 * position and move it past what they have read. Nested elements are read by recursion, and an
 * error is thrown as a string that read() catches and puts into the result. The find methods walk
 * the finished tree and return pointers into it, which stay valid only as long as those elements
 * do.
 */
#include "tests/tools/xml_check.hpp"

#include <cctype>
#include <functional>

namespace pointsnow::testing {

namespace {

// Good for one document, as position_ starts at 0 and is not reset. position_ must not pass the
// end of the text: substr in startsWith throws for a start beyond it.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  XmlResult read() {
    XmlResult result;
    try {
      skipProlog();
      skipMisc();
      if (!startsWith("<")) fail("no root element");
      result.root = element();
      skipMisc();
      if (position_ != text_.size()) fail("content after the root element");
    } catch (const std::string& message) {
      // The root is already set when the failure is content after it, so it has to be cleared
      // here.
      result.root.reset();
      result.error = message;
    }
    return result;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const { throw what + " at byte " + std::to_string(position_); }

  bool startsWith(std::string_view prefix) const { return text_.substr(position_, prefix.size()) == prefix; }

  // The cast matters: isspace on a negative char is undefined, and bytes of UTF-8 text can be
  // negative.
  void skipSpace() {
    while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_]))) ++position_;
  }

  // Runs before any white space is skipped, so the declaration is accepted at byte 0 alone; after
  // leading blanks it is taken for an element and fails for want of a name.
  void skipProlog() {
    if (!startsWith("<?xml")) return;
    const auto end = text_.find("?>", position_);
    if (end == std::string_view::npos) fail("unterminated XML declaration");
    position_ = end + 2;
  }

  void skipMisc() {
    while (true) {
      skipSpace();
      if (startsWith("<!--")) {
        const auto end = text_.find("-->", position_);
        if (end == std::string_view::npos) fail("unterminated comment");
        position_ = end + 3;
      } else {
        return;
      }
    }
  }

  static bool nameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' || c == '.';
  }

  std::string name() {
    const std::size_t start = position_;
    if (position_ >= text_.size() || !(std::isalpha(static_cast<unsigned char>(text_[position_])) ||
                                       text_[position_] == '_' || text_[position_] == ':'))
      fail("expected a name");
    while (position_ < text_.size() && nameChar(text_[position_])) ++position_;
    return std::string(text_.substr(start, position_ - start));
  }

  // Character data up to `stop`, with entities resolved.
  std::string characters(char stop) {
    std::string out;
    // Leaves position_ on the stop character or at the end of the text; the callers test which, to
    // report something unterminated.
    while (position_ < text_.size() && text_[position_] != stop) {
      const char c = text_[position_];
      if (c == '<') fail("'<' inside text or an attribute");
      if (c == '&') {
        const auto end = text_.find(';', position_);
        // The distance counts the '&', so an entity may have up to 9 characters between '&' and
        // ';'.
        if (end == std::string_view::npos || end - position_ > 10) fail("unterminated entity");
        const std::string_view entity = text_.substr(position_ + 1, end - position_ - 1);
        if (entity == "amp") {
          out += '&';
        } else if (entity == "lt") {
          out += '<';
        } else if (entity == "gt") {
          out += '>';
        } else if (entity == "quot") {
          out += '"';
        } else if (entity == "apos") {
          out += '\'';
        } else if (!entity.empty() && entity[0] == '#') {
          out += '?';  // a character reference; its value does not matter to the tests
        } else {
          fail("unknown entity &" + std::string(entity) + ";");
        }
        position_ = end + 1;
        continue;
      }
      out += c;
      ++position_;
    }
    return out;
  }

  // Expects position_ on the '<' of an opening tag and leaves it just after the element's end.
  std::unique_ptr<XmlElement> element() {
    ++position_;  // '<'
    auto node = std::make_unique<XmlElement>();
    node->name = name();
    while (true) {
      skipSpace();
      if (startsWith("/>")) {
        position_ += 2;
        return node;
      }
      if (startsWith(">")) {
        ++position_;
        break;
      }
      const std::string attribute = name();
      skipSpace();
      if (!startsWith("=")) fail("attribute " + attribute + " without '='");
      ++position_;
      skipSpace();
      if (position_ >= text_.size() || (text_[position_] != '"' && text_[position_] != '\''))
        fail("attribute " + attribute + " not quoted");
      const char quote = text_[position_++];
      std::string value = characters(quote);
      if (position_ >= text_.size()) fail("unterminated attribute " + attribute);
      ++position_;
      // emplace keeps an existing key and returns false in second, which is how a repeated
      // attribute shows.
      if (!node->attributes.emplace(attribute, value).second) fail("attribute " + attribute + " given twice");
    }
    while (true) {
      // Text before, between and after the children is joined into one string, so its place among
      // them is not kept.
      node->text += characters('<');
      if (position_ >= text_.size()) fail("element <" + node->name + "> not closed");
      if (startsWith("</")) {
        position_ += 2;
        const std::string closing = name();
        if (closing != node->name) fail("</" + closing + "> closes <" + node->name + ">");
        skipSpace();
        if (!startsWith(">")) fail("malformed closing tag");
        ++position_;
        return node;
      }
      if (startsWith("<!--")) {
        skipMisc();
        continue;
      }
      // Tested before the recursive call, since these also begin with '<'; CDATA sections are
      // refused here too.
      if (startsWith("<?") || startsWith("<!")) fail("declaration inside the document");
      node->children.push_back(element());
    }
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

// Visits a child before its own children, which gives document order. The starting node is not
// tested, so a search from the root does not return the root.
void collect(const XmlElement& node, const std::function<bool(const XmlElement&)>& match,
             std::vector<const XmlElement*>& out) {
  for (const auto& child : node.children) {
    if (match(*child)) out.push_back(child.get());
    collect(*child, match, out);
  }
}

}  // namespace

std::vector<const XmlElement*> XmlElement::findAll(std::string_view attribute, std::string_view value) const {
  std::vector<const XmlElement*> out;
  collect(
      *this,
      [&](const XmlElement& e) {
        auto found = e.attributes.find(std::string(attribute));
        return found != e.attributes.end() && found->second == value;
      },
      out);
  return out;
}

std::vector<const XmlElement*> XmlElement::findByName(std::string_view elementName) const {
  std::vector<const XmlElement*> out;
  collect(
      *this, [&](const XmlElement& e) { return e.name == elementName; }, out);
  return out;
}

const XmlElement* XmlElement::findById(std::string_view id) const {
  auto all = findAll("id", id);
  // With a repeated id the first element in document order is returned.
  return all.empty() ? nullptr : all.front();
}

// Names, values and text are copied into strings, so the result does not need the document after
// the call.
XmlResult parseXml(std::string_view document) { return Reader(document).read(); }

}  // namespace pointsnow::testing
