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

void append(std::string& out, std::initializer_list<std::string_view> parts) {
  for (const auto part : parts) out.append(part.data(), part.size());
}

}  // namespace

std::string escapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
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
  if (points.size() < 2) return;
  body_ += "<polyline points=\"";
  appendPoints(body_, points);
  append(body_, {"\" fill=\"none\" ", style, "/>\n"});
}

void SvgDocument::polygon(const std::vector<Point>& points, std::string_view style) {
  if (points.size() < 3) return;
  body_ += "<polygon points=\"";
  appendPoints(body_, points);
  append(body_, {"\" ", style, "/>\n"});
}

void SvgDocument::text(double x, double y, std::string_view content, std::string_view anchor,
                       std::string_view attributes) {
  append(body_, {"<text x=\"", coordinate(x), "\" y=\"", coordinate(y), "\""});
  if (anchor != "start") append(body_, {" text-anchor=\"", anchor, "\""});
  if (!attributes.empty()) append(body_, {" ", attributes});
  append(body_, {">", escapeXml(content), "</text>\n"});
}

void SvgDocument::tooltip(std::string_view content) { append(body_, {"<title>", escapeXml(content), "</title>\n"}); }

std::string SvgDocument::finish() const {
  if (openGroups_ != 0) throw ToolError("SVG document finished with a group still open");
  const std::string w = coordinate(width_);
  const std::string h = coordinate(height_);
  std::string out;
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
