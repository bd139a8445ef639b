// A small writer of standalone SVG documents: shapes, text and groups, with
// the escaping XML needs. No scripts, no external resources.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pointsnow::tools {

struct Point {
  double x = 0.0;
  double y = 0.0;
};

class SvgDocument {
 public:
  SvgDocument(double width, double height, std::string_view title);
  // The page height may grow while the content is laid out.
  void setHeight(double height);

  // Groups nest; `id` and `cssClass` may be empty.
  void beginGroup(std::string_view id, std::string_view cssClass = "");
  void endGroup();

  void rect(double x, double y, double width, double height, std::string_view style);
  void line(double x1, double y1, double x2, double y2, std::string_view style);
  void polyline(const std::vector<Point>& points, std::string_view style);
  void polygon(const std::vector<Point>& points, std::string_view style);
  void circle(double x, double y, double radius, std::string_view style);
  // `anchor` is start, middle or end; `attributes` are written as given
  // (e.g. "font-weight=\"bold\"").
  void text(double x, double y, std::string_view content, std::string_view anchor = "start",
            std::string_view attributes = "");
  // A <title> for the enclosing group: a tooltip and an accessible name.
  void tooltip(std::string_view content);

  // The complete document; every group must have been ended.
  std::string finish() const;

 private:
  std::string title_;
  double width_;
  double height_;
  std::string body_;
  int openGroups_ = 0;
};

// Text with &, <, >, " and ' escaped for XML; bytes XML cannot carry (control
// characters, bytes that are not UTF-8) become the replacement character U+FFFD.
std::string escapeXml(std::string_view text);

// A coordinate with one decimal, the resolution of a screen pixel's tenth.
std::string coordinate(double value);

}  // namespace pointsnow::tools
