/*
 * Builds an SVG picture as text. The drawing calls append elements to one body string in call
 * order, so later shapes paint over earlier ones, and finish() wraps that body in the root
 * element, title and white background. The page size is read only in finish(), which is why
 * setHeight() may come at any point before it. A counter of open groups ties beginGroup() and
 * endGroup() together, and a mismatch throws ToolError. Text content, ids and class names go
 * through escapeXml(), while style, anchor and attributes are inserted as given.
 */
#include "tools/snowplot/svg_document.hpp"

#include <initializer_list>

#include "tools/common/file_output.hpp"
#include "tools/common/number_text.hpp"

namespace pointsnow::tools {

namespace {

constexpr int coordinateDecimals = 1;

void appendPoints(std::string& out, const std::vector<Point>& points) {
  bool first = true;
  for (const auto& p : points) {
    if (!first) out += ' ';
    out += coordinate(p.x);
    out += ',';
    out += coordinate(p.y);
    first = false;
  }
}

// The parts are views, often of temporary strings from coordinate() or escapeXml(). Those
// temporaries live until the end of the calling statement, long enough for the copy here, so the
// views must not be kept.
void append(std::string& out, std::initializer_list<std::string_view> parts) {
  for (const auto part : parts) out.append(part.data(), part.size());
}

}  // namespace

namespace {

constexpr std::string_view replacementCharacter = "\xef\xbf\xbd";  // U+FFFD in UTF-8

// Length of the well-formed UTF-8 sequence of a character above ASCII at the
// start of `text`, 0 when it is not one.
std::size_t utf8SequenceLength(std::string_view text) {
  // Reads the first byte unchecked, so the text must not be empty. The cast matters because plain
  // char may be signed and the range tests below need 0 to 255.
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  unsigned int low = 0x80;  // bounds of the second byte, which exclude overlong forms and surrogates
  unsigned int high = 0xbf;
  // 0xc0 and 0xc1 could only start overlong forms, and 0x80 to 0xbf are continuation bytes, so
  // neither may lead.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    // After e0 a second byte below a0 would encode a character that fits in two bytes; after ed
    // one above 9f would give a surrogate.
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    // After f0 a second byte below 90 stays under U+10000, and after f4 one above 8f passes
    // U+10FFFF, the last code point.
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before the loop could read past it.
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Only the second byte has the narrowed bounds. For ed a0 80, a0 exceeds 9f at i = 1 and the
    // result is 0.
    if (c < (i == 1 ? low : 0x80u) || c > (i == 1 ? high : 0xbfu)) return 0;
  }
  return length;
}

}  // namespace

std::string escapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      const std::size_t length = utf8SequenceLength(text.substr(i));
      if (length == 0) {
        // Only the one bad byte is consumed and decoding resumes at the next, so ed a0 80 gives
        // three replacement characters.
        out += replacementCharacter;
      } else {
        out += text.substr(i, length);
        // The loop's own ++i supplies the last step: a three-byte sequence adds 2 here and 1
        // there.
        i += length - 1;
      }
      continue;
    }
    if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7f) {
      out += replacementCharacter;
      continue;
    }
    // Escaping both kinds of quote makes the result fit for attribute values, as beginGroup()
    // needs, as well as for element content. Text that is already escaped is escaped again: "&lt;"
    // becomes "&amp;lt;".
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string coordinate(double value) { return decimalText(value, coordinateDecimals); }

SvgDocument::SvgDocument(double width, double height, std::string_view title)
    : title_(title), width_(width), height_(height) {}

void SvgDocument::setHeight(double height) { height_ = height; }

void SvgDocument::beginGroup(std::string_view id, std::string_view cssClass) {
  body_ += "<g";
  if (!id.empty()) append(body_, {" id=\"", escapeXml(id), "\""});
  if (!cssClass.empty()) append(body_, {" class=\"", escapeXml(cssClass), "\""});
  body_ += ">\n";
  ++openGroups_;
}

void SvgDocument::endGroup() {
  // Tested before anything is written, so a refused call leaves the body and the counter
  // unchanged.
  if (openGroups_ == 0) throw ToolError("SVG group closed that was never opened");
  body_ += "</g>\n";
  --openGroups_;
}

void SvgDocument::rect(double x, double y, double width, double height, std::string_view style) {
  append(body_, {"<rect x=\"", coordinate(x), "\" y=\"", coordinate(y), "\" width=\"", coordinate(width),
                 "\" height=\"", coordinate(height), "\" ", style, "/>\n"});
}

void SvgDocument::line(double x1, double y1, double x2, double y2, std::string_view style) {
  append(body_, {"<line x1=\"", coordinate(x1), "\" y1=\"", coordinate(y1), "\" x2=\"", coordinate(x2), "\" y2=\"",
                 coordinate(y2), "\" ", style, "/>\n"});
}

void SvgDocument::polyline(const std::vector<Point>& points, std::string_view style) {
  // A single point makes no line, so nothing is written and no error is raised.
  if (points.size() < 2) return;
  body_ += "<polyline points=\"";
  appendPoints(body_, points);
  // SVG fills a polyline with black by default, hence the fixed fill="none".
  append(body_, {"\" fill=\"none\" ", style, "/>\n"});
}

void SvgDocument::polygon(const std::vector<Point>& points, std::string_view style) {
  if (points.size() < 3) return;
  body_ += "<polygon points=\"";
  appendPoints(body_, points);
  append(body_, {"\" ", style, "/>\n"});
}

void SvgDocument::circle(double x, double y, double radius, std::string_view style) {
  append(body_, {"<circle cx=\"", coordinate(x), "\" cy=\"", coordinate(y), "\" r=\"", coordinate(radius), "\" ", style,
                 "/>\n"});
}

void SvgDocument::text(double x, double y, std::string_view content, std::string_view anchor,
                       std::string_view attributes) {
  append(body_, {"<text x=\"", coordinate(x), "\" y=\"", coordinate(y), "\""});
  if (anchor != "start") append(body_, {" text-anchor=\"", anchor, "\""});
  if (!attributes.empty()) append(body_, {" ", attributes});
  append(body_, {">", escapeXml(content), "</text>\n"});
}

// Call it between beginGroup() and endGroup(); outside a group it would add a second title to the
// document itself.
void SvgDocument::tooltip(std::string_view content) { append(body_, {"<title>", escapeXml(content), "</title>\n"}); }

std::string SvgDocument::finish() const {
  if (openGroups_ != 0) throw ToolError("SVG document finished with a group still open");
  const std::string w = coordinate(width_);
  const std::string h = coordinate(height_);
  std::string out;
  // The white rectangle precedes the body so that it lies beneath every shape. The body is already
  // markup and must not be escaped again. Using the same width and height for the viewBox makes
  // one drawing unit one pixel.
  append(out, {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"",
               w,
               "\" height=\"",
               h,
               "\" viewBox=\"0 0 ",
               w,
               " ",
               h,
               "\" font-family=\"Helvetica, Arial, sans-serif\" font-size=\"12\">\n",
               "<title>",
               escapeXml(title_),
               "</title>\n",
               "<rect x=\"0\" y=\"0\" width=\"",
               w,
               "\" height=\"",
               h,
               "\" fill=\"#ffffff\"/>\n",
               body_,
               "</svg>\n"});
  return out;
}

}  // namespace pointsnow::tools
